/*
 * Holds at most one non-blocking connection attempt together with the address it goes to. begin()
 * replaces it, take() hands the descriptor over or closes it, and drop() and the destructor close
 * it. The mutex covers each of these steps, and -1 in m_socket means there is none.
 */
#include "net/EarlySocket.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

EarlySocket::~EarlySocket()
{
    drop();
}

void EarlySocket::begin(const sockaddr* address, socklen_t length)
{
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
    if (length > socklen_t(sizeof m_address))
        return;
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // EINPROGRESS is the usual result of a non-blocking connect; take() finds out later how it
    // went.
    if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return;
    }
    m_socket = fd;
    std::memcpy(&m_address, address, length);
    m_length = length;
}

int EarlySocket::take(const sockaddr* address, socklen_t length)
{
    std::lock_guard lock(m_mutex);
    // Emptied before the tests, so whatever they say the object no longer owns the descriptor.
    const int fd = std::exchange(m_socket, -1);
    if (fd < 0)
        return -1;
    // The length is compared first, which keeps memcmp within the bytes begin() stored.
    bool usable = length == m_length && std::memcmp(address, &m_address, length) == 0;
    // Connected by now, or not worth a wait: a fresh socket takes over.
    pollfd state {fd, POLLOUT, 0};
    usable = usable && ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) == 0
        && (state.revents & POLLOUT);
    int error = 0;
    socklen_t size = sizeof error;
    usable = usable && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    if (usable) {
        // A greeting may wait unread ("220 …"); not a refusal ("421 …",
        // before TLS too) or the end of the stream.
        char first = 0;
        // Peeked, so the greeting's first byte stays for the new owner to read.
        const ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        usable = (peeked > 0 && first == '2') || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    if (!usable) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void EarlySocket::drop()
{
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
}

bool EarlySocket::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_socket >= 0;
}
