// Folder synchronisation: planning two large trees, scanning a tree over
// SFTP beside OpenSSH's own clients on the same sshd (on loopback and at a
// 20 ms round trip), planning a pair of unchanged trees against vsftpd at a
// 50 ms round trip, and the sync sheet showing a large plan offscreen.
//
//   bench_sync [--entries N] [--files N] [--folders N] [--rounds N] [--only plan,scan,ftp,sheet]
#include "app/AppModel.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/KnownHostsFile.h"
#include "kit/LocalFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/ServerTimes.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "net/FTPFileSystem.h"
#include "net/SFTPFileSystem.h"
#include "net/SSHConnector.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/support/SSHServer.h"
#include "net/support/Vsftpd.h"
#include "support/Comparison.h"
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

#include <unistd.h>

namespace {

// The command line's values, written by main before a part runs and only read after that. The plan
// and sheet parts take their size from `entries`, the scan and ftp parts from `files` and
// `folders`; `rounds` counts repeats in all but the sheet part, which runs once.
struct Settings {
    int entries = 100000;
    int files = 10000;
    int folders = 100;
    int rounds = 3;
    QStringList only;
    // An empty list selects every part. Names must match whole, and main splits at commas without
    // trimming, so "plan,scan" picks two parts while a blank after the comma would make the second
    // name match nothing.
    bool wants(const char* part) const { return only.isEmpty() || only.contains(QLatin1String(part)); }
};
Settings settings;

// Runs fn and returns seconds; sets peakMB to the resident memory it added at its peak.
double timed(const std::function<void()>& fn, double* peakMB = nullptr)
{
    // VmHWM is the process's highest resident size so far, so it is reset before the baseline is
    // read; otherwise an earlier, larger part would be counted as fn's own. When the reset fails,
    // the time is still returned and *peakMB stays as it was.
    const bool reset = bench::resetPeak();
    const double before = double(bench::statusKiB("VmRSS:"));
    const double seconds = bench::seconds(fn);
    // Keeps the larger of the old and the new value, so one variable passed through several rounds
    // ends with the worst of them; it must start at a number such as 0. A baseline of 200,000 KiB
    // and a peak of 302,400 KiB give 100.0.
    if (peakMB && reset)
        *peakMB = std::max(*peakMB, (double(bench::statusKiB("VmHWM:")) - before) / 1024.0);
    return seconds;
}

FileEntry entry(const QString& root, const QString& relative, bool folder, qint64 size, const QDateTime& when)
{
    FileEntry e;
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole text: "dir-0001" stays as it
    // is, and "dir-0001/file-000105.dat" becomes "file-000105.dat".
    e.name = relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
    e.path = root + QLatin1Char('/') + relative;
    e.kind = folder ? FileEntry::Kind::directory : FileEntry::Kind::file;
    // A folder's size is left unset rather than 0.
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
    // A fixed time in UTC, so that every run plans the same input whatever the clock or the
    // machine's zone.
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const int perFolder = 100;
    const int extraFolders = 1000;
    const int extraEntries = settings.entries / 10;
    QHash<QString, FileEntry> local;
    QHash<QString, FileEntry> remote;
    local.reserve(settings.entries);
    remote.reserve(settings.entries);
    // With 100,000 entries 90,000 are shared and the last 10,000 are local only. Those start at
    // index 90,000, so they are the whole folders dir-0900 to dir-0999.
    int shared = settings.entries - extraEntries;
    int differing = 0;
    for (int i = 0; i < shared + extraEntries; ++i) {
        const QString folder = QStringLiteral("dir-%1").arg(i / perFolder, 4, 10, QLatin1Char('0'));
        // Each hundredth index is the folder itself and the 99 after it are its files: 200 gives
        // "dir-0002" and 205 gives "dir-0002/file-000205.dat".
        const bool isFolder = i % perFolder == 0;
        const QString relative = isFolder ? folder : folder + QStringLiteral("/file-%1.dat").arg(i, 6, 10, QLatin1Char('0'));
        const qint64 size = 1000 + i % 5000;
        local.insert(relative, entry(QStringLiteral("/home/ulvo/site"), relative, isFolder, size, when));
        if (i >= shared)
            continue;
        // Indexes ending in 5 differ, one in ten, which makes 9,000 of 90,000 shared entries. The
        // server's copy is then one byte longer and a minute newer, so it differs by time as well
        // as by size.
        const bool differs = !isFolder && i % 10 == 5;
        differing += differs;
        remote.insert(relative, entry(QStringLiteral("/var/www"), relative, isFolder, differs ? size + 1 : size,
            differs ? when.addSecs(60) : when));
    }
    // The first 1,000 indexes make the folders and later ones fill them in turn: 1000 becomes
    // "gone-0000/old-001000.dat". With 10,000 extra entries that is nine files in each folder, and
    // the server's side again holds 100,000 entries, as reserved above.
    for (int i = 0; i < extraEntries; ++i) {
        const QString folder = QStringLiteral("gone-%1").arg(i % extraFolders, 4, 10, QLatin1Char('0'));
        const bool isFolder = i < extraFolders;
        const QString relative = isFolder ? folder : folder + QStringLiteral("/old-%1.dat").arg(i, 6, 10, QLatin1Char('0'));
        remote.insert(relative, entry(QStringLiteral("/var/www"), relative, isFolder, 42, when));
    }
    // Neither pattern matches a name generated above, so the excludes cost their matching on every
    // entry but take nothing out of the plan.
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::timeAndSize, true, {".git", "*.tmp"} };
    double best = 1e9;
    double peak = 0;
    qsizetype count = 0;
    for (int round = 0; round < settings.rounds; ++round) {
        // The planned list is a temporary inside the timed lambda, so freeing it is part of the
        // time. The fastest round is kept, while `peak` keeps the highest memory of all rounds.
        best = std::min(best, timed([&] { count = SyncPlanner::plan(local, remote, options).size(); }, &peak));
    }
    std::printf("Planning %lld local and %lld remote entries (%d differing files, %d server-only folders, delete-extra, "
                "2 excludes): %lld actions in %.1f ms (best of %d, limit 300 ms), peak memory +%.1f MB\n",
        qlonglong(local.size()), qlonglong(remote.size()), differing, extraFolders, qlonglong(count), best * 1000,
        settings.rounds, peak);
}

// The tool's standard output; failed says why it failed ("" when it did not).
QString runTool(const QString& program, const QStringList& args, const QByteArray& input, QString* failed)
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    // Closing standard input gives the tool its end of file; sftp reading its batch from "-" would
    // otherwise wait for more commands. The wait after it has no time limit, so a tool that hangs
    // holds up the benchmark.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // *failed is written only on a failure, so callers pass in an empty string and test it
    // afterwards. The output is returned in both cases.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        *failed = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A tree of `files` files in `folders` folders, listed by our scanner over
// SFTP (one listing at a time, as before, and with several in flight), by
// OpenSSH's sftp in batch mode (one "ls -l" per folder, the same listings) and
// by find through ssh. Once over loopback, once over a 20 ms round trip
// between two network namespaces (needs root).
struct ScanTree {
    // One path serves as the local folder in which the files are made and as the path asked for
    // over SFTP and ssh, since the servers run on this machine.
    QString root;
    QStringList folders;
    // Every entry by path relative to root: a file's size, -1 for a folder.
    QMap<QString, qint64> expected;
};

// Builds the tree on disk and notes each entry in `expected` as it goes, so the listings are
// compared with what was meant to be written and not with another listing.
ScanTree makeScanTree()
{
    ScanTree tree { harness::SSHServer::freshFolder(QStringLiteral("sync-bench")), {}, {} };
    for (int f = 0; f < settings.folders; ++f) {
        const QString folder = QStringLiteral("folder-%1").arg(f, 3, 10, QLatin1Char('0'));
        tree.folders << folder;
        QDir(tree.root).mkdir(folder);
        tree.expected.insert(folder, -1);
    }
    // Files are dealt to the folders in turn, with sizes from 0 to 699 bytes: with 100 folders,
    // file 705 is "folder-005/file-00705.txt" and holds 5 bytes. The varied sizes let the
    // comparison notice a size given to the wrong name.
    for (int i = 0; i < settings.files; ++i) {
        const QString relative = tree.folders[i % settings.folders] + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(tree.root + QLatin1Char('/') + relative);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(i % 700, 'x'));
        tree.expected.insert(relative, i % 700);
    }
    // The tree was made by the user running the benchmark, but the scans log in as the test user,
    // so it is handed over to that account.
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(harness::testUser().uid).arg(harness::testUser().gid), tree.root});
    return tree;
}

// What a listing got wrong against the tree ("" when nothing).
QString compareListing(const ScanTree& tree, const QMap<QString, qint64>& listed)
{
    // Equality also catches entries that should not be there. The counts below walk only the
    // expected ones, so a surplus entry shows just as a listed total that is too high.
    if (listed == tree.expected)
        return {};
    int missing = 0, wrong = 0;
    for (auto it = tree.expected.cbegin(); it != tree.expected.cend(); ++it) {
        if (!listed.contains(it.key()))
            ++missing;
        else if (listed.value(it.key()) != it.value())
            ++wrong;
    }
    return QStringLiteral("listed %1 entries of %2: %3 missing, %4 with the wrong kind or size")
        .arg(listed.size()).arg(tree.expected.size()).arg(missing).arg(wrong);
}

QMap<QString, qint64> scanned(const SyncTree& found)
{
    QMap<QString, qint64> listed;
    // A file whose size the scan did not learn becomes -2. That is neither a folder's -1 nor a
    // real size, so it is counted as wrong instead of passing for an empty file.
    for (auto it = found.entries.cbegin(); it != found.entries.cend(); ++it)
        listed.insert(it.key(), it->kind == FileEntry::Kind::directory ? -1 : it->size.value_or(-2));
    return listed;
}

// find's lines: "<type> <size> <time> <mode> <relative path>".
QMap<QString, qint64> found(const QString& output)
{
    QMap<QString, qint64> listed;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The first four fields hold no blanks, so whatever follows them is the path and is joined
        // again with its blanks. "d 4096 1767225600.0 755 folder-001" is stored as folder-001 with
        // -1, because a folder's own size says nothing here.
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() >= 5)
            listed.insert(fields.mid(4).join(QLatin1Char(' ')), fields[0] == QLatin1String("d") ? -1 : fields[1].toLongLong());
    }
    return listed;
}

// sftp's "ls -l" lines name entries only by their last field; count them by kind.
QString compareLongListing(const QString& output)
{
    int files = 0, folders = 0;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The first character of a long listing is the entry's kind. Commands that sftp echoes in
        // batch mode start with neither "-" nor "d" and so are not counted.
        files += line.startsWith(QLatin1Char('-'));
        folders += line.startsWith(QLatin1Char('d'));
    }
    if (files == settings.files && folders == settings.folders)
        return {};
    return QStringLiteral("listed %1 files and %2 folders of %3 and %4").arg(files).arg(folders).arg(settings.files).arg(settings.folders);
}

// Times one server in two comparisons: whole runs beside the OpenSSH tools, connection included,
// and the scan alone on an open connection. Each result is checked outside its timed lambda, so
// checking costs no side any time. `goal` is only printed, not enforced here.
void scanCase(const char* label, double goal, const harness::SSHServer& server, const ScanTree& tree)
{
    // The tools must run without a person: a new host key is accepted and stored nowhere, and
    // BatchMode makes a failed key login end with an error instead of a password prompt that would
    // wait for ever.
    const QStringList opensshOptions {"-i", server.keyPlainEd25519, "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
    const QString login = harness::testUser().name + QLatin1Char('@') + server.address;
    const QString port = QString::number(server.port);
    // The listing of the root shows the folders and each folder's listing shows its files, so 100
    // folders take 101 commands, sent over one sftp session.
    QString listings = QStringLiteral("ls -l ") + tree.root + QLatin1Char('\n');
    for (const QString& folder : tree.folders)
        listings += QStringLiteral("ls -l ") + tree.root + QLatin1Char('/') + folder + QLatin1Char('\n');
    // -mindepth 1 leaves out the root itself and %P prints paths relative to it, so the lines give
    // the same keys as `expected`. The doubled backslash leaves the \n for find to interpret.
    const QString find = QStringLiteral("find ") + tree.root + QStringLiteral(" -mindepth 1 -printf '%y %s %T@ %m %P\\n'");

    QTemporaryDir work;
    SSHConnectRequest request;
    request.host = server.address;
    request.port = server.port;
    request.user = harness::testUser().name;
    request.login = SFTPLogin::keyFile(server.keyPlainEd25519);
    request.knownHosts = std::make_shared<KnownHostsFile>(work.filePath(QStringLiteral("known_hosts")));
    request.askTrust = [](const HostKeyQuestion&) { return true; };

    const QString name = QStringLiteral("Scanning %1 files in %2 folders over %3 SFTP").arg(settings.files).arg(settings.folders).arg(QLatin1String(label));
    // Beside the tools: connecting, logging in and the whole listing on every side.
    bench::Comparison tools(name, {QStringLiteral("sftp -b, one ls -l per folder"), QStringLiteral("ssh find -printf")});
    // Our scan alone, on a connection already open: in flight against one at a time.
    bench::Comparison listingOnly(name + QStringLiteral(", the scan alone on an open connection"),
        {QStringLiteral("one listing at a time")});
    // This connection is made before the rounds and shared by both sides of the second comparison,
    // so neither of them pays for connecting.
    const RemoteFileSystemPtr open = connectSSH(request, {});
    double connecting = 0;
    for (int round = 0; round < settings.rounds; ++round) {
        bench::inTurns(round, {
            [&] {
                SyncTree result;
                tools.timeOurs(round, [&] {
                    RemoteFileSystemPtr fs;
                    // Connecting is timed a second time inside our own time: it stays part of the
                    // comparison, and the sum over the rounds is divided by their number for the
                    // line printed below.
                    connecting += bench::seconds([&] { fs = connectSSH(request, {}); });
                    result = SyncScanner::scan(tree.root, *fs, {}, {}, SyncScanner::listingsInFlight);
                    fs->close();
                });
                tools.verifyOurs(compareListing(tree, scanned(result)));
            },
            [&] {
                QString failed, output;
                tools.timeReference(0, round, [&] {
                    output = runTool(QStringLiteral("sftp"), opensshOptions + QStringList {"-P", port, "-b", "-", login}, listings.toUtf8(), &failed);
                });
                // A tool that failed is reported with its own error text; its output is looked at
                // only when it succeeded.
                tools.verifyReference(0, failed.isEmpty() ? compareLongListing(output) : failed);
            },
            [&] {
                QString failed, output;
                tools.timeReference(1, round, [&] {
                    output = runTool(QStringLiteral("ssh"), opensshOptions + QStringList {"-p", port, login, find}, {}, &failed);
                });
                tools.verifyReference(1, failed.isEmpty() ? compareListing(tree, found(output)) : failed);
            },
        });
        bench::inTurns(round, {
            [&] {
                SyncTree result;
                listingOnly.timeOurs(round, [&] { result = SyncScanner::scan(tree.root, *open, {}, {}, SyncScanner::listingsInFlight); });
                listingOnly.verifyOurs(compareListing(tree, scanned(result)));
            },
            [&] {
                SyncTree result;
                // The same scan on the same connection with a limit of one, so the ratio shows
                // what several listings in flight gain.
                listingOnly.timeReference(0, round, [&] { result = SyncScanner::scan(tree.root, *open, {}, {}, 1); });
                listingOnly.verifyReference(0, compareListing(tree, scanned(result)));
            },
        });
    }
    open->close();
    tools.print();
    std::printf("  (ours: up to %d listings in flight on the one SFTP channel, connecting took %.1f ms of it on average; "
                "goal: ratio find/ours at least %.1f)\n",
        SFTPFileSystem::listingsInFlight, connecting / settings.rounds * 1000, goal);
    listingOnly.print();
}

void scanning()
{
    const QString why = harness::unavailableReason(
        {QStringLiteral("sshd"), QStringLiteral("sftp"), QStringLiteral("ssh"), QStringLiteral("ssh-keygen"),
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
    // Built once and scanned in both cases, so the loopback and the delayed figures are for the
    // same files.
    const ScanTree tree = makeScanTree();
    scanCase("loopback", 1.5, *server, tree);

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
        // The namespace is entered only once the far sshd is up. The scan then runs on side A
        // against a server on side B, so its traffic crosses the delayed link; leave() ends that
        // before the tree is removed.
        if (!far->error.isEmpty() || !link.enterA()) {
            std::printf("Scanning at a 20 ms round trip: skipped (%s)\n",
                qPrintable(far->error.isEmpty() ? QStringLiteral("cannot enter the namespace") : far->error));
        } else {
            scanCase("a 20 ms round trip (two network namespaces, frames held 10 ms each way)", 1.0, *far, tree);
            link.leave();
        }
    }
    QDir(tree.root).removeRecursively();
}

// A sync of `files` unchanged files in `folders` folders against vsftpd at a
// 50 ms round trip, planned as the sync sheet plans it. vsftpd lists times
// to the minute only, so every pair (same size, same minute) asks the
// server's exact time: the first plan on a connection asks for all of them,
// one round trip each; a plan after it asks only where the listing changed,
// and so does the first plan on a new connection given what an earlier one kept.
void ftpSettling()
{
    const QString why = harness::unavailableReason({QStringLiteral("vsftpd"), QStringLiteral("ip")});
    if (!why.isEmpty()) {
        std::printf("FTP sync at a 50 ms round trip: skipped (%s)\n", qPrintable(why));
        return;
    }
    DelayedLink link(QStringLiteral("velmora-ftpsync-a"), QStringLiteral("velmora-ftpsync-b"),
        QStringLiteral("10.79.0.1"), QStringLiteral("10.79.0.2"), std::chrono::milliseconds(25));
    // enterA() is tried only when the link came up without an error. Once it has succeeded, each
    // return below calls leave() first, so that the parts that run later are not left inside this
    // namespace.
    if (!link.error().isEmpty() || !link.enterA()) {
        std::printf("FTP sync at a 50 ms round trip: skipped (%s)\n",
            qPrintable(link.error().isEmpty() ? QStringLiteral("cannot enter the namespace") : link.error()));
        return;
    }
    harness::Vsftpd server;
    server.setNetwork(QStringLiteral("10.79.0.2"), link.namespaceB());
    if (!server.start(QStringLiteral("sync-far"), harness::Vsftpd::Mode::plain)) {
        std::printf("FTP sync at a 50 ms round trip: vsftpd did not start: %s\n", qPrintable(server.error()));
        link.leave();
        return;
    }
    QTemporaryDir localDir;
    const QString localRoot = localDir.path();
    const QString remoteRoot = QStringLiteral("/tree");
    // `remoteRoot` is the folder as the FTP client names it and `remoteDisk` the same folder on
    // this machine's disk, through which the files are written without going over FTP.
    const QString remoteDisk = harness::makeUserFolder(server.dataRoot() + remoteRoot);
    // Days old, so vsftpd gives hours and minutes; seconds apart, so most
    // minutes hold several files.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-3);
    // At least 1, because it divides below: 10 files in 100 folders would give 0. The defaults
    // give 100 files for each folder.
    const int perFolder = std::max(1, settings.files / settings.folders);
    for (int i = 0; i < settings.files; ++i) {
        const QString folder = QStringLiteral("/folder-%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        const QString name = folder + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        // The index as text, the same bytes for both copies, so a pair always has equal sizes.
        const QByteArray data = QByteArray::number(i);
        for (const QString& root : {localRoot, remoteDisk}) {
            if (i % perFolder == 0)
                harness::makeUserFolder(root + folder);
            // Both copies take their time from the same base. With 10,000 files the last is 69,993
            // s after the first, about 19 hours, so even that one is still more than two days old.
            QFile file(root + name);
            // Flushed first: a write after the time would make it now.
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()
                || !file.setFileTime(base.addSecs(i * 7), QFileDevice::FileModificationTime)) {
                std::printf("FTP sync at a 50 ms round trip: cannot write %s\n", qPrintable(root + name));
                link.leave();
                return;
            }
        }
        ::chown(QFile::encodeName(remoteDisk + name).constData(), harness::testUser().uid, harness::testUser().gid);
    }

    FTPFileSystem::Options options;
    options.host = QStringLiteral("10.79.0.2");
    options.port = server.port();
    options.user = harness::testUser().name;
    options.password = harness::testUser().password;
    const QStringList serverWords {QStringLiteral("ftp"), options.host, QString::number(options.port), options.user, QString()};
    // `options` keeps its own pointer to these times, so what the connection learned can still be
    // written to a file after the file system is closed.
    options.times = std::make_shared<ServerTimes>(serverWords);
    auto fs = std::make_shared<FTPFileSystem>(options);
    LocalFileSystem disk;
    // Syncing both ways turns a difference on either side into an action, so an empty plan shows
    // that every pair was found equal.
    const SyncOptions both { SyncDirection::both, SyncCompare::timeAndSize };
    // SyncDriver::plan's steps, in its order.
    // The exact times the server was asked for the tree's files, so far.
    const auto mdtms = [&] {
        // Counted in the server's own command log, so it shows what was really asked. The prefix
        // keeps to files in the tree's folders; an MDTM for another path is not counted.
        const QStringList commands = server.commands();
        return std::count_if(commands.cbegin(), commands.cend(),
            [&](const QString& c) { return c.startsWith(QStringLiteral("MDTM ") + remoteRoot + QStringLiteral("/folder-")); });
    };
    const auto plan = [&](qsizetype* asked) {
        fs->findTimeZone(remoteRoot);
        const SyncTree local = SyncScanner::scan(localRoot, disk, {}, {}, SyncScanner::listingsInFlight);
        SyncTree remote = SyncScanner::scan(remoteRoot, *fs, {}, {}, SyncScanner::listingsInFlight);
        QStringList unsettled;
        // The first pass also collects the paths whose listed times are too coarse to decide on.
        // Only if there are some does settleTimes refine `remote`, which is why that tree is not
        // const, and the plan is made again from the exact times.
        QList<SyncAction> actions = SyncPlanner::plan(local, remote, both, &unsettled);
        if (!unsettled.isEmpty()) {
            SyncScanner::settleTimes(remote, unsettled, *fs);
            actions = SyncPlanner::plan(local, remote, both);
        }
        *asked = unsettled.size();
        return actions;
    };
    qsizetype asked = 0;
    QList<SyncAction> actions;
    const double first = timed([&] { actions = plan(&asked); });
    bench::check(QStringLiteral("FTP sync, first plan"), QStringLiteral("ours"),
        actions.isEmpty() ? QString() : QStringLiteral("%1 actions for an unchanged pair").arg(actions.size()));
    const qsizetype firstAsked = asked;
    QList<double> later;
    for (int round = 0; round < settings.rounds; ++round) {
        // The same connection and file system as the first plan, so answers it kept are used
        // again. `asked` still counts the pairs matched to the minute, not the requests sent.
        later << timed([&] { actions = plan(&asked); });
        bench::check(QStringLiteral("FTP sync, later plan"), QStringLiteral("ours"),
            actions.isEmpty() ? QString() : QStringLiteral("%1 actions for an unchanged pair").arg(actions.size()));
    }
    const qsizetype laterAsked = asked;
    fs->close();
    // As after a restart: a new connection given what the earlier one kept,
    // through its file as the application keeps it.
    QTemporaryDir cache;
    const QString keptFile = cache.filePath(QStringLiteral("server-times"));
    if (!options.times->write(keptFile)) {
        std::printf("FTP sync at a 50 ms round trip: cannot write %s\n", qPrintable(keptFile));
        server.stop();
        link.leave();
        return;
    }
    // Replaced before the new file system is built, so the new connection starts with only what
    // the file held and nothing is carried over in memory. The same words identify the server as
    // when the times were first made.
    options.times = ServerTimes::read(keptFile, serverWords);
    fs = std::make_shared<FTPFileSystem>(options);
    // The log also holds the requests of the earlier plans, so the count is taken just before the
    // new plan and subtracted after it.
    const qsizetype mdtmsBefore = mdtms();
    const double fresh = timed([&] { actions = plan(&asked); });
    const qsizetype freshMDTMs = mdtms() - mdtmsBefore;
    bench::check(QStringLiteral("FTP sync, first plan on a new connection after an earlier run"), QStringLiteral("ours"),
        actions.isEmpty() ? QString() : QStringLiteral("%1 actions for an unchanged pair").arg(actions.size()));
    fs->close();
    server.stop();
    link.leave();
    const bench::Spread spread = bench::spread(later);
    std::printf("FTP sync of %d unchanged files in %d folders against vsftpd at a 50 ms round trip (two network "
                "namespaces, frames held 25 ms each way), both ways by time and size:\n"
                "  first plan on a connection that knows nothing %.1f s (%lld files matched to the minute, their exact "
                "times asked); each later plan %.1f s median (%.1f-%.1f over %d), %lld files matched, answers kept;\n"
                "  first plan on a new connection after that run, given what it kept (read back from its file) %.1f s, "
                "%lld files matched, %lld exact times asked\n",
        settings.files, settings.folders, first, qlonglong(firstAsked), spread.median, spread.min, spread.max,
        settings.rounds, qlonglong(laterAsked), fresh, qlonglong(asked), qlonglong(freshMDTMs));
}

// Wraps a file system at hand as the task that the model's connector must return. The parameter is
// taken by value, so the coroutine holds its own reference to it.
QCoro::Task<RemoteFileSystemPtr> immediately(RemoteFileSystemPtr fileSystem)
{
    co_return fileSystem;
}

template <typename Predicate>
void spinUntil(Predicate done)
{
    // Runs the event loop because the states waited for change through events. There is no time
    // limit: a condition that never comes true keeps the benchmark here.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The sync sheet offscreen with a preset that makes `entries` downloads from
// an in-memory server: from the plan's arrival to the sheet drawn with it.
void sheet()
{
    // Declared first so that it is destroyed last: the store's file lies in it, and the model
    // below holds only a plain pointer to the store, which must outlive it too.
    QTemporaryDir dir;
    auto store = ObjectStore::open(dir.filePath(QStringLiteral("bench.store")));
    AppModel model(store.get(), std::make_shared<MemorySecretStore>(),
        std::make_shared<KnownHostsFile>(dir.filePath(QStringLiteral("known_hosts"))),
        std::make_shared<TrustedCertificatesFile>(dir.filePath(QStringLiteral("certificates"))));
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/srv"));
    const int perFolder = 1000;
    server->addDirectory(QStringLiteral("/srv/site"), when);
    // Each folder is added just before its first file: index 1000 makes folder-001 and then
    // file-001000.dat in it. The files are empty, since the plan needs their entries and not their
    // content.
    for (int i = 0; i < settings.entries; ++i) {
        const QString folder = QStringLiteral("/srv/site/folder-%1").arg(i / perFolder, 3, 10, QLatin1Char('0'));
        if (i % perFolder == 0)
            server->addDirectory(folder, when);
        server->addFile(folder + QStringLiteral("/file-%1.dat").arg(i, 6, 10, QLatin1Char('0')), QByteArray(), when);
    }
    Site site;
    site.name = QStringLiteral("Bench");
    store->save(site);
    // Set before connect(), so that the model gets the in-memory server whatever site it asks for
    // and no network time enters the figures.
    model.connector = [server](Site) { return immediately(server); };
    auto connecting = model.connect(site.uid);
    spinUntil([&] { return model.remote()->isReady(); });
    const QString local = dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(local);

    QElapsedTimer timer;
    // Started before the sheet is built, so `arrived` covers building it and comparing the trees,
    // and the drawing time is the difference from there.
    timer.start();
    qint64 arrived = 0;
    SyncSheet sheet(&model, SyncRequest::make(site.uid, local, QStringLiteral("/srv/site"), SyncOptions { SyncDirection::remoteToLocal }));
    // Connected before the sheet is shown, so the reset that brings in the plan is not missed. The
    // signal comes before the rows are replaced, so filling the view counts as drawing. Each reset
    // overwrites the time, and the last one counts.
    QObject::connect(sheet.planView()->planModel(), &QAbstractItemModel::modelAboutToBeReset, &sheet,
        [&] { arrived = timer.nsecsElapsed(); });
    sheet.show();
    spinUntil([&] { return sheet.state() == SyncSheet::State::reviewing; });
    // Showing alone only asks for a paint. grab() lays out and paints the sheet before it returns,
    // so the time read next includes the drawing.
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
    // Must come before QApplication, whose constructor picks the platform plugin. A platform
    // already set by the user is kept, which lets the sheet be watched on a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // A missing value reads as an empty text and so as 0. Folders and rounds are raised to at
        // least 1 because they are divisors later. The ++i in each branch steps over the value, so
        // it is not taken for an option.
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
    bench::printCommand(argc, argv);
    if (settings.wants("plan"))
        planning();
    if (settings.wants("scan"))
        scanning();
    if (settings.wants("ftp"))
        ftpSettling();
    if (settings.wants("sheet"))
        sheet();
    return bench::exitCode();
}
