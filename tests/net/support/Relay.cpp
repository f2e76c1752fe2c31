/*
 * Passes TCP connections from a loopback port on to a target port, and can delay, stall, drip,
 * hold or split what goes through. One thread runs a poll() loop that owns the connections: bytes
 * received are queued with the time they are due and sent on once that has come. The other methods
 * only store settings, which the loop reads afresh, and most of them write to an eventfd so that a
 * sleeping loop notices at once.
 */
#include "net/support/Relay.h"

#include "net/support/Loopback.h"

#include <QByteArray>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Connects while the socket still blocks, and gives -1 when nothing accepts; the caller makes it
// non-blocking afterwards.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes on their way one direction, each piece going on in a send of its own
// once it is due.
struct Line {
    struct Piece {
        Clock::time_point due;
        QByteArray bytes;
    };
    std::deque<Piece> pieces;
    // Unsent bytes over all pieces. push() and flush() must keep it exact, as run() decides by it
    // whether to read more.
    qint64 size = 0;

    bool empty() const { return pieces.empty(); }
    // Only the front piece counts: after the delay is shortened, a later piece still waits behind
    // an earlier one, which keeps the stream in order.
    bool due(Clock::time_point now) const { return !pieces.empty() && pieces.front().due <= now; }
    void push(Clock::time_point due, const char* data, qsizetype n)
    {
        pieces.push_back({due, QByteArray(data, n)});
        size += n;
    }
    // Sends what is due and fits; false when fd is broken.
    bool flush(int fd, Clock::time_point now)
    {
        while (due(now)) {
            QByteArray& bytes = pieces.front().bytes;
            const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            // A full socket buffer is not a failure: the piece stays queued and POLLOUT brings the
            // loop back to it.
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            size -= n;
            // After a short send the rest stays in front: of 10 bytes with 4 taken, 6 remain and
            // are still due.
            if (n < bytes.size()) {
                bytes.remove(0, qsizetype(n));
                return true;
            }
            pieces.pop_front();
        }
        return true;
    }
};

struct Link {
    int client = -1;
    int server = -1;
    // Its place in the order of acceptance.
    int serial = 0;
    bool split = false;
    Line up;   // from the client, for the server
    Line down; // from the server, for the client
    // Set when the server has finished sending; the link lives on until what is queued for the
    // client has gone out.
    bool serverEnded = false;
    bool closed = false;

    void close()
    {
        // An orderly end towards the client: closed with bytes of its still
        // unread, the socket would reset the connection, and whether a
        // stopped server reads to the client as ended or broken off would
        // depend on how far the client had got.
        ::shutdown(client, SHUT_WR);
        char unread[4096];
        // At most 256 reads of 4096 bytes, 1 MiB, so a client that keeps sending cannot hold up
        // the loop.
        for (int i = 0; i < 256 && ::recv(client, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(client);
        ::close(server);
        closed = true;
    }
};

} // namespace

Relay::Relay(int targetPort)
    : m_target(targetPort)
{
    // The listener and the eventfd must exist before the thread starts, as its first pass polls
    // both.
    m_listener = listenOnLoopback(m_port);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

Relay::~Relay()
{
    // The flag goes up before the wake so the loop sees it, and the descriptors are closed only
    // after the join because the loop uses them until then.
    m_stopping = true;
    wake();
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake);
}

void Relay::setTarget(int targetPort)
{
    // Read when a connection is accepted, so open links stay with the server they have.
    m_target = targetPort;
}

void Relay::stallAfter(qint64 bytes)
{
    // One count shared by all links, for bytes read from servers: -1 is no limit, 0 reads nothing
    // more.
    m_budget = bytes;
    wake();
}

void Relay::dripAfter(qint64 bytes, std::chrono::milliseconds every)
{
    // Stored before stallAfter() wakes the loop, so that pass already knows the interval.
    m_dripMs = every.count();
    stallAfter(bytes);
}

void Relay::holdOpenConnections()
{
    // Serials start at 0: with three accepted, links 0 to 2 are held and the next one, serial 3,
    // passes.
    m_heldBelow = m_accepted.load();
    wake();
}

void Relay::holdClientBytes()
{
    // Set before the wake; otherwise the loop could make its pass without it and go back to sleep
    // while this thread waits.
    m_clientHeld = true;
    wake();
    // A loop that took the flag up before it was set may still pass on
    // what the client sends next.
    m_clientHeldSeen.wait(false);
}

void Relay::release()
{
    // Lifts stalls, drips and holds; the delay and the splitting stay as they are.
    m_dripMs = 0;
    m_budget = -1;
    m_heldBelow = 0;
    m_clientHeld = false;
    wake();
}

void Relay::setDelay(std::chrono::milliseconds oneWay)
{
    // Applies to bytes read from now on; queued pieces keep the time they were given.
    m_delayMs = oneWay.count();
    wake();
}

void Relay::splitServerSends()
{
    // Needs no wake, as the loop looks at it only when it accepts a connection.
    m_split = true;
}

void Relay::wake()
{
    // The eventfd stays readable until the loop reads it, so a wake that comes just before poll()
    // is not lost.
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

void Relay::run()
{
    std::vector<Link> links;
    char buffer[65536];
    Clock::time_point nextDrop = Clock::now();
    while (!m_stopping) {
        const auto delay = std::chrono::milliseconds(m_delayMs.load());
        // Without a delay a side is read only once what it sent went on; with
        // one, as much as a fast link of that length holds is on its way.
        const qint64 inFlight = delay.count() > 0 ? 8 * 1024 * 1024 : 1;
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        if (const qint64 drip = m_dripMs; drip > 0 && m_budget == 0) {
            if (now >= nextDrop) {
                qint64 none = 0;
                // Grants one more byte only if the count is still 0, so a release or a new count
                // set meanwhile is not overwritten.
                m_budget.compare_exchange_strong(none, 1);
                nextDrop = now + std::chrono::milliseconds(drip);
            }
            next = nextDrop;
        }
        auto waitFor = [&](const Line& line) {
            // Pieces already due are left to POLLOUT; counting them here would give a timeout of
            // zero or less and keep the loop from sleeping as asked.
            if (!line.empty() && line.pieces.front().due > now)
                next = std::min(next.value_or(Clock::time_point::max()), line.pieces.front().due);
        };
        // Slot 0 is the listener, 1 the eventfd, and link i has its client at 2 + 2i and its
        // server at 3 + 2i; links must keep its order until the walk below is done.
        std::vector<pollfd> fds {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const qint64 budget = m_budget;
        const int heldBelow = m_heldBelow;
        const bool clientHeld = m_clientHeld;
        // Tells holdClientBytes() that this pass works with the flag; the sends below use the same
        // copy, so none slips through after it returns.
        if (m_clientHeldSeen.exchange(clientHeld) != clientHeld)
            m_clientHeldSeen.notify_all();
        for (const Link& link : links) {
            waitFor(link.up);
            waitFor(link.down);
            fds.push_back({link.client, short(POLLRDHUP | (link.up.size < inFlight ? POLLIN : 0)
                                                 | (link.down.due(now) ? POLLOUT : 0)),
                0});
            const bool reads = link.down.size < inFlight && !link.serverEnded && budget != 0 && link.serial >= heldBelow;
            // An ended server is no longer asked for POLLRDHUP, which would stay raised and make
            // each poll() return at once.
            fds.push_back({link.server,
                short((link.serverEnded ? 0 : POLLRDHUP) | (reads ? POLLIN : 0)
                    | (link.up.due(now) && !clientHeld ? POLLOUT : 0)),
                0});
        }
        // Without anything to wait for it sleeps until an event. Rounded up, 1.2 ms becomes 2;
        // rounded down, it would wake before the piece is due.
        int timeout = -1;
        if (next)
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0)
            continue;
        if (fds[1].revents) {
            uint64_t value = 0;
            [[maybe_unused]] const auto n = ::read(m_wake, &value, sizeof value);
        }
        // Taken again after the sleep, so pieces that came due meanwhile go out in this pass.
        now = Clock::now();
        for (size_t i = 0; i < links.size(); ++i) {
            Link& link = links[i];
            const short client = fds[2 + 2 * i].revents;
            const short server = fds[3 + 2 * i].revents;
            if (client & POLLIN) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                // The client's end or an error closes both sides at once, and drops what was
                // queued.
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                    link.close();
                    continue;
                }
                if (n > 0)
                    link.up.push(now + delay, buffer, qsizetype(n));
            } else if (client & (POLLHUP | POLLERR | POLLRDHUP)) {
                link.close();
                continue;
            }
            if (!link.down.flush(link.client, now)) {
                link.close();
                continue;
            }
            if (server & POLLIN) {
                qint64 room = m_budget;
                const size_t want = room < 0 ? sizeof buffer : size_t(std::min<qint64>(room, sizeof buffer));
                // With no room left nothing is read, and this 0 must not pass for the server's
                // end, hence the test of want below.
                const ssize_t n = want == 0 ? 0 : ::recv(link.server, buffer, want, 0);
                if (want > 0 && n == 0)
                    link.serverEnded = true;
                else if (n < 0 && errno != EAGAIN) {
                    link.close();
                    continue;
                } else if (n > 0) {
                    // A split link gets its first 4 bytes as a piece of their own: 100 received
                    // become 4 and 96.
                    const qsizetype first = link.split ? std::min<qsizetype>(4, n) : n;
                    link.down.push(now + delay, buffer, first);
                    if (first < n)
                        link.down.push(now + delay, buffer + first, n - first);
                    // A new count or a release set meanwhile wins.
                    if (room >= 0)
                        m_budget.compare_exchange_strong(room, room - n);
                }
            } else if (server & (POLLHUP | POLLERR | POLLRDHUP)) {
                // The server went away: whatever was held back is lost with it.
                if (m_budget == 0 || link.serial < m_heldBelow || (server & POLLERR)) {
                    link.close();
                    continue;
                }
                link.serverEnded = true;
            }
            if (!clientHeld && !link.up.flush(link.server, now)) {
                link.close();
                continue;
            }
            if (link.serverEnded && link.down.empty()) {
                link.close();
                continue;
            }
        }
        // Removed only after the walk, as erasing earlier would shift the links against their
        // slots in fds.
        std::erase_if(links, [](const Link& link) { return link.closed; });
        if (fds[0].revents & POLLIN) {
            // Takes one connection a pass; others waiting keep the listener readable for the next.
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connectTo(m_target);
                if (server < 0) {
                    ::close(client);
                } else {
                    const bool split = m_split;
                    nonBlocking(client);
                    nonBlocking(server);
                    noDelay(server);
                    // On a split link Nagle's algorithm stays on, so a small second piece waits
                    // until the client has acknowledged the first.
                    if (!split)
                        noDelay(client);
                    links.push_back({client, server, m_accepted, split, {}, {}, false, false});
                    ++m_accepted;
                }
            }
        }
    }
    for (Link& link : links)
        link.close();
}
