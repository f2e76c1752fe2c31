#pragma once

// OpenSSH sshd for the SFTP and SCP tests and benchmarks, started from
// tests/net/config/sshd_config.in with the test user, a host key and client
// keys made once per process.

#include "net/support/ServerHarness.h"

#include <QString>

#include <memory>

namespace harness {

// The host key and the client keys of every SSH test server, made once per
// process in root: the client keys in OpenSSH format, the authorised ones
// listed in authorizedKeys.
struct SSHKeys {
    QString root;
    QString hostKeyEd25519; // the public key, "<type> AAAA…"
    QString keyEd25519, keyRSA, keyUnknown, keyECDSA, keyPlainEd25519;
    QString passphrase = QStringLiteral("open sesame");
    QString authorizedKeys;
    QString error;
};
const SSHKeys& sshKeys();

class SSHServer {
public:
    QString address;
    int port = 0;
    QString root;           // keys, configs and logs
    QString hostKey; // the offered host key, "<type> AAAA…" (public)
    // Client keys, OpenSSH format, protected by keyPassphrase and authorised.
    QString keyEd25519;
    QString keyRSA;
    QString keyPassphrase;
    // Not authorised.
    QString keyUnknown;
    // Authorised, but a type the client refuses.
    QString keyECDSA;
    // Authorised, no passphrase.
    QString keyPlainEd25519;
    // A folder in the user's home: the small disk of Options, when asked for.
    QString smallDisk;
    // The account's home on this server (the test user's unless it has its own).
    QString home;
    QString error;

    // The server on 127.0.0.1, started on first use, stopped when the process ends.
    static const SSHServer& shared();
    struct Options {
        QString address = QStringLiteral("127.0.0.1");
        // From "ip netns add"; "" for ours.
        QString networkNamespace;
        // Tells the files of several servers apart.
        QString name = QStringLiteral("sshd");
        // sshd's RekeyLimit.
        QString rekeyLimit = QStringLiteral("4M");
        // The program serving the "sftp" subsystem, run through the login
        // shell unless it is internal-sftp; "" for none.
        QString sftpServer = QStringLiteral("internal-sftp");
        // Sessions (channels) sshd opens at once on one connection.
        int maxSessions = 20;
        // Offers an RSA host key instead of the Ed25519 one.
        bool rsaHostKey = false;
        // Run instead of every command a client asks for (sshd's ForceCommand),
        // which finds the asked one in SSH_ORIGINAL_COMMAND; "" for none.
        QString forceCommand;
        // sshd_config lines ahead of the test configuration, so they win
        // over its settings (sshd takes the first value it reads).
        QString configFirst;
        // With a text: the server logs in through PAM (UsePAM yes), with this
        // as its PAM service ("sshd"), for this server alone.
        QString pamService;
        // sshd's LogLevel (DEBUG1 logs each global request, keepalives too).
        QString logLevel = QStringLiteral("VERBOSE");
        // With a size: smallDisk is, for this server alone, a disk of that
        // many bytes.
        qint64 smallDiskBytes = 0;
        // The account as this server alone sees it: its login shell ("" for
        // bash), the PATH its commands get ("" for sshd's), and files written
        // into a home folder of its own (start-up files), by relative path.
        QString loginShell;
        QString path;
        QList<std::pair<QString, QByteArray>> homeFiles;
        // sshd's ChrootDirectory ("" for none): a folder that sshd accepts,
        // inside the server's own /run.
        bool chroot = false;
    };
    // Another server with the same keys and user. Check error before use.
    static std::unique_ptr<SSHServer> start(const Options& options);
    // A fresh folder in the test user's home, owned by the user.
    static QString freshFolder(const QString& name);
    QString log() const;

    ~SSHServer();
    // Ends the server and every connection to it.
    void stop();
    void signalAll(int signal) { m_process.signalAll(signal); }

private:
    SSHServer() = default;
    static std::unique_ptr<SSHServer> startOnce(const Options& options);
    QString m_name;
    ServerProcess m_process;
};

}

// Skips (or, in CI, fails) when sshd cannot run here, and fails when it did not start.
#define VELMORA_REQUIRE_SSHD()                                                                          \
    VELMORA_REQUIRE_SERVERS(QStringLiteral("sshd"), QStringLiteral("ssh-keygen"),                      \
        QStringLiteral("unshare"));                                                                     \
    ASSERT_TRUE(harness::SSHServer::shared().error.isEmpty()) << harness::SSHServer::shared().error.toStdString()
