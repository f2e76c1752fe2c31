// Listing one large folder (100,000 files named like "IMG_000123_final.jpg")
// over SFTP from sshd and over FTP from vsftpd, each on a fresh connection,
// beside OpenSSH's `sftp` ("ls -l" in batch mode) and curl's raw LIST on the
// same servers, taking turns. Prints each side's time (median and spread
// over rounds) and memory: for ours the rise of the resident set's peak while
// it lists (the heap trimmed first, so it rises as a fresh process's would)
// and of the heap's peak (every allocation counted), for the tools their
// whole process's largest resident set. Every side's listing is
// checked against the folder: each name once, files only, sizes where the
// side shows them. Needs root (the servers run as a test user).
//
//   bench_listing [--entries N] [--rounds N] [--only sftp,ftp]

#include "kit/KnownHostsFile.h"
#include "net/FTPFileSystem.h"
#include "net/SSHConnector.h"
#include "net/support/SSHServer.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/Comparison.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Every allocation of the process counted ---------------------------------
// glibc lets a program replace malloc by defining it; these forward to glibc's
// own and keep the bytes in use and their peak.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// The bytes in use, in a slot per thread (the sum is what counts: a block
// may be freed on another thread): one shared counter would make threads that
// allocate at once wait for each other, and slow what is timed. The peak is
// taken each time a thread has allocated another 64 KiB, so it may miss up to
// that much a thread.
struct alignas(64) Slot {
    std::atomic<qint64> inUse {0};
};
Slot slots[64];
std::atomic<int> slotsTaken {0};
std::atomic<qint64> heapPeak {0};
constexpr qint64 peakStep = 64 * 1024;

Slot& mySlot()
{
    thread_local Slot& slot = slots[slotsTaken.fetch_add(1, std::memory_order_relaxed) % 64];
    return slot;
}

qint64 heapInUse()
{
    qint64 sum = 0;
    for (const Slot& slot : slots)
        sum += slot.inUse.load(std::memory_order_relaxed);
    return sum;
}

void counted(void* block)
{
    if (!block)
        return;
    const qint64 size = qint64(malloc_usable_size(block));
    mySlot().inUse.fetch_add(size, std::memory_order_relaxed);
    thread_local qint64 sincePeak = 0;
    sincePeak += size;
    if (sincePeak < peakStep)
        return;
    sincePeak = 0;
    const qint64 now = heapInUse();
    qint64 peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
}

void released(void* block)
{
    if (block)
        mySlot().inUse.fetch_sub(qint64(malloc_usable_size(block)), std::memory_order_relaxed);
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    counted(block);
    return block;
}
void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    counted(block);
    return block;
}
void* realloc(void* old, size_t size)
{
    released(old);
    void* block = __libc_realloc(old, size);
    // A failed realloc keeps the old block.
    counted(block ? block : (size ? old : nullptr));
    return block;
}
void free(void* block)
{
    released(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    counted(block);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t size)
{
    return memalign(size_t(sysconf(_SC_PAGESIZE)), size);
}
void* pvalloc(size_t size)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}
}

namespace {

struct Settings {
    int entries = 100000;
    int rounds = 5;
    QStringList only;
    bool wants(const char* part) const { return only.isEmpty() || only.contains(QLatin1String(part)); }
};
Settings settings;

QString nameOf(int i)
{
    return QStringLiteral("IMG_%1_final.jpg").arg(i, 6, 10, QLatin1Char('0'));
}

// Heap and resident-set rises of one run, in bytes.
struct MemoryRise {
    qint64 heap = 0;
    qint64 resident = 0;
};

// The rises of one run of `work`, and its time, which leaves out the setup.
MemoryRise measured(const std::function<void()>& work, double& seconds)
{
    // Heap the rounds before gave back goes back to the system first, so the
    // resident set rises by what this run holds, as a fresh process's would.
    malloc_trim(0);
    const bool reset = bench::resetPeak();
    const qint64 residentBefore = bench::statusKiB("VmRSS:");
    const qint64 heapBefore = heapInUse();
    heapPeak.store(heapBefore);
    seconds = bench::seconds(work);
    MemoryRise rise;
    rise.heap = std::max(heapPeak.load(), heapInUse()) - heapBefore;
    rise.resident = reset ? (bench::statusKiB("VmHWM:") - residentBefore) * 1024 : -1;
    return rise;
}

// A tool's run: its standard output in a file, its exit and its largest resident set.
struct ToolRun {
    QByteArray output;
    QString failed;
    qint64 maxResident = 0;
};

// GNU time reports the tool's own largest resident set: a process started
// straight from this one would count this one's as its own (exec keeps it).
const QString gnuTime = QStringLiteral("/usr/bin/time");

ToolRun runTool(QStringList command, const QByteArray& input)
{
    ToolRun run;
    QTemporaryDir work;
    const QByteArray in = QFile::encodeName(work.filePath(QStringLiteral("in")));
    const QByteArray out = QFile::encodeName(work.filePath(QStringLiteral("out")));
    const QString memory = work.filePath(QStringLiteral("memory"));
    const bool timed = QFile::exists(gnuTime);
    if (timed)
        command = QStringList {gnuTime, QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), memory} + command;
    QFile inputFile(QString::fromLocal8Bit(in));
    inputFile.open(QIODevice::WriteOnly);
    inputFile.write(input);
    inputFile.close();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<QByteArray> words;
    for (const QString& word : command)
        words.push_back(word.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        run.failed = command.first() + QStringLiteral(" did not start");
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.failed = QStringLiteral("%1 failed (status %2)").arg(command.join(QLatin1Char(' '))).arg(status);
    QFile memoryFile(memory);
    run.maxResident = timed && memoryFile.open(QIODevice::ReadOnly) ? memoryFile.readAll().trimmed().toLongLong() * 1024 : -1;
    QFile outputFile(QString::fromLocal8Bit(out));
    outputFile.open(QIODevice::ReadOnly);
    run.output = outputFile.readAll();
    return run;
}

// What a listing got wrong ("" when nothing): names as given, each once.
QString compareNames(const QList<QByteArray>& names, int files)
{
    QSet<QByteArray> seen;
    int unknown = 0;
    for (const QByteArray& name : names) {
        if (!name.startsWith("IMG_") || name.size() != 20 || name.mid(4, 6).toInt() >= files
            || QByteArray(nameOf(name.mid(4, 6).toInt()).toLatin1()) != name)
            ++unknown;
        else
            seen.insert(name);
    }
    if (unknown == 0 && seen.size() == files && names.size() == files)
        return {};
    return QStringLiteral("listed %1 names, %2 of them known and distinct, %3 unknown; the folder holds %4")
        .arg(names.size()).arg(seen.size()).arg(unknown).arg(files);
}

QString compareEntries(const QList<FileEntry>& entries, int files)
{
    QList<QByteArray> names;
    int wrong = 0;
    for (const FileEntry& entry : entries) {
        names.append(entry.name.toUtf8());
        wrong += entry.kind != FileEntry::Kind::file || entry.size != 0 || !entry.addressable;
    }
    const QString difference = compareNames(names, files);
    if (!difference.isEmpty() || wrong == 0)
        return difference;
    return QStringLiteral("%1 entries with the wrong kind or size").arg(wrong);
}

// The names of a long listing's file lines (their last field).
QList<QByteArray> longListingNames(const QByteArray& output)
{
    QList<QByteArray> names;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // sftp writes the folder's path before each name.
        if (trimmed.startsWith('-'))
            names.append(trimmed.mid(std::max(trimmed.lastIndexOf(' '), trimmed.lastIndexOf('/')) + 1));
    }
    return names;
}

struct Memory {
    QList<double> heap;
    QList<double> resident;
    QList<double> tool;
};

void printMemory(const QString& side, const Memory& memory)
{
    const auto mib = [](const QList<double>& values) {
        const bench::Spread s = bench::spread(values);
        return QStringLiteral("%1 MiB (%2–%3)").arg(s.median / (1 << 20), 0, 'f', 1).arg(s.min / (1 << 20), 0, 'f', 1)
            .arg(s.max / (1 << 20), 0, 'f', 1);
    };
    if (!memory.heap.isEmpty()) {
        const bench::Spread heap = bench::spread(memory.heap);
        std::printf("  %-32s resident set rises by %s while it lists (heap peak +%s, %.0f bytes an entry)\n",
            qPrintable(side), qPrintable(mib(memory.resident)), qPrintable(mib(memory.heap)),
            heap.median / settings.entries);
    } else if (bench::spread(memory.tool).median > 0) {
        std::printf("  %-32s largest resident set of its process %s\n", qPrintable(side), qPrintable(mib(memory.tool)));
    } else {
        std::printf("  %-32s memory unknown (%s is missing)\n", qPrintable(side), qPrintable(gnuTime));
    }
}

// `floor`: the least ratio to the first tool, the goal's line.
void listing(const QString& label, const std::function<RemoteFileSystemPtr()>& connect, const QString& path,
    const std::vector<std::pair<QString, std::function<ToolRun()>>>& tools, double floor)
{
    QStringList names;
    for (const auto& tool : tools)
        names << tool.first;
    bench::Comparison comparison(
        QStringLiteral("Listing a folder of %1 files over %2 (%3)").arg(settings.entries).arg(label, path), names);
    Memory ours;
    QList<Memory> theirs(qsizetype(tools.size()));
    for (int round = 0; round < settings.rounds; ++round) {
        std::vector<std::function<void()>> sides;
        sides.push_back([&] {
            QList<FileEntry> entries;
            MemoryRise rise;
            double seconds = 0;
            rise = measured(
                [&] {
                    const RemoteFileSystemPtr fs = connect();
                    entries = fs->list(path);
                    fs->close();
                },
                seconds);
            comparison.ours(round, seconds);
            ours.heap.append(double(rise.heap));
            ours.resident.append(double(rise.resident));
            comparison.verifyOurs(compareEntries(entries, settings.entries));
        });
        for (size_t t = 0; t < tools.size(); ++t) {
            sides.push_back([&, t] {
                ToolRun run;
                comparison.timeReference(int(t), round, [&] { run = tools[t].second(); });
                theirs[qsizetype(t)].tool.append(double(run.maxResident));
                comparison.verifyReference(int(t),
                    run.failed.isEmpty() ? compareNames(longListingNames(run.output), settings.entries) : run.failed);
            });
        }
        bench::inTurns(round, sides);
    }
    comparison.print();
    bench::goal(QStringLiteral("ratio to ") + tools.front().first, comparison.ratio(0), floor);
    printMemory(QStringLiteral("ours"), ours);
    for (size_t t = 0; t < tools.size(); ++t)
        printMemory(tools[t].first, theirs[qsizetype(t)]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--entries"))
            settings.entries = std::max(1, value.toInt()), ++i;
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
    const QString why = harness::unavailableReason({QStringLiteral("sshd"), QStringLiteral("vsftpd"),
        QStringLiteral("sftp"), QStringLiteral("curl"), QStringLiteral("ssh-keygen"), QStringLiteral("unshare"),
        QStringLiteral("openssl")});
    if (!why.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(why));
        return 0;
    }
    harness::Vsftpd vsftpd;
    if (!vsftpd.start(QStringLiteral("bench-listing"), harness::Vsftpd::Mode::plain)) {
        std::printf("vsftpd did not start: %s\n", qPrintable(vsftpd.error()));
        return 1;
    }
    const harness::SSHServer& sshd = harness::SSHServer::shared();
    if (!sshd.error.isEmpty()) {
        std::printf("sshd did not start: %s\n", qPrintable(sshd.error));
        return 1;
    }
    // One folder for both servers: vsftpd serves it as /large, sshd by its path on disk.
    const QString folder = harness::makeUserFolder(vsftpd.dataRoot() + QStringLiteral("/large"));
    for (int i = 0; i < settings.entries; ++i) {
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + nameOf(i)).constData(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
            ::fchown(fd, harness::testUser().uid, harness::testUser().gid);
            ::close(fd);
        }
    }

    QTemporaryDir work;
    // sshd reaches the folder by a shorter path, as a home folder's would be:
    // each entry keeps its whole path.
    const QString sftpFolder = work.filePath(QStringLiteral("large"));
    QFile::link(folder, sftpFolder);
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString login = harness::testUser().name + QStringLiteral("@127.0.0.1");
    const QStringList sftp {QStringLiteral("sftp"), QStringLiteral("-i"), sshd.keyPlainEd25519, QStringLiteral("-o"),
        QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
        QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
        QStringLiteral("-P"), QString::number(sshd.port), QStringLiteral("-b"), QStringLiteral("-"), login};
    const auto sftpList = [&] { return runTool(sftp, "ls -l " + QFile::encodeName(sftpFolder) + '\n'); };
    if (settings.wants("sftp")) {
        SSHConnectRequest request;
        request.host = QStringLiteral("127.0.0.1");
        request.port = sshd.port;
        request.user = harness::testUser().name;
        request.login = SFTPLogin::keyFile(sshd.keyPlainEd25519);
        request.knownHosts = std::make_shared<KnownHostsFile>(work.filePath(QStringLiteral("known_hosts")));
        request.askTrust = [](const HostKeyQuestion&) { return true; };
        listing(QStringLiteral("SFTP"), [&] { return connectSSH(request, {}); }, sftpFolder,
            {{QStringLiteral("sftp, ls -l"), sftpList}}, 1.0);
    }
    if (settings.wants("ftp")) {
        FTPFileSystem::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = vsftpd.port();
        options.user = harness::testUser().name;
        options.password = harness::testUser().password;
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/large/").arg(vsftpd.port());
        const QString user = harness::testUser().name + QLatin1Char(':') + harness::testUser().password;
        // The time to beat is sftp's, over the other protocol.
        listing(QStringLiteral("FTP"), [&] { return std::make_shared<FTPFileSystem>(options); }, QStringLiteral("/large"),
            {{QStringLiteral("curl, raw LIST"),
                 [&] {
                     return runTool({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
                                        QStringLiteral("-u"), user, url},
                         {});
                 }},
                {QStringLiteral("sftp, ls -l (over SFTP)"), sftpList}},
            0.9);
    }
    QDir(folder).removeRecursively();
    std::printf("goal: ours at most 400 bytes an entry at the heap's peak, no slower than sftp's ls -l, and over FTP "
                "at least 0.9 of curl's raw LIST, which parses nothing\n");
    return bench::exitCode();
}
