// Failures of the connection keep their kind as a value up to the sentence,
// over SSH and FTP alike.

#include "net/FTPFileSystem.h"
#include "net/NetworkFailure.h"
#include "net/ServerCertificate.h"
#include "net/support/Loopback.h"
#include "net/support/ScriptedFtpServer.h"
#include "net/support/ServerHarness.h"
#include "SSHTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Runs the call and returns the kind of the ConnectionFailure it threw. Without an exception the
// result is empty, and `sentence` is written only when a ConnectionFailure was caught. Exceptions
// of types not named here pass through to the caller.
std::optional<NetworkFailure> kindOf(const std::function<void()>& call, QString* sentence = nullptr)
{
    try {
        call();
    } catch (const ConnectionFailure& failure) {
        if (sentence)
            *sentence = failure.message();
        return failure.kind();
    } catch (const DescribedError& error) {
        // Records the failure without leaving the function, so the caller's comparison with the
        // empty result fails too and names the case.
        ADD_FAILURE() << "not a failure of the connection: " << error.description().toStdString();
    }
    return std::nullopt;
}

} // namespace

TEST(NetworkFailure, RefusedUnknownAndSilentServersGiveTheirKindOverSSHAndFTP)
{
    // A port no other test can take meanwhile: bound and never listening, it
    // refuses every connection, where a port only found free may be another
    // test's server by the time the last case connects.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    // Keeps the port taken until the test ends, and also closes the socket when an ASSERT returns
    // early.
    const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    // The port in `bound` is still 0, which asks the system to pick a free one; getsockname then
    // reads back which it was.
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The port is stored in network byte order. On a little-endian machine 8080 would read as
    // 36895 without the conversion.
    const int closedPort = ntohs(bound.sin_port);
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    // The .invalid domain is reserved and never resolves.
    const QString unknown = QStringLiteral("no-such-host.invalid");
    const QString loopback = QStringLiteral("127.0.0.1");

    // Builds the call without running it: host and port are copied, because the closure runs later
    // from the table. None of these cases gets as far as a login, so any password will do.
    auto ssh = [](QString host, int port) {
        return [host, port] {
            SSHTestConnection c;
            auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(QStringLiteral("x")));
            request.host = host;
            request.port = port;
            request.timeout = 300ms;
            connectSSH(request, {});
        };
    };
    auto ftp = [](QString host, int port) {
        return [host, port] {
            FTPFileSystem::Options options;
            options.host = host;
            options.port = port;
            options.user = QStringLiteral("x");
            options.password = QStringLiteral("x");
            // Keeps the silent case short, as request.timeout does for SSH.
            options.noProgressLimit = 300ms;
            FTPFileSystem(options).homeDirectory();
        };
    };
    // The probe is given no time limit, and the table has no silent server for it.
    auto ftpsProbe = [](QString host, int port) {
        return [host, port] { ServerCertificate::probeFTP(host, port, false); };
    };

    // For the unknown host the port doesn't matter, as the name lookup fails before anything
    // connects.
    const struct {
        const char* what;
        std::function<void()> call;
        NetworkFailure kind;
    } cases[] = {
        {"SSH, refused port", ssh(loopback, closedPort), NetworkFailure::refused},
        {"SSH, unknown host", ssh(unknown, 22), NetworkFailure::cannotFindHost},
        {"SSH, silent server", ssh(loopback, silent.port()), NetworkFailure::timedOut},
        {"FTP, refused port", ftp(loopback, closedPort), NetworkFailure::refused},
        {"FTP, unknown host", ftp(unknown, 21), NetworkFailure::cannotFindHost},
        {"FTP, silent server", ftp(loopback, silent.port()), NetworkFailure::timedOut},
        {"FTPS probe, refused port", ftpsProbe(loopback, closedPort), NetworkFailure::refused},
        {"FTPS probe, unknown host", ftpsProbe(unknown, 21), NetworkFailure::cannotFindHost},
    };
    // An empty result equals no kind, so a call that throws nothing fails its case as well.
    for (const auto& c : cases)
        EXPECT_EQ(kindOf(c.call), c.kind) << c.what;
}

namespace {

// A listener whose first connection is sent `text`, over and over while the
// client reads with `endless`, else once, and then kept open until the
// client hangs up.
class TalkingListener {
public:
    // The thread gets its own text and serves a single client; later ones are never accepted.
    TalkingListener(QByteArray text, bool endless)
        : m_listener(listenOnLoopback(m_port))
    {
        m_thread = std::thread([this, text = std::move(text), endless] {
            // Blocks until a client comes or the destructor shuts the listener down, which makes
            // it return an error.
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_connection = fd;
            do {
                // With MSG_NOSIGNAL a client that has hung up gives an error here instead of a
                // SIGPIPE that would end the test program.
                if (::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL) < 0)
                    return;
            } while (endless && !m_stopping);
            char buffer[4096];
            // Discards what the client sends. recv returns 0 once the client closes, so until then
            // the client sees an open connection and has to judge by the text.
            while (!m_stopping && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        });
    }
    ~TalkingListener()
    {
        // Set before m_connection is looked at: if that still reads -1, the thread will see the
        // flag before it reaches recv and won't block there.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        // The descriptors are closed only after the join, since the thread may use them until
        // then. m_connection is read again because it may have been set meanwhile.
        m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    // Must stay declared before m_listener. Members are initialised in this order, so a later
    // initialiser would put the port filled in by listenOnLoopback back to 0.
    int m_port = 0;
    int m_listener;
    // Written by the thread and read by the destructor; -1 means that no client was accepted.
    std::atomic<int> m_connection {-1};
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

} // namespace

// Something that answers, but not in SSH, is told from a server that never
// answered: endless lines before an identification, a line longer than any
// identification, and a listener of another protocol (FTP, which greets
// first and then waits for commands).
TEST(NetworkFailure, AListenerThatAnswersWithSomethingElseIsNotSSH)
{
    TalkingListener chatty("Still starting, please wait.\r\n", true);
    // No line end in 1000 bytes, where an SSH identification may have at most 255.
    TalkingListener longLine(QByteArray(1000, 'x'), false);
    ScriptedFtpServer ftp;
    // The first two have twenty seconds, so the text should decide long before the limit. The FTP
    // server greets and then waits, so there the short limit runs out, and the result must still
    // be notSSH, not timedOut.
    const struct {
        const char* what;
        int port;
        std::chrono::milliseconds timeout;
    } cases[] = {
        {"endless lines", chatty.port(), 20000ms},
        {"a long line", longLine.port(), 20000ms},
        {"an FTP server", ftp.port(), 300ms},
    };
    for (const auto& c : cases) {
        SSHTestConnection connection;
        auto request = connection.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(QStringLiteral("x")));
        request.port = c.port;
        request.timeout = c.timeout;
        // New for each case, so a sentence left from the one before can't satisfy the check.
        QString sentence;
        EXPECT_EQ(kindOf([&] { connectSSH(request, {}); }, &sentence), NetworkFailure::notSSH) << c.what;
        EXPECT_EQ(sentence, QStringLiteral("127.0.0.1 answered with something that isn’t SSH.")) << c.what;
    }
}

TEST(NetworkFailure, EachKindHasItsSentenceAndOnlyOtherShowsTheDetail)
{
    using F = NetworkFailure;
    const QString host = QStringLiteral("ftp.example");
    // Given to every kind, so the sentences that don't show it prove that it was left out.
    const QString detail = QStringLiteral("Network is unreachable");
    const std::pair<F, QString> cases[] = {
        {F::cannotFindHost, QStringLiteral("Velmora can’t find the server “ftp.example”.")},
        {F::refused, QStringLiteral("ftp.example refused the connection.")},
        {F::timedOut, QStringLiteral("ftp.example didn’t answer.")},
        {F::ended, QStringLiteral("The server ended the connection.")},
        {F::broken, QStringLiteral("The connection to ftp.example broke off.")},
        {F::unreachable, QStringLiteral("ftp.example can’t be reached.")},
        {F::notSSH, QStringLiteral("ftp.example answered with something that isn’t SSH.")},
        {F::other, QStringLiteral("The connection to ftp.example failed (Network is unreachable).")},
    };
    for (const auto& [kind, sentence] : cases)
        EXPECT_EQ(ConnectionFailure(kind, host, detail).message(), sentence);
}
