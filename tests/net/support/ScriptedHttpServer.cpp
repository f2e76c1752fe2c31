/*
 * Serves scripted HTTP replies on loopback from a single thread, one connection at a time and one
 * request per connection. serve() accepts a client, reads up to the blank line that ends the head,
 * records head and body, asks the script for the reply bytes and sends them as they are. The
 * options are atomics, and the recorded requests are guarded by m_mutex, so a test can use both
 * while the thread runs. Waits for input go through readable(), which ends them once m_stopping is
 * set.
 */
#include "net/support/ScriptedHttpServer.h"

#include "net/support/Loopback.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ScriptedHttpServer::ScriptedHttpServer(Script script)
    : m_script(std::move(script))
{
    // The listener has to exist before the thread starts, because serve() polls it at once.
    m_listener = listenOnLoopback(m_port);
    m_thread = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    m_stopping = true;
    // The thread still polls m_listener until it ends, so the descriptor is closed only after the
    // join.
    m_thread.join();
    ::close(m_listener);
}

QList<QByteArray> ScriptedHttpServer::heads() const
{
    std::lock_guard lock(m_mutex);
    return m_heads;
}

QList<QByteArray> ScriptedHttpServer::bodies() const
{
    std::lock_guard lock(m_mutex);
    return m_bodies;
}

namespace {

// Waits for the descriptor to be readable, giving up when the server stops.
bool readable(int fd, const std::atomic<bool>& stopping)
{
    while (!stopping) {
        pollfd p {fd, POLLIN, 0};
        // The 20 ms limit is how often m_stopping is looked at. A hang-up also makes poll() return
        // above 0, and the read that follows then reports the end.
        if (::poll(&p, 1, 20) > 0)
            return true;
    }
    return false;
}

void sendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

qint64 contentLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

void ScriptedHttpServer::serve()
{
    while (readable(m_listener, m_stopping)) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        QByteArray data;
        char buffer[4096];
        qsizetype end = -1;
        while ((end = data.indexOf("\r\n\r\n")) < 0 && readable(fd, m_stopping)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, n);
        }
        if (end >= 0) {
            const QByteArray head = data.left(end + 4);
            {
                std::lock_guard lock(m_mutex);
                m_heads << head;
                // Body bytes that came in the same read as the head are kept here; readBody()
                // appends the rest to this last entry.
                m_bodies << data.mid(end + 4);
            }
            const qint64 length = contentLength(head);
            qint64 bodyRead = data.size() - (end + 4);
            const auto readBody = [&](qint64 upTo) {
                while (bodyRead < upTo && readable(fd, m_stopping)) {
                    const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(qint64(sizeof buffer), upTo - bodyRead)));
                    if (n <= 0)
                        return;
                    bodyRead += n;
                    std::lock_guard lock(m_mutex);
                    m_bodies.last().append(buffer, n);
                }
            };
            if (m_bodyBytes >= 0) {
                // With readBodiesUpTo(10), a Content-Length of 25 and 4 bytes already here, 6 more
                // are read before the reply and the other 15 after it.
                const qint64 early = std::min<qint64>(m_bodyBytes, length);
                if (early > bodyRead && head.toLower().contains("\r\nexpect: 100-continue"))
                    sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
                readBody(early);
            }
            const QByteArray reply = m_script(head);
            // No reply: hold the connection until the client or the server gives up.
            while (reply.isEmpty() && readable(fd, m_stopping) && ::read(fd, buffer, sizeof buffer) > 0) {
            }
            const qint64 drip = m_dripAfter;
            // A drip of 5 on a reply of 8 bytes sends 5 at once and then 3 single bytes with a
            // pause after each.
            if (drip >= 0 && drip < reply.size()) {
                sendAll(fd, reply.first(drip));
                for (qsizetype at = drip; at < reply.size() && !m_stopping; ++at) {
                    if (::send(fd, reply.constData() + at, 1, MSG_NOSIGNAL) != 1)
                        break;
                    ::poll(nullptr, 0, int(m_dripEvery));
                }
            } else {
                sendAll(fd, reply);
            }
            if (m_bodyBytes >= 0 && !m_closeEarly)
                readBody(length);
        }
        // One request per connection, so the next one starts afresh.
        ::close(fd);
    }
}
