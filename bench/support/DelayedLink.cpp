/*
 * Builds an emulated slow network link out of two namespaces and two TAP devices, and times work
 * across it. The constructor makes the namespaces, moves one device into each and starts two relay
 * threads; each reads frames from one device, holds them for the delay and writes them to the
 * other. Namespace membership belongs to a thread, so streamSeconds puts both ends of its TCP
 * connection on threads of their own, while enter and leave move the calling thread. eachLink
 * drives this for each round trip and MTU, and AcrossMtus compares the medians noted along the
 * way.
 */
#include "support/DelayedLink.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <future>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// IFF_NO_PI gives bare Ethernet frames with no header in front, so the relay can write to one
// device exactly what it read from the other. The descriptor is non-blocking because forward()
// reads until nothing is left. The device lasts as long as its descriptor stays open.
int openTap(const QByteArray& name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq ifr {};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Copies at most 15 characters into the zeroed struct, so the name stays terminated.
    std::strncpy(ifr.ifr_name, name.constData(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeNamespace(const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
    p.waitForFinished(10000);
}

// Namespaces "<base>-<pid>" left by runs that were killed; those of runs
// still going stay.
void removeLeftovers(const QString& base)
{
    const QString prefix = base + QLatin1Char('-');
    for (const QString& name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System)) {
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        const int pid = name.mid(prefix.size()).toInt(&ok);
        // Signal 0 only probes. ESRCH alone means the process is gone; EPERM means it lives under
        // another user, so its namespace stays. The pid must be positive because kill() takes 0
        // and negative numbers as process groups.
        if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            removeNamespace(name);
    }
}

// For a thread of our own that ends there.
bool joinNamespace(const QString& space)
{
    const QByteArray path = QByteArray("/run/netns/") + space.toLatin1();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Moves only the calling thread. The descriptor can be closed right after, since the thread
    // itself then holds the namespace.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

sockaddr_in socketAddress(const QString& address, int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    return a;
}

// Shuts down the sending half at the end, so that the peer's receiveAll() sees the end of the
// stream while this side can still receive. MSG_NOSIGNAL turns a broken connection into an error
// return instead of a SIGPIPE that would end the process.
bool sendBytes(int fd, qint64 bytes)
{
    std::vector<char> block(256 * 1024, 'x');
    while (bytes > 0) {
        const ssize_t n = ::send(fd, block.data(), size_t(std::min<qint64>(bytes, qint64(block.size()))), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes -= n;
    }
    return ::shutdown(fd, SHUT_WR) == 0;
}

// Returns the byte count once the peer ends its stream in order, or -1 on an error, however much
// had arrived by then.
qint64 receiveAll(int fd)
{
    std::vector<char> block(256 * 1024);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        if (n <= 0)
            return n == 0 ? total : -1;
        total += n;
    }
}

} // namespace

// The server listens in B and the client connects from A in both directions; fromB only decides
// which of them sends. The promise hands the chosen port to the client, and seconds is read only
// after both joins, so it needs no lock.
double DelayedLink::streamSeconds(qint64 bytes, bool fromB) const
{
    std::promise<int> listening;
    auto port = listening.get_future();
    std::thread server([&] {
        const int listener = joinNamespace(m_namespaceB) ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        // Port 0 lets the kernel pick a free one; getsockname() then reads it back into the same
        // struct.
        sockaddr_in address = socketAddress(m_addressB, 0);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0)
                ::close(listener);
            // The client blocks on this promise, so a failed set-up has to answer too, or the
            // joins below would never return.
            listening.set_value(-1);
            return;
        }
        listening.set_value(ntohs(address.sin_port));
        // The wait is bounded because the client may give up before connecting, for instance when
        // it cannot join namespace A.
        pollfd waiting {listener, POLLIN, 0};
        const int peer = ::poll(&waiting, 1, 30000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (peer < 0)
            return;
        if (fromB)
            sendBytes(peer, bytes);
        // For a download this waits until the client closes; for an upload it drains the data, and
        // the close after it tells the client that the stream is over.
        receiveAll(peer);
        ::close(peer);
    });
    double seconds = -1;
    std::thread client([&] {
        const int at = port.get();
        if (at <= 0 || !joinNamespace(m_namespaceA))
            return;
        // Starts after the port is known and the namespace joined, so thread start-up stays out of
        // the time while connecting counts.
        const auto began = Clock::now();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = socketAddress(m_addressB, at);
        bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (ok && !fromB)
            ok = sendBytes(fd, bytes);
        // Up: the server's end of the stream says all arrived.
        const qint64 got = ok ? receiveAll(fd) : -1;
        if (fd >= 0)
            ::close(fd);
        // A download must deliver exactly the bytes asked for; after an upload the server sends
        // nothing back, so the right count is 0. Otherwise seconds stays -1.
        if (ok && got == (fromB ? bytes : 0))
            seconds = std::chrono::duration<double>(Clock::now() - began).count();
    });
    client.join();
    server.join();
    return seconds;
}

// The constructor stops at the first false, so m_error keeps the command that failed and what it
// printed.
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

// Each failing step returns early with m_error set and no relay running, so callers must check
// error() before using the link.
DelayedLink::DelayedLink(QString namespaceA, QString namespaceB, QString addressA, QString addressB,
    std::chrono::microseconds delay, int mtu, qint64 sendBufferMax)
    : m_addressA(std::move(addressA))
    , m_addressB(std::move(addressB))
    , m_delay(delay)
    , m_mtu(mtu)
{
    removeLeftovers(namespaceA);
    removeLeftovers(namespaceB);
    const QString pid = QString::number(::getpid());
    m_namespaceA = namespaceA + QLatin1Char('-') + pid;
    m_namespaceB = namespaceB + QLatin1Char('-') + pid;
    if (!run({"netns", "add", m_namespaceA}) || !run({"netns", "add", m_namespaceB}))
        return;
    m_namespacesMade = true;
    // Interface names hold at most 15 characters, so the base is short: process 12345 gets
    // vmb12345a and vmb12345b.
    const QString names[2] = {QStringLiteral("vmb%1a").arg(pid), QStringLiteral("vmb%1b").arg(pid)};
    const QString spaces[2] = {m_namespaceA, m_namespaceB};
    const QString addresses[2] = {m_addressA, m_addressB};
    for (int i = 0; i < 2; ++i) {
        m_tap[i] = openTap(names[i].toLatin1());
        if (m_tap[i] < 0) {
            m_error = QStringLiteral("cannot make the TAP device %1: %2").arg(names[i], QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // The device is moved before it is configured, because changing namespace takes it down
        // and drops its addresses. The open descriptor keeps working from this process, so the
        // relay threads need not join either namespace. The /24 puts both ends on one subnet,
        // which needs no extra route.
        if (!run({"link", "set", names[i], "netns", spaces[i]})
            || !run({"-n", spaces[i], "link", "set", names[i], "mtu", QString::number(m_mtu), "up"})
            || !run({"-n", spaces[i], "addr", "add", addresses[i] + "/24", "dev", names[i]})
            || !run({"-n", spaces[i], "link", "set", "lo", "up"}))
            return;
        // tcp_wmem belongs to the network namespace, so the host's own setting is untouched. Its
        // three values are minimum, default and maximum; only the maximum varies here.
        if (sendBufferMax > 0
            && !run({"netns", "exec", spaces[i], "sysctl", "-q", "-w",
                QStringLiteral("net.ipv4.tcp_wmem=4096 16384 %1").arg(sendBufferMax)}))
            return;
    }
    // Made before the threads start, since both relays poll it, just as they use both TAP
    // descriptors.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int i = 0; i < 2; ++i)
        m_relay[i] = std::thread([this, i] { forward(i); });
}

// The order matters: the stop flag is set before the wake-up so that a woken relay sees it, and
// both relays are joined before the descriptors they use are closed. Must run on the thread that
// entered a namespace, as leave() moves only its caller.
DelayedLink::~DelayedLink()
{
    leave();
    m_stop = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        // The relays never read the counter, so it stays readable and this one write wakes both.
        [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
    }
    for (std::thread& relay : m_relay)
        if (relay.joinable())
            relay.join();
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

bool DelayedLink::enter(const QString& space)
{
    // Saved only on the first entry, so going into A and then B still leads back to the starting
    // namespace. There is one saved home per link, so one thread at a time may use enter and
    // leave.
    if (m_home < 0)
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    return joinNamespace(space);
}

// Does nothing when no namespace was entered, so the destructor may call it again after eachLink
// has.
void DelayedLink::leave()
{
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
        m_home = -1;
    }
}

// Each pass sends the frames that are due, sleeps until the next falls due or something arrives,
// then reads a batch. The delay is the same for every frame and the clock never runs backwards, so
// the queue is ordered by due time and only its front needs checking.
void DelayedLink::forward(int from)
{
    const int in = m_tap[from];
    const int out = m_tap[1 - from];
    // The MTU leaves out the Ethernet header, so the buffer needs extra room or a full frame would
    // be cut: 1564 bytes at MTU 1500.
    const size_t frameSize = size_t(m_mtu) + 64;
    struct Frame {
        Clock::time_point due;
        std::vector<char> bytes;
        // Kept apart from bytes.size(), because recycled buffers stay at full length whatever the
        // frame's own size.
        size_t size = 0;
    };
    std::deque<Frame> queue;
    // Buffers of frames sent, for the next frames read.
    std::vector<std::vector<char>> spare;
    bool blocked = false;
    while (!m_stop) {
        const auto now = Clock::now();
        blocked = false;
        while (!queue.empty() && queue.front().due <= now) {
            Frame& frame = queue.front();
            const ssize_t n = ::write(out, frame.bytes.data(), frame.size);
            if (n < 0 && errno == EINTR)
                continue;
            // The device's queue is full: the frame stays at the front until POLLOUT. After other
            // errors the frame is dropped, as on a lossy link, and TCP resends it.
            if (n < 0 && errno == EAGAIN) {
                blocked = true;
                break;
            }
            spare.push_back(std::move(frame.bytes));
            queue.pop_front();
        }
        timespec timeout {0, 0};
        // A null timeout sleeps until an event, which fits an empty queue or a blocked device.
        timespec* wait = nullptr;
        if (!blocked && !queue.empty()) {
            // The front may have fallen due since now was taken; ppoll() rejects a negative
            // timeout, and that error would end the relay. With 25.3 ms left, tv_sec is 0 and
            // tv_nsec 25300000.
            const auto left = std::max<std::chrono::nanoseconds::rep>(0,
                std::chrono::duration_cast<std::chrono::nanoseconds>(queue.front().due - Clock::now()).count());
            timeout.tv_sec = time_t(left / 1'000'000'000);
            timeout.tv_nsec = long(left % 1'000'000'000);
            wait = &timeout;
        }
        pollfd fds[3] = {{in, POLLIN, 0}, {m_wake, POLLIN, 0}, {out, short(blocked ? POLLOUT : 0), 0}};
        if (::ppoll(fds, 3, wait, nullptr) < 0 && errno != EINTR)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // A bounded batch, so frames that fall due meanwhile go out in time.
        for (int batch = 0; batch < 256; ++batch) {
            std::vector<char> bytes;
            if (spare.empty()) {
                bytes.resize(frameSize);
            } else {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
            const ssize_t n = ::read(in, bytes.data(), bytes.size());
            // Usually EAGAIN, meaning the device is drained; the unused buffer goes back for the
            // next read.
            if (n <= 0) {
                spare.push_back(std::move(bytes));
                break;
            }
            queue.push_back({Clock::now() + m_delay, std::move(bytes), size_t(n)});
        }
    }
}

namespace bench {

// An option needs a value after it, so one standing last is left in args. After a removal i stays
// put, because the next argument has moved into its place. A repeated option replaces the earlier
// value, and a word that is no number becomes 0.
LinkOptions takeLinkOptions(QStringList& args, QList<int> rttMs)
{
    LinkOptions options;
    options.rttMs = std::move(rttMs);
    const auto numbers = [](const QString& list) {
        QList<int> values;
        for (const QString& word : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            values << word.toInt();
        return values;
    };
    for (qsizetype i = 0; i + 1 < args.size();) {
        const QString& a = args[i];
        if (a == QLatin1String("--rtt-ms"))
            options.rttMs = numbers(args[i + 1]);
        else if (a == QLatin1String("--mtu"))
            options.mtus = numbers(args[i + 1]);
        else if (a == QLatin1String("--tcp-wmem-max"))
            options.sendBufferMax = args[i + 1].toLongLong();
        else {
            ++i;
            continue;
        }
        args.remove(i, 2);
    }
    return options;
}

void AcrossMtus::note(int rttMs, const QString& caseName, int mtu, double medianSeconds)
{
    m_medians[rttMs][caseName][mtu] = medianSeconds;
}

void AcrossMtus::print(const QList<int>& mtus) const
{
    if (mtus.size() < 2)
        return;
    const int first = mtus.first();
    for (auto rtt = m_medians.cbegin(); rtt != m_medians.cend(); ++rtt) {
        std::printf("\n%d ms round trip, ours at each MTU beside MTU %d (goal: none more than 20 %% slower)\n", rtt.key(),
            first);
        for (auto it = rtt->cbegin(); it != rtt->cend(); ++it) {
            const double base = it->value(first, -1);
            for (const int mtu : mtus) {
                const double t = it->value(mtu, -1);
                // Cases without a usable time at either MTU are left out rather than judged.
                if (mtu == first || base <= 0 || t <= 0)
                    continue;
                // 1.15 s against 1.00 s gives 0.15, printed as +15 % and PASS; 1.25 s gives +25 %
                // and FAIL.
                const double slower = t / base - 1;
                std::printf("  %-32s MTU %5d: %.3f s against %.3f s, %+.0f %% %s\n", qPrintable(it.key()), mtu, t, base,
                    slower * 100, slower <= 0.20 ? "PASS" : "FAIL");
            }
        }
    }
    std::fflush(stdout);
}

void timeStream(Comparison& row, int reference, int round, const DelayedLink& link, qint64 bytes, bool download)
{
    const double t = link.streamSeconds(bytes, download);
    row.reference(reference, round, t);
    if (t < 0)
        row.verifyReference(reference, QStringLiteral("the TCP stream did not carry every byte"));
}

void eachLink(const LinkOptions& options, const std::function<void(DelayedLink&)>& cases)
{
    for (const int rtt : options.rttMs) {
        for (const int mtu : options.mtus) {
            std::printf("\n%d ms round trip, MTU %d (two network namespaces, frames held %.1f ms each way; TCP send "
                        "buffers up to %s at both ends)\n",
                rtt, mtu, rtt / 2.0,
                options.sendBufferMax > 0 ? qPrintable(QStringLiteral("%1 MiB").arg(options.sendBufferMax >> 20))
                                          : "the system's");
            std::fflush(stdout);
            // Half the round trip in microseconds is rtt * 500: 50 ms becomes 25000 µs each way.
            // The link lives inside the loop body because each one in this process uses the same
            // namespace names, so the last must be torn down before the next is made.
            DelayedLink link(QStringLiteral("velmora-bench-a"), QStringLiteral("velmora-bench-b"),
                QStringLiteral("10.77.0.1"), QStringLiteral("10.77.0.2"), std::chrono::microseconds(rtt * 500), mtu,
                options.sendBufferMax);
            if (!link.error().isEmpty() || !link.enterA()) {
                std::printf("skipped: %s\n",
                    qPrintable(link.error().isEmpty() ? QStringLiteral("cannot enter the namespace") : link.error()));
                continue;
            }
            cases(link);
            link.leave();
        }
    }
}

} // namespace bench
