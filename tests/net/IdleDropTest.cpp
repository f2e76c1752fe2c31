// Servers that end an idle control connection (vsftpd's idle_session_timeout,
// Pure-FTPd's -I) send "421 Timeout." and close it: the site's next request
// connects again and runs once.

#include "net/FTPFileSystem.h"

#include "net/support/ErrorText.h"
#include "net/support/PureFtpd.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

using namespace harness;

namespace {

enum class Server { vsftpd, pureFtpd };

// Connections of ours to the port that the server closed and we still hold
// (CLOSE_WAIT), as the kernel lists them.
int closedByServer(int port)
{
    return tcpSockets(port, SocketEnd::client, {"08"});
}

// Waits up to two minutes, looking ten times a second: the table is long.
bool untilClosedByServer(int port, int before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (closedByServer(port) <= before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

class IdleDrop : public ::testing::TestWithParam<Server> { };

TEST_P(IdleDrop, TheNextRequestConnectsAgainAndRunsOnce)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
    Vsftpd vsftpd;
    PureFtpd pureFtpd;
    int port = 0;
    QString root;
    if (GetParam() == Server::vsftpd) {
        ASSERT_TRUE(vsftpd.start(QStringLiteral("idle"), Vsftpd::Mode::plain, {}, {}, 0, QStringLiteral("idle_session_timeout=1\n")))
            << vsftpd.error().toStdString();
        port = vsftpd.port();
        root = vsftpd.dataRoot();
    } else {
        QString why;
        if (PureFtpd::program(&why).isEmpty())
            GTEST_SKIP() << why.toStdString();
        // Its shortest idle limit is a minute.
        ASSERT_TRUE(pureFtpd.start(QStringLiteral("idle"), PureFtpd::Mode::plain, {QStringLiteral("-I"), QStringLiteral("1")}))
            << pureFtpd.error().toStdString();
        port = pureFtpd.port();
        root = testUser().home;
    }
    TempDir local;
    const QByteArray whole(200000, 'w');
    const QString source = local.write(QStringLiteral("whole.bin"), whole);
    const QString held = root + QStringLiteral("/idle-resume.bin");
    QFile::remove(held);
    {
        QFile part(held);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(whole.first(50000));
    }
    ASSERT_EQ(::chown(QFile::encodeName(held).constData(), testUser().uid, testUser().gid), 0);

    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.user = testUser().name;
    options.password = testUser().password;
    FTPFileSystem fs(options);
    const int before = closedByServer(port);
    fs.homeDirectory();
    ASSERT_TRUE(untilClosedByServer(port, before));

    // Appended once: a second run would append the rest twice.
    EXPECT_EQ(errorOf([&] { fs.upload(source, QStringLiteral("/idle-resume.bin"), 50000, {}); }), "<no error>");
    QFile result(held);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), whole);
    EXPECT_EQ(errorOf([&] { fs.list(QStringLiteral("/")); }), "<no error>");
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleDrop, ::testing::Values(Server::vsftpd, Server::pureFtpd),
    [](const ::testing::TestParamInfo<Server>& info) {
        return std::string(info.param == Server::vsftpd ? "vsftpd" : "PureFTPd");
    });
