/*
 * Takes a live server away from FTP, WebDAV, SFTP and SCP file systems and checks what their
 * listeners are told. A Heard object is attached through setOnLost before the requests it should
 * judge, and its list is read once while the server still runs and again after it has gone. The
 * first reading must be empty, so that the single sentence found later can come only from the
 * loss. The last test uses a listener of its own that holds up the report of a loss while another
 * thread opens descriptors, then checks that closing the session left them alone.
 */
#include "SSHTestSupport.h"

#include "net/FTPFileSystem.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

// A request that fails because the server is gone tells the file system's
// listener once, with the sentence that says how; a request the server
// refuses tells nothing.

namespace {

// What a file system's listener heard, from whichever thread told it.
struct Heard {
    // The returned function keeps a plain pointer to this object, so the object has to be alive
    // whenever a file system calls it.
    std::function<void(const QString&)> listener()
    {
        return [this](const QString& cause) {
            std::lock_guard lock(mutex);
            causes.append(cause);
        };
    }
    // Hands out a copy made under the lock, so a test can compare it while another thread may
    // still append.
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return causes;
    }
    std::mutex mutex;
    QStringList causes;
};

}

TEST(LostConnection, AnFTPSiteIsLostWhenNoFreshConnectionCanBeMade)
{
    // Held by pointer so that reset() can end the server in the middle of the test while the file
    // system lives on.
    auto server = std::make_unique<ScriptedFtpServer>();
    server->setListing("/", "type=file;size=1; a\r\n");
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server->port();
    options.user = QStringLiteral("user");
    options.password = QStringLiteral("secret");
    FTPFileSystem fs(options);
    Heard lost;
    fs.setOnLost(lost.listener());

    // Shows that the login and listing work, so the later refusals can only come from the missing
    // server.
    ASSERT_EQ(fs.list(QStringLiteral("/")).size(), 1);
    TempDir local;
    // A refused request: it has to throw, but its wording is left open here.
    EXPECT_NE(sentenceOf([&] { fs.download(QStringLiteral("/none"), local.file(QStringLiteral("x")), 0, {}); }),
        QStringLiteral("<no exception>"));
    EXPECT_TRUE(lost.all().isEmpty());

    // The server ends its sessions and listens no more.
    server.reset();
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    // The second failure still reaches its caller with the same sentence, but must not be reported
    // again.
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    // Comparing with a list of one checks wording and count together: two failed requests, one
    // report.
    EXPECT_EQ(lost.all(), QStringList { QStringLiteral("127.0.0.1 refused the connection.") });
}

TEST(LostConnection, AWebDAVSiteIsLostWhenNoFreshConnectionCanBeMade)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
    DavServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.httpPort(), server.user(),
        server.password());
    WebDAVFileSystem fs(server.origin(false), QStringLiteral("/"), delegate);
    Heard lost;
    fs.setOnLost(lost.listener());

    // Succeeds first, so the file system has already reached the server before it is stopped.
    fs.list(QStringLiteral("/"));
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/missing")); }).isEmpty(), false);
    EXPECT_TRUE(lost.all().isEmpty());

    server.stop();
    EXPECT_EQ(sentenceOf([&] { fs.list(QStringLiteral("/")); }), QStringLiteral("127.0.0.1 refused the connection."));
    EXPECT_EQ(lost.all(), QStringList { QStringLiteral("127.0.0.1 refused the connection.") });
}

TEST(LostConnection, AnSSHSiteIsLostWhenItsServerEndsTheConnection)
{
    VELMORA_REQUIRE_SSHD();
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-lost");
    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        SCOPED_TRACE(protocol == SSHConnectRequest::Protocol::sftp ? "sftp" : "scp");
        // A new server for each protocol, because the loop body stops it.
        std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        SSHTestConnection connection;
        SSHConnectRequest request = connection.request(protocol, SFTPLogin::password(harness::testUser().password));
        request.port = server->port;
        Heard lost;

        // Closing is no loss.
        RemoteFileSystemPtr fs = connectSSH(request, {});
        fs->setOnLost(lost.listener());
        fs->list(harness::testUser().home);
        fs->close();
        // Both connections of this pass share one Heard, so it must still be empty here for the
        // single entry below to belong to the second.
        EXPECT_TRUE(lost.all().isEmpty());

        fs = connectSSH(request, {});
        fs->setOnLost(lost.listener());
        fs->list(harness::testUser().home);
        server->stop();
        // Only the fact of a failure is checked on the request; the exact sentence is checked on
        // the listener.
        EXPECT_NE(sentenceOf([&] { fs->list(harness::testUser().home); }), QStringLiteral("<no exception>"));
        EXPECT_EQ(lost.all(), QStringList { QStringLiteral("The server ended the connection.") });
        fs->close();
    }
}

// libssh closes the socket of a connection its server ended; the number is
// free from then on, and another thread's next file or socket gets it. Ending
// and destroying the lost session must close nothing of that thread's. The
// session's loss waits here until the other thread has opened its
// descriptors, so they are open before the session ends its side.
TEST(LostConnection, AnSSHSessionLostWhileAnotherThreadOpensDescriptorsClosesNoneOfThem)
{
    VELMORA_REQUIRE_SSHD();
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-reuse");
    std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    SSHTestConnection connection;
    SSHConnectRequest request = connection.request(SSHConnectRequest::Protocol::sftp,
        SFTPLogin::password(harness::testUser().password));
    request.port = server->port;
    RemoteFileSystemPtr fs = connectSSH(request, {});
    fs->list(harness::testUser().home);

    // A descriptor's number alone doesn't show that it is still the same one, since a closed
    // number can be given out again. Device and inode tell what it refers to.
    struct Held {
        int fd;
        dev_t device;
        ino_t inode;
    };
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;
    bool opened = false;
    std::vector<Held> held;
    // Opens files, sockets and pipes once the session is lost, as another
    // transfer or site would.
    std::thread opener([&] {
        std::unique_lock lock(mutex);
        // Waits without a time limit, so something must set lost on every path before the thread
        // is joined.
        changed.wait(lock, [&] { return lost; });
        lock.unlock();
        std::vector<Held> mine;
        // Failed opens are left out, which is why the test later insists that held is not empty.
        auto keep = [&mine](int fd) {
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0)
                mine.push_back({fd, st.st_dev, st.st_ino});
        };
        // Up to 16 × 4 = 64 descriptors. The system gives out the lowest free number, so a number
        // the session has freed by now is soon taken.
        for (int i = 0; i < 16; ++i) {
            keep(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) == 0) {
                keep(ends[0]);
                keep(ends[1]);
            }
        }
        lock.lock();
        held = std::move(mine);
        opened = true;
        changed.notify_all();
    });
    // Holds up whoever reports the loss. The wait releases the mutex, which lets the opener
    // proceed, and its limit of ten seconds keeps a stuck opener from blocking the session for
    // good.
    fs->setOnLost([&](const QString&) {
        std::unique_lock lock(mutex);
        lost = true;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return opened; });
    });

    // Nothing is asked of the file system after this, so the loss must reach the listener without
    // a new request.
    server->stop();
    bool heard = false;
    {
        std::unique_lock lock(mutex);
        heard = changed.wait_for(lock, 30s, [&] { return opened; });
        // If no loss was reported, this wakes the opener anyway; otherwise join() would never
        // return.
        lost = true;
        changed.notify_all();
    }
    opener.join();
    // Checked only after the join: leaving the test with a joinable thread would end the whole
    // process.
    ASSERT_TRUE(heard);
    fs->close();
    fs.reset();

    ASSERT_FALSE(held.empty());
    for (const Held& h : held) {
        struct stat st {};
        // Fails if the number was closed and not given out again; the next check catches one that
        // was closed and now refers to something else.
        EXPECT_EQ(::fstat(h.fd, &st), 0) << "descriptor " << h.fd << " was closed under its owner";
        EXPECT_TRUE(st.st_dev == h.device && st.st_ino == h.inode) << "descriptor " << h.fd << " was replaced";
        ::close(h.fd);
    }
}
