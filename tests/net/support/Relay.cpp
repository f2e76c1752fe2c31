#include "net/support/Relay.h"

#include "net/support/Loopback.h"

#include <QByteArray>

#include <algorithm>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

struct Link {
    int client = -1;
    int server = -1;
    QByteArray up;   // from the client, for the server
    QByteArray down; // from the server, for the client
    bool serverEnded = false;
    bool closed = false;

    void close()
    {
        ::close(client);
        ::close(server);
        closed = true;
    }
};

// Writes what it can of pending to fd; false when fd is broken.
bool flush(int fd, QByteArray& pending)
{
    const ssize_t n = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    pending.remove(0, qsizetype(n));
    return true;
}

} // namespace

Relay::Relay(int targetPort)
    : m_target(targetPort)
{
    m_listener = listenOnLoopback(m_port);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

Relay::~Relay()
{
    m_stopping = true;
    wake();
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake);
}

void Relay::setTarget(int targetPort)
{
    m_target = targetPort;
}

void Relay::stallAfter(qint64 bytes)
{
    m_budget = bytes;
    wake();
}

void Relay::release()
{
    m_budget = -1;
    wake();
}

void Relay::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
}

void Relay::run()
{
    std::vector<Link> links;
    char buffer[65536];
    while (!m_stopping) {
        std::vector<pollfd> fds {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const qint64 budget = m_budget;
        for (const Link& link : links) {
            fds.push_back({link.client, short(POLLRDHUP | (link.up.isEmpty() ? POLLIN : 0)
                                                 | (link.down.isEmpty() ? 0 : POLLOUT)),
                0});
            const bool reads = link.down.isEmpty() && !link.serverEnded && budget != 0;
            fds.push_back({link.server,
                short((link.serverEnded ? 0 : POLLRDHUP) | (reads ? POLLIN : 0) | (link.up.isEmpty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0)
            continue;
        if (fds[1].revents) {
            uint64_t value = 0;
            [[maybe_unused]] const auto n = ::read(m_wake, &value, sizeof value);
        }
        for (size_t i = 0; i < links.size(); ++i) {
            Link& link = links[i];
            const short client = fds[2 + 2 * i].revents;
            const short server = fds[3 + 2 * i].revents;
            if (client & POLLIN) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                    link.close();
                    continue;
                }
                if (n > 0)
                    link.up.append(buffer, qsizetype(n));
            } else if (client & (POLLHUP | POLLERR | POLLRDHUP)) {
                link.close();
                continue;
            }
            if ((client & POLLOUT) && !flush(link.client, link.down)) {
                link.close();
                continue;
            }
            if (server & POLLIN) {
                qint64 room = m_budget;
                const size_t want = room < 0 ? sizeof buffer : size_t(std::min<qint64>(room, sizeof buffer));
                const ssize_t n = want == 0 ? 0 : ::recv(link.server, buffer, want, 0);
                if (want > 0 && n == 0)
                    link.serverEnded = true;
                else if (n < 0 && errno != EAGAIN) {
                    link.close();
                    continue;
                } else if (n > 0) {
                    link.down.append(buffer, qsizetype(n));
                    // A new count or a release set meanwhile wins.
                    if (room >= 0)
                        m_budget.compare_exchange_strong(room, room - n);
                }
            } else if (server & (POLLHUP | POLLERR | POLLRDHUP)) {
                // The server went away: whatever was held back is lost with it.
                if (m_budget == 0 || (server & POLLERR)) {
                    link.close();
                    continue;
                }
                link.serverEnded = true;
            }
            if ((server & POLLOUT) && !flush(link.server, link.up)) {
                link.close();
                continue;
            }
            if (link.serverEnded && link.down.isEmpty()) {
                link.close();
                continue;
            }
        }
        std::erase_if(links, [](const Link& link) { return link.closed; });
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connectTo(m_target);
                if (server < 0) {
                    ::close(client);
                } else {
                    nonBlocking(client);
                    nonBlocking(server);
                    links.push_back({client, server, {}, {}, false, false});
                    ++m_accepted;
                }
            }
        }
    }
    for (Link& link : links)
        link.close();
}
