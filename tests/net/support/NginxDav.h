#pragma once

// nginx with its WebDAV modules (the built-in one and dav-ext for PROPFIND)
// on 127.0.0.1, set up the usual way: `location /dav/ { … }` with Basic login
// for the test user. Its folder is "/dav" on the server.

#include "net/support/ServerHarness.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class NginxDav {
public:
    // Starts the server; false with the reason in error().
    bool start();
    void stop() { m_process.stop(); }
    QString error() const { return m_error; }

    int port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString user() const { return harness::testUser().name; }
    QString password() const { return harness::testUser().password; }

    // Files under the served folder ("a/b.txt" is "/dav/a/b.txt" on the server).
    QString dataPath(const QString& relative = {}) const;
    void put(const QString& relative, const QByteArray& data) const;
    // "<method> <uri> <status>" of every request so far.
    QStringList requests() const;

private:
    harness::ServerProcess m_process;
    QString m_root;
    int m_port = 0;
    QString m_error;
};
