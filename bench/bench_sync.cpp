// Folder synchronisation: planning two large trees, scanning a tree over
// SFTP beside OpenSSH's own clients on the same sshd (on loopback and at a
// 20 ms round trip), and the sync sheet showing a large plan offscreen.
//
//   bench_sync [--entries N] [--files N] [--folders N] [--rounds N] [--only plan,scan,sheet]
#include "app/AppModel.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "net/SSHConnector.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/support/SSHServer.h"
#include "support/DelayedLink.h"
#include "ui/SyncPlanModel.h"
#include "ui/SyncPlanView.h"
#include "ui/SyncSheet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Settings {
    int entries = 100000;
    int files = 10000;
    int folders = 100;
    int rounds = 3;
    QStringList only;
    bool wants(const char* part) const { return only.isEmpty() || only.contains(QLatin1String(part)); }
};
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

// Runs fn and returns seconds; sets peakMB to the resident memory it added at its peak.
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

FileEntry entry(const QString& root, const QString& relative, bool folder, qint64 size, const QDateTime& when)
{
    FileEntry e;
    e.name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    e.path = root + QLatin1Char('/') + relative;
    e.kind = folder ? FileEntry::Kind::directory : FileEntry::Kind::file;
    if (!folder)
        e.size = size;
    e.modified = when;
    e.permissions = folder ? 0755 : 0644;
    return e;
}

// Two trees of `entries` items each in folders of 100: nine tenths shared
// (a tenth of the shared files differ), the rest only local, and on the
// server 1,000 folders the local side lacks.
void planning()
{
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const int perFolder = 100;
    const int extraFolders = 1000;
    const int extraEntries = settings.entries / 10;
    QHash<QString, FileEntry> local;
    QHash<QString, FileEntry> remote;
    local.reserve(settings.entries);
    remote.reserve(settings.entries);
    int shared = settings.entries - extraEntries;
    int differing = 0;
    for (int i = 0; i < shared + extraEntries; ++i) {
        const QString folder = QStringLiteral("dir-%1").arg(i / perFolder, 4, 10, QLatin1Char('0'));
        const bool isFolder = i % perFolder == 0;
        const QString relative = isFolder ? folder : folder + QStringLiteral("/file-%1.dat").arg(i, 6, 10, QLatin1Char('0'));
        const qint64 size = 1000 + i % 5000;
        local.insert(relative, entry(QStringLiteral("/home/ulvo/site"), relative, isFolder, size, when));
        if (i >= shared)
            continue;
        const bool differs = !isFolder && i % 10 == 5;
        differing += differs;
        remote.insert(relative, entry(QStringLiteral("/var/www"), relative, isFolder, differs ? size + 1 : size,
            differs ? when.addSecs(60) : when));
    }
    for (int i = 0; i < extraEntries; ++i) {
        const QString folder = QStringLiteral("gone-%1").arg(i % extraFolders, 4, 10, QLatin1Char('0'));
        const bool isFolder = i < extraFolders;
        const QString relative = isFolder ? folder : folder + QStringLiteral("/old-%1.dat").arg(i, 6, 10, QLatin1Char('0'));
        remote.insert(relative, entry(QStringLiteral("/var/www"), relative, isFolder, 42, when));
    }
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::timeAndSize, true, {".git", "*.tmp"} };
    double best = 1e9;
    double peak = 0;
    qsizetype count = 0;
    for (int round = 0; round < settings.rounds; ++round) {
        best = std::min(best, timed([&] { count = SyncPlanner::plan(local, remote, options).size(); }, &peak));
    }
    std::printf("Planning %lld local and %lld remote entries (%d differing files, %d server-only folders, delete-extra, "
                "2 excludes): %lld actions in %.1f ms (best of %d, limit 300 ms), peak memory +%.1f MB\n",
        qlonglong(local.size()), qlonglong(remote.size()), differing, extraFolders, qlonglong(count), best * 1000,
        settings.rounds, peak);
}

QString runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A tree of `files` files in `folders` folders, listed by our scanner over
// SFTP (one listing at a time, as before, and with several in flight), by
// OpenSSH's sftp in batch mode (one "ls -l" per folder, the same listings) and
// by find through ssh; what connecting costs each tool is measured apart and
// taken off. Once over loopback, once over a 20 ms round trip between two
// network namespaces (needs root).
struct ScanTree {
    QString root;
    QStringList folders;
};

ScanTree makeScanTree()
{
    ScanTree tree { harness::SSHServer::freshFolder(QStringLiteral("sync-bench")), {} };
    for (int f = 0; f < settings.folders; ++f) {
        const QString folder = QStringLiteral("folder-%1").arg(f, 3, 10, QLatin1Char('0'));
        tree.folders << folder;
        QDir(tree.root).mkdir(folder);
    }
    for (int i = 0; i < settings.files; ++i) {
        QFile file(tree.root + QLatin1Char('/') + tree.folders[i % settings.folders] + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(i % 700, 'x'));
    }
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(harness::testUser().uid).arg(harness::testUser().gid), tree.root});
    return tree;
}

void scanCase(const char* label, const harness::SSHServer& server, const ScanTree& tree)
{
    const QStringList opensshOptions {"-i", server.keyPlainEd25519, "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
    const QString login = harness::testUser().name + QLatin1Char('@') + server.address;
    const QString port = QString::number(server.port);
    auto sftpBatch = [&](const QString& commands) {
        return timed([&] { runTool(QStringLiteral("sftp"), opensshOptions + QStringList {"-P", port, "-b", "-", login}, commands.toUtf8()); });
    };
    auto ssh = [&](const QString& command) {
        return timed([&] { runTool(QStringLiteral("ssh"), opensshOptions + QStringList {"-p", port, login, command}); });
    };
    QString listings = QStringLiteral("ls -l ") + tree.root + QLatin1Char('\n');
    for (const QString& folder : tree.folders)
        listings += QStringLiteral("ls -l ") + tree.root + QLatin1Char('/') + folder + QLatin1Char('\n');
    const QString find = QStringLiteral("find ") + tree.root + QStringLiteral(" -mindepth 1 -printf '%y %s %T@ %m %P\\n'");

    QTemporaryDir work;
    SSHConnectRequest request;
    request.host = server.address;
    request.port = server.port;
    request.user = harness::testUser().name;
    request.login = SFTPLogin::keyFile(server.keyPlainEd25519);
    request.knownHosts = std::make_shared<KnownHostsFile>(work.filePath(QStringLiteral("known_hosts")));
    request.askTrust = [](const HostKeyQuestion&) { return true; };
    const RemoteFileSystemPtr fs = connectSSH(request, {});

    double serial = 1e9, ours = 1e9, sftp = 1e9, findTime = 1e9, sftpSetup = 1e9, sshSetup = 1e9, peak = 0;
    qsizetype found = 0, foundSerial = 0;
    for (int round = 0; round < settings.rounds; ++round) {
        sftpSetup = std::min(sftpSetup, sftpBatch(QStringLiteral("pwd\n")));
        sshSetup = std::min(sshSetup, ssh(QStringLiteral("true")));
        serial = std::min(serial, timed([&] { foundSerial = SyncScanner::scan(tree.root, *fs, {}, {}, 1).entries.size(); }));
        ours = std::min(ours, timed([&] {
            found = SyncScanner::scan(tree.root, *fs, {}, {}, SyncScanner::listingsInFlight).entries.size();
        }, &peak));
        sftp = std::min(sftp, sftpBatch(listings));
        findTime = std::min(findTime, ssh(find));
    }
    fs->close();
    sftp -= sftpSetup;
    findTime -= sshSetup;
    std::printf("Scanning %d files in %d folders over %s SFTP (%lld entries, best of %d): %.1f ms with %d listings in "
                "flight, peak memory +%.1f MB\n"
                "  one listing at a time (%lld entries): %.1f ms (%.2f times as long)\n"
                "  sftp -b, one ls -l per folder: %.1f ms (ratio Velmora/sftp %.2f, limit 1.25)\n"
                "  ssh find -printf: %.1f ms (ratio Velmora/find %.2f, limit 2.0)\n",
        settings.files, settings.folders, label, qlonglong(found), settings.rounds, ours * 1000,
        SyncScanner::listingsInFlight, peak, qlonglong(foundSerial), serial * 1000, serial / ours, sftp * 1000,
        ours / sftp, findTime * 1000, ours / findTime);
}

void scanning()
{
    const QString why = harness::unavailableReason(
        {QStringLiteral("/usr/sbin/sshd"), QStringLiteral("sftp"), QStringLiteral("ssh"), QStringLiteral("ssh-keygen"),
            QStringLiteral("unshare")});
    if (!why.isEmpty()) {
        std::printf("Scanning: skipped (%s)\n", qPrintable(why));
        return;
    }
    harness::SSHServer::Options serverOptions;
    serverOptions.name = QStringLiteral("sshd-sync-bench");
    const auto server = harness::SSHServer::start(serverOptions);
    if (!server->error.isEmpty()) {
        std::printf("Scanning: sshd did not start: %s\n", qPrintable(server->error));
        return;
    }
    const ScanTree tree = makeScanTree();
    scanCase("loopback", *server, tree);

    DelayedLink link(QStringLiteral("velmora-sync-a"), QStringLiteral("velmora-sync-b"), QStringLiteral("10.78.0.1"),
        QStringLiteral("10.78.0.2"), std::chrono::milliseconds(10));
    if (!link.error().isEmpty()) {
        std::printf("Scanning at a 20 ms round trip: skipped (%s)\n", qPrintable(link.error()));
    } else {
        harness::SSHServer::Options farOptions;
        farOptions.address = QStringLiteral("10.78.0.2");
        farOptions.networkNamespace = link.namespaceB();
        farOptions.name = QStringLiteral("sshd-sync-far");
        const auto far = harness::SSHServer::start(farOptions);
        if (!far->error.isEmpty() || !link.enterA()) {
            std::printf("Scanning at a 20 ms round trip: skipped (%s)\n",
                qPrintable(far->error.isEmpty() ? QStringLiteral("cannot enter the namespace") : far->error));
        } else {
            scanCase("a 20 ms round trip (two network namespaces, frames held 10 ms each way)", *far, tree);
            link.leave();
        }
    }
    QDir(tree.root).removeRecursively();
}

QCoro::Task<RemoteFileSystemPtr> immediately(RemoteFileSystemPtr fileSystem)
{
    co_return fileSystem;
}

template <typename Predicate>
void spinUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The sync sheet offscreen with a preset that makes `entries` downloads from
// an in-memory server: from the plan's arrival to the sheet drawn with it.
void sheet()
{
    QTemporaryDir dir;
    auto store = ObjectStore::open(dir.filePath(QStringLiteral("bench.store")));
    AppModel model(store.get(), std::make_shared<MemorySecretStore>(),
        std::make_shared<KnownHostsFile>(dir.filePath(QStringLiteral("known_hosts"))),
        std::make_shared<TrustedCertificatesFile>(dir.filePath(QStringLiteral("certificates"))));
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/srv"));
    const int perFolder = 1000;
    server->addDirectory(QStringLiteral("/srv/site"), when);
    for (int i = 0; i < settings.entries; ++i) {
        const QString folder = QStringLiteral("/srv/site/folder-%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        if (i % perFolder == 0)
            server->addDirectory(folder, when);
        server->addFile(folder + QStringLiteral("/file-%1.dat").arg(i, 6, 10, QLatin1Char('0')), QByteArray(), when);
    }
    Site site;
    site.name = QStringLiteral("Bench");
    store->save(site);
    model.connector = [server](Site) { return immediately(server); };
    auto connecting = model.connect(site.uid);
    spinUntil([&] { return model.remote()->isReady(); });
    const QString local = dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(local);

    QElapsedTimer timer;
    timer.start();
    qint64 arrived = 0;
    SyncSheet sheet(&model, SyncRequest::make(site.uid, local, QStringLiteral("/srv/site"), SyncOptions { SyncDirection::remoteToLocal }));
    QObject::connect(sheet.planView()->planModel(), &QAbstractItemModel::modelAboutToBeReset, &sheet,
        [&] { arrived = timer.nsecsElapsed(); });
    sheet.show();
    spinUntil([&] { return sheet.state() == SyncSheet::State::reviewing; });
    const QPixmap frame = sheet.grab();
    const qint64 drawn = timer.nsecsElapsed();
    std::printf("Sync sheet offscreen: a plan of %lld actions shown and drawn %.1f ms after it arrived (limit 1000 ms); "
                "comparing it took %.1f ms before\n",
        qlonglong(sheet.plan() ? sheet.plan()->actions.size() : 0), (drawn - arrived) / 1e6, arrived / 1e6);
    Q_UNUSED(frame);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--entries"))
            settings.entries = value.toInt(), ++i;
        else if (a == QLatin1String("--files"))
            settings.files = value.toInt(), ++i;
        else if (a == QLatin1String("--folders"))
            settings.folders = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--rounds"))
            settings.rounds = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--only"))
            settings.only = value.split(QLatin1Char(',')), ++i;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (settings.wants("plan"))
        planning();
    if (settings.wants("scan"))
        scanning();
    if (settings.wants("sheet"))
        sheet();
    return 0;
}
