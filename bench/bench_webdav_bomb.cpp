// One WebDAV folder listing from a server on loopback that answers the
// PROPFIND with a multistatus of the kind asked for, `--bytes` long (2 GiB by
// default), sent as fast as it is read. Prints what the listing gave, how
// much the server sent, the time, and the process's peak resident set; run it
// under `/usr/bin/time -v` for the same figure from outside.
//
//   bench_webdav_bomb text|nesting|padding|foreign [--bytes N]
//   bench_webdav_bomb listing [--entries N]
//
// text: one href that never ends; nesting: elements opened without end;
// padding: responses each carrying 64 KiB of a property nobody asked for;
// foreign: responses naming another server; listing: a plain listing of
// N files (100,000 by default), the legitimate large case.

#include "kit/FileSystemError.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/Loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray opening = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"
                           "<D:response><D:href>/d/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                           "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";

QByteArray fileResponse(const QByteArray& href, const QByteArray& extra = {})
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getcontentlength>1234"
        "</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>" + extra
        + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The body in pieces: the opening, then `next(i)` for i = 0, 1, … until
// `bytes` went out (or `count` pieces did), then the ending.
struct Body {
    QByteArray start;
    std::function<QByteArray(qint64)> next;
    QByteArray end;
    qint64 bytes = 0;
    qint64 count = -1;
};

Body bodyOf(const QByteArray& kind, qint64 bytes, qint64 entries)
{
    const QByteArray filler(64 * 1024, 'a');
    if (kind == "text")
        return {opening + "<D:response><D:href>/d/", [filler](qint64) { return filler; }, "</D:href></D:response></D:multistatus>", bytes};
    if (kind == "nesting") {
        const QByteArray open = QByteArray("<D:x>").repeated(13000);
        return {opening, [open](qint64) { return open; }, "</D:multistatus>", bytes};
    }
    if (kind == "padding") {
        return {opening, [filler](qint64 i) {
                    return fileResponse("/d/padded-" + QByteArray::number(i), "<D:displayname>" + filler + "</D:displayname>");
                },
            "</D:multistatus>", bytes};
    }
    if (kind == "foreign") {
        return {opening, [](qint64 i) {
                    QByteArray run;
                    for (qint64 k = 0; k < 500; ++k)
                        run += fileResponse("http://elsewhere.example/d/f" + QByteArray::number(i * 500 + k));
                    return run;
                },
            "</D:multistatus>", bytes};
    }
    if (kind == "listing") {
        return {opening, [](qint64 i) { return fileResponse("/d/IMG_" + QByteArray::number(1'000'000 + i) + "_final.jpg"); },
            "</D:multistatus>", std::numeric_limits<qint64>::max(), entries};
    }
    return {};
}

bool sendAll(int fd, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Answers every PROPFIND with the body, as fast as the client reads; other
// requests get an empty one. One request per connection.
class BombServer {
public:
    explicit BombServer(Body body)
        : m_body(std::move(body))
    {
        m_listener = listenOnLoopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~BombServer()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    qint64 sent() const { return m_sent.load(); }

private:
    void serve()
    {
        while (!m_stopping) {
            pollfd p {m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n")) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
            if (head.startsWith("PROPFIND "))
                answer(fd);
            else
                sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            ::close(fd);
        }
    }

    void answer(int fd)
    {
        if (!sendAll(fd, "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                         "Connection: close\r\n\r\n" + m_body.start))
            return;
        m_sent += m_body.start.size();
        QByteArray pending;
        for (qint64 i = 0; (m_body.count < 0 || i < m_body.count) && m_sent < m_body.bytes && !m_stopping; ++i) {
            pending += m_body.next(i);
            if (pending.size() < 256 * 1024 && (m_body.count < 0 || i + 1 < m_body.count))
                continue;
            if (!sendAll(fd, pending))
                return;
            m_sent += pending.size();
            pending.clear();
        }
        if (sendAll(fd, pending + m_body.end))
            m_sent += pending.size() + m_body.end.size();
    }

    Body m_body;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<qint64> m_sent {0};
    std::thread m_thread;
};

long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_webdav_bomb text|nesting|padding|foreign|listing [--bytes N] [--entries N]\n");
        return 2;
    }
    const QByteArray kind = args[1].toUtf8();
    qint64 bytes = qint64(2) << 30;
    qint64 entries = 100'000;
    for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--bytes"))
            bytes = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--entries"))
            entries = args[i + 1].toLongLong();
    }
    Body body = bodyOf(kind, bytes, entries);
    if (!body.next) {
        std::fprintf(stderr, "unknown kind %s\n", kind.constData());
        return 2;
    }
    BombServer server(std::move(body));
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
        QStringLiteral("p"));
    WebDAVFileSystem fs(origin, QStringLiteral("/"), delegate);

    const long before = peakResidentKiB();
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    try {
        outcome = QStringLiteral("listed %1 entries").arg(fs.list(QStringLiteral("/d")).size());
    } catch (const DescribedError& e) {
        outcome = QStringLiteral("failed: ") + e.description();
    }
    const double seconds = double(timer.elapsed()) / 1000;
    std::printf("%s: %s\nserver sent %lld bytes; %.1f s; peak resident %ld KiB (%ld KiB before the listing)\n",
        kind.constData(), outcome.toUtf8().constData(), static_cast<long long>(server.sent()), seconds,
        peakResidentKiB(), before);
    fs.close();
    return 0;
}
