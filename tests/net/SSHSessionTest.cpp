#include "SSHTestSupport.h"

#include "kit/Cancellation.h"
#include "kit/TreeCopier.h"
#include "net/SSHError.h"
#include "net/SFTPClient.h"
#include "net/SSHExec.h"
#include "net/SSHSession.h"
#include "net/support/Relay.h"
#include "support/RunTask.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

namespace {

std::unique_ptr<SSHServer> serverAllowing(int sessions)
{
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-sessions-%1").arg(sessions);
    options.maxSessions = sessions;
    return SSHServer::start(options);
}

// The keepalives that the sshd started as `name` with LogLevel DEBUG1 logged.
int keepalivesLogged(const SSHServer& server, const QString& name)
{
    return int(readFile(server.root + QLatin1Char('/') + name + QStringLiteral(".log")).count("rtype keepalive@openssh.com"));
}

RemoteFileSystemPtr connectTo(SSHTestConnection& connection, const SSHServer& server, SSHConnectRequest::Protocol protocol)
{
    auto request = connection.request(protocol, SFTPLogin::password(testUser().password));
    request.port = server.port;
    return connectSSH(request, {});
}

// Every file under root by its path below root.
QMap<QString, QByteArray> treeContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return contents;
}

// Three folders of small files and one of 2 MB, owned by the test user.
void makeTree(const QString& root)
{
    quint32 x = 7;
    for (int f = 0; f < 3; ++f) {
        const QString folder = harness::makeUserFolder(root + QStringLiteral("/folder %1").arg(f));
        for (int i = 0; i < 8; ++i) {
            QByteArray data(int(100 + 1000 * i + f), Qt::Uninitialized);
            for (char& c : data)
                c = char((x = x * 1103515245u + 12345u) >> 24);
            const QString path = folder + QStringLiteral("/file %1").arg(i);
            writeFile(path, data);
            ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
        }
    }
    const QString big = root + QStringLiteral("/folder 0/big");
    writeFile(big, QByteArray(2 * 1024 * 1024, 'b'));
    ::chown(QFile::encodeName(big).constData(), testUser().uid, testUser().gid);
}

} // namespace

// A server that opens one or two sessions per connection: folder jobs with
// two files in flight, and browsing beside them, wait for a channel of the
// connection instead of failing, and everything arrives whole. SFTP keeps to
// the one channel it has.
TEST(SSHSessionLimit, FolderJobsCompleteOnServersWithFewSessions)
{
    VELMORA_REQUIRE_SSHD();
    for (const int sessions : {1, 2}) {
        SCOPED_TRACE(sessions);
        const auto server = serverAllowing(sessions);
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        const QString remote = SSHServer::freshFolder(QStringLiteral("sessions"));
        const QString source = remote + QStringLiteral("/source");
        makeTree(source);
        const auto expected = treeContents(source);
        for (const auto protocol : {SSHConnectRequest::Protocol::scp, SSHConnectRequest::Protocol::sftp}) {
            const bool scp = protocol == SSHConnectRequest::Protocol::scp;
            SCOPED_TRACE(scp ? "SCP" : "SFTP");
            SSHTestConnection connection;
            const auto fs = connectTo(connection, *server, protocol);
            auto browsing = std::async(std::launch::async, [&] {
                QString failure;
                for (int i = 0; i < 6 && failure.isEmpty(); ++i) {
                    failure = sentenceOf([&] {
                        if (fs->list(remote).isEmpty())
                            throw std::runtime_error("empty listing");
                    });
                    if (failure == QLatin1String("<no exception>"))
                        failure.clear();
                }
                return failure;
            });
            const QString down = connection.dir.file(QStringLiteral("down"));
            const QString up = remote + (scp ? QStringLiteral("/up-scp") : QStringLiteral("/up-sftp"));
            EXPECT_EQ(sentenceOf([&] { copyTree(TransferDirection::download, source, down, fs); }),
                QStringLiteral("<no exception>"));
            EXPECT_EQ(sentenceOf([&] { copyTree(TransferDirection::upload, down, up, fs); }),
                QStringLiteral("<no exception>"));
            EXPECT_EQ(browsing.get(), QString());
            EXPECT_TRUE(treeContents(down) == expected);
            EXPECT_TRUE(treeContents(up) == expected);
            // A file big enough to spread over several SFTP channels, down
            // and up.
            const QString large = remote + QStringLiteral("/large");
            writeFile(large, QByteArray(6 * 1024 * 1024, 'L'));
            ::chown(QFile::encodeName(large).constData(), testUser().uid, testUser().gid);
            const QString copy = connection.dir.file(QStringLiteral("large"));
            EXPECT_EQ(sentenceOf([&] { fs->download(large, copy, 0, {}); }), QStringLiteral("<no exception>"));
            EXPECT_EQ(QFileInfo(copy).size(), 6 * 1024 * 1024);
            const QString back = remote + (scp ? QStringLiteral("/large-scp") : QStringLiteral("/large-sftp"));
            EXPECT_EQ(sentenceOf([&] { fs->upload(copy, back, 0, {}); }), QStringLiteral("<no exception>"));
            EXPECT_TRUE(readFile(back) == readFile(large));
            fs->close();
        }
    }
}

// A server that opens no session at all: a sentence of ours, not the library's.
TEST(SSHSessionLimit, AServerWithoutSessionsSaysSo)
{
    VELMORA_REQUIRE_SSHD();
    const auto server = serverAllowing(0);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString sentence = QStringLiteral("127.0.0.1 refused to open a session on the connection.");
    SSHTestConnection connection;
    EXPECT_EQ(sentenceOf([&] { connectTo(connection, *server, SSHConnectRequest::Protocol::sftp); }), sentence);
    const auto scp = connectTo(connection, *server, SSHConnectRequest::Protocol::scp);
    EXPECT_EQ(sentenceOf([&] { scp->list(QStringLiteral("/")); }), sentence);
    scp->close();
}

// An open waiting for the one channel the server allows ends at once when
// stopped, and a later one opens as soon as that channel is over.
TEST(SSHSessionLimit, AWaitingOpenEndsOnStop)
{
    VELMORA_REQUIRE_SSHD();
    const auto server = serverAllowing(1);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const auto session = SSHSession::connect({QStringLiteral("127.0.0.1"), server->port},
        {testUser().name, testUser().password}, [](const QString&) {}, {});
    auto holding = std::make_unique<SSHExec>(*session, QStringLiteral("cat"), std::stop_token());

    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            SSHExec exec(*session, QStringLiteral("true"), stop.get_token());
            return QStringLiteral("opened");
        } catch (const CancellationError&) {
            return QStringLiteral("cancelled");
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    });
    // The server's word that it refused the second session.
    while (!server->log().contains(QStringLiteral("no more sessions")))
        ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout) << waiting.get().toStdString();
    stop.request_stop();
    EXPECT_EQ(waiting.get(), QStringLiteral("cancelled"));

    holding->sendEof();
    while (holding->next({})) {
    }
    holding.reset();
    SSHExec after(*session, QStringLiteral("echo after"), {});
    QByteArray output;
    while (auto chunk = after.next({}))
        output += chunk->data;
    EXPECT_EQ(output, QByteArray("after\n"));
    session->close();
}

// A server that writes each reply in two pieces with Nagle's algorithm on
// holds the second piece until we acknowledge the first, and the kernel
// delays that acknowledgement by up to 40 ms once traffic looks like request
// and answer. 50 requests one after another, at least 2 s if each waited
// that out, take well under half of that.
TEST(SSHSessionAcknowledgement, RepliesWrittenInPiecesAreNotHeldByADelayedAcknowledgement)
{
    VELMORA_REQUIRE_SSHD();
    const QString folder = SSHServer::freshFolder(QStringLiteral("piecemeal"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    Relay relay(SSHServer::shared().port);
    relay.splitServerSends();
    SSHTestConnection connection;
    auto request = connection.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = relay.port();
    const RemoteFileSystemPtr fs = connectSSH(request, {});
    // Past the kernel's quick acknowledgements at the start of a connection.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(fs->stat(folder + QStringLiteral("/a.txt")));

    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(fs->stat(folder + QStringLiteral("/a.txt")));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 50 * std::chrono::milliseconds(40) / 2)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    fs->close();
}

// Requests queued while the I/O thread is about to sleep must wake it: a lost
// wake-up leaves the request waiting until the keepalive timer (half the
// no-progress limit). Thousands of back-to-back requests, and none of them
// waits anywhere near that. Idle channels beside the SFTP one lengthen the
// loop's last look for work, where a request slipped through unseen.
TEST(SSHSessionWake, NoRequestWaitsForTheKeepaliveTimer)
{
    VELMORA_REQUIRE_SSHD();
    const QString folder = SSHServer::freshFolder(QStringLiteral("wake"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    SSHSession::Target target {QStringLiteral("127.0.0.1"), SSHServer::shared().port};
    target.noProgressLimit = std::chrono::seconds(40);
    const auto session = SSHSession::connect(target, {testUser().name, testUser().password}, [](const QString&) {}, {});
    const auto client = SFTPClient::open(*session, {});
    std::vector<std::unique_ptr<SSHExec>> idle;
    for (int i = 0; i < 19; ++i)
        idle.push_back(std::make_unique<SSHExec>(*session, QStringLiteral("cat"), std::stop_token()));

    // Two threads, each pausing a little at random between requests, so that
    // requests come at every moment of the loop's round.
    const auto statMany = [&](quint32 seed) {
        QRandomGenerator random(seed);
        std::chrono::steady_clock::duration slowest {};
        for (int i = 0; i < 10000 && slowest < target.noProgressLimit / 4; ++i) {
            const auto pause = std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(100));
            while (std::chrono::steady_clock::now() < pause) {
            }
            const auto began = std::chrono::steady_clock::now();
            if (!client->stat(folder + QStringLiteral("/a.txt"), {}).size)
                return std::chrono::steady_clock::duration::max();
            slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        }
        return slowest;
    };
    auto other = std::async(std::launch::async, statMany, 1);
    const auto slowest = std::max(statMany(2), other.get());
    // A quarter of the limit: half of the time a lost wake-up would cost.
    EXPECT_LT(slowest, target.noProgressLimit / 4)
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    idle.clear();
    session->close();
}

// libssh keeps an answered keepalive's state until the next call, which only
// clears it; the second call in a row sends. An idle connection with a short
// limit: keepalives keep coming (without the second call one would go out
// and then none), and one a quiet spell, each half the limit after the
// answer before it (a second that sent too would halve the spacing).
TEST(SSHSessionKeepalive, OneKeepaliveGoesOutForEachQuietSpell)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-keepalive");
    options.logLevel = QStringLiteral("DEBUG1");
    const auto server = SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const auto keepalives = [&] { return keepalivesLogged(*server, options.name); };

    SSHSession::Target target {QStringLiteral("127.0.0.1"), server->port};
    target.noProgressLimit = std::chrono::milliseconds(400);
    const auto session = SSHSession::connect(target, {testUser().name, testUser().password}, [](const QString&) {}, {});
    // The first goes out half the limit after the login's last reply.
    const auto connected = std::chrono::steady_clock::now();
    constexpr int wanted = 6;
    EXPECT_TRUE(waitUntil([&] { return keepalives() >= wanted; }, std::chrono::seconds(30))) << keepalives();
    EXPECT_GE(std::chrono::steady_clock::now() - connected, (wanted - 1) * target.noProgressLimit / 2);
    EXPECT_TRUE(session->isOpen());
    session->close();
}

namespace {

// tests/tools/mute_ssh_server.cpp, leaving `leave` ("open" or "request")
// unanswered, or with "nothing" ending each channel as it answers; its log
// counts what it answered and what it left.
struct MuteServer {
    explicit MuteServer(const QString& leave)
        : log(harness::serverRoot() + QStringLiteral("/mute-%1.log").arg(leave))
    {
        QFile::remove(log);
        harness::ServerProcess::Options options;
        options.logFile = log + QStringLiteral(".out");
        if (!process.startListening(QStringLiteral(VELMORA_MUTE_SSH_SERVER),
                {QStringLiteral("--port"), QString::number(port), QStringLiteral("--leave"), leave,
                    QStringLiteral("--log"), log},
                options, {port}))
            error = process.error();
    }
    qsizetype noted(const char* what) const { return readFile(log).split('\n').count(QByteArray(what)); }
    // A connect to it that trusts its key, at a no-progress limit of 0.3 s.
    SSHConnectRequest request(SSHConnectRequest::Protocol protocol, const TempDir& dir) const
    {
        SSHConnectRequest r;
        r.protocol = protocol;
        r.host = QStringLiteral("127.0.0.1");
        r.port = port;
        r.user = QStringLiteral("u");
        r.login = SFTPLogin::password(QStringLiteral("any"));
        r.knownHosts = std::make_shared<KnownHostsFile>(dir.file(QStringLiteral("known_hosts")));
        r.askTrust = [](const HostKeyQuestion&) { return true; };
        r.noProgressLimit = std::chrono::milliseconds(300);
        return r;
    }

    int port = harness::freePort();
    QString log;
    QString error;
    harness::ServerProcess process;
};

// Takes every byte a channel delivers and counts them.
class CountingSink : public SSHChannelSink {
public:
    size_t received(const char*, size_t size, bool isStderr) override
    {
        std::lock_guard lock(m_mutex);
        if (!isStderr)
            m_bytes += qint64(size);
        m_changed.notify_all();
        return size;
    }
    void ended(std::exception_ptr) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    qint64 bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // Whether at least `bytes` arrived before the channel ended or the time ran out.
    bool waitFor(qint64 bytes, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_bytes >= bytes || m_ended; });
        return m_bytes >= bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_bytes = 0;
    bool m_ended = false;
};

} // namespace

// A server that answers every keepalive but never a channel open, or never
// the exec or subsystem request on a channel it opened: the open ends once
// the request has gone unanswered for its own limit (ten times the
// no-progress limit, lowered here), saying so, where it waited for ever.
TEST(SSHSessionUnanswered, AnOpenOrItsRequestLeftUnansweredFails)
{
    struct Case {
        const char* leave;
        SSHConnectRequest::Protocol protocol;
    };
    const Case cases[] = {
        {"open", SSHConnectRequest::Protocol::sftp},
        {"request", SSHConnectRequest::Protocol::sftp},
        {"request", SSHConnectRequest::Protocol::scp},
    };
    const QString expected = QStringLiteral("127.0.0.1 stopped answering this request, though the connection itself still answers.");
    for (const auto& [leave, protocol] : cases) {
        const bool scp = protocol == SSHConnectRequest::Protocol::scp;
        SCOPED_TRACE(std::string(leave) + (scp ? " SCP" : " SFTP"));
        const MuteServer server(QString::fromLatin1(leave));
        ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
        const TempDir dir;
        const SSHConnectRequest request = server.request(protocol, dir);
        std::stop_source stop;
        auto failure = std::async(std::launch::async, [&] {
            return sentenceOf([&] {
                const RemoteFileSystemPtr fs = connectSSH(request, stop.get_token());
                const auto closing = qScopeGuard([&] { fs->close(); });
                fs->list(QStringLiteral("/"), stop.get_token());
            });
        });
        // Far beyond the limit of 3 s; an open that waits for ever is stopped.
        const bool ended = failure.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        stop.request_stop();
        EXPECT_TRUE(ended);
        EXPECT_EQ(failure.get(), expected);
        EXPECT_EQ(server.noted(leave), 1);
        // The connection answered for longer than the no-progress limit.
        EXPECT_GE(server.noted("keepalive"), 4);
    }
}

// A subsystem that the server answers and ends in one write (a login shell
// that lets nobody in, on a server busy enough to send it all at once): the
// channel opens and ends before the client has asked for SFTP's version, and
// the connect ends at once with the server's words, where the ask waited for
// an answer that could never come until the request limit. Several
// connects, since the opener may now and then get to its ask first.
TEST(SSHSessionUnanswered, SFTPThatEndsAsItOpensSaysWhyAtOnce)
{
    const MuteServer server(QStringLiteral("nothing"));
    ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();
    const TempDir dir;
    // With its low limit a hang fails in seconds, as the request limit's
    // "stopped answering".
    const SSHConnectRequest request = server.request(SSHConnectRequest::Protocol::sftp, dir);
    constexpr int connects = 30;
    for (int i = 0; i < connects; ++i)
        EXPECT_EQ(sentenceOf([&] { connectSSH(request, {}); }),
            QStringLiteral("The server ended SFTP for u@127.0.0.1 before it started, saying: “This account is currently "
                           "not available.” The account may not be allowed to log in or to use SFTP."))
            << "connect " << i;
    EXPECT_EQ(server.noted("ended"), connects);
}

// An open that waits its turn (the server refused it for its limit of
// sessions) is not bound by the request limit: it waits as long as the
// channel ahead of it lasts, here beyond that limit, and then opens.
TEST(SSHSessionUnanswered, AnOpenWaitingItsTurnOutlastsTheRequestLimit)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-one-session");
    options.maxSessions = 1;
    options.logLevel = QStringLiteral("DEBUG1");
    const auto server = SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const auto keepalives = [&] { return keepalivesLogged(*server, options.name); };
    SSHSession::Target target {QStringLiteral("127.0.0.1"), server->port};
    target.noProgressLimit = std::chrono::milliseconds(300);
    const auto session = SSHSession::connect(target, {testUser().name, testUser().password}, [](const QString&) {}, {});
    auto holding = std::make_unique<SSHExec>(*session, QStringLiteral("cat"), std::stop_token());

    const int before = keepalives();
    auto waiting = std::async(std::launch::async, [&] {
        return sentenceOf([&] {
            SSHExec exec(*session, QStringLiteral("echo after"), {});
            QByteArray output;
            while (auto chunk = exec.next({}))
                output += chunk->data;
            if (output != "after\n")
                throw std::runtime_error("output: " + output.toStdString());
        });
    });
    // Each keepalive follows half the limit of quiet: past thirty, more than
    // fifteen limits have passed.
    const bool outlasted = waitUntil([&] { return keepalives() > before + 30; }, std::chrono::seconds(60));
    EXPECT_TRUE(outlasted) << keepalives() - before;
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    holding->sendEof();
    while (holding->next({})) {
    }
    holding.reset();
    EXPECT_EQ(waiting.get(), QStringLiteral("<no exception>"));
    session->close();
}

// A channel's window is what the server may send before it hears that we
// took it; libssh's own 1.28 MB lets one channel carry no more than that in a
// round trip (25 MB/s at 50 ms). With all we say held back on the way, a
// server streaming into an SFTP or exec channel still sends many megabytes.
TEST(SSHSessionWindow, TheServerMaySendMegabytesAheadOfOurWord)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-stream");
    // A rekey would wait for our answer, held back too.
    options.rekeyLimit = QStringLiteral("default none");
    options.sftpServer = QStringLiteral("/usr/bin/head -c 200000000 /dev/zero");
    const auto server = SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    for (const bool subsystem : {true, false}) {
        SCOPED_TRACE(subsystem ? "subsystem" : "exec");
        Relay relay(server->port);
        const auto session = SSHSession::connect({QStringLiteral("127.0.0.1"), relay.port()},
            {testUser().name, testUser().password}, [](const QString&) {}, {});
        const auto sink = std::make_shared<CountingSink>();
        const auto channel = subsystem
            ? session->openSubsystem("sftp", sink, {}, SSHSession::WhenRefused::fail)
            : session->openExec("/usr/bin/head -c 200000000 /dev/zero", sink, {}, SSHSession::WhenRefused::fail);
        // Under way, and what we granted so far has reached the server.
        ASSERT_TRUE(sink->waitFor(4 << 20));
        relay.holdClientBytes();
        const qint64 before = sink->bytes();
        EXPECT_TRUE(sink->waitFor(before + (6 << 20))) << sink->bytes() - before << " bytes after the hold";
        relay.release();
        channel->close();
        session->close();
    }
}

// A close that answers the loss of the connection, as the application's does,
// tells the requests waiting on it how the connection was lost, not that it
// was closed: the loss reaches such a close before it reaches the channel.
TEST(SSHSessionLost, RequestsWaitingAtTheCloseThatAnswersItHearHowItWasLost)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-lost");
    const auto server = SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    Relay relay(server->port);
    const auto session = SSHSession::connect({QStringLiteral("127.0.0.1"), relay.port()},
        {testUser().name, testUser().password}, [](const QString&) {}, {});
    const auto client = SFTPClient::open(*session, {});
    std::promise<void> answered;
    session->setOnLost([&](std::exception_ptr) {
        client->close();
        answered.set_value();
    });
    // No request reaches the server, so none is answered.
    relay.holdClientBytes();
    auto waiting = std::async(std::launch::async, [&]() -> std::optional<SSHError> {
        try {
            client->stat(QStringLiteral("/"), {});
        } catch (const SSHError& e) {
            return e;
        }
        return std::nullopt;
    });
    server->stop();
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::optional<SSHError> error = waiting.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SSHError::Kind::network) << error->description().toStdString();
    EXPECT_EQ(error->failure(), NetworkFailure::ended) << error->description().toStdString();
    session->close();
}
