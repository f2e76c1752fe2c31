// Shows a folder of 50,000 entries in a pane's file table (offscreen) and
// measures what the user feels: showing the listing, one scroll step redrawn,
// arrow-key moves, selecting everything, and hiding the hidden entries. Frame
// times are printed against the 16.7 ms of a 60 Hz display.
//
// Then a folder of 1,000,000 entries (`--entries N`) in the main window's
// local pane, listed and sorted on a worker as a file system lists it: the
// longest time the main thread did not answer (a 1 ms timer on its event
// loop, its largest gap) while the folder is entered from a small one,
// refreshed, and left again, and entered with the hidden entries left out
// and then shown; and the resident set and the heap in use after each of
// three entries and departures, the first entry's rise per entry.
//
// With `--sftp` (as root) the folder is a real one of that many empty files
// on the tests' sshd, listed over SFTP.
//
//   bench_file_table [--entries N] [--sftp]
#include "app/AppModel.h"
#include "app/UserDefaults.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/Worker.h"
#include "net/SSHConnector.h"
#include "net/support/SSHServer.h"
#include "net/support/ServerHarness.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/FileSystem.h"
#include "kit/FileSystemError.h"
#include "support/Comparison.h"
#include "ui/FileTable.h"
#include "ui/FileTableModel.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int entryCount = 50000;
constexpr double frameBudgetMs = 1000.0 / 60.0;

QList<FileEntry> listing()
{
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<FileEntry> entries;
    entries.reserve(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        FileEntry entry;
        entry.name = (i % 10 == 0 ? QStringLiteral(".cache-%1") : QStringLiteral("photo-%1.jpeg")).arg(i, 5, 10, QLatin1Char('0'));
        entry.path = QStringLiteral("/big/") + entry.name;
        entry.kind = i < 500 ? FileEntry::Kind::directory : FileEntry::Kind::file;
        if (entry.kind == FileEntry::Kind::file)
            entry.size = qint64(i) * 7919;
        entry.modified = when.addSecs(i);
        entry.permissions = 0644;
        entries.append(entry);
    }
    return entries;
}

void report(const char* what, double ms, int times = 1)
{
    const double each = ms / times;
    std::printf("%-34s %9.2f ms%s", what, each, times > 1 ? " each" : "     ");
    if (times > 1)
        std::printf("   (%.2f of a 60 Hz frame)", each / frameBudgetMs);
    std::printf("\n");
}

// A small folder holding "big", and "big" holding `count` entries made and
// sorted on the calling thread (the pool's) as the SFTP file system makes
// them: names in batches as the server's replies come, each given its path
// afterwards, the whole sorted in parts.
class ListingFileSystem final : public FileBrowsing {
public:
    explicit ListingFileSystem(int count)
        : m_count(count)
    {
    }

    QList<FileEntry> list(const QString& path, std::stop_token) override
    {
        const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        QList<FileEntry> entries;
        if (path != QLatin1String("/big")) {
            for (const char* name : { "big", "docs", "notes.txt", "photo.jpeg" }) {
                FileEntry entry;
                entry.name = QString::fromLatin1(name);
                entry.path = RemotePath::join(path, entry.name);
                entry.kind = entry.name.contains(QLatin1Char('.')) ? FileEntry::Kind::file : FileEntry::Kind::directory;
                entry.modified = when;
                entries.append(entry);
            }
            return FileEntry::sorted(std::move(entries));
        }
        entries.reserve(m_count);
        for (int i = 0; i < m_count; ++i) {
            // A server's order, not the sorted one.
            const int n = int((qint64(i) * 7919) % m_count);
            FileEntry entry;
            entry.name = (n % 10 == 0 ? QStringLiteral(".cache-%1") : QStringLiteral("photo-%1.jpeg")).arg(n, 7, 10, QLatin1Char('0'));
            entry.kind = n < 1000 ? FileEntry::Kind::directory : FileEntry::Kind::file;
            if (entry.kind == FileEntry::Kind::file)
                entry.size = qint64(n) * 7919;
            entry.modified = when.addSecs(n);
            entry.permissions = 0644;
            entries.append(std::move(entry));
            if (entries.size() % batchSize == 0 || i + 1 == m_count) {
                for (qsizetype k = (entries.size() - 1) / batchSize * batchSize; k < entries.size(); ++k)
                    entries[k].placeIn(path);
            }
        }
        return FileEntry::sorted(std::move(entries));
    }

    std::optional<FileEntry> stat(const QString&, std::stop_token) override { return std::nullopt; }
    void rename(const QString&, const QString&, std::stop_token) override { refuse(); }
    void makeDirectory(const QString&, std::stop_token) override { refuse(); }
    void deleteItem(const FileEntry&, std::stop_token) override { refuse(); }

private:
    static constexpr qsizetype batchSize = 4096;

    [[noreturn]] static void refuse() { throw FileSystemError(QStringLiteral("read-only")); }

    const int m_count;
};

// The main thread's longest gap between ticks of a 1 ms timer: the longest
// it was busy with something else, give or take the millisecond.
class BusyProbe {
public:
    BusyProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_quiet = now - m_last < 3'000'000 ? m_quiet + 1 : 0;
            m_last = now;
        });
    }

    void start()
    {
        m_longest = 0;
        m_quiet = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Runs the event loop until `done` holds and the loop has ticked freely
    // for a while after (the table's paint comes after the listing).
    double runUntil(const std::function<bool()>& done)
    {
        while (!done() || m_quiet < 50)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_quiet = 0;
};

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Runs a pane's task to its end under the probe; the longest busy time in ms.
double probed(BusyProbe& probe, QCoro::Task<void> task)
{
    bool finished = false;
    auto driver = [](QCoro::Task<void> task, bool* finished) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            std::printf("failed: %s\n", e.what());
        }
        *finished = true;
    }(std::move(task), &finished);
    probe.start();
    return probe.runUntil([&] { return finished; });
}

// A folder holding "big", and the file system that lists it.
struct BigFolder {
    FileBrowsingPtr fileSystem;
    QString folder = QStringLiteral("/");
    QString error;
};

// "big" with `count` empty files on the tests' sshd, over SFTP.
BigFolder onSSHServer(int count, const QString& keys)
{
    BigFolder made;
    const harness::SSHServer& sshd = harness::SSHServer::shared();
    if (!sshd.error.isEmpty()) {
        made.error = QStringLiteral("sshd did not start: ") + sshd.error;
        return made;
    }
    made.folder = harness::SSHServer::freshFolder(QStringLiteral("table"));
    const QString big = harness::makeUserFolder(made.folder + QStringLiteral("/big"));
    for (int i = 0; i < count; ++i) {
        const QString name = (i % 10 == 0 ? QStringLiteral(".cache-%1") : QStringLiteral("photo-%1.jpeg")).arg(i, 7, 10, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(big + QLatin1Char('/') + name).constData(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
            ::fchown(fd, harness::testUser().uid, harness::testUser().gid);
            ::close(fd);
        }
    }
    SSHConnectRequest request;
    request.host = QStringLiteral("127.0.0.1");
    request.port = sshd.port;
    request.user = harness::testUser().name;
    request.login = SFTPLogin::keyFile(sshd.keyPlainEd25519);
    request.knownHosts = std::make_shared<KnownHostsFile>(keys);
    request.askTrust = [](const HostKeyQuestion&) { return true; };
    try {
        made.fileSystem = connectSSH(request, {});
    } catch (const std::exception& e) {
        made.error = QString::fromUtf8(e.what());
    }
    return made;
}

void bigFolder(AppModel& model, int count, const BigFolder& made)
{
    MainWindow window(&model);
    window.resize(1400, 900);
    window.show();
    PaneModel* pane = model.local();
    pane->setFileSystem(made.fileSystem);
    const QString small = made.folder;
    const QString big = RemotePath::join(small, QStringLiteral("big"));
    BusyProbe probe;
    probed(probe, pane->load(small));
    const QString count_ = QLocale(QLocale::English).toString(count);
    std::printf("\n%s entries in the main window (idle tick gap %.2f ms)\n", qPrintable(count_),
        probed(probe, pane->reload()));

    struct Mark {
        qint64 residentKiB;
        qint64 heap;
    };
    auto mark = [] { return Mark { bench::statusKiB("VmRSS:"), heapInUse() }; };
    auto line = [](const char* what, double busy, const Mark& m) {
        std::printf("%-30s longest busy %7.1f ms   resident %7.1f MiB   heap in use %7.1f MiB\n", what, busy,
            m.residentKiB / 1024.0, m.heap / 1048576.0);
    };
    const Mark start = mark();
    line("in the small folder", 0, start);
    QList<Mark> inside;
    QList<double> busiest;
    for (int round = 1; round <= 3; ++round) {
        pane->setSelection({ big });
        const double enter = probed(probe, pane->load(big));
        const Mark in = mark();
        inside.append(in);
        busiest.append(enter);
        line(qPrintable(QStringLiteral("enter %1 (%2 rows)").arg(round).arg(window.findChild<FileTable*>(QStringLiteral("localTable"))->tableModel()->rowCount())), enter, in);
        if (round == 1) {
            const double refresh = probed(probe, pane->reload());
            busiest.append(refresh);
            line("refresh it", refresh, mark());
        }
        const double leave = probed(probe, pane->load(small, QStringLiteral("big")));
        busiest.append(leave);
        // The listing left is freed on a worker.
        workerPool().waitForDone();
        line(qPrintable(QStringLiteral("leave %1").arg(round)), leave, mark());
    }
    // Once more with the hidden entries left out, then shown while inside.
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), false);
    const double hidden = probed(probe, pane->load(big));
    busiest.append(hidden);
    line("enter, hidden ones left out", hidden, mark());
    probe.start();
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);
    const double shown = probe.runUntil([] { return true; });
    busiest.append(shown);
    line("show the hidden ones", shown, mark());
    UserDefaults::shared().remove(QStringLiteral("showHiddenFiles"));
    const double left = probed(probe, pane->load(small, QStringLiteral("big")));
    busiest.append(left);
    line("leave", left, mark());

    const double perEntry = double(inside.first().residentKiB - start.residentKiB) * 1024 / count;
    const double heapPerEntry = double(inside.first().heap - start.heap) / count;
    std::printf("first entry holds %.0f bytes an entry resident, %.0f on the heap (%zu of them the entry itself, "
                "its path %lld characters)\n",
        perEntry, heapPerEntry, sizeof(FileEntry), (long long)RemotePath::join(big, QStringLiteral("photo-0000001.jpeg")).size());
    const double worst = *std::max_element(busiest.begin(), busiest.end());
    const double drift = 0.0 + std::max(std::abs(inside[1].residentKiB - inside[0].residentKiB),
                                   std::abs(inside[2].residentKiB - inside[0].residentKiB))
        / double(inside[0].residentKiB);
    std::printf("goal: longest busy under 100 ms: %.1f ms %s\n", worst, worst < 100 ? "PASS" : "FAIL");
    std::printf("goal: entries 2 and 3 within 10 %% of the first's resident set: %.1f %% %s\n", drift * 100,
        drift <= 0.10 ? "PASS" : "FAIL");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int bigCount = 1'000'000;
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--entries")); at > 0 && at + 1 < arguments.size())
        bigCount = arguments.at(at + 1).toInt();
    QApplication::setOrganizationName(QStringLiteral("VelmoraBench"));
    QApplication::setApplicationName(QStringLiteral("VelmoraBench"));
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);

    QTemporaryDir dir;
    auto store = ObjectStore::open(dir.filePath(QStringLiteral("bench.store")));
    AppModel model(store.get(), std::make_shared<MemorySecretStore>(),
        std::make_shared<KnownHostsFile>(dir.filePath(QStringLiteral("known_hosts"))),
        std::make_shared<TrustedCertificatesFile>(dir.filePath(QStringLiteral("certificates"))));
    {
        FileTable table(&model, PaneSide::local);
        table.resize(900, 700);
        table.show();
        QApplication::processEvents();

        const QList<FileEntry> entries = listing();
        QElapsedTimer timer;
        timer.start();
        model.local()->setPath(QStringLiteral("/big"));
        model.local()->setEntries(entries);
        QApplication::processEvents();
        report("show 50,000 entries", timer.nsecsElapsed() / 1e6);

        // One scroll step at a time through the whole list, each redrawn.
        QPixmap frame(table.viewport()->size());
        QScrollBar* bar = table.verticalScrollBar();
        const int steps = 400;
        timer.restart();
        for (int i = 0; i < steps; ++i) {
            bar->setValue(int(qint64(bar->maximum()) * i / steps));
            table.viewport()->render(&frame);
        }
        report("scroll step and redraw", timer.nsecsElapsed() / 1e6, steps);

        table.setFocus();
        table.selectRow(0);
        const int keys = 400;
        timer.restart();
        for (int i = 0; i < keys; ++i) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(&table, &down);
            QApplication::processEvents();
        }
        report("arrow key (selection follows)", timer.nsecsElapsed() / 1e6, keys);

        timer.restart();
        table.selectAll();
        QApplication::processEvents();
        report("select all", timer.nsecsElapsed() / 1e6);
        if (model.local()->selection().size() != entryCount)
            std::printf("selection holds %lld entries\n", (long long)model.local()->selection().size());

        timer.restart();
        UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), false);
        QApplication::processEvents();
        report("hide hidden entries", timer.nsecsElapsed() / 1e6);
        std::printf("rows shown: %d\n", table.tableModel()->rowCount());
        UserDefaults::shared().remove(QStringLiteral("showHiddenFiles"));
    }

    BigFolder made;
    if (arguments.contains(QStringLiteral("--sftp")))
        made = onSSHServer(bigCount, dir.filePath(QStringLiteral("known_hosts")));
    else
        made.fileSystem = std::make_shared<ListingFileSystem>(bigCount);
    if (!made.error.isEmpty()) {
        std::printf("%s\n", qPrintable(made.error));
        return 1;
    }
    bigFolder(model, bigCount, made);
    if (arguments.contains(QStringLiteral("--sftp")))
        QDir(made.folder).removeRecursively();
    return 0;
}
