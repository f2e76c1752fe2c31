// What one FTP command costs in memory when the server sends without end:
// a LIST of 2,000,000 entries, one of 2,000,000 lines of garbage (bare LF
// line ends), one LIST line of 50 MB, 100 MB of continuation lines as the
// greeting (read by libcurl) and as the reply to EPSV on the control
// connection spoken on directly (a download run). The bombs come from a
// small server in this process; each command runs in a process of its own,
// whose peak resident set (as GNU time's "Maximum resident set size") is
// printed beside a listing of ten entries, with what the command ended in
// and, for a listing, the heap it still holds (the entries' own, less their
// list, which has pages of its own). The goal: every bomb under 64 MiB; a
// listing of real entries costs its entries, printed as bytes an entry
// above the small listing.
//
//   bench_ftp_bombs [bomb …]

#include "kit/FileSystemError.h"
#include "net/FTPFileSystem.h"
#include "net/support/Loopback.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr qint64 entries = 2'000'000;
constexpr qint64 floodBytes = 100'000'000;
constexpr qint64 longLine = 50'000'000;

const char* const bombs[] = {"small", "list-entries", "list-garbage", "list-long-line", "reply-login", "reply-direct"};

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

// Sends what `next` appends, a megabyte at a time, until it appends nothing;
// false where the peer hung up first.
bool stream(int fd, const std::function<void(QByteArray&)>& next)
{
    QByteArray chunk;
    for (bool more = true; more;) {
        chunk.clear();
        while (more && chunk.size() < (1 << 20)) {
            const qsizetype before = chunk.size();
            next(chunk);
            more = chunk.size() > before;
        }
        if (!sendAll(fd, chunk))
            return false;
    }
    return true;
}

// Lines made by `line` until they add up to `total` bytes.
std::function<void(QByteArray&)> upTo(qint64 total, std::function<QByteArray(qint64)> line)
{
    return [total, line = std::move(line), made = qint64(0), n = qint64(0)](QByteArray& out) mutable {
        if (made >= total)
            return;
        const QByteArray next = line(n++);
        made += next.size();
        out += next;
    };
}

// `count` lines made by `line`.
std::function<void(QByteArray&)> lines(qint64 count, std::function<QByteArray(qint64)> line)
{
    return [count, line = std::move(line), n = qint64(0)](QByteArray& out) mutable {
        if (n < count)
            out += line(n++);
    };
}

// Waits until the peer hangs up.
void idle(int fd)
{
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) { }
}

class BombServer {
public:
    explicit BombServer(QByteArray bomb)
        : m_bomb(std::move(bomb))
    {
        m_listener = listenOnLoopback(m_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::thread([this, fd] {
                    serve(fd);
                    ::close(fd);
                }).detach();
            }
        });
    }
    ~BombServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    void serve(int control)
    {
        if (m_bomb == "reply-login") {
            stream(control, upTo(floodBytes, [](qint64 n) {
                return "220-Welcome, line " + QByteArray::number(n) + " of a greeting that never ends.\r\n";
            }));
            idle(control);
            return;
        }
        sendAll(control, "220 Ready.\r\n");
        QByteArray input;
        int passive = -1;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(control, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            input.append(buffer, got);
            qsizetype end;
            while ((end = input.indexOf("\r\n")) >= 0) {
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                const QByteArray verb = line.split(' ').first().toUpper();
                if (verb == "USER") {
                    sendAll(control, "331 Password.\r\n");
                } else if (verb == "PASS") {
                    sendAll(control, "230 Logged in.\r\n");
                } else if (verb == "PWD") {
                    sendAll(control, "257 \"/\"\r\n");
                } else if (verb == "FEAT") {
                    sendAll(control, "211-Features:\r\n EPSV\r\n SIZE\r\n211 End\r\n");
                } else if (verb == "SIZE") {
                    sendAll(control, "213 5\r\n");
                } else if (verb == "EPSV") {
                    if (m_bomb == "reply-direct") {
                        stream(control, upTo(floodBytes, [](qint64 n) {
                            return "229-Line " + QByteArray::number(n) + " of a reply that never ends.\r\n";
                        }));
                        idle(control);
                        return;
                    }
                    int port = 0;
                    passive = listenOnLoopback(port);
                    sendAll(control, "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)\r\n");
                } else if (verb == "LIST" || verb == "RETR") {
                    sendAll(control, "150 Here it comes.\r\n");
                    const int data = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
                    ::close(passive);
                    passive = -1;
                    const bool whole = verb == "RETR" ? sendAll(data, "hello") : listing(data);
                    ::close(data);
                    if (!whole)
                        return;
                    sendAll(control, "226 Done.\r\n");
                } else if (verb == "QUIT") {
                    sendAll(control, "221 Bye.\r\n");
                    return;
                } else {
                    sendAll(control, "200 OK.\r\n");
                }
            }
        }
        if (passive >= 0)
            ::close(passive);
    }

    bool listing(int data)
    {
        if (m_bomb == "small")
            return stream(data, lines(10, entry));
        if (m_bomb == "list-entries")
            return stream(data, lines(entries, entry));
        if (m_bomb == "list-garbage")
            return stream(data, lines(entries, [](qint64 n) {
                return "this line names no file at all, number " + QByteArray::number(n) + '\n';
            }));
        if (m_bomb == "list-long-line") {
            return sendAll(data, "-rw-r--r--    1 user     group        1234 Jan 01  2024 ")
                && stream(data, upTo(longLine, [](qint64) { return QByteArray(4096, 'a'); }))
                && sendAll(data, "\r\n" + entry(0));
        }
        return true;
    }

    static QByteArray entry(qint64 n)
    {
        return "-rw-r--r--    1 user     group        1234 Jan 01  2024 file_" + QByteArray::number(n).rightJustified(7, '0')
            + ".dat\r\n";
    }

    QByteArray m_bomb;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
};

// The command of one bomb, in this process; prints what it ended in.
int client(const QByteArray& bomb, int port)
{
    int argc = 1;
    char name[] = "bench_ftp_bombs";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.user = QStringLiteral("bench");
    options.password = QStringLiteral("bench");
    // Each bomb stops sending at its end; the wait after it is not measured.
    options.noProgressLimit = std::chrono::seconds(5);
    FTPFileSystem fs(options);
    try {
        if (bomb == "reply-direct") {
            QTemporaryDir dir;
            const bool ran = fs.downloadWhole({{QStringLiteral("/f"), dir.filePath(QStringLiteral("f")), 5}},
                [](qsizetype) { return ProgressCallback(); }, [](qsizetype) { });
            std::printf("%s\n", ran ? "downloaded" : "not spoken on directly");
        } else if (bomb == "reply-login") {
            std::printf("home %s\n", qPrintable(fs.homeDirectory()));
        } else {
            const QList<FileEntry> listed = fs.list(QStringLiteral("/d"), QStringLiteral("LIST"));
            qsizetype longest = 0;
            for (const FileEntry& entry : listed)
                longest = std::max(longest, entry.name.size());
            std::printf("listed %lld entries, the longest name %lld characters, %.1f MiB of heap in use\n",
                (long long)listed.size(), (long long)longest, double(mallinfo2().uordblks) / 1048576);
        }
    } catch (const DescribedError& e) {
        std::printf("failed: %s\n", qPrintable(e.description()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--client") == 0)
        return client(argv[2], std::atoi(argv[3]));

    std::vector<QByteArray> chosen;
    for (int i = 1; i < argc; ++i)
        chosen.emplace_back(argv[i]);
    if (chosen.empty())
        chosen.assign(std::begin(bombs), std::end(bombs));
    if (std::find(chosen.begin(), chosen.end(), "small") == chosen.end())
        chosen.insert(chosen.begin(), "small");

    qint64 smallKiB = 0;
    bool allUnder = true;
    std::printf("%-16s %10s %8s  %s\n", "bomb", "peak MiB", "seconds", "ended in");
    for (const QByteArray& bomb : chosen) {
        BombServer server(bomb);
        const QByteArray port = QByteArray::number(server.port());
        char flag[] = "--client";
        QByteArray which = bomb;
        char* args[] = {argv[0], flag, which.data(), const_cast<char*>(port.constData()), nullptr};
        int out[2];
        if (::pipe(out) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, args, environ) != 0)
            return 1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        QByteArray said;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const qint64 peakKiB = usage.ru_maxrss;
        if (bomb == "small")
            smallKiB = peakKiB;
        else if (bomb != "list-entries")
            allUnder = allUnder && peakKiB < 64 * 1024;
        std::printf("%-16s %10.1f %8.1f  %s\n", bomb.constData(), double(peakKiB) / 1024, seconds,
            said.trimmed().constData());
        if (bomb == "list-entries" && smallKiB > 0)
            std::printf("%-16s %10s %8s  %.0f bytes an entry above the small listing\n", "", "", "",
                double(peakKiB - smallKiB) * 1024 / double(entries));
        std::fflush(stdout);
    }
    std::printf("goal: every bomb under 64 MiB: %s\n", allUnder ? "met" : "NOT MET");
    return allUnder ? 0 : 2;
}
