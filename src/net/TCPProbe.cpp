/*
 * Tries the addresses of a name one after another with non-blocking connects, until one is
 * accepted, the shared deadline passes or a stop is asked for. Each wait polls the socket together
 * with an event descriptor that the stop callback writes to, so a stop ends it at once.
 */
#include "net/TCPProbe.h"

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The timeout for poll(), worked out anew before each call so that an interrupted wait does not
// start the limit again. It is held at 0 or above, since a negative timeout makes poll() wait
// without end.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

} // namespace

std::optional<bool> acceptsConnections(const QString& host, int port, std::stop_token stop,
    std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    // The stop only wakes the wait; the probe ends itself.
    const Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return std::nullopt;
    // Declared after `wake` and so destroyed before it: the destructor waits for a callback
    // running on another thread, which keeps the write off a closed descriptor. A stop asked for
    // earlier runs it right here.
    const std::stop_callback onStop(stop, [&wake] {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
    });

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (stop.stop_requested())
        return std::nullopt;
    if (lookup != 0)
        return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (addrinfo* ai = found; ai && Clock::now() < deadline; ai = ai->ai_next) {
        const Descriptor socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (socket.get() < 0)
            continue;
        if (::connect(socket.get(), ai->ai_addr, ai->ai_addrlen) == 0)
            return true;
        if (errno != EINPROGRESS)
            continue;
        for (;;) {
            pollfd fds[2] = {{socket.get(), POLLOUT, 0}, {wake.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, millisecondsLeft(deadline));
            // Comes before the socket's result, so a stop wins over a connection made at the same
            // moment. Past this point a positive result is the socket's.
            if (stop.stop_requested())
                return std::nullopt;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            // POLLOUT is reported for a refused connection too. SO_ERROR tells them apart: 0 when
            // connected, else an error such as ECONNREFUSED, and the next address is tried.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return true;
            break;
        }
    }
    return false;
}
