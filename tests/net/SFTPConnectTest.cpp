#include "SSHTestSupport.h"

#include "kit/Cancellation.h"
#include "kit/KnownHosts.h"
#include "net/support/Dropbear.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using harness::SSHServer;
using harness::testUser;
using P = SSHConnectRequest::Protocol;

namespace {
// A wrong password and an unknown key must give this same sentence, so it is built in one place,
// with the test user's name put in at each call.
QString loginRefused()
{
    return QStringLiteral("The server didn’t accept the login for %1@127.0.0.1.").arg(testUser().name);
}
} // namespace

TEST(SSHConnect, PasswordLoginAsksAboutTheUnknownHostKeyAndStoresIt)
{
    VELMORA_REQUIRE_SSHD();
    SSHTestConnection c;
    auto fs = c.connect();
    EXPECT_EQ(fs->homeDirectory(), testUser().home);
    ASSERT_EQ(c.questions.size(), 1);
    const HostKeyQuestion& q = c.questions[0];
    EXPECT_EQ(q.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(q.port, SSHServer::shared().port);
    EXPECT_EQ(q.keyType, QStringLiteral("ssh-ed25519"));
    // The fingerprint is worked out from the server's own key, so the question must describe the
    // key that the server really holds.
    EXPECT_EQ(q.fingerprint, KnownHosts::fingerprint(SSHServer::shared().hostKey));
    EXPECT_FALSE(q.changed);
    // The whole file is compared, so a second entry, a missing line feed or a host ID without the
    // right port would fail here.
    EXPECT_EQ(readFile(c.knownHosts->path()),
        (KnownHosts::hostID("127.0.0.1", SSHServer::shared().port) + " " + SSHServer::shared().hostKey + "\n")
            .toUtf8());
    fs->close();

    // Known now: no question the second time.
    auto again = c.connect(P::scp);
    EXPECT_EQ(again->homeDirectory(), testUser().home);
    // The list gathers questions over both connects, so a count still at 1 means that the second
    // asked nothing, although it used the other protocol.
    EXPECT_EQ(c.questions.size(), 1);
}

TEST(SSHConnect, ChangedHostKeyIsAskedAsChangedAndRefused)
{
    VELMORA_REQUIRE_SSHD();
    SSHTestConnection c;
    // This key has the same type as the shared server's and is stored under the same host ID,
    // which makes the server's key a changed one and not an unknown one.
    const QString stale = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOKePIyZaXW8hpoQsrz7fwYFV8VOVDev4x2EXHT+QIC3");
    const QByteArray before = (KnownHosts::hostID("127.0.0.1", SSHServer::shared().port) + " " + stale + "\n").toUtf8();
    writeFile(c.knownHosts->path(), before);
    c.trust = false;
    EXPECT_EQ(sentenceOf([&] { c.connect(); }),
        QStringLiteral("You didn’t trust the server’s host key, so Velmora didn’t connect."));
    ASSERT_EQ(c.questions.size(), 1);
    EXPECT_TRUE(c.questions[0].changed);
    // Refusing must leave the stored key as it was; if the new one were written, the next connect
    // would no longer warn.
    EXPECT_EQ(readFile(c.knownHosts->path()), before);
}

TEST(SSHConnect, KeyLogins)
{
    VELMORA_REQUIRE_SSHD();
    const SSHServer& s = SSHServer::shared();
    for (const QString& key : {s.keyEd25519, s.keyRSA}) {
        // Both protocols use one connection object, so the host key stored by the SFTP login is
        // already known when SCP logs in with the same key file.
        SSHTestConnection c;
        for (P protocol : {P::sftp, P::scp}) {
            auto fs = connectSSH(c.request(protocol, SFTPLogin::keyFile(key, s.keyPassphrase)), {});
            EXPECT_EQ(fs->homeDirectory(), testUser().home) << key.toStdString();
        }
    }
}

TEST(SSHConnect, RefusedLogins)
{
    VELMORA_REQUIRE_SSHD();
    const SSHServer& s = SSHServer::shared();
    SSHTestConnection c;
    EXPECT_EQ(sentenceOf([&] { connectSSH(c.request(P::sftp, SFTPLogin::password(QStringLiteral("wrong"))), {}); }),
        loginRefused());
    EXPECT_EQ(sentenceOf([&] { connectSSH(c.request(P::scp, SFTPLogin::keyFile(s.keyUnknown)), {}); }), loginRefused());
    // Refused on our side before anything is sent.
    EXPECT_EQ(sentenceOf([&] { connectSSH(c.request(P::sftp, SFTPLogin::keyFile(s.keyECDSA)), {}); }),
        QStringLiteral("The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong."));
}

TEST(SSHConnect, NetworkFailuresNameTheHost)
{
    SSHTestConnection c;
    auto request = c.request(P::sftp, SFTPLogin::password(QStringLiteral("x")));
    // Nothing listens on a free port, so the connect is refused at once and does not wait for the
    // timeout.
    request.port = harness::freePort();
    EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }), QStringLiteral("127.0.0.1 refused the connection."));

    // The .invalid ending is reserved and never resolves, so the result does not depend on the
    // network's DNS.
    request.host = QStringLiteral("no-such-host.invalid");
    EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }),
        QStringLiteral("Velmora can’t find the server “no-such-host.invalid”."));

    // White space or control characters never reach the resolver or known_hosts.
    request.host = QStringLiteral("evil\nhost");
    EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }), QStringLiteral("Velmora can’t find the server “evil\nhost”."));
    // None of the three attempts so far may get as far as a host key question.
    EXPECT_TRUE(c.questions.isEmpty());

    // A server that accepts the connection and says nothing.
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    request.host = QStringLiteral("127.0.0.1");
    request.port = silent.port();
    // The silent server never answers, so the test lasts as long as this timeout; 300 ms keeps it
    // short.
    request.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }), QStringLiteral("127.0.0.1 didn’t answer."));
}

TEST(SSHConnect, CancellingAWaitingConnectEndsItAsCancellation)
{
    SSHTestConnection c;
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    std::stop_source stop;
    auto request = c.request(P::sftp, SFTPLogin::password(QStringLiteral("x")));
    request.port = silent.port();
    auto result = std::async(std::launch::async, [&] { connectSSH(request, stop.get_token()); });
    // Gives the other thread time to reach its wait for the server, so that the stop interrupts a
    // connect already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    // The future carries the exception over from the other thread, and get() throws it again here.
    EXPECT_THROW(result.get(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(SSHConnect, RSAHostKeysAreCheckedToo)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-rsa");
    options.rsaHostKey = true;
    const auto server = SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    SSHTestConnection c;
    auto request = c.request(P::sftp, SFTPLogin::password(testUser().password));
    request.port = server->port;
    auto fs = connectSSH(request, {});
    EXPECT_EQ(fs->homeDirectory(), testUser().home);
    ASSERT_EQ(c.questions.size(), 1);
    EXPECT_EQ(c.questions[0].keyType, QStringLiteral("ssh-rsa"));
    EXPECT_EQ(c.questions[0].fingerprint, KnownHosts::fingerprint(server->hostKey));
    // Entries are looked up by host and port together, so this server's key stands apart from
    // those of other servers on 127.0.0.1.
    EXPECT_EQ(c.knownHosts->load().keys.value(KnownHosts::hostID("127.0.0.1", server->port)), server->hostKey);
}

TEST(SSHConnect, ADroppedConnectionEndsTransfersWithASentence)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-dropped");
    const QString folder = SSHServer::freshFolder(QStringLiteral("dropped"));
    // 64 MiB is large enough for the download to be still running when the server stops.
    writeFile(folder + QStringLiteral("/big"), QByteArray(64 * 1024 * 1024, 'x'));
    for (P protocol : {P::sftp, P::scp}) {
        // The server is stopped in each round, so each protocol needs a new one.
        auto s = SSHServer::start(options);
        ASSERT_TRUE(s->error.isEmpty()) << s->error.toStdString();
        SSHTestConnection c;
        auto request = c.request(protocol, SFTPLogin::password(testUser().password));
        request.port = s->port;
        auto fs = connectSSH(request, {});
        // Set by the progress callback during the download and read by this thread, hence atomic.
        std::atomic<bool> started {false};
        auto transfer = std::async(std::launch::async, [&] {
            return sentenceOf([&] {
                fs->download(folder + QStringLiteral("/big"), c.dir.file("big"), 0, [&](qint64) { started = true; });
            });
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Progress has been reported by now, so the connection drops in the middle of the transfer
        // and not before it.
        s->stop();
        const QString failure = transfer.get();
        EXPECT_EQ(failure, QStringLiteral("The server ended the connection."));
        // A later call on the same file system must give the same sentence as the broken transfer
        // did.
        EXPECT_EQ(sentenceOf([&] { fs->list(folder); }), QStringLiteral("The server ended the connection."));
        fs->close();
    }
}

// Where SFTP cannot start, the sentence says why: no subsystem (SCP may still
// serve), text a login shell prints first (a chatty ~/.bashrc, as the
// subsystem's own command here), or a login shell that lets nobody in
// (nologin, in the server's words).
TEST(SSHConnect, SFTPThatCannotStartSaysWhy)
{
    VELMORA_REQUIRE_SSHD();
    const QString user = testUser().name;
    const QString sftpServer = harness::serverPath(QStringLiteral("sftp-server"));
    const struct {
        const char* name;
        QString sftpServer;
        QString sentence;
    } cases[] = {
        {"sshd-no-sftp", QString(), QStringLiteral("127.0.0.1 offers no SFTP. Choose SCP as the site’s protocol to connect to it.")},
        {"sshd-sftp-after-text", QStringLiteral("echo Welcome!; exec ") + sftpServer,
            QStringLiteral("The login shell of %1@127.0.0.1 printed “Welcome!” before SFTP started, so the server’s "
                           "replies can’t be read. Its start-up files (such as ~/.bashrc) must print nothing when the "
                           "login isn’t interactive.")
                .arg(user)},
        {"sshd-sftp-nologin", QStringLiteral("/usr/sbin/nologin"),
            QStringLiteral("The server ended SFTP for %1@127.0.0.1 before it started, saying: “This account is currently "
                           "not available.” The account may not be allowed to log in or to use SFTP.")
                .arg(user)},
    };
    for (const auto& server : cases) {
        SCOPED_TRACE(server.name);
        SSHServer::Options options;
        options.name = QString::fromLatin1(server.name);
        options.sftpServer = server.sftpServer;
        const auto started = SSHServer::start(options);
        ASSERT_TRUE(started->error.isEmpty()) << started->error.toStdString();
        SSHTestConnection c;
        auto request = c.request(P::sftp, SFTPLogin::password(testUser().password));
        request.port = started->port;
        EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }), server.sentence);
        // Only the server without an SFTP subsystem is tried again, to show that the advice to
        // choose SCP holds for that very server.
        if (options.sftpServer.isEmpty()) {
            request.protocol = P::scp;
            EXPECT_EQ(connectSSH(request, {})->homeDirectory(), testUser().home);
        }
    }
}

// Over Dropbear too, SFTP starts with the client's greeting sent right
// behind the subsystem request, and files go up and come down whole: a
// small one, and one large enough to spread over several channels.
TEST(SSHConnect, SFTPOverDropbear)
{
    VELMORA_REQUIRE_DROPBEAR();
    const auto dropbear = harness::DropbearServer::start();
    ASSERT_TRUE(dropbear->error.isEmpty()) << dropbear->error.toStdString();
    SSHTestConnection c;
    auto request = c.request(P::sftp, SFTPLogin::password(testUser().password));
    request.port = dropbear->port;
    const auto fs = connectSSH(request, {});
    QTemporaryDir local;
    // The second size is 6,291,789 bytes; the odd 333 at the end leaves a last piece that fills no
    // round block.
    for (const qsizetype size : {qsizetype(300 * 1000), qsizetype(6 * 1024 * 1024 + 333)}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        // Neighbouring bytes differ (the first four are 0, 30, 61 and 92), so lost or shifted data
        // shows in the comparison. The pattern repeats after 65,536 bytes.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7919) >> 8);
        writeFile(local.filePath(QStringLiteral("up")), bytes);
        const QString remote = testUser().home + QStringLiteral("/dropbear-sftp");
        qint64 sent = 0;
        fs->upload(local.filePath(QStringLiteral("up")), remote, 0, [&](qint64 n) { sent += n; });
        // The callback is given the bytes added since its last call, not a running total, so their
        // sum must come to the file's size.
        EXPECT_EQ(sent, size);
        // The server runs on this machine, so the uploaded file is read straight from disk, which
        // checks the upload without relying on the download.
        EXPECT_EQ(readFile(remote), bytes);
        fs->download(remote, local.filePath(QStringLiteral("down")), 0, {});
        EXPECT_EQ(readFile(local.filePath(QStringLiteral("down"))), bytes);
        // Removed in each round, so the next upload starts without an older file of another size
        // in its place.
        fs->removeFile(remote);
    }
    fs->close();
}
