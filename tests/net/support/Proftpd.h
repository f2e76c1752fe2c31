#pragma once

#include "net/support/ServerHarness.h"

#include <QString>

// ProFTPD on 127.0.0.1 for the live tests: unlike vsftpd it answers MLSD and
// lists dot files; with mod_sftp it serves SFTP and SCP instead of FTP.
// Debian's package conflicts with vsftpd, so the daemon runs from the two
// .deb files unpacked into the harness folder; its only user is the
// harness's test user, in a password file of its own.
namespace harness {

class Proftpd {
public:
    // sftp: SSH with the SSH test servers' host key, the test user's
    // password and the keys they authorise (sshKeys()).
    enum class Mode { plain, explicitTLS, implicitTLS, sftp };

    // The daemon unpacked from the .deb files that scripts/install-deps.sh
    // fetches (VELMORA_PROFTPD_DEBS names another folder); "" with the reason
    // in `why` when it cannot be had.
    static QString program(QString* why = nullptr);

    // Starts a server named `name` serving the test user's home, TLS modes
    // with the harness's self-signed certificate. Every command is logged.
    // `extraConfig` goes at the end of the configuration (a TimesGMT there
    // replaces the default).
    bool start(const QString& name, Mode mode, const QString& extraConfig = {});
    // For the next start: the user's home is, for the server alone, an empty
    // disk of this many bytes (0: the usual disk).
    void setDiskSize(qint64 bytes) { m_diskBytes = bytes; }
    // For the next start: the server's TZ (with "TimesGMT off" it lists in
    // that zone's time).
    void setTimeZone(const QString& zone) { m_timeZone = zone; }
    void stop() { m_process.stop(); }
    void signalAll(int signal) { m_process.signalAll(signal); }
    int port() const { return m_port; }
    QString error() const { return m_error; }
    // The command log: one line per command, passwords shown as hidden.
    QString commands() const;
    // What the TLS layer logged: handshakes started and their outcome.
    QString tlsLog() const;
    // What mod_sftp logged: logins, channels and their requests.
    QString sftpLog() const;

private:
    ServerProcess m_process;
    QString m_folder;
    int m_port = 0;
    qint64 m_diskBytes = 0;
    QString m_timeZone;
    QString m_error;
};

}
