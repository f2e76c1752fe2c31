#include "SSHTestSupport.h"

#include "net/FTPFileSystem.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <atomic>

// A request that fails because the server is gone tells the file system's
// listener once; a request the server refuses tells nothing.

TEST(LostConnection, AnFTPSiteIsLostWhenNoFreshConnectionCanBeMade)
{
    auto server = std::make_unique<ScriptedFtpServer>();
    server->setListing("/", "type=file;size=1; a\r\n");
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server->port();
    options.user = QStringLiteral("user");
    options.password = QStringLiteral("secret");
    FTPFileSystem fs(options);
    std::atomic<int> lost {0};
    fs.setOnLost([&] { ++lost; });

    ASSERT_EQ(fs.list(QStringLiteral("/")).size(), 1);
    TempDir local;
    EXPECT_NE(sentenceOf([&] { fs.download(QStringLiteral("/none"), local.file(QStringLiteral("x")), 0, {}); }),
        QStringLiteral("<no exception>"));
    EXPECT_EQ(lost, 0);

    // The server ends its sessions and listens no more.
    server.reset();
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    EXPECT_EQ(lost, 1);
}

TEST(LostConnection, AWebDAVSiteIsLostWhenNoFreshConnectionCanBeMade)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("/usr/sbin/apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
    DavServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.httpPort(), server.user(),
        server.password());
    WebDAVFileSystem fs(server.origin(false), QStringLiteral("/"), delegate);
    std::atomic<int> lost {0};
    fs.setOnLost([&] { ++lost; });

    fs.list(QStringLiteral("/"));
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/missing")); }).isEmpty(), false);
    EXPECT_EQ(lost, 0);

    server.stop();
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    EXPECT_EQ(lost, 1);
}

TEST(LostConnection, AnSSHSiteIsLostWhenItsServerEndsTheConnection)
{
    VELMORA_REQUIRE_SSHD();
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-lost");
    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        SCOPED_TRACE(protocol == SSHConnectRequest::Protocol::sftp ? "sftp" : "scp");
        std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        SSHTestConnection connection;
        SSHConnectRequest request = connection.request(protocol, SFTPLogin::password(harness::testUser().password));
        request.port = server->port;
        std::atomic<int> lost {0};

        // Closing is no loss.
        RemoteFileSystemPtr fs = connectSSH(request, {});
        fs->setOnLost([&] { ++lost; });
        fs->list(harness::testUser().home);
        fs->close();
        EXPECT_EQ(lost, 0);

        fs = connectSSH(request, {});
        fs->setOnLost([&] { ++lost; });
        fs->list(harness::testUser().home);
        server->stop();
        EXPECT_NE(sentenceOf([&] { fs->list(harness::testUser().home); }), QStringLiteral("<no exception>"));
        EXPECT_EQ(lost, 1);
        fs->close();
    }
}
