// SFTP and SCP transfers against OpenSSH's own clients on the same sshd:
// a large file down and up over SFTP (vs sftp) and SCP (vs scp -O), a folder
// of many small files up (vs sftp -r), with the peak memory each transfer
// adds; then the single-file SFTP cases again over a link with 20 ms round
// trip between two network namespaces. Needs root (sshd, namespaces).
//
//   bench_ssh_transfers [--size-mib N] [--files N] [--rounds N] [--rtt-size-mib N] [--no-rtt]
//                       [--openssh-cipher NAME] [--only sftp,scp,files,rtt]
#include "kit/KnownHostsFile.h"
#include "net/SSHConnector.h"
#include "net/support/SSHServer.h"
#include "support/DelayedLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Settings {
    qint64 sizeMiB = 1024;
    qint64 rttSizeMiB = 1024;
    int files = 2000;
    int rounds = 3;
    bool rtt = true;
    QString opensshCipher;
    QStringList only;
    bool wants(const char* part) const { return only.isEmpty() || only.contains(QLatin1String(part)); }
};

struct Target {
    QString address;
    int port = 0;
};

const harness::SSHServer* server = nullptr;
Settings settings;

double kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// Runs fn and returns seconds; adds to peak the resident memory it added (MB).
double timed(const std::function<void()>& fn, double* peakMB = nullptr)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
        clear.close();
    }
    const double before = kib("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    fn();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (peakMB)
        *peakMB = std::max(*peakMB, (kib("VmHWM:") - before) / 1024.0);
    return seconds;
}

// sftp and scp take the port with -P, ssh with -p.
QStringList opensshOptions(const Target& target, const char* portOption = "-P")
{
    QStringList args {"-i", server->keyPlainEd25519, "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", portOption,
        QString::number(target.port)};
    if (!settings.opensshCipher.isEmpty())
        args << "-c" << settings.opensshCipher;
    return args;
}

QString remoteUser(const Target& target)
{
    return harness::testUser().name + QLatin1Char('@') + target.address;
}

void runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
}

double sftpBatch(const Target& target, const QString& commands)
{
    return timed([&] {
        runTool(QStringLiteral("sftp"), opensshOptions(target) + QStringList {"-b", "-", remoteUser(target)},
            commands.toUtf8());
    });
}

double scpCopy(const Target& target, const QString& from, const QString& to)
{
    return timed([&] { runTool(QStringLiteral("scp"), QStringList {"-O", "-q"} + opensshOptions(target) + QStringList {from, to}); });
}

// What connecting costs OpenSSH's tools, taken off their times.
double sftpSetup(const Target& target)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, sftpBatch(target, QStringLiteral("pwd\n")));
    return best;
}

double sshSetup(const Target& target)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, timed([&] {
            runTool(QStringLiteral("ssh"), opensshOptions(target, "-p") + QStringList {remoteUser(target), "true"});
        }));
    return best;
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

bool sameFile(const QString& a, const QString& b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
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

struct Row {
    QString name;
    double ours = 1e9;
    double theirs = 1e9;
    double peakMB = 0;
    qint64 bytes = 0;
};

void print(const Row& row)
{
    auto rate = [&](double s) { return row.bytes > 0 ? row.bytes / s / 1e6 : 0.0; };
    std::printf("%-30s %7.2f s %6.0f MB/s   %7.2f s %6.0f MB/s   ratio %5.2f   peak memory +%.1f MB\n",
        qPrintable(row.name), row.ours, rate(row.ours), row.theirs, rate(row.theirs), row.theirs / row.ours, row.peakMB);
    std::fflush(stdout);
}

// The single-file cases: ours and OpenSSH's, alternating, best of the rounds.
QList<Row> singleFileCases(const Target& target, const QString& work, const QString& remoteFolder, qint64 bytes,
    bool withSCP)
{
    const QString source = work + QStringLiteral("/source.bin");
    if (QFileInfo(source).size() != bytes)
        makeFile(source, bytes);
    const QString remoteSource = remoteFolder + QStringLiteral("/source.bin");
    QFile::remove(remoteSource);
    QFile::copy(source, remoteSource);
    giveToUser(remoteSource);
    const QString knownHosts = work + QStringLiteral("/known_hosts");
    const double sftpCost = sftpSetup(target);
    const double sshCost = withSCP ? sshSetup(target) : 0;

    QList<Row> rows;
    for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
        if (protocol == SSHConnectRequest::Protocol::scp && (!withSCP || !settings.wants("scp")))
            continue;
        if (protocol == SSHConnectRequest::Protocol::sftp && withSCP && !settings.wants("sftp"))
            continue;
        const bool sftp = protocol == SSHConnectRequest::Protocol::sftp;
        const QString label = sftp ? QStringLiteral("SFTP") : QStringLiteral("SCP");
        Row down {QStringLiteral("%1 download %2 MiB").arg(label).arg(bytes >> 20), 1e9, 1e9, 0, bytes};
        Row up {QStringLiteral("%1 upload %2 MiB").arg(label).arg(bytes >> 20), 1e9, 1e9, 0, bytes};
        auto fs = connect(target, protocol, knownHosts);
        const QString localCopy = work + QStringLiteral("/copy.bin");
        const QString remoteCopy = remoteFolder + QStringLiteral("/copy.bin");
        for (int round = 0; round < settings.rounds; ++round) {
            QFile::remove(localCopy);
            down.ours = std::min(down.ours, timed([&] { fs->download(remoteSource, localCopy, 0, {}); }, &down.peakMB));
            if (round == 0 && !sameFile(source, localCopy))
                std::printf("!! %s: the downloaded copy differs\n", qPrintable(down.name));
            QFile::remove(localCopy);
            const double t = sftp ? sftpBatch(target, QStringLiteral("get %1 %2\n").arg(remoteSource, localCopy)) - sftpCost
                                  : scpCopy(target, remoteUser(target) + QLatin1Char(':') + remoteSource, localCopy) - sshCost;
            down.theirs = std::min(down.theirs, t);

            QFile::remove(remoteCopy);
            up.ours = std::min(up.ours, timed([&] { fs->upload(source, remoteCopy, 0, {}); }, &up.peakMB));
            if (round == 0 && !sameFile(source, remoteCopy))
                std::printf("!! %s: the uploaded copy differs\n", qPrintable(up.name));
            QFile::remove(remoteCopy);
            const double u = sftp ? sftpBatch(target, QStringLiteral("put %1 %2\n").arg(source, remoteCopy)) - sftpCost
                                  : scpCopy(target, source, remoteUser(target) + QLatin1Char(':') + remoteCopy) - sshCost;
            up.theirs = std::min(up.theirs, u);
        }
        fs->close();
        QFile::remove(localCopy);
        QFile::remove(remoteCopy);
        print(down);
        print(up);
        rows << down << up;
    }
    return rows;
}

void uploadTree(RemoteFileSystem& fs, const QString& local, const QString& remote)
{
    fs.makeDirectory(remote);
    const QFileInfoList items = QDir(local).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& item : items) {
        const QString target = remote + QLatin1Char('/') + item.fileName();
        if (item.isDir())
            uploadTree(fs, item.filePath(), target);
        else
            fs.upload(item.filePath(), target, 0, {});
    }
}

Row manyFiles(const Target& target, const QString& work, const QString& remoteFolder)
{
    const QString tree = work + QStringLiteral("/many");
    QDir().mkpath(tree);
    quint32 x = 12345;
    qint64 total = 0;
    for (int i = 0; i < settings.files; ++i) {
        const QString folder = tree + QStringLiteral("/folder %1").arg(i / 100);
        QDir().mkpath(folder);
        x = x * 1664525u + 1013904223u;
        const qint64 size = 512 + (x >> 8) % 16384;
        makeFile(folder + QStringLiteral("/file %1.txt").arg(i), size);
        total += size;
    }
    const double cost = sftpSetup(target);
    Row row {QStringLiteral("SFTP upload %1 files").arg(settings.files), 1e9, 1e9, 0, total};
    auto fs = connect(target, SSHConnectRequest::Protocol::sftp, work + QStringLiteral("/known_hosts"));
    const QString ours = remoteFolder + QStringLiteral("/ours");
    const QString theirs = remoteFolder + QStringLiteral("/theirs");
    for (int round = 0; round < settings.rounds; ++round) {
        QDir(ours).removeRecursively();
        row.ours = std::min(row.ours, timed([&] { uploadTree(*fs, tree, ours); }, &row.peakMB));
        QDir(theirs).removeRecursively();
        row.theirs = std::min(row.theirs, sftpBatch(target, QStringLiteral("put -r %1 %2\n").arg(tree, theirs)) - cost);
    }
    fs->close();
    if (QDirIterator(ours, QDir::Files, QDirIterator::Subdirectories).hasNext() == false)
        std::printf("!! nothing was uploaded\n");
    print(row);
    return row;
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
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--size-mib"))
            settings.sizeMiB = value.toLongLong(), ++i;
        else if (a == QLatin1String("--rtt-size-mib"))
            settings.rttSizeMiB = value.toLongLong(), ++i;
        else if (a == QLatin1String("--files"))
            settings.files = value.toInt(), ++i;
        else if (a == QLatin1String("--rounds"))
            settings.rounds = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--openssh-cipher"))
            settings.opensshCipher = value, ++i;
        else if (a == QLatin1String("--no-rtt"))
            settings.rtt = false;
        else if (a == QLatin1String("--only"))
            settings.only = value.split(QLatin1Char(',')), ++i;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    const QString why = harness::unavailableReason(
        {QStringLiteral("/usr/sbin/sshd"), QStringLiteral("sftp"), QStringLiteral("scp"), QStringLiteral("ssh-keygen"),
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

    std::printf("SSH transfers, Velmora against %s on the same sshd, best of %d; ratio = OpenSSH time / Velmora time%s\n",
        qPrintable(sshdVersion()), settings.rounds,
        settings.opensshCipher.isEmpty() ? "" : qPrintable(QStringLiteral(" (OpenSSH with %1)").arg(settings.opensshCipher)));
    std::printf("\nLoopback\n");
    const Target loopback {QStringLiteral("127.0.0.1"), server->port};
    if (settings.wants("sftp") || settings.wants("scp"))
        singleFileCases(loopback, work.path(), remoteFolder, settings.sizeMiB << 20, true);
    if (settings.wants("files"))
        manyFiles(loopback, work.path(), remoteFolder);

    if (settings.rtt && settings.wants("rtt")) {
        std::printf("\n20 ms round trip (two network namespaces, frames held 10 ms each way)\n");
        DelayedLink link(QStringLiteral("velmora-bench-a"), QStringLiteral("velmora-bench-b"), QStringLiteral("10.77.0.1"),
            QStringLiteral("10.77.0.2"), std::chrono::milliseconds(10));
        if (!link.error().isEmpty()) {
            std::printf("skipped: %s\n", qPrintable(link.error()));
        } else {
            harness::SSHServer::Options farOptions;
            farOptions.address = QStringLiteral("10.77.0.2");
            farOptions.networkNamespace = link.namespaceB();
            farOptions.name = QStringLiteral("sshd-far");
            farOptions.rekeyLimit = QStringLiteral("default none");
            auto far = harness::SSHServer::start(farOptions);
            if (!far->error.isEmpty() || !link.enterA()) {
                std::printf("skipped: %s\n", qPrintable(far->error.isEmpty() ? QStringLiteral("cannot enter the namespace") : far->error));
            } else {
                const Target distant {far->address, far->port};
                auto probe = connect(distant, SSHConnectRequest::Protocol::sftp, work.path() + QStringLiteral("/known_hosts"));
                QList<double> trips;
                for (int i = 0; i < 5; ++i)
                    trips << timed([&] { probe->stat(QStringLiteral("/")); });
                std::sort(trips.begin(), trips.end());
                std::printf("measured round trip %.1f ms\n", trips[2] * 1000);
                probe->close();
                singleFileCases(distant, work.path(), remoteFolder, settings.rttSizeMiB << 20, false);
                link.leave();
            }
        }
    }
    QDir(remoteFolder).removeRecursively();
    return 0;
}
