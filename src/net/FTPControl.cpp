/*
 * Writes commands, reads replies and moves file data with calls that don't block; waiting for a
 * socket happens in one place, the poll in waitEither(). The loops try their send or recv first
 * and wait only when it would block. That wait also watches an eventfd the stop callback writes
 * to, and applies the no-progress limit, the drip meter and the deadline of endInOrderOnStop().
 * For a transfer the caller sends the passive command, gives its reply to connectPassive(), sends
 * the transfer command, runs receive() or sendData(), and reads the final reply itself.
 */
#include "net/FTPControl.h"

#include "kit/Cancellation.h"
#include "net/NetworkFailure.h"

#include <curl/curl.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t chunk = 262144;

// The libcurl result a failure of ours stands beside, so callers that tell
// failures apart by code see the same as from libcurl's own requests.
int curlCode(NetworkFailure kind)
{
    switch (kind) {
    case NetworkFailure::timedOut:
    case NetworkFailure::dripped:
        return CURLE_OPERATION_TIMEDOUT;
    case NetworkFailure::ended:
        return CURLE_GOT_NOTHING;
    case NetworkFailure::refused:
        return CURLE_COULDNT_CONNECT;
    default:
        return CURLE_RECV_ERROR;
    }
}

// A data connection closes with the call that reads or writes it.
struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

} // namespace

FTPControl::FTPControl(int control, QString host, std::chrono::milliseconds noProgressLimit, std::stop_token stop)
    : m_control(control)
    , m_host(std::move(host))
    , m_noProgressLimit(noProgressLimit)
    , m_stop(std::move(stop))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_drip(noProgressLimit)
{
    if (m_wake < 0)
        broke(errno);
    // The stop only wakes the wait; the wait throws.
    m_onStop.emplace(m_stop, std::function<void()>([this] {
        // Stored before the write, so a wait woken by it finds the moment of the stop.
        m_stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
    }));
}

FTPControl::~FTPControl()
{
    // Destroying the callback waits for one running on another thread. Were the descriptor closed
    // first, that callback could write to a closed or reused number.
    m_onStop.reset();
    if (m_wake >= 0)
        ::close(m_wake);
}

void FTPControl::broke(int error)
{
    const NetworkFailure kind = NetworkFailures::ofErrno(error);
    throw ConnectionFailure(kind, m_host, QString::fromLocal8Bit(strerror(error)), curlCode(kind));
}

void FTPControl::wait(int fd, short events)
{
    waitEither(fd, events, -1, 0);
}

bool FTPControl::waitEither(int first, short firstEvents, int second, short secondEvents)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    for (;;) {
        // Often enough for the drip's verdict, which counts only if it holds.
        auto limit = std::min(m_noProgressLimit / 16,
            std::chrono::ceil<std::chrono::milliseconds>(began + m_noProgressLimit - Clock::now()));
        if (m_stop.stop_requested()) {
            if (!m_inOrderLimit)
                throw CancellationError();
            if (!m_endBy) {
                // The stop can be seen before its callback has stored the time; 0 then means now.
                // With a limit of 3 s, a stop at 10 s first noticed at 11 s ends the waits at 13
                // s, not 14.
                const std::int64_t at = m_stoppedAt;
                m_endBy = (at != 0 ? Clock::time_point(Clock::duration(at)) : Clock::now()) + *m_inOrderLimit;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_endBy - Clock::now());
            if (left.count() <= 0)
                throw CancellationError();
            limit = std::min(limit, left);
        }
        // Once ending in order, the stop (whose wake stays set) is no reason to wake.
        pollfd fds[3] = {{m_endBy ? -1 : m_wake, POLLIN, 0}, {first, firstEvents, 0}, {second, secondEvents, 0}};
        // A limit already past becomes 0: poll takes a negative number as no time-out at all.
        const int ready = ::poll(fds, second >= 0 ? 3 : 2, int(std::max<std::int64_t>(limit.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            broke(errno);
        // Back to the top, where the deadline throws CancellationError, before the checks below
        // could report a drip or a time-out instead.
        if (ready == 0 && m_endBy && Clock::now() >= *m_endBy)
            continue;
        if (m_stop.stop_requested() && !m_inOrderLimit)
            throw CancellationError();
        if (const std::optional<qint64> bytes = m_drip.drip())
            throw ConnectionFailure::drip(m_host, *bytes, CURLE_OPERATION_TIMEDOUT);
        if (ready == 0 && Clock::now() - began >= m_noProgressLimit)
            throw ConnectionFailure(NetworkFailure::timedOut, m_host, {}, CURLE_OPERATION_TIMEDOUT);
        if (ready == 0)
            continue;
        // The second goes first when both are ready, so sendData() sees a refusal even while there
        // is room for more data. Errors and hang-ups count as ready too: the send or recv that
        // follows reports them.
        if (second >= 0 && fds[2].revents != 0)
            return true;
        if (fds[1].revents != 0)
            return false;
    }
}

void FTPControl::moved(qint64 bytes)
{
    m_moved += bytes;
    m_drip.note(m_moved);
}

void FTPControl::send(const QList<QByteArray>& commands)
{
    QByteArray out;
    for (const QByteArray& line : commands)
        out += line + "\r\n";
    qsizetype sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL makes a closed connection an EPIPE error here instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t n
            = ::send(m_control, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            moved(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait(m_control, POLLOUT);
        } else if (n < 0 && errno != EINTR) {
            broke(errno);
        }
    }
}

FTPControl::Reply FTPControl::reply()
{
    for (;;) {
        Reply reply;
        // Asked before the socket: one recv may have brought several replies, and waiting for more
        // while a whole one is held could last until the limit.
        switch (m_replies.next(reply)) {
        case FTPReplyReader::Status::whole:
            return reply;
        case FTPReplyReader::Status::notAReply:
            throw ConnectionFailure(NetworkFailure::other, m_host, QStringLiteral("Not an FTP reply: ") + reply.lines.value(0),
                CURLE_WEIRD_SERVER_REPLY);
        case FTPReplyReader::Status::tooLong:
            throw OverlongReply(m_host);
        case FTPReplyReader::Status::partial:
            break;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_control, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            moved(n);
            m_replies.add(QByteArrayView(buffer, n));
            // With a command sent ahead, nothing of ours carries the
            // acknowledgement of this reply: a server that holds its next
            // reply for it (Nagle's algorithm) would wait for our delayed one.
            const int now = 1;
            ::setsockopt(m_control, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
        } else if (n == 0) {
            throw ConnectionFailure(NetworkFailure::ended, m_host, {}, CURLE_GOT_NOTHING);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(m_control, POLLIN);
        } else if (errno != EINTR) {
            broke(errno);
        }
    }
}

std::optional<int> FTPControl::passivePort(const Reply& reply)
{
    const QString text = reply.lines.isEmpty() ? QString() : reply.lines.last();
    if (reply.code == 229) {
        // In "(|||6446|)" the first capture is the delimiter, which must stand three times before
        // the port and once after it; the port is 6446. Five digits reach 99999, hence the range
        // check.
        static const QRegularExpression extended(QStringLiteral("\\((.)\\1\\1(\\d{1,5})\\1\\)"));
        const QRegularExpressionMatch match = extended.match(text);
        const int port = match.hasMatch() ? match.captured(2).toInt() : 0;
        return port > 0 && port < 65536 ? std::optional(port) : std::nullopt;
    }
    if (reply.code == 227) {
        static const QRegularExpression classic(
            QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
        const QRegularExpressionMatch match = classic.match(text);
        if (!match.hasMatch())
            return std::nullopt;
        const int high = match.captured(5).toInt();
        const int low = match.captured(6).toInt();
        // "10,0,0,2,19,137" gives 19 * 256 + 137 = 5001. Three digits reach 999, so both parts
        // must be below 256, which also keeps the port at 65535 or less.
        const int port = high * 256 + low;
        return high < 256 && low < 256 && port > 0 ? std::optional(port) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> FTPControl::connectPassive(const Reply& reply)
{
    const std::optional<int> port = passivePort(reply);
    if (!port)
        return std::nullopt;
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(m_control, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        broke(errno);
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(quint16(*port));
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(quint16(*port));
    else
        return std::nullopt;
    const int data = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (data < 0)
        broke(errno);
    try {
        if (::connect(data, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            if (errno != EINPROGRESS)
                broke(errno);
            wait(data, POLLOUT);
            // The wait ends for a failed attempt as well; SO_ERROR tells the two apart.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(data, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0)
                broke(error);
        }
    } catch (...) {
        ::close(data);
        throw;
    }
    // Still open: the caller owns it until receive() or sendData() closes it.
    return data;
}

void FTPControl::receive(int data, const std::function<void(QByteArrayView)>& sink)
{
    const Closer closer {data};
    QByteArray buffer(qsizetype(chunk), Qt::Uninitialized);
    for (;;) {
        // Data that keeps coming never waits, where a stop is seen.
        checkCancelled(m_stop);
        const ssize_t n = ::recv(data, buffer.data(), chunk, MSG_DONTWAIT);
        if (n > 0) {
            moved(n);
            sink(QByteArrayView(buffer.constData(), n));
        } else if (n == 0) {
            // The server's close marks the end of the data, but a transfer cut short can look the
            // same: the final reply, which the caller reads, tells.
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(data, POLLIN);
        } else if (errno != EINTR) {
            broke(errno);
        }
    }
}

bool FTPControl::sendData(int data, const std::function<qsizetype(char* into, qsizetype max)>& source,
    const std::function<void(qint64)>& sent, std::optional<Reply>& early, bool* stopped)
{
    const Closer closer {data};
    QByteArray buffer(qsizetype(chunk), Qt::Uninitialized);
    // The buffer from `from` to `to` is what the source gave and the system has not taken yet. If
    // a send takes 100000 of 262144 bytes, the next starts there with 162144; the source is asked
    // again once the two meet.
    qsizetype from = 0;
    qsizetype to = 0;
    for (;;) {
        if (stopped && m_stop.stop_requested()) {
            *stopped = true;
            return true;
        }
        checkCancelled(m_stop);
        if (from == to) {
            from = 0;
            to = source(buffer.data(), buffer.size());
            // Returning closes the data connection, which tells the server that the file ends
            // here.
            if (to == 0)
                return true;
        }
        const ssize_t n = ::send(data, buffer.constData() + from, size_t(to - from), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            from += n;
            moved(n);
            if (sent)
                sent(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Not thrown: the server may have said on the control connection why it closed, and the
        // caller can still read that reply.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        try {
            if (early) {
                // With the opening reply in hand the control connection is no longer watched: what
                // comes next on it is for the caller's reply().
                wait(data, POLLOUT);
            } else if (waitEither(data, POLLOUT, m_control, POLLIN)) {
                early = reply();
                if (!early->positive())
                    return false;
            }
        } catch (const CancellationError&) {
            // With `stopped` the exception ends here; the next lap finds the stop at the top of
            // the loop and returns true.
            if (!stopped)
                throw;
        }
    }
}
