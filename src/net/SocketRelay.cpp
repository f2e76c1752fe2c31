#include "net/SocketRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes on their way from one descriptor to another, in blocks taken as
// needed and given back once passed on: memory follows the backlog.
class ByteQueue {
public:
    long size() const { return m_size; }

    // One read from `fd` into the free room; the read's result.
    ssize_t readFrom(int fd)
    {
        if (m_blocks.empty() || m_tail == blockSize) {
            m_blocks.push_back(m_spare ? std::move(m_spare) : std::make_unique_for_overwrite<char[]>(blockSize));
            m_tail = 0;
        }
        const ssize_t n = ::recv(fd, m_blocks.back().get() + m_tail, blockSize - m_tail, MSG_DONTWAIT);
        if (n > 0) {
            m_tail += size_t(n);
            m_size += n;
        }
        return n;
    }

    // The last `n` bytes read, all in the last block.
    const char* last(size_t n) const { return m_blocks.back().get() + m_tail - n; }

    // Writes to `fd`, at most `most` bytes a call, until it would block or
    // all is passed on; false on a failure (errno says).
    bool writeTo(int fd, size_t most = SIZE_MAX)
    {
        while (m_size > 0) {
            const size_t end = m_blocks.size() == 1 ? m_tail : blockSize;
            const size_t want = std::min(end - m_head, most);
            const ssize_t n = ::send(fd, m_blocks.front().get() + m_head, want, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_head += size_t(n);
            m_size -= n;
            if (m_head == blockSize) {
                m_spare = std::move(m_blocks.front());
                m_blocks.pop_front();
                m_head = 0;
            }
            if (size_t(n) < want)
                break; // the other side is full for now
        }
        if (m_size == 0 && !m_blocks.empty()) {
            m_head = 0;
            m_tail = 0;
        }
        return true;
    }

private:
    static constexpr size_t blockSize = 256 * 1024;
    std::deque<std::unique_ptr<char[]>> m_blocks;
    std::unique_ptr<char[]> m_spare;
    size_t m_head = 0;
    size_t m_tail = 0;
    long m_size = 0;
};

constexpr size_t toFarSend = 32 * 1024;

} // namespace

SocketRelay::SocketRelay(int socket, Watch watch)
    : m_socket(socket)
    , m_watch(std::move(watch))
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::system_error(errno, std::generic_category());
    m_inner = pair[0];
    m_ours = pair[1];
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        const int error = errno;
        ::close(m_inner);
        ::close(m_ours);
        throw std::system_error(error, std::generic_category());
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        ::close(m_inner);
        ::close(m_ours);
        ::close(m_stop);
        throw;
    }
}

SocketRelay::~SocketRelay()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_ours);
    ::close(m_stop);
    if (m_inner >= 0)
        ::close(m_inner);
}

int SocketRelay::inner()
{
    return std::exchange(m_inner, -1);
}

void SocketRelay::run()
{
    ByteQueue fromFar;
    ByteQueue toFar;
    // Each way ends when its source ends and all it sent is passed on; the
    // end is then passed on too.
    bool farEnded = false;
    bool innerEnded = false;
    bool innerShut = false;
    bool farShut = false;
    // The socket is broken both ways: what waits for it is dropped.
    const auto fail = [&](int error) {
        int none = 0;
        m_failure.compare_exchange_strong(none, error ? error : EIO);
        farEnded = true;
        farShut = true;
        toFar = ByteQueue();
    };
    for (;;) {
        if (farEnded && fromFar.size() == 0 && !innerShut) {
            // After a failure nothing the inner side writes goes anywhere.
            ::shutdown(m_ours, failure() != 0 ? SHUT_RDWR : SHUT_WR);
            innerShut = true;
            if (failure() != 0)
                return;
        }
        if (innerEnded && toFar.size() == 0 && !farShut) {
            ::shutdown(m_socket, SHUT_WR);
            farShut = true;
        }
        if (innerShut && farShut)
            return;
        pollfd fds[3] = {{m_socket, 0, 0}, {m_ours, 0, 0}, {m_stop, POLLIN, 0}};
        if (!farEnded && fromFar.size() < fromFarEndLimit)
            fds[0].events |= POLLIN;
        if (toFar.size() > 0)
            fds[0].events |= POLLOUT;
        if (!innerEnded && toFar.size() < toFarEndLimit)
            fds[1].events |= POLLIN;
        if (fromFar.size() > 0)
            fds[1].events |= POLLOUT;
        // A hang-up is reported whatever is asked: not looked at while its
        // side waits for room, else the loop would spin.
        for (int i = 0; i < 2; ++i)
            if (fds[i].events == 0)
                fds[i].fd = -1;
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            ::shutdown(m_ours, SHUT_RDWR);
            return;
        }
        if (fds[2].revents) {
            // Stopped: what the inner side wrote last (a goodbye to the
            // server) goes on where the socket takes it at once.
            while (!innerEnded && toFar.size() < toFarEndLimit && toFar.readFrom(m_ours) > 0) {
            }
            toFar.writeTo(m_socket);
            return;
        }

        if (!farEnded && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            long taken = 0;
            while (fromFar.size() < fromFarEndLimit) {
                const ssize_t n = fromFar.readFrom(m_socket);
                if (n > 0 && m_watch) {
                    const Look look = m_watch(fromFar.last(size_t(n)), size_t(n));
                    if (look != Look::more)
                        m_watch = {};
                    if (look == Look::end) {
                        farEnded = true;
                        break;
                    }
                }
                if (n > 0) {
                    taken += n;
                    continue;
                }
                if (n == 0) {
                    farEnded = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    fail(errno);
                }
                break;
            }
            // A server that writes a reply in pieces with Nagle's algorithm
            // on holds each later piece until we acknowledge the one before,
            // and the kernel delays that acknowledgement by up to 40 ms once
            // traffic looks like request and answer. After a short read,
            // acknowledge at once (the setting does not stick); a stream of
            // data is acknowledged anyway.
            if (taken > 0 && taken < 16 * 1024) {
                constexpr int on = 1;
                ::setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            while (toFar.size() < toFarEndLimit) {
                const ssize_t n = toFar.readFrom(m_ours);
                if (n > 0)
                    continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    innerEnded = true;
                break;
            }
        }
        // In pieces of about an SSH packet, as libssh wrote them: with the
        // server's window small at the start of a link with 64 KB frames,
        // larger sends left it small for seconds (an upload swung between
        // 3.7 and 12 s); these keep it at 3.0-3.6 s.
        if (toFar.size() > 0 && !toFar.writeTo(m_socket, toFarSend))
            fail(errno);
        if (fromFar.size() > 0 && !fromFar.writeTo(m_ours)) {
            // The inner side is gone; so is everything still meant for it.
            return;
        }
    }
}
