/*
 * Tests acceptsConnections() on real loopback sockets for its three outcomes: true, false, and no
 * answer after a stop. FullListener keeps a connect pending, while Probe runs the call on a thread
 * of its own and publishes that thread's id. A test first sees through /proc that the thread is in
 * poll, and only then signals it, makes room or requests the stop.
 */
#include "net/TCPProbe.h"

#include "support/RunTask.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A listener on 127.0.0.1 whose queue of connections is full: it takes no
// further connection until one is accepted, and a connect waits meanwhile.
class FullListener {
public:
    FullListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the kernel pick a free port, which getsockname() writes back into address.
        // On Linux a backlog of 0 still queues one connection, and m_queued takes that place
        // below.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            m_port = 0;
    }
    ~FullListener()
    {
        ::close(m_queued);
        ::close(m_listener);
    }
    int port() const { return m_port; }
    // Takes the queued connection: the next one gets in.
    void acceptOne()
    {
        const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            ::close(accepted);
    }

private:
    int m_listener = -1;
    int m_queued = -1;
    // Stays or becomes 0 when a step of the set-up fails, so tests check it before they use the
    // listener.
    int m_port = 0;
};

// Whether the thread waits in poll() now.
bool waitsInPoll(pid_t thread)
{
    // The file begins with the number of the system call the thread is blocked in. A running
    // thread gives a word instead, which matches neither number.
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray number = file.readAll().split(' ').value(0);
#ifdef SYS_poll
    if (number == QByteArray::number(SYS_poll))
        return true;
#endif
    return number == QByteArray::number(SYS_ppoll);
}

// thread is declared before result because building result starts the thread that writes it.
// Destroying the future waits for the call to end, so the captured this stays valid.
struct Probe {
    std::atomic<pid_t> thread {0};
    std::future<std::optional<bool>> result;

    Probe(int port, std::stop_token stop, std::chrono::milliseconds limit)
        : result(std::async(std::launch::async, [this, port, stop, limit] {
            thread = pid_t(::gettid());
            return acceptsConnections(QStringLiteral("127.0.0.1"), port, stop, limit);
        }))
    {
    }

    bool waiting()
    {
        return waitUntil([this] { return thread != 0 && waitsInPoll(thread); });
    }
};

} // namespace

TEST(TCPProbe, AnswersWhetherAFreshConnectionCanBeMade)
{
    FullListener full;
    ASSERT_NE(full.port(), 0);
    full.acceptOne();
    EXPECT_EQ(acceptsConnections(QStringLiteral("127.0.0.1"), full.port(), {}), std::optional(true));

    // A port nobody listens on any more.
    int closedPort = 0;
    {
        FullListener gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(acceptsConnections(QStringLiteral("127.0.0.1"), closedPort, {}), std::optional(false));
}

// A signal that interrupts the wait (EINTR) says nothing about the server: the
// probe waits on, here until the server takes the connection after all.
TEST(TCPProbe, ASignalDuringTheWaitIsNoAnswer)
{
    struct sigaction wake {};
    // Without a handler, SIGUSR2 would end the whole test process.
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &wake, &previous), 0);

    FullListener full;
    ASSERT_NE(full.port(), 0);
    Probe probe(full.port(), {}, 30s);
    ASSERT_TRUE(probe.waiting());
    // tgkill aims at the probe's own thread; a signal to the process could land on another one.
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), probe.thread.load(), SIGUSR2), 0);
    full.acceptOne();
    ASSERT_EQ(probe.result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(probe.result.get(), std::optional(true));
    ::sigaction(SIGUSR2, &previous, nullptr);
}

TEST(TCPProbe, AStopEndsTheWaitWithoutAnAnswer)
{
    FullListener full;
    ASSERT_NE(full.port(), 0);
    std::stop_source stop;
    Probe probe(full.port(), stop.get_token(), 60s);
    ASSERT_TRUE(probe.waiting());
    stop.request_stop();
    // The 20 seconds lie well below the probe's limit of 60, so a result in time comes from the
    // stop.
    ASSERT_EQ(probe.result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(probe.result.get(), std::nullopt);
}
