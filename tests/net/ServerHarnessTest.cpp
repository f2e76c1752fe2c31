/*
 * Checks the harness that runs real servers for other tests: its user, its processes and ports,
 * its folders and its file overlays. Results are mostly looked at from outside the harness,
 * through getent, an OpenSSL client, /proc, stat and files that a started process leaves behind.
 * Each test names the programs it needs before it does anything else.
 */
#include "net/support/Loopback.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

using namespace harness;

TEST(ServerHarness, TestUserIsVisibleThroughNssWrapperOnly)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("openssl"), QStringLiteral("getent"));
    const TestUser& user = testUser();
    QProcess getent;
    getent.setProcessEnvironment(nssWrapperEnvironment());
    getent.start(QStringLiteral("getent"), {QStringLiteral("passwd"), user.name});
    ASSERT_TRUE(getent.waitForFinished(10000));
    const QString line = QString::fromUtf8(getent.readAllStandardOutput());
    EXPECT_TRUE(line.startsWith(user.name + QLatin1Char(':'))) << line.toStdString();
    // A passwd line reads name:password:uid:gid:…, so with both ids 1000 the text looked for is
    // ":1000:1000:".
    EXPECT_TRUE(line.contains(QStringLiteral(":%1:%2:").arg(user.uid).arg(user.gid))) << line.toStdString();

    // The same lookup without the wrapper's environment. getent exits with an error when the name
    // is unknown, which shows that the user doesn't exist on the system itself.
    QProcess plain;
    plain.start(QStringLiteral("getent"), {QStringLiteral("passwd"), user.name});
    ASSERT_TRUE(plain.waitForFinished(10000));
    EXPECT_NE(plain.exitCode(), 0);
}

TEST(ServerHarness, ServerStartsListensAndStopsWithItsChildren)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("openssl"));
    const Certificate& cert = selfSignedCertificate();
    ASSERT_FALSE(cert.der.isEmpty());
    // 32 bytes as two hex digits each, with a colon between neighbours: 95 characters.
    EXPECT_EQ(cert.sha256Fingerprint.size(), 32 * 3 - 1);

    const int port = freePort();
    ASSERT_GT(port, 0);
    ServerProcess server;
    ServerProcess::Options options;
    options.logFile = serverRoot() + QStringLiteral("/s_server.log");
    ASSERT_TRUE(server.startListening(QStringLiteral("openssl"),
        {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
            QStringLiteral("-cert"), cert.certPath, QStringLiteral("-key"), cert.keyPath, QStringLiteral("-www")},
        options, {port}))
        << server.error().toStdString();

    // The certificate the server presents is the one we made.
    QProcess client;
    // A shell is needed for the pipe. The empty input makes s_client leave after the handshake
    // instead of waiting for something to send.
    client.start(QStringLiteral("sh"), {QStringLiteral("-c"),
        QStringLiteral("openssl s_client -connect 127.0.0.1:%1 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256").arg(port)});
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(client.readAllStandardOutput()).contains(cert.sha256Fingerprint));

    // Taken before the stop, while the process is there to be asked about.
    const qint64 pid = server.pid();
    server.stop();
    // A process that has ended but was not waited for keeps its entry in /proc, so this also shows
    // that stop() collected it.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    EXPECT_FALSE(waitForPort(port, std::chrono::milliseconds(200)));
}

// Another test's server on the port is not taken for this one: connections
// would reach a server that speaks something else.
TEST(ServerHarness, AServerWhosePortAnotherHoldsDoesNotStart)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    int port = 0;
    // Fills in `port` with the one it listens on. The descriptor stays open through the first
    // start, which keeps the port taken.
    const int other = listenOnLoopback(port);
    ASSERT_GT(port, 0);
    Vsftpd server;
    EXPECT_FALSE(server.start(QStringLiteral("taken"), Vsftpd::Mode::implicitTLS, {}, {}, port));
    EXPECT_TRUE(server.error().contains(QLatin1String("taken by another"))) << server.error().toStdString();
    ::close(other);

    // Its own listener does count.
    ASSERT_TRUE(server.start(QStringLiteral("taken"), Vsftpd::Mode::implicitTLS, {}, {}, port))
        << server.error().toStdString();
    // Same object, same port, and only the other listener is gone. So that listener was what
    // failed the first start, and a failed start doesn't keep the object from being used again.
    EXPECT_EQ(server.port(), port);
}

TEST(ServerHarness, UserFoldersBelongToTheTestUser)
{
    VELMORA_REQUIRE_SERVERS();
    // The path handed back is the one examined, so the check covers the inner folder and not its
    // parent.
    const QString dir = makeUserFolder(serverRoot() + QStringLiteral("/owned/inner"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, testUser().uid);
}

// An isolated server finds files of ours at the system's paths, in place of a
// file the system has and where it has none (a program at the path it was
// built with), while the system's own stay as they are for everyone else.
TEST(ServerHarness, AnIsolatedServerSeesOurFilesAtSystemPaths)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("unshare"));
    const QString folder = serverRoot() + QStringLiteral("/overlays");
    QDir().mkpath(folder);
    const QString system = QStringLiteral("/etc/os-release");
    // The process id keeps test runs side by side from using the same path.
    const QString absent = QStringLiteral("/etc/velmora-overlay-%1").arg(::getpid());
    ASSERT_TRUE(QFile::exists(system));
    ASSERT_FALSE(QFile::exists(absent));
    for (const char* name : {"instead", "beside"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file holds its own name, so the output tells which one was read at which path. The
        // file closes at the end of the round, so its text is written out before the server
        // starts.
        file.write(QByteArray(name) + '\n');
    }
    QFile original(system);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray systemText = original.readAll();

    ServerProcess reader;
    ServerProcess::Options options;
    options.isolated = true;
    // Pairs of our file and the path it is to appear at.
    options.fileOverlays = {{folder + QStringLiteral("/instead"), system}, {folder + QStringLiteral("/beside"), absent}};
    const QString seen = folder + QStringLiteral("/seen");
    ASSERT_TRUE(reader.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cat %1 %2 >%3.part && mv %3.part %3").arg(system, absent, seen)}, options))
        << reader.error().toStdString();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!QFile::exists(seen) && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    QFile result(seen);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly)) << reader.log().toStdString();
    // In the order given to cat: the system's path showed "instead", the path that doesn't exist
    // here showed "beside".
    EXPECT_EQ(result.readAll(), QByteArray("instead\nbeside\n"));
    EXPECT_FALSE(QFile::exists(absent));
    // Reads again through the handle opened before the server started, which would show if the
    // overlay had written into the system's file.
    ASSERT_TRUE(original.seek(0));
    EXPECT_EQ(original.readAll(), systemText);
}
