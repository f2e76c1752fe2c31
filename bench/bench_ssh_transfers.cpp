// SFTP and SCP transfers against OpenSSH's own clients on the same sshd:
// a large file down and up over SFTP (vs sftp) and SCP (vs scp -O), a folder
// of many small files up and down over SFTP (vs sftp -r) and down over SCP
// (vs scp -O -r), with the peak memory each transfer adds. On loopback every
// OpenSSH time is taken twice: with the same algorithms as Velmora (the key
// exchange, host key and cipher it negotiates; each side's are printed), and
// with OpenSSH's own defaults. Every folder case runs ours with the folder
// jobs' files in flight and with one, as sftp -r and scp -O -r copy. Then a
// folder download from the test tree's scripted SFTP server spending a few ms
// on each request (vs sftp -r against it), one through a relay that passes on
// each of the server's sends in two with Nagle's algorithm on (vs sftp -r
// through it), after the same folder straight from sshd, like with like; a tree of small files in folders on three levels down over SCP
// (vs scp -O -r), also for a user whose login shell is slow to start. Last,
// over a link between two network namespaces with a long round trip (50 and
// 100 ms; MTUs of choice): a large file down and up beside sftp, rclone at its
// defaults (where installed) and one plain TCP stream, and 2,000 files of
// 1–16 KB in 40 folders down and up at the default parallel transfers and at
// 8, beside rclone at its defaults and at --transfers 8. Folder jobs run through the tree copier as the
// queue runs them. Each round every side runs once, the first rotating; every
// side's copy is checked against its source by SHA-256. Needs root (sshd,
// namespaces).
//
//   bench_ssh_transfers [--size-mib N] [--files N] [--rounds N] [--rtt-size-mib N] [--rtt-files N]
//                       [--slow-files N] [--slow-delay-ms N] [--shell-start-ms N] [--parallel N] [--no-rtt]
//                       [--rtt-ms 50,100] [--mtu 1500,9000,65000] [--files-rtt-ms 50] [--tcp-wmem-max BYTES]
//                       [--openssh-cipher NAME]
//                       [--only sftp,scp,files,tree,slowshell,slow,nagle,rtt,rttfile,rttfiles]
#include "kit/KnownHostsFile.h"
#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "net/SSHConnector.h"
#include "net/SSHLogin.h"
#include "net/SSHSession.h"
#include "net/support/SSHServer.h"
#include "support/Comparison.h"
#include "support/DelayedLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Settings {
    qint64 sizeMiB = 1024;
    qint64 rttSizeMiB = 512;
    int files = 2000;
    int rttFiles = 2000;
    int slowFiles = 300;
    int slowDelayMs = 2;
    // What the test user's login shell spends starting, in the slow-shell case.
    int shellStartMs = 100;
    int rounds = 3;
    // Files a folder job keeps in flight: the parallel-transfers preference's default.
    int parallel = 2;
    bool rtt = true;
    // The delayed links; folder cases at some round trips only.
    bench::LinkOptions link;
    QList<int> filesRttMs {50};
    // What Velmora negotiates with this sshd, given to OpenSSH's tools for
    // the runs with the same algorithms (found by a first connection; the
    // cipher can be set with --openssh-cipher).
    QString sameCipher;
    QString sameKeyExchange;
    QString sameHostKey;
    QStringList only;
    bool wants(const char* part) const { return only.isEmpty() || only.contains(QLatin1String(part)); }
    // A part of the long-round-trip cases: "rtt" takes them all.
    bool wantsLink(const char* part) const { return wants("rtt") || only.contains(QLatin1String(part)); }
};

struct Target {
    QString address;
    int port = 0;
};

const harness::SSHServer* server = nullptr;
Settings settings;

// Stands in front of sshd as a server that writes what it sends piecemeal
// on a socket with Nagle's algorithm on (as servers written in scripting
// languages do): the client's bytes pass unchanged, and whatever sshd sends
// goes on in two sends, its first 4 bytes and then the rest. The second send
// waits until the client has acknowledged the first.
class PiecemealRelay {
public:
    explicit PiecemealRelay(int serverPort)
        : m_serverPort(serverPort)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0
            || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 16) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { acceptLoop(); });
    }
    ~PiecemealRelay()
    {
        if (m_wake[1] >= 0)
            ::close(m_wake[1]); // every thread sees the pipe end
        if (m_accepting.joinable())
            m_accepting.join();
        for (std::thread& t : m_sessions)
            t.join();
        for (int fd : {m_listen, m_wake[0]})
            if (fd >= 0)
                ::close(fd);
    }
    int port() const { return m_port; }
    QString error() const { return m_error; }

private:
    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (fds[0].revents) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    m_sessions.emplace_back([this, client] { serve(client); });
            }
        }
    }

    void serve(int client)
    {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_serverPort));
        const int one = 1;
        ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::vector<char> buffer(256 * 1024);
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) < 0 && errno != EINTR)
                    break;
                if (fds[2].revents)
                    break;
                if (fds[0].revents) {
                    const ssize_t n = ::read(client, buffer.data(), buffer.size());
                    if (n <= 0 || !sendAll(upstream, buffer.data(), size_t(n)))
                        break;
                }
                if (fds[1].revents) {
                    const ssize_t n = ::read(upstream, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    const size_t first = std::min<size_t>(4, size_t(n));
                    if (!sendAll(client, buffer.data(), first) || !sendAll(client, buffer.data() + first, size_t(n) - first))
                        break;
                }
            }
        }
        ::close(upstream);
        ::close(client);
    }

    static bool sendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    int m_serverPort = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    QString m_error;
    std::thread m_accepting;
    std::vector<std::thread> m_sessions;
};

// Which algorithms OpenSSH's tools use: Velmora's, or their own defaults.
enum class Cipher { same, theirDefault };

// sftp and scp take the port with -P, ssh with -p.
QStringList opensshOptions(const Target& target, Cipher cipher, const char* portOption = "-P")
{
    QStringList args {"-i", server->keyPlainEd25519, "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", portOption,
        QString::number(target.port)};
    if (cipher == Cipher::same) {
        if (!settings.sameCipher.isEmpty())
            args << "-c" << settings.sameCipher;
        if (!settings.sameKeyExchange.isEmpty())
            args << "-o" << QStringLiteral("KexAlgorithms=") + settings.sameKeyExchange;
        if (!settings.sameHostKey.isEmpty())
            args << "-o" << QStringLiteral("HostKeyAlgorithms=") + settings.sameHostKey;
    }
    return args;
}

QString remoteUser(const Target& target)
{
    return harness::testUser().name + QLatin1Char('@') + target.address;
}

// "" when the tool succeeded, otherwise what went wrong.
QString runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
}

QString sftpBatch(const Target& target, const QString& commands, Cipher cipher)
{
    return runTool(QStringLiteral("sftp"), opensshOptions(target, cipher) + QStringList {"-b", "-", remoteUser(target)},
        commands.toUtf8());
}

QString scpCopy(const Target& target, const QString& from, const QString& to, Cipher cipher, bool recursive = false)
{
    QStringList flags {"-O", "-q"};
    if (recursive)
        flags << "-r";
    return runTool(QStringLiteral("scp"), flags + opensshOptions(target, cipher) + QStringList {from, to});
}

void makeFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        f.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
    }
}

void giveToUser(const QString& path)
{
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(harness::testUser().uid).arg(harness::testUser().gid), path});
}

RemoteFileSystemPtr connect(const Target& target, SSHConnectRequest::Protocol protocol, const QString& knownHosts)
{
    SSHConnectRequest request;
    request.protocol = protocol;
    request.host = target.address;
    request.port = target.port;
    request.user = harness::testUser().name;
    request.login = SFTPLogin::keyFile(server->keyPlainEd25519);
    request.knownHosts = std::make_shared<KnownHostsFile>(knownHosts);
    request.askTrust = [](const HostKeyQuestion&) { return true; };
    return connectSSH(request, {});
}

// Ours connects afresh inside every timed run, as OpenSSH's tools do.
void withConnection(const Target& target, SSHConnectRequest::Protocol protocol, const QString& knownHosts,
    const std::function<void(const RemoteFileSystemPtr&)>& work)
{
    const RemoteFileSystemPtr fs = connect(target, protocol, knownHosts);
    work(fs);
    fs->close();
}

// A folder job as the queue runs it, with inFlight files at once.
void copyTree(TransferDirection direction, const QString& source, const QString& destination,
    const RemoteFileSystemPtr& fs, int inFlight)
{
    const TransferJob job {direction, source, destination, true, false, false};
    TransferProgress progress;
    TreeCopier::run(job, fs, progress, {}, inFlight);
}

// OpenSSH's runs of a case: with Velmora's algorithms, and (where asked) with its own defaults.
QStringList opensshSides(const QString& tool, bool bothCiphers)
{
    QStringList sides {tool + QStringLiteral(", same algorithms")};
    if (bothCiphers)
        sides << tool + QStringLiteral(", its defaults");
    return sides;
}

QList<Cipher> ciphersOf(bool bothCiphers)
{
    return bothCiphers ? QList<Cipher> {Cipher::same, Cipher::theirDefault} : QList<Cipher> {Cipher::same};
}

// Runs one round of a case: ours, then OpenSSH with each cipher, the first rotating with the round.
void inTurns(int round, const std::function<void()>& ours, const QList<Cipher>& ciphers,
    const std::function<void(int, Cipher)>& theirs)
{
    std::vector<std::function<void()>> sides {ours};
    for (int i = 0; i < ciphers.size(); ++i)
        sides.push_back([&theirs, i, cipher = ciphers[i]] { theirs(i, cipher); });
    bench::inTurns(round, sides);
}

// The large file of the single-file cases, here and (the test user's) on the
// server; answers the server's copy.
QString placeSource(const QString& source, const QString& remoteFolder, qint64 bytes)
{
    if (QFileInfo(source).size() != bytes)
        makeFile(source, bytes);
    const QString remoteSource = remoteFolder + QStringLiteral("/source.bin");
    QFile::remove(remoteSource);
    QFile::copy(source, remoteSource);
    giveToUser(remoteSource);
    return remoteSource;
}

// The single-file cases: ours and OpenSSH's, in turns.
void singleFileCases(const Target& target, const QString& work, const QString& remoteFolder, qint64 bytes)
{
    const QString source = work + QStringLiteral("/source.bin");
    const QString remoteSource = placeSource(source, remoteFolder, bytes);
    const QString knownHosts = work + QStringLiteral("/known_hosts");
    const QList<Cipher> ciphers = ciphersOf(true);

    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        if (protocol == SSHConnectRequest::Protocol::scp && !settings.wants("scp"))
            continue;
        if (protocol == SSHConnectRequest::Protocol::sftp && !settings.wants("sftp"))
            continue;
        const bool sftp = protocol == SSHConnectRequest::Protocol::sftp;
        const QString label = sftp ? QStringLiteral("SFTP") : QStringLiteral("SCP");
        const QStringList sides = opensshSides(sftp ? QStringLiteral("sftp") : QStringLiteral("scp -O"), true);
        bench::Comparison down(QStringLiteral("%1 download %2 MiB").arg(label).arg(bytes >> 20), sides, bytes);
        bench::Comparison up(QStringLiteral("%1 upload %2 MiB").arg(label).arg(bytes >> 20), sides, bytes);
        const QString oursLocal = work + QStringLiteral("/copy-ours.bin");
        const QString theirsLocal = work + QStringLiteral("/copy-theirs.bin");
        const QString oursRemote = remoteFolder + QStringLiteral("/copy-ours.bin");
        const QString theirsRemote = remoteFolder + QStringLiteral("/copy-theirs.bin");
        for (int round = 0; round < settings.rounds; ++round) {
            inTurns(round,
                [&] {
                    QFile::remove(oursLocal);
                    down.timeOurs(round, [&] {
                        withConnection(target, protocol, knownHosts,
                            [&](const RemoteFileSystemPtr& fs) { fs->download(remoteSource, oursLocal, 0, {}); });
                    });
                    down.verifyOurs(bench::compareFile(source, oursLocal));
                },
                ciphers,
                [&](int side, Cipher cipher) {
                    QFile::remove(theirsLocal);
                    QString failed;
                    down.timeReference(side, round, [&] {
                        failed = sftp ? sftpBatch(target, QStringLiteral("get %1 %2\n").arg(remoteSource, theirsLocal), cipher)
                                      : scpCopy(target, remoteUser(target) + QLatin1Char(':') + remoteSource, theirsLocal, cipher);
                    });
                    down.verifyReference(side, failed.isEmpty() ? bench::compareFile(source, theirsLocal) : failed);
                });
            inTurns(round,
                [&] {
                    QFile::remove(oursRemote);
                    up.timeOurs(round, [&] {
                        withConnection(target, protocol, knownHosts,
                            [&](const RemoteFileSystemPtr& fs) { fs->upload(source, oursRemote, 0, {}); });
                    });
                    up.verifyOurs(bench::compareFile(source, oursRemote));
                },
                ciphers,
                [&](int side, Cipher cipher) {
                    QFile::remove(theirsRemote);
                    QString failed;
                    up.timeReference(side, round, [&] {
                        failed = sftp ? sftpBatch(target, QStringLiteral("put %1 %2\n").arg(source, theirsRemote), cipher)
                                      : scpCopy(target, source, remoteUser(target) + QLatin1Char(':') + theirsRemote, cipher);
                    });
                    up.verifyReference(side, failed.isEmpty() ? bench::compareFile(source, theirsRemote) : failed);
                });
        }
        for (const QString& path : {oursLocal, theirsLocal, oursRemote, theirsRemote})
            QFile::remove(path);
        down.print();
        up.print();
    }
}

// One folder case: ours through the tree copier, a reference tool's
// recursive copy, each copy checked against the source.
struct FolderCase {
    QString name;
    QString tool;
    qint64 bytes = 0;
    SSHConnectRequest::Protocol protocol = SSHConnectRequest::Protocol::sftp;
    TransferDirection direction = TransferDirection::download;
    // What ours copies, and the local tree every copy must equal.
    QString from;
    QString source;
    QString ours;
    QString theirs;
    // Copies source to theirs; "" or what went wrong.
    std::function<QString(Cipher)> runTheirs;
};

// Runs a folder case over the rounds: ours with the folder jobs' files in
// flight and with one at a time (as the reference tools copy), and the
// reference with each cipher, all in turns. The reference's time of a round
// is paired with both of ours; the pairing at one in flight is like with like.
void folderComparison(const Target& target, const QString& knownHosts, const FolderCase& c, const QList<Cipher>& ciphers)
{
    const QStringList sides = opensshSides(c.tool, ciphers.size() > 1);
    const bool both = settings.parallel != 1;
    bench::Comparison atDefault(QStringLiteral("%1, %2 in flight").arg(c.name).arg(settings.parallel), sides, c.bytes);
    // One thread of ours moves one file at a time only over SCP: over SFTP
    // its files still travel together on the channel.
    const QString one = c.protocol == SSHConnectRequest::Protocol::scp
        ? QStringLiteral("%1, 1 in flight like %2").arg(c.name, c.tool)
        : QStringLiteral("%1, 1 thread (its files in flight together; %2 moves one at a time)").arg(c.name, c.tool);
    bench::Comparison atOne(one, sides, c.bytes);
    for (int round = 0; round < settings.rounds; ++round) {
        const auto ours = [&](bench::Comparison& row, int inFlight) {
            QDir(c.ours).removeRecursively();
            row.timeOurs(round, [&] {
                withConnection(target, c.protocol, knownHosts,
                    [&](const RemoteFileSystemPtr& fs) { copyTree(c.direction, c.from, c.ours, fs, inFlight); });
            });
            row.verifyOurs(bench::compareTree(c.source, c.ours));
        };
        std::vector<std::function<void()>> turns;
        if (both)
            turns.push_back([&] { ours(atDefault, settings.parallel); });
        turns.push_back([&] { ours(atOne, 1); });
        for (int side = 0; side < ciphers.size(); ++side) {
            turns.push_back([&, side] {
                QDir(c.theirs).removeRecursively();
                QString failed;
                const double t = atOne.timeReference(side, round, [&] { failed = c.runTheirs(ciphers[side]); });
                atDefault.reference(side, round, t);
                atOne.verifyReference(side, failed.isEmpty() ? bench::compareTree(c.source, c.theirs) : failed);
            });
        }
        bench::inTurns(round, turns);
    }
    QDir(c.ours).removeRecursively();
    QDir(c.theirs).removeRecursively();
    if (both)
        atDefault.print();
    atOne.print();
}

// A tree of small files in folders of perFolder; returns its byte count.
qint64 makeTree(const QString& tree, int files, const std::function<qint64(quint32)>& size, int perFolder = 100)
{
    QDir(tree).removeRecursively();
    QDir().mkpath(tree);
    quint32 x = 12345;
    qint64 total = 0;
    for (int i = 0; i < files; ++i) {
        const QString folder = tree + QStringLiteral("/folder %1").arg(i / perFolder);
        QDir().mkpath(folder);
        x = x * 1664525u + 1013904223u;
        const qint64 bytes = size(x);
        makeFile(folder + QStringLiteral("/file %1.txt").arg(i), bytes);
        total += bytes;
    }
    return total;
}

// Which folder cases to take.
struct FolderCases {
    bool sftpUpload = true;
    bool sftpDownload = true;
    bool scpDownload = true;
    bool bothCiphers = true;
};

// A folder of small files up and down, ours through the tree copier and
// OpenSSH's with -r, in turns.
void folderCases(const Target& target, const QString& work, const QString& remoteFolder, const QString& tree,
    qint64 total, int files, FolderCases cases)
{
    const QString knownHosts = work + QStringLiteral("/known_hosts");
    const QList<Cipher> ciphers = ciphersOf(cases.bothCiphers);

    // The remote source of the downloads, owned by the test user.
    const QString remoteTree = remoteFolder + QStringLiteral("/tree");
    QDir(remoteTree).removeRecursively();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tree, remoteTree});
    giveToUser(remoteTree);

    if (cases.sftpUpload) {
        FolderCase c;
        c.name = QStringLiteral("SFTP folder upload %1 files").arg(files);
        c.tool = QStringLiteral("sftp -r");
        c.bytes = total;
        c.direction = TransferDirection::upload;
        c.from = tree;
        c.source = tree;
        c.ours = remoteFolder + QStringLiteral("/ours");
        c.theirs = remoteFolder + QStringLiteral("/theirs");
        c.runTheirs = [&](Cipher cipher) {
            return sftpBatch(target, QStringLiteral("put -r \"%1\" \"%2\"\n").arg(tree, c.theirs), cipher);
        };
        folderComparison(target, knownHosts, c, ciphers);
    }
    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        const bool sftp = protocol == SSHConnectRequest::Protocol::sftp;
        if (!(sftp ? cases.sftpDownload : cases.scpDownload))
            continue;
        FolderCase c;
        c.name = QStringLiteral("%1 folder download %2 files").arg(sftp ? "SFTP" : "SCP").arg(files);
        c.tool = sftp ? QStringLiteral("sftp -r") : QStringLiteral("scp -O -r");
        c.bytes = total;
        c.protocol = protocol;
        c.from = remoteTree;
        c.source = tree;
        c.ours = work + QStringLiteral("/down-ours");
        c.theirs = work + QStringLiteral("/down-theirs");
        c.runTheirs = [&](Cipher cipher) {
            return sftp ? sftpBatch(target, QStringLiteral("get -r \"%1\" \"%2\"\n").arg(remoteTree, c.theirs), cipher)
                        : scpCopy(target, remoteUser(target) + QLatin1Char(':') + remoteTree, c.theirs, cipher, true);
        };
        folderComparison(target, knownHosts, c, ciphers);
    }
    QDir(remoteTree).removeRecursively();
}

qint64 smallFileSize(quint32 x)
{
    return 512 + (x >> 8) % 16384;
}

// A tree of 2,000 small files in 21 folders over three levels (the top, four
// folders in it, four in each of those), every folder holding files, down
// over SCP against scp -O -r with the same algorithms, in turns.
void scpTreeCase(const Target& target, const QString& work, const QString& remoteFolder, const QString& title = {})
{
    const QString tree = work + QStringLiteral("/tree-levels");
    QDir(tree).removeRecursively();
    QStringList folders {tree};
    for (int a = 0; a < 4; ++a) {
        const QString upper = tree + QStringLiteral("/level %1").arg(a);
        folders << upper;
        for (int b = 0; b < 4; ++b)
            folders << upper + QStringLiteral("/inner %1").arg(b);
    }
    for (const QString& folder : folders)
        QDir().mkpath(folder);
    const int files = 2000;
    quint32 x = 54321;
    qint64 total = 0;
    for (int i = 0; i < files; ++i) {
        x = x * 1664525u + 1013904223u;
        const qint64 bytes = smallFileSize(x);
        makeFile(folders[i % folders.size()] + QStringLiteral("/file %1.txt").arg(i), bytes);
        total += bytes;
    }
    const QString remoteTree = remoteFolder + QStringLiteral("/tree-levels");
    QDir(remoteTree).removeRecursively();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tree, remoteTree});
    giveToUser(remoteTree);

    FolderCase c;
    c.name = QStringLiteral("SCP tree %1 files in %2 folders%3").arg(files).arg(folders.size()).arg(title);
    c.tool = QStringLiteral("scp -O -r");
    c.bytes = total;
    c.protocol = SSHConnectRequest::Protocol::scp;
    c.from = remoteTree;
    c.source = tree;
    c.ours = work + QStringLiteral("/tree-ours");
    c.theirs = work + QStringLiteral("/tree-theirs");
    c.runTheirs = [&](Cipher cipher) {
        return scpCopy(target, remoteUser(target) + QLatin1Char(':') + remoteTree, c.theirs, cipher, true);
    };
    folderComparison(target, work + QStringLiteral("/known_hosts"), c, ciphersOf(false));
    QDir(remoteTree).removeRecursively();
}

// What OpenSSH's ssh -v says it negotiated: "debug1: kex: algorithm: …" and so on.
QString opensshAlgorithms(const Target& target, Cipher cipher)
{
    QProcess p;
    p.start(QStringLiteral("ssh"), opensshOptions(target, cipher, "-p") + QStringList {"-v", remoteUser(target), "true"});
    p.waitForFinished(-1);
    QString kex, hostKey, cipherName, mac;
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("debug1: kex: algorithm: ")))
            kex = l.section(QLatin1Char(' '), 3, 3);
        else if (l.startsWith(QLatin1String("debug1: kex: host key algorithm: ")))
            hostKey = l.section(QLatin1Char(' '), 5, 5);
        else if (l.startsWith(QLatin1String("debug1: kex: client->server cipher: "))) {
            cipherName = l.section(QLatin1Char(' '), 4, 4);
            mac = l.section(QLatin1Char(' '), 6, 6);
        }
    }
    if (kex.isEmpty())
        return QStringLiteral("unknown (ssh -v said nothing of it)");
    return QStringLiteral("key exchange %1, host key %2, cipher %3, MAC %4").arg(kex, hostKey, cipherName, mac);
}

// What each side negotiates with the server. The first server also sets the
// algorithms OpenSSH is given for the runs with the same algorithms.
void printAlgorithms(const Target& target)
{
    const auto session = SSHSession::connect({target.address, target.port},
        SSHLogin::authentication(harness::testUser().name, SFTPLogin::keyFile(server->keyPlainEd25519)),
        [](const QString&) {}, {});
    const SSHSession::Algorithms ours = session->algorithms();
    session->close();
    if (settings.sameKeyExchange.isEmpty()) {
        if (settings.sameCipher.isEmpty())
            settings.sameCipher = ours.cipher;
        settings.sameKeyExchange = ours.keyExchange;
        // Velmora takes an RSA key only with a SHA-2 signature.
        settings.sameHostKey = ours.hostKey == QLatin1String("ssh-rsa") ? QStringLiteral("rsa-sha2-512,rsa-sha2-256")
                                                                         : ours.hostKey;
    }
    std::printf("negotiated: Velmora key exchange %s, host key %s, cipher %s, MAC %s\n"
                "            OpenSSH, same algorithms: %s\n"
                "            OpenSSH, its defaults: %s\n",
        qPrintable(ours.keyExchange), qPrintable(ours.hostKey), qPrintable(ours.cipher), qPrintable(ours.mac),
        qPrintable(opensshAlgorithms(target, Cipher::same)), qPrintable(opensshAlgorithms(target, Cipher::theirDefault)));
}

#ifdef VELMORA_ODD_SFTP_SERVER
// A folder of 3,000-byte files down from the tests' scripted SFTP server run
// with the given options, ours against sftp -r.
void scriptedServerCase(const QString& work, const QString& remoteFolder, const QString& title, const QString& name,
    const QString& serverOptions)
{
    std::printf("\n%s\n", qPrintable(title));
    // A copy the test user can run, wherever the build folder is.
    const QString program = harness::serverRoot() + QStringLiteral("/%1_sftp_server").arg(name);
    QFile::remove(program);
    QFile::copy(QStringLiteral(VELMORA_ODD_SFTP_SERVER), program);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-%1").arg(name);
    options.rekeyLimit = QStringLiteral("default none");
    options.sftpServer = program + QLatin1Char(' ') + serverOptions;
    auto scripted = harness::SSHServer::start(options);
    if (!scripted->error.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(scripted->error));
        return;
    }
    const QString tree = work + QLatin1Char('/') + name;
    const qint64 total = makeTree(tree, settings.slowFiles, [](quint32) { return qint64(3000); });
    FolderCases cases;
    cases.sftpUpload = false;
    cases.scpDownload = false;
    cases.bothCiphers = false;
    printAlgorithms({QStringLiteral("127.0.0.1"), scripted->port});
    folderCases({QStringLiteral("127.0.0.1"), scripted->port}, work, remoteFolder, tree, total, settings.slowFiles, cases);
}
#endif

// The SCP tree again, for a user whose login shell spends shellStartMs
// starting (a start-up file that sets up tools): every remote command pays it.
void slowShellCase(const Target& target, const QString& work, const QString& remoteFolder)
{
    // The median of a few ssh commands, so the start-up shows beside one without it.
    const auto oneCommand = [&] {
        QList<double> times;
        for (int i = 0; i < 3; ++i) {
            QString failed;
            times << bench::seconds([&] {
                failed = runTool(QStringLiteral("ssh"),
                    opensshOptions(target, Cipher::same, "-p") + QStringList {remoteUser(target), "true"});
            });
            if (!failed.isEmpty())
                std::printf("ssh failed: %s\n", qPrintable(failed));
        }
        return bench::spread(times).median;
    };
    const QString startup = harness::testUser().home + QStringLiteral("/.bashrc");
    const double plain = oneCommand();
    QFile file(startup);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::printf("slow-shell case skipped: cannot write %s\n", qPrintable(startup));
        return;
    }
    file.write(QStringLiteral("sleep %1\n").arg(settings.shellStartMs / 1000.0, 0, 'f', 3).toUtf8());
    file.close();
    giveToUser(startup);
    std::printf("\nLogin shell start-up of %d ms (the test user's ~/.bashrc sleeps): one ssh command takes %.3f s, "
                "%.3f s without it\n",
        settings.shellStartMs, oneCommand(), plain);
    scpTreeCase(target, work, remoteFolder, QStringLiteral(", shell start-up %1 ms").arg(settings.shellStartMs));
    QFile::remove(startup);
}

// ---- A long round trip ----------------------------------------------------

QString rcloneProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("rclone"));
}

// rclone with no configuration of its own, on the far sshd with the bench key.
QString runRclone(const QString& work, const QStringList& args)
{
    const QString config = work + QStringLiteral("/rclone.conf");
    if (!QFile::exists(config))
        QFile(config).open(QIODevice::WriteOnly);
    return runTool(rcloneProgram(), QStringList {"--config", config} + args);
}

QString rcloneRemote(const Target& target, const QString& path)
{
    return QStringLiteral(":sftp,host=%1,port=%2,user=%3,key_file=%4:%5")
        .arg(target.address)
        .arg(target.port)
        .arg(harness::testUser().name, server->keyPlainEd25519, path);
}

// A large file down and up over the link: ours, sftp with the same
// algorithms, rclone at its defaults where it is installed, and one plain TCP
// stream the same way, all in turns.
void linkFileCases(const Target& target, const DelayedLink& link, const QString& work, const QString& remoteFolder,
    bench::AcrossMtus& medians)
{
    const qint64 bytes = settings.rttSizeMiB << 20;
    const QString source = work + QStringLiteral("/source.bin");
    const QString remoteSource = placeSource(source, remoteFolder, bytes);
    const QString knownHosts = work + QStringLiteral("/known_hosts");
    const bool rclone = !rcloneProgram().isEmpty();
    QStringList sides {QStringLiteral("sftp, same algorithms"), QStringLiteral("one TCP stream")};
    if (rclone)
        sides << QStringLiteral("rclone, its defaults");
    const QString title = QStringLiteral("%1 ms, MTU %2").arg(link.roundTrip().count() / 1000).arg(link.mtu());
    bench::Comparison down(QStringLiteral("SFTP download %1 MiB, %2").arg(bytes >> 20).arg(title), sides, bytes);
    bench::Comparison up(QStringLiteral("SFTP upload %1 MiB, %2").arg(bytes >> 20).arg(title), sides, bytes);
    const QString oursLocal = work + QStringLiteral("/copy-ours.bin");
    const QString theirsLocal = work + QStringLiteral("/copy-theirs.bin");
    const QString oursRemote = remoteFolder + QStringLiteral("/copy-ours.bin");
    const QString theirsRemote = remoteFolder + QStringLiteral("/copy-theirs.bin");
    for (int round = 0; round < settings.rounds; ++round) {
        for (const bool downward : {true, false}) {
            bench::Comparison& row = downward ? down : up;
            const QString& copy = downward ? oursLocal : oursRemote;
            const QString& other = downward ? theirsLocal : theirsRemote;
            std::vector<std::function<void()>> turns {
                [&] {
                    QFile::remove(copy);
                    row.timeOurs(round, [&] {
                        withConnection(target, SSHConnectRequest::Protocol::sftp, knownHosts,
                            [&](const RemoteFileSystemPtr& fs) {
                                if (downward)
                                    fs->download(remoteSource, oursLocal, 0, {});
                                else
                                    fs->upload(source, oursRemote, 0, {});
                            });
                    });
                    row.verifyOurs(bench::compareFile(source, copy));
                },
                [&] {
                    QFile::remove(other);
                    QString failed;
                    row.timeReference(0, round, [&] {
                        failed = sftpBatch(target,
                            downward ? QStringLiteral("get %1 %2\n").arg(remoteSource, theirsLocal)
                                     : QStringLiteral("put %1 %2\n").arg(source, theirsRemote),
                            Cipher::same);
                    });
                    row.verifyReference(0, failed.isEmpty() ? bench::compareFile(source, other) : failed);
                },
                [&] { bench::timeStream(row, 1, round, link, bytes, downward); },
            };
            if (rclone) {
                turns.push_back([&] {
                    QFile::remove(other);
                    QString failed;
                    row.timeReference(2, round, [&] {
                        failed = downward
                            ? runRclone(work, {"copyto", rcloneRemote(target, remoteSource), theirsLocal})
                            : runRclone(work, {"copyto", source, rcloneRemote(target, theirsRemote)});
                    });
                    row.verifyReference(2, failed.isEmpty() ? bench::compareFile(source, other) : failed);
                });
            }
            bench::inTurns(round, turns);
        }
    }
    for (const QString& path : {oursLocal, theirsLocal, oursRemote, theirsRemote, remoteSource})
        QFile::remove(path);
    for (bench::Comparison* row : {&down, &up}) {
        row->print();
        bench::goal(QStringLiteral("ours ÷ one TCP stream's rate"), row->ratio(1), 0.70);
        bench::goal(QStringLiteral("ratio to sftp"), row->ratio(0), 2.0);
        if (rclone)
            bench::goal(QStringLiteral("ratio to rclone"), row->ratio(2), 1.5);
        else
            std::printf("  rclone rows skipped: rclone is not installed (apt-get install rclone)\n");
        medians.note(int(link.roundTrip().count() / 1000),
            row == &down ? QStringLiteral("SFTP download") : QStringLiteral("SFTP upload"), link.mtu(),
            row->oursSpread().median);
    }
}

// Folders of small files down and up over the link: ours at the default
// parallel transfers and at 8, rclone at its defaults (4 transfers) and at 8,
// in turns.
void linkFolderCases(const Target& target, const DelayedLink& link, const QString& work, const QString& remoteFolder,
    bench::AcrossMtus& medians)
{
    constexpr int perFolder = 50;
    const QString tree = work + QStringLiteral("/link-tree");
    const qint64 total = makeTree(tree, settings.rttFiles, [](quint32 x) { return qint64(1024 + x % (15 * 1024 + 1)); },
        perFolder);
    const QString remoteTree = remoteFolder + QStringLiteral("/link-tree");
    QDir(remoteTree).removeRecursively();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tree, remoteTree});
    giveToUser(remoteTree);
    const QString knownHosts = work + QStringLiteral("/known_hosts");
    const bool rclone = !rcloneProgram().isEmpty();
    const int folders = (settings.rttFiles + perFolder - 1) / perFolder;
    const QString title = QStringLiteral("%1 files of 1–16 KB in %2 folders, %3 ms, MTU %4")
                              .arg(settings.rttFiles)
                              .arg(folders)
                              .arg(link.roundTrip().count() / 1000)
                              .arg(link.mtu());
    for (const bool downward : {true, false}) {
        const QString verb = downward ? QStringLiteral("download") : QStringLiteral("upload");
        const QStringList atDefaultSides = rclone ? QStringList {QStringLiteral("rclone, its defaults (4 transfers)")}
                                                  : QStringList {};
        const QStringList atEightSides = rclone ? QStringList {QStringLiteral("rclone --transfers 8")} : QStringList {};
        bench::Comparison atDefault(QStringLiteral("SFTP folder %1, %2, default settings (%3 in flight)")
                                        .arg(verb, title)
                                        .arg(settings.parallel),
            atDefaultSides, total);
        bench::Comparison atEight(QStringLiteral("SFTP folder %1, %2, 8 in flight").arg(verb, title), atEightSides, total);
        const QString oursCopy = downward ? work + QStringLiteral("/link-ours") : remoteFolder + QStringLiteral("/link-ours");
        const QString theirsCopy
            = downward ? work + QStringLiteral("/link-theirs") : remoteFolder + QStringLiteral("/link-theirs");
        for (int round = 0; round < settings.rounds; ++round) {
            const auto ours = [&](bench::Comparison& row, int inFlight) {
                return [&, inFlight] {
                    QDir(oursCopy).removeRecursively();
                    row.timeOurs(round, [&] {
                        withConnection(target, SSHConnectRequest::Protocol::sftp, knownHosts,
                            [&](const RemoteFileSystemPtr& fs) {
                                copyTree(downward ? TransferDirection::download : TransferDirection::upload,
                                    downward ? remoteTree : tree, oursCopy, fs, inFlight);
                            });
                    });
                    row.verifyOurs(bench::compareTree(tree, oursCopy));
                };
            };
            const auto theirs = [&](bench::Comparison& row, int transfers) {
                return [&, transfers] {
                    QDir(theirsCopy).removeRecursively();
                    QStringList args {"copy"};
                    if (transfers > 0)
                        args << "--transfers" << QString::number(transfers);
                    if (downward)
                        args << rcloneRemote(target, remoteTree) << theirsCopy;
                    else
                        args << tree << rcloneRemote(target, theirsCopy);
                    QString failed;
                    row.timeReference(0, round, [&] { failed = runRclone(work, args); });
                    row.verifyReference(0, failed.isEmpty() ? bench::compareTree(tree, theirsCopy) : failed);
                };
            };
            std::vector<std::function<void()>> turns {ours(atDefault, settings.parallel), ours(atEight, 8)};
            if (rclone) {
                turns.push_back(theirs(atDefault, 0));
                turns.push_back(theirs(atEight, 8));
            }
            bench::inTurns(round, turns);
        }
        QDir(oursCopy).removeRecursively();
        QDir(theirsCopy).removeRecursively();
        atDefault.print();
        std::printf("  goal at most 20 s: median %.1f s %s\n", atDefault.oursSpread().median,
            atDefault.oursSpread().median <= 20 ? "PASS" : "FAIL");
        if (rclone)
            bench::goal(QStringLiteral("ratio to rclone at its defaults"), atDefault.ratio(0), 3.0);
        atEight.print();
        medians.note(int(link.roundTrip().count() / 1000), QStringLiteral("SFTP folder ") + verb, link.mtu(),
            atDefault.oursSpread().median);
    }
    if (!rclone)
        std::printf("  rclone rows skipped: rclone is not installed (apt-get install rclone)\n");
    QDir(remoteTree).removeRecursively();
}

// Every case over a link of each round trip and MTU asked for, and then, per
// round trip, ours at each MTU beside ours at the first.
void linkCases(const QString& work, const QString& remoteFolder)
{
    bench::AcrossMtus medians;
    bench::eachLink(settings.link, [&](DelayedLink& link) {
        const int rtt = int(link.roundTrip().count() / 1000);
        harness::SSHServer::Options farOptions;
        farOptions.address = link.addressB();
        farOptions.networkNamespace = link.namespaceB();
        farOptions.name = QStringLiteral("sshd-far");
        farOptions.rekeyLimit = QStringLiteral("default none");
        auto far = harness::SSHServer::start(farOptions);
        if (!far->error.isEmpty()) {
            std::printf("skipped: %s\n", qPrintable(far->error));
            return;
        }
        const Target distant {far->address, far->port};
        QList<double> connects;
        RemoteFileSystemPtr probe;
        for (int i = 0; i < 3; ++i) {
            if (probe)
                probe->close();
            connects << bench::seconds(
                [&] { probe = connect(distant, SSHConnectRequest::Protocol::sftp, work + QStringLiteral("/known_hosts")); });
        }
        QList<double> trips;
        for (int i = 0; i < 5; ++i)
            trips << bench::seconds([&] { probe->stat(QStringLiteral("/")); });
        probe->close();
        std::printf("measured round trip %.1f ms; connecting and logging in (ours, in every timed span) %.3f s\n",
            bench::spread(trips).median * 1000, bench::spread(connects).median);
        printAlgorithms(distant);
        if (settings.wantsLink("rttfile"))
            linkFileCases(distant, link, work, remoteFolder, medians);
        if (settings.wantsLink("rttfiles") && settings.filesRttMs.contains(rtt))
            linkFolderCases(distant, link, work, remoteFolder, medians);
    });
    medians.print(settings.link.mtus);
}

QList<int> numbers(const QString& list)
{
    QList<int> values;
    for (const QString& word : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << word.toInt();
    return values;
}

QString sshdVersion()
{
    QProcess p;
    p.start(QStringLiteral("ssh"), {QStringLiteral("-V")});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardError()).trimmed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    settings.link = bench::takeLinkOptions(args, {50, 100});
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--size-mib"))
            settings.sizeMiB = value.toLongLong(), ++i;
        else if (a == QLatin1String("--rtt-size-mib"))
            settings.rttSizeMiB = value.toLongLong(), ++i;
        else if (a == QLatin1String("--files"))
            settings.files = value.toInt(), ++i;
        else if (a == QLatin1String("--rtt-files"))
            settings.rttFiles = value.toInt(), ++i;
        else if (a == QLatin1String("--slow-files"))
            settings.slowFiles = value.toInt(), ++i;
        else if (a == QLatin1String("--slow-delay-ms"))
            settings.slowDelayMs = value.toInt(), ++i;
        else if (a == QLatin1String("--shell-start-ms"))
            settings.shellStartMs = value.toInt(), ++i;
        else if (a == QLatin1String("--parallel"))
            settings.parallel = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--rounds"))
            settings.rounds = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--openssh-cipher"))
            settings.sameCipher = value, ++i;
        else if (a == QLatin1String("--no-rtt"))
            settings.rtt = false;
        else if (a == QLatin1String("--files-rtt-ms"))
            settings.filesRttMs = numbers(value), ++i;
        else if (a == QLatin1String("--only"))
            settings.only = value.split(QLatin1Char(',')), ++i;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    const QString why = harness::unavailableReason(
        {QStringLiteral("sshd"), QStringLiteral("sftp"), QStringLiteral("scp"), QStringLiteral("ssh-keygen"),
            QStringLiteral("unshare"), QStringLiteral("ip"), QStringLiteral("cmp")});
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-bench");
    options.rekeyLimit = QStringLiteral("default none");
    const auto local = harness::SSHServer::start(options);
    server = local.get();
    if (!server->error.isEmpty()) {
        std::fprintf(stderr, "sshd did not start: %s\n", qPrintable(server->error));
        return 1;
    }
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora-bench-XXXXXX"));
    const QString remoteFolder = harness::SSHServer::freshFolder(QStringLiteral("bench"));

    std::printf("SSH transfers, Velmora against %s on the same sshd, %d rounds taken in turns; ratio = OpenSSH time / Velmora "
                "time per round\n"
                "same algorithms: OpenSSH with the key exchange, host key and cipher Velmora negotiates; its default: "
                "OpenSSH's own choice\n"
                "folder jobs run %d threads as the parallel-transfers preference says (over SFTP each keeps many "
                "files in flight on the channel); each folder case also runs ours with 1, and pairs that with the "
                "same reference times (over SCP like with like: one file at a time, as scp -O -r copies)\n",
        qPrintable(sshdVersion()), settings.rounds, settings.parallel);
    bench::printCommand(argc, argv);
    std::printf("\nLoopback\n");
    const Target loopback {QStringLiteral("127.0.0.1"), server->port};
    printAlgorithms(loopback);
    if (settings.wants("sftp") || settings.wants("scp"))
        singleFileCases(loopback, work.path(), remoteFolder, settings.sizeMiB << 20);
    if (settings.wants("files")) {
        const QString tree = work.path() + QStringLiteral("/many");
        const qint64 total = makeTree(tree, settings.files, smallFileSize);
        folderCases(loopback, work.path(), remoteFolder, tree, total, settings.files, {});
    }
    if (settings.wants("tree"))
        scpTreeCase(loopback, work.path(), remoteFolder);
    if (settings.wants("slowshell"))
        slowShellCase(loopback, work.path(), remoteFolder);

#ifndef VELMORA_ODD_SFTP_SERVER
    if (settings.wants("slow"))
        std::printf("\nslow-server case skipped: built without the tests' scripted SFTP server\n");
#else
    if (settings.wants("slow"))
        scriptedServerCase(work.path(), remoteFolder,
            QStringLiteral("Scripted SFTP server spending %1 ms on each request, one after another")
                .arg(settings.slowDelayMs),
            QStringLiteral("slow"), QStringLiteral("--plain --delay-ms %1").arg(settings.slowDelayMs));
#endif
    if (settings.wants("nagle")) {
        const QString tree = work.path() + QStringLiteral("/nagle");
        const qint64 total = makeTree(tree, settings.slowFiles, [](quint32) { return qint64(3000); });
        FolderCases cases;
        cases.sftpUpload = false;
        cases.scpDownload = false;
        cases.bothCiphers = false;
        // Like with like first: the same folder straight from sshd.
        std::printf("\nThe folder of the next case straight from sshd, like with like\n");
        folderCases(loopback, work.path(), remoteFolder, tree, total, settings.slowFiles, cases);
        std::printf("\nServer writing each reply in two sends with Nagle's algorithm on (a relay in front of sshd)\n");
        PiecemealRelay relay(server->port);
        if (!relay.error().isEmpty()) {
            std::printf("skipped: %s\n", qPrintable(relay.error()));
        } else {
            printAlgorithms({QStringLiteral("127.0.0.1"), relay.port()});
            folderCases({QStringLiteral("127.0.0.1"), relay.port()}, work.path(), remoteFolder, tree, total,
                settings.slowFiles, cases);
        }
    }

    if (settings.rtt && (settings.wantsLink("rttfile") || settings.wantsLink("rttfiles")))
        linkCases(work.path(), remoteFolder);
    QDir(remoteFolder).removeRecursively();
    return bench::exitCode();
}
