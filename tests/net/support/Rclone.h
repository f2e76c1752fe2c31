#pragma once

#include "net/support/ServerHarness.h"

#include <QString>

// `rclone serve sftp` on 127.0.0.1 (Debian's rclone, which the test
// packages install; it starts no service): a folder of the test user's
// served over SFTP, with SCP beside it, to the test user's password and the
// keys the SSH test servers authorise, under their host key. It runs as the
// test user, so what it writes is theirs.
namespace harness {

class Rclone {
public:
    // Starts a server named `name` serving a fresh folder (root()).
    bool startSFTP(const QString& name);
    void stop() { m_process.stop(); }
    int port() const { return m_port; }
    // The served folder on this machine's disk: "/" on the server.
    QString root() const { return m_root; }
    QString error() const { return m_error; }
    // What rclone logged last (-vv: every request it answered).
    QString log() const { return m_process.log(); }
    // How many lines of its whole log hold the text.
    int logCount(const QString& text) const;

private:
    ServerProcess m_process;
    QString m_root;
    QString m_log;
    int m_port = 0;
    QString m_error;
};

}
