#pragma once

#include "net/support/ServerHarness.h"

#include <QString>

// pyftpdlib on 127.0.0.1 (tests/net/config/pyftpd.py): one account whose
// root is a data folder of the server's own, plain FTP or explicit TLS with
// the harness's certificate. The server runs as the test user, so what that
// user may not write it cannot write either.
namespace harness {

class Pyftpd {
public:
    enum class Mode { plain, explicitTLS };

    // "" when the server can run here, else why not.
    static QString unavailable();

    // Starts a server named `name`. With `replaced`, a file whose name holds
    // one of those characters is stored under the name with each replaced
    // by "_", and the upload answered as if it kept the name.
    bool start(const QString& name, Mode mode, const QString& replaced = {});
    // For the next start: the data folder is, for the server alone, an empty
    // disk of this many bytes (0: the usual disk).
    void setDiskSize(qint64 bytes) { m_diskBytes = bytes; }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
    void stop() { m_process.stop(); }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
    int port() const { return m_port; }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
    // The account's root folder ("/" on the server).
    QString dataRoot() const { return m_dataRoot; }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
    QString error() const { return m_error; }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
    // What the server logged: every command and reply.
    QString log() const { return m_process.log(); }

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)

private:
    ServerProcess m_process;
    QString m_dataRoot;
    int m_port = 0;
    qint64 m_diskBytes = 0;
    QString m_error;
};

}

// Skips a test when pyftpdlib cannot run here; in CI that is a failure.
#define VELMORA_REQUIRE_PYFTPD()                                                              \
    do {                                                                                      \
        const QString velmoraWhy = harness::Pyftpd::unavailable();                            \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            GTEST_SKIP() << velmoraWhy.toStdString();                                         \
        }                                                                                     \
    } while (false)
