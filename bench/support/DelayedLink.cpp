#include "support/DelayedLink.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <deque>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int openTap(const QByteArray& name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq ifr {};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.constData(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

namespace {
void removeNamespace(const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
    p.waitForFinished(10000);
}
} // namespace

bool DelayedLink::run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        m_error = QStringLiteral("ip %1: %2").arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

DelayedLink::DelayedLink(QString namespaceA, QString namespaceB, QString addressA, QString addressB,
    std::chrono::microseconds delay)
    : m_namespaceA(std::move(namespaceA))
    , m_namespaceB(std::move(namespaceB))
    , m_addressA(std::move(addressA))
    , m_addressB(std::move(addressB))
    , m_delay(delay)
{
    // Leftovers of an interrupted run.
    removeNamespace(m_namespaceA);
    removeNamespace(m_namespaceB);
    if (!run({"netns", "add", m_namespaceA}) || !run({"netns", "add", m_namespaceB}))
        return;
    m_namespacesMade = true;
    const QString names[2] = {QStringLiteral("vmbench-a"), QStringLiteral("vmbench-b")};
    const QString spaces[2] = {m_namespaceA, m_namespaceB};
    const QString addresses[2] = {m_addressA, m_addressB};
    for (int i = 0; i < 2; ++i) {
        m_tap[i] = openTap(names[i].toLatin1());
        if (m_tap[i] < 0) {
            m_error = QStringLiteral("cannot make the TAP device %1: %2").arg(names[i], QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (!run({"link", "set", names[i], "netns", spaces[i]})
            || !run({"-n", spaces[i], "link", "set", names[i], "mtu", "9000", "up"})
            || !run({"-n", spaces[i], "addr", "add", addresses[i] + "/24", "dev", names[i]})
            || !run({"-n", spaces[i], "link", "set", "lo", "up"}))
            return;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_relay = std::thread([this] { relay(); });
}

DelayedLink::~DelayedLink()
{
    leave();
    m_stop = true;
    if (m_relay.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
        m_relay.join();
    }
    for (int fd : m_tap)
        if (fd >= 0)
            ::close(fd);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_namespacesMade) {
        removeNamespace(m_namespaceA);
        removeNamespace(m_namespaceB);
    }
}

bool DelayedLink::enterA()
{
    if (m_home < 0)
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QByteArray("/run/netns/") + m_namespaceA.toLatin1();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

void DelayedLink::leave()
{
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
        m_home = -1;
    }
}

void DelayedLink::relay()
{
    struct Frame {
        Clock::time_point due;
        QByteArray bytes;
    };
    // queue[i]: frames read from tap i, to be written to the other one.
    std::deque<Frame> queue[2];
    std::vector<char> buffer(65536);
    while (!m_stop) {
        const auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            while (!queue[i].empty() && queue[i].front().due <= now) {
                const QByteArray& bytes = queue[i].front().bytes;
                const ssize_t n = ::write(m_tap[1 - i], bytes.constData(), size_t(bytes.size()));
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                queue[i].pop_front();
            }
        }
        timespec timeout {1, 0};
        timespec* wait = &timeout;
        Clock::time_point next = Clock::time_point::max();
        for (int i = 0; i < 2; ++i)
            if (!queue[i].empty())
                next = std::min(next, queue[i].front().due);
        if (next != Clock::time_point::max()) {
            const auto left = std::max<std::chrono::nanoseconds::rep>(0,
                std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
            timeout.tv_sec = time_t(left / 1'000'000'000);
            timeout.tv_nsec = long(left % 1'000'000'000);
        }
        pollfd fds[3] = {{m_tap[0], POLLIN, 0}, {m_tap[1], POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::ppoll(fds, 3, wait, nullptr) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) {
                const ssize_t n = ::read(m_tap[i], buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                queue[i].push_back({Clock::now() + m_delay, QByteArray(buffer.data(), qsizetype(n))});
            }
        }
    }
}
