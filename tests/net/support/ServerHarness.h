#pragma once

// Shared pieces of the real-server tests: free ports, a test user that exists
// only for our servers (nss_wrapper), server processes stopped by pid with
// their children, and a self-signed certificate. Everything lives in one
// temporary folder per test process.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <utility>

namespace harness {

// The per-process folder for server state (mode 0755, removed at exit).
QString serverRoot();

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Whether something accepts connections on 127.0.0.1:port (or [::1]:port), waiting up to timeout.
bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same on an IPv4 address, as the calling thread's network namespace reaches it.
bool waitForAddress(const QString& address, int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// TCP sockets to or from the port, as the kernel lists them: those in one of
// the states (the kernel's numbers: "01" established, "08" closed by the
// peer and still held), at the server's end (its local port) or at the
// client's (its remote port).
enum class SocketEnd { server, client };
int tcpSockets(int port, SocketEnd end, std::initializer_list<const char*> states);

// Why real servers cannot run here ("" when they can): root, the given
// programs (a name serverPath knows means its unpacked file).
QString unavailableReason(const QStringList& programs);

// A test server's program or folder, unpacked for this process from the .deb
// files that scripts/install-deps.sh fetches into /var/cache/velmora-tests:
// the machine's own servers, installed or not, are never run. Names: "sshd",
// "sftp-server", "sshd-moduli", "vsftpd", "vsftpd-pam" (its PAM service),
// "apache2", "apache2-modules", "apache2-mods" (the configuration Debian
// ships for its modules), "nginx", "nginx-modules", "dropbear",
// "dropbearkey", "proftpd", "pure-ftpd", "gesftpserver" (an SFTP subsystem
// for sshd). "" with the reason in `why` when it
// cannot be had.
QString serverPath(const QString& name, QString* why = nullptr);

// The test login. Its passwd and group files exist only for processes started
// with nssWrapperEnvironment().
struct TestUser {
    QString name;
    QString password;
    // SHA-512 crypt of the password, for servers with password files of their own.
    QString passwordHash;
    uint uid = 0;
    uint gid = 0;
    QString home;
    QString passwdFile;
    QString groupFile;
    QString nssWrapperLibrary;
    // The password's hash, and the machine's own passwd lines before the
    // user's, with the accounts the servers' packages would have made.
    QString passwdHash;
    QByteArray systemPasswd;
};
const TestUser& testUser();


// LD_PRELOAD and NSS_WRAPPER_* for a process that must see the test user
// (as passwdFile describes it, the shared one by default).
QProcessEnvironment nssWrapperEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment(),
    const QString& passwdFile = {});

// A passwd file called name in which the test user has this login shell and
// home: the same user as another account, for servers started with it.
QString passwdFileWith(const QString& name, const QString& loginShell, const QString& home);

// Creates a folder (and parents) owned by the test user.
QString makeUserFolder(const QString& path);

// A self-signed leaf for localhost and 127.0.0.1 (PEM files and the DER bytes).
struct Certificate {
    QString certPath;
    QString keyPath;
    QByteArray der;
    QString sha256Fingerprint; // "AB:CD:…" upper case
};
const Certificate& selfSignedCertificate();
// Another self-signed leaf for the same names, with a key of its own, in a
// folder called name (for a server whose certificate changes).
Certificate makeSelfSignedCertificate(const QString& name);

// One server process in its own process group. stop() ends it and every
// descendant (per-connection children outlive their listener).
class ServerProcess {
public:
    struct Options {
        // Runs inside a private mount namespace where /run and /var/log are
        // folders of ours (sshd's privilege-separation folder, login records).
        bool isolated = false;
        // With isolated: this folder is, for the server alone, an empty disk
        // of smallDiskBytes owned by the test user (a full disk on demand).
        QString smallDisk;
        qint64 smallDiskBytes = 0;
        // With isolated: each file of ours (first) at a path of the system's
        // (second), in place of what is there or beside it, for the server
        // alone (a PAM service of its own, a program at a path it was built with).
        QList<std::pair<QString, QString>> fileOverlays;
        // Makes the test user visible to the server.
        bool nssWrapper = false;
        // Runs inside this network namespace (from "ip netns add"); "" for ours.
        QString networkNamespace;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString workingDirectory;
        // stdout and stderr are appended here ("" discards them).
        QString logFile;
    };

    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    // Starts the program; false (with the reason in error()) when it cannot.
    bool start(const QString& program, const QStringList& arguments, const Options& options);
    // Starts and waits until every port accepts connections.
    bool startListening(const QString& program, const QStringList& arguments, const Options& options,
        const QList<int>& ports, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void stop();
    // Sends the signal to the server and every descendant (SIGSTOP: a server
    // that stops answering, SIGCONT: back again).
    void signalAll(int signal);
    qint64 pid() const;
    bool running() const;
    QString error() const { return m_error; }
    // Whether the last startListening() failed because another process had the port.
    bool portTaken() const { return m_portTaken; }
    // The log file's text, for failure messages.
    QString log() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_logFile;
    QString m_error;
    bool m_portTaken = false;
};

} // namespace harness

// Skips a test when servers cannot run here; in CI (CI=true) that is a failure.
#define VELMORA_REQUIRE_SERVERS(...)                                                          \
    do {                                                                                      \
        const QString velmoraWhy = harness::unavailableReason(QStringList {__VA_ARGS__});     \
        if (!velmoraWhy.isEmpty()) {                                                          \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                         \
                FAIL() << velmoraWhy.toStdString();                                           \
            else                                                                              \
                GTEST_SKIP() << velmoraWhy.toStdString();                                     \
        }                                                                                     \
    } while (false)
