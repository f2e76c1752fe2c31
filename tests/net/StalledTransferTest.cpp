#include "SSHTestSupport.h"

#include "net/FTPFileSystem.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"
#include "net/SSHExec.h"
#include "net/SSHSession.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/Relay.h"
#include "net/support/ScriptedFtpServer.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace std::chrono_literals;

// A transfer over a link that stops moving fails once it moved nothing for the
// connection's no-progress limit (lowered here), with the sentence of a server
// that does not answer, and a retry from what arrived completes it. Over SSH
// the keepalive sent meanwhile goes unanswered too.

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// The call's failure sentence; a call still waiting after a minute is
// stopped, so a wait that never ends fails the test instead of hanging it.
QString failureOf(const std::function<void(std::stop_token)>& call)
{
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, 60s, [&] { return done; }))
            stop.request_stop();
    });
    const QString sentence = sentenceOf([&] { call(stop.get_token()); });
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    guard.join();
    return sentence;
}

constexpr auto limit = 1500ms;

class StalledTransfer : public testing::Test {
protected:
    // Stalls the download after `passed` bytes of the server's, then retries
    // it from what arrived once the link moves again.
    void stallAndResume(RemoteFileSystem& fs, Relay& relay, const QString& remotePath, const QByteArray& data,
        qint64 passed)
    {
        const QString target = local.file(QStringLiteral("down"));
        relay.stallAfter(passed);
        EXPECT_EQ(failureOf([&](std::stop_token stop) { fs.download(remotePath, target, 0, {}, stop); }),
            QStringLiteral("127.0.0.1 didn’t answer."));
        EXPECT_TRUE(relay.stalled());
        const qint64 kept = QFileInfo(target).size();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, data.size());

        relay.release();
        qint64 moved = 0;
        fs.download(remotePath, target, kept, [&](qint64 n) { moved += n; });
        EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
        // Continued from what was kept, not from the start.
        EXPECT_EQ(moved, data.size() - kept);
    }

    TempDir local;
};

} // namespace

TEST_F(StalledTransfer, SSHDownloadsGiveUpOnASilentLinkAndResume)
{
    VELMORA_REQUIRE_SSHD();
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("stall"));
    const QString path = folder + QStringLiteral("/big.bin");
    writeFile(path, data);
    ::chown(QFile::encodeName(path).constData(), harness::testUser().uid, harness::testUser().gid);

    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        SCOPED_TRACE(protocol == SSHConnectRequest::Protocol::sftp ? "sftp" : "scp");
        Relay relay(harness::SSHServer::shared().port);
        SSHTestConnection connection;
        SSHConnectRequest request = connection.request(protocol, SFTPLogin::password(harness::testUser().password));
        request.port = relay.port();
        request.noProgressLimit = limit;
        const RemoteFileSystemPtr fs = connectSSH(request, {});
        stallAndResume(*fs, relay, path, data, 2 * 1024 * 1024);
        fs->close();
    }
}

// A channel that opens once the link went silent (SFTP's, each SCP command's)
// gives up after the no-progress limit too, where it waited ten times as long
// and then said that the connection itself still answered.
TEST_F(StalledTransfer, SSHChannelOpensGiveUpOnASilentLink)
{
    VELMORA_REQUIRE_SSHD();
    const harness::TestUser& user = harness::testUser();
    for (const bool sftp : {true, false}) {
        SCOPED_TRACE(sftp ? "sftp" : "exec");
        Relay relay(harness::SSHServer::shared().port);
        SSHSession::Target target {QStringLiteral("127.0.0.1"), relay.port()};
        target.noProgressLimit = limit;
        const auto session = SSHSession::connect(target, {user.name, user.password}, [](const QString&) {}, {});
        relay.holdOpenConnections();
        EXPECT_EQ(failureOf([&](std::stop_token stop) {
            try {
                if (sftp)
                    SFTPClient::open(*session, stop);
                else
                    SSHExec exec(*session, QStringLiteral("true"), stop);
            } catch (...) {
                std::rethrow_exception(SSHError::readable(std::current_exception(), target.host, user.name, false));
            }
        }),
            QStringLiteral("127.0.0.1 didn’t answer."));
        relay.release();
        session->close();
    }
}

TEST_F(StalledTransfer, WebDAVDownloadsGiveUpOnASilentLinkAndResume)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
    DavServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    server.put(QStringLiteral("big.bin"), data);
    Relay relay(server.httpPort());
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), relay.port(), server.user(),
        server.password());
    WebDAVFileSystem fs(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()), QStringLiteral("/"), delegate, limit);
    stallAndResume(fs, relay, QStringLiteral("/big.bin"), data, 2 * 1024 * 1024);
}

TEST_F(StalledTransfer, FTPTransfersGiveUpOnASilentDataConnectionAndResume)
{
    ScriptedFtpServer server;
    const QByteArray data = randomBytes(4 * 1024 * 1024);
    server.setFile("/big.bin", data);
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.user = QStringLiteral("user");
    options.password = QStringLiteral("secret");
    options.noProgressLimit = limit;
    FTPFileSystem fs(options);
    const QString target = local.file(QStringLiteral("down"));

    server.stallDownloadsAfter(1024 * 1024);
    EXPECT_EQ(failureOf([&](std::stop_token stop) { fs.download(QStringLiteral("/big.bin"), target, 0, {}, stop); }),
        QStringLiteral("127.0.0.1 didn’t answer."));
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, data.size());

    // An upload the server stops reading.
    const QString source = local.write(QStringLiteral("up"), randomBytes(32 * 1024 * 1024));
    server.holdUploads(true);
    EXPECT_EQ(failureOf([&](std::stop_token stop) { fs.upload(source, QStringLiteral("/up.bin"), 0, {}, stop); }),
        QStringLiteral("127.0.0.1 didn’t answer."));

    server.stallDownloadsAfter(-1);
    server.holdUploads(false);
    // The resumes run at the usual limit: on a busy machine the lowered one
    // can run out on a server that is only slow.
    options.noProgressLimit = RemoteFileSystem::defaultNoProgressLimit;
    FTPFileSystem resumed(options);
    resumed.download(QStringLiteral("/big.bin"), target, kept, {});
    EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
    EXPECT_TRUE(server.commands().contains("REST " + QByteArray::number(kept)));
    resumed.upload(source, QStringLiteral("/up.bin"), 0, {});
    EXPECT_TRUE(server.file("/up.bin") == local.read(QStringLiteral("up")));
}
