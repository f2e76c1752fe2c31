#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

QByteArray bytes(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i % 13);
    return data;
}

// A server in front of an in-memory one that records what the copier asks and
// can fail on cue, write uploads in place as real servers do, and resolve
// paths through links as a POSIX server does.
class Probe : public RemoteFileSystem {
public:
    explicit Probe(int chunkSize = 1000)
        : inner(std::make_shared<InMemoryFileSystem>(QStringLiteral("/"), chunkSize))
    {
    }

    std::shared_ptr<InMemoryFileSystem> inner;
    bool resume = true;
    bool resumeUploads = true;
    // A failed upload leaves the bytes it moved at the destination.
    bool uploadsInPlace = false;
    // Called with the path and the bytes moved so far in this call; may throw.
    std::function<void(const QString&, qint64)> onProgress;
    // Called before a transfer touches anything; may throw.
    std::function<void(const QString&)> beforeTransfer;
    std::function<void(const QString&)> afterTransfer;
    std::function<void(const QString&)> onList;
    QSet<QString> failingStats;
    // Stats of these paths go unanswered until they are stopped.
    QSet<QString> silentStats;
    // For each silent stat, whether its stop had come before it was asked.
    QList<bool> silentStatsStoppedAtOnce;
    QSet<QString> failingRemovals;
    // Extra listing entries, as a hostile server might send them.
    QHash<QString, QList<FileEntry>> extraEntries;
    // Link path -> folder it leads to; paths below a link resolve through it.
    QHash<QString, QString> links;
    // Sizes the listings and stats state for these paths, whatever the files hold.
    QHash<QString, std::optional<qint64>> statedSizes;
    // Transfers (by destination) that, once their first chunk moved, wait
    // until they are stopped.
    QSet<QString> holdUntilStopped;
    // How listings and stats give these paths' times, as FTP's LIST may.
    struct ListedTime {
        QDateTime modified;
        FileEntry::Precision precision = FileEntry::Precision::minute;
        bool zoneKnown = true;
    };
    QHash<QString, ListedTime> listedTimes;
    // What an exact look (MDTM) answers.
    QHash<QString, QDateTime> exactTimes;
    // The answered looks at times and the begun downloads, as "time PATH" and "copy PATH".
    QStringList looksAndCopies;
    // A look at this path's time waits until a download has begun (10 s at most).
    QString timeWaitsForACopy;
    std::condition_variable_any copyBegan;
    // Called before each look at a time is answered; may throw.
    std::function<void(const QString&, std::stop_token)> onTimeLook;
    QList<qsizetype> timeBatches;
    // As over FTP; each batch of times first passes this.
    bool timesOneByOne = false;
    std::function<void(std::stop_token)> onTimeBatch;

    struct Call {
        QString path;
        qint64 offset;
        bool operator==(const Call&) const = default;
    };
    // Files in flight append from several threads.
    std::mutex callsMutex;
    QList<Call> transfers;
    QStringList removals;
    QStringList stats;
    // Fresh files go down in runs (by name), as over SCP, or up, as over SFTP.
    bool downloadsInRuns = false;
    bool uploadsInRuns = false;
    QList<QStringList> runs;

    QString resolve(const QString& path) const
    {
        for (auto it = links.constBegin(); it != links.constEnd(); ++it)
            if (path.startsWith(it.key() + QLatin1Char('/')))
                return it.value() + path.mid(it.key().size());
        return path;
    }

    QString homeDirectory(std::stop_token) override { return QStringLiteral("/"); }
    QList<FileEntry> list(const QString& path, std::stop_token stop) override
    {
        if (onList)
            onList(path);
        QString real = resolve(path);
        if (links.contains(path))
            real = links.value(path);
        QList<FileEntry> entries = inner->list(real, stop);
        for (FileEntry& e : entries) {
            e.path = RemotePath::join(path, e.name);
            if (statedSizes.contains(e.path))
                e.size = statedSizes.value(e.path);
            shapeTime(e);
        }
        return entries + extraEntries.value(path);
    }
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop) override
    {
        {
            std::lock_guard lock(callsMutex);
            stats << path;
        }
        if (failingStats.contains(path))
            throw FileSystemError(QStringLiteral("stat refused"));
        if (silentStats.contains(path)) {
            silentStatsStoppedAtOnce.append(stop.stop_requested());
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            throw CancellationError();
        }
        auto entry = inner->stat(resolve(path), stop);
        if (entry)
            entry->path = path;
        if (entry && statedSizes.contains(path))
            entry->size = statedSizes.value(path);
        if (entry)
            shapeTime(*entry);
        return entry;
    }
    void shapeTime(FileEntry& entry) const
    {
        if (const auto listed = listedTimes.constFind(entry.path); listed != listedTimes.cend()) {
            entry.modified = listed->modified;
            entry.modifiedPrecision = listed->precision;
            entry.modifiedZoneKnown = listed->zoneKnown;
        }
    }
    QHash<QString, QDateTime> modificationTimes(const QList<FileEntry>& files, std::stop_token stop) override
    {
        QHash<QString, QDateTime> found;
        std::unique_lock lock(callsMutex);
        for (const FileEntry& file : files) {
            if (onTimeLook) {
                lock.unlock();
                onTimeLook(file.path, stop);
                lock.lock();
            }
            if (file.path == timeWaitsForACopy) {
                copyBegan.wait_for(lock, std::chrono::seconds(10),
                    [this] { return !looksAndCopies.filter(QRegularExpression(QStringLiteral("^copy "))).isEmpty(); });
            }
            // Once answered.
            looksAndCopies << QStringLiteral("time ") + file.path;
            if (exactTimes.contains(file.path))
                found.insert(file.path, exactTimes.value(file.path));
        }
        return found;
    }
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop) override
    {
        return inner->setModificationTime(resolve(path), time, stop);
    }
    void setModificationTimes(const QList<Dated>& files, std::stop_token stop) override
    {
        if (onTimeBatch)
            onTimeBatch(stop);
        {
            std::lock_guard lock(callsMutex);
            timeBatches << files.size();
        }
        RemoteFileSystem::setModificationTimes(files, stop);
    }
    bool setsTimesOneByOne() const override { return timesOneByOne; }
    // The copies the copier said kept their own times, by local path, with
    // the remote file as listed.
    QHash<QString, std::pair<FileEntry, FileEntry>> keptOwnTimes;
    void keptOwnTime(const FileEntry& listed, const FileEntry& copy) override
    {
        std::lock_guard lock(callsMutex);
        keptOwnTimes.insert(copy.path, {listed, copy});
    }
    void rename(const QString& from, const QString& to, std::stop_token stop) override
    {
        inner->rename(resolve(from), resolve(to), stop);
    }
    void makeDirectory(const QString& path, std::stop_token stop) override { inner->makeDirectory(resolve(path), stop); }
    void removeFile(const QString& path, std::stop_token stop) override
    {
        if (failingRemovals.contains(path))
            throw FileSystemError(QStringLiteral("“%1” is busy.").arg(RemotePath::name(path)));
        removals << path;
        inner->removeFile(resolve(path), stop);
    }
    void removeDirectory(const QString& path, std::stop_token stop) override
    {
        removals << path;
        inner->removeDirectory(resolve(path), stop);
    }
    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        {
            std::lock_guard lock(callsMutex);
            looksAndCopies << QStringLiteral("copy ") + remotePath;
        }
        copyBegan.notify_all();
        record({localPath, offset});
        if (beforeTransfer)
            beforeTransfer(localPath);
        qint64 moved = 0;
        const QString real = links.value(remotePath, resolve(remotePath));
        inner->download(real, localPath, offset, watch(localPath, progress, moved, stop), stop);
        if (afterTransfer)
            afterTransfer(localPath);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        record({remotePath, offset});
        if (beforeTransfer)
            beforeTransfer(remotePath);
        put(localPath, remotePath, offset, progress, stop);
    }
    void put(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop)
    {
        qint64 moved = 0;
        const QString target = resolve(remotePath);
        const QByteArray kept = inner->contents(target).value_or(QByteArray()).left(offset);
        try {
            inner->upload(localPath, target, offset, watch(remotePath, progress, moved, stop), stop);
        } catch (...) {
            if (uploadsInPlace) {
                QFile f(localPath);
                f.open(QIODevice::ReadOnly);
                f.seek(offset);
                inner->addFile(target, kept + f.read(moved), QDateTime::currentDateTimeUtc());
            }
            throw;
        }
    }
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop) override
    {
        inner->setPermissions(resolve(path), mode, stop);
    }
    bool downloadWhole(const QList<WholeDownload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop) override
    {
        if (!downloadsInRuns || files.isEmpty())
            return downloadsInRuns;
        QStringList run;
        for (const WholeDownload& file : files)
            run << RemotePath::name(file.localPath);
        {
            std::lock_guard lock(callsMutex);
            runs << run;
        }
        for (qsizetype i = 0; i < files.size(); ++i) {
            const ProgressCallback progress = begin(i);
            {
                std::lock_guard lock(callsMutex);
                looksAndCopies << QStringLiteral("copy ") + files[i].remotePath;
            }
            copyBegan.notify_all();
            qint64 moved = 0;
            inner->download(resolve(files[i].remotePath), files[i].localPath, 0,
                watch(files[i].localPath, progress, moved, stop), stop);
            end(i);
            if (afterTransfer)
                afterTransfer(files[i].localPath);
        }
        return true;
    }
    bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop) override
    {
        if (!uploadsInRuns || files.isEmpty())
            return uploadsInRuns;
        QStringList run;
        for (const WholeUpload& file : files)
            run << RemotePath::name(file.remotePath);
        {
            std::lock_guard lock(callsMutex);
            runs << run;
        }
        // As over SFTP: each file begins, and its open makes it empty, while
        // the one before it still moves.
        auto open = [&](qsizetype i) {
            const ProgressCallback progress = begin(i);
            // Its source is opened first.
            if (!QFileInfo::exists(files[i].localPath))
                throw LocalFileError(ENOENT, LocalFileError::Operation::Open, files[i].localPath);
            inner->addFile(resolve(files[i].remotePath), {}, QDateTime::currentDateTimeUtc());
            return progress;
        };
        ProgressCallback progress = open(0);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const ProgressCallback next = i + 1 < files.size() ? open(i + 1) : ProgressCallback {};
            put(files[i].localPath, files[i].remotePath, 0, progress, stop);
            end(i);
            progress = next;
        }
        return true;
    }
    bool canResume() const override { return resume; }
    bool canResumeUploads() const override { return resumeUploads; }
    void close() override { }

private:
    void record(const Call& call)
    {
        std::lock_guard lock(callsMutex);
        transfers << call;
    }

    ProgressCallback watch(const QString& key, const ProgressCallback& progress, qint64& moved, std::stop_token stop)
    {
        return [this, key, progress, &moved, stop](qint64 delta) {
            moved += delta;
            progress(delta);
            if (onProgress)
                onProgress(key, moved);
            if (moved == delta && holdUntilStopped.contains(key)) {
                std::mutex mutex;
                std::unique_lock lock(mutex);
                std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
            }
        };
    }
};

TransferJob uploadJob(const QString& source, const QString& destination, bool folder, bool move = false)
{
    return TransferJob {TransferDirection::upload, source, destination, folder, move, true};
}

TransferJob downloadJob(const QString& source, const QString& destination, bool folder, bool move = false)
{
    return TransferJob {TransferDirection::download, source, destination, folder, move, true};
}

QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DescribedError& e) {
        return e.description();
    } catch (const CancellationError&) {
        return QStringLiteral("<cancelled>");
    }
    return QStringLiteral("<no error>");
}

QStringList trashed()
{
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Trash/files");
    return QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

TEST(TreeCopier, UploadsAFolderWithHiddenFilesAndWithoutLinksToFolders)
{
    TempDir local;
    local.write(QStringLiteral("site/a.txt"), "hello");
    local.write(QStringLiteral("site/.hidden"), "abc");
    local.write(QStringLiteral("site/css/main.css"), "body{}!");
    local.mkdir(QStringLiteral("site/empty/inner"));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(local.file(QStringLiteral("site/alias.txt"))).constData()), 0);
    ASSERT_EQ(::symlink("css", QFile::encodeName(local.file(QStringLiteral("site/styles"))).constData()), 0);

    auto remote = std::make_shared<Probe>();
    TransferProgress progress;
    remote->inner->addDirectory(QStringLiteral("/var"), when);
    TreeCopier::run(uploadJob(local.file(QStringLiteral("site")), QStringLiteral("/var/www"), true), remote, progress);
    const auto& fs = *remote->inner;
    EXPECT_EQ(fs.contents(QStringLiteral("/var/www/a.txt")), QByteArray("hello"));
    EXPECT_EQ(fs.contents(QStringLiteral("/var/www/.hidden")), QByteArray("abc"));
    EXPECT_EQ(fs.contents(QStringLiteral("/var/www/css/main.css")), QByteArray("body{}!"));
    EXPECT_EQ(fs.contents(QStringLiteral("/var/www/alias.txt")), QByteArray("hello")) << "a link to a file is a file";
    EXPECT_TRUE(fs.exists(QStringLiteral("/var/www/empty/inner")));
    EXPECT_FALSE(fs.exists(QStringLiteral("/var/www/styles"))) << "a link to a folder is left out";
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {20, 20, 20}));
    EXPECT_TRUE(progress.isFinished(QStringLiteral("/var/www/css/main.css")));
    // Nothing inside a folder made now is looked at: over FTP each look lists its folder.
    EXPECT_TRUE(remote->stats.contains(QStringLiteral("/var/www")));
    EXPECT_EQ(remote->stats.filter(QRegularExpression(QStringLiteral("^/var/www/"))), QStringList());
}

// A copy takes its source's time where the target allows it: a listed time
// given to the minute takes the server's exact one where that lies in the
// minute, and a time in a zone not known only an exact one; a copy left with
// its own is told to the file system with the file as listed, unless it is
// not the size listed. Uploads give their times in one exchange once the
// files arrived.
TEST(TreeCopier, CopiesTakeTheirSourcesTimesWhereTheyAreKnown)
{
    using P = FileEntry::Precision;
    const QDateTime exact = when.addSecs(37);
    const QDateTime minute = when;
    const QDateTime ahead = exact.addSecs(5 * 3600 + 1800);
    const struct {
        const char* name;
        std::optional<Probe::ListedTime> listed;
        std::optional<QDateTime> answer;
        std::optional<QDateTime> taken; // nothing: the download's own time
        std::optional<qint64> listedSize = std::nullopt;
    } cases[] = {
        {"whole.txt", std::nullopt, std::nullopt, exact},
        {"minute.txt", Probe::ListedTime {minute, P::minute}, exact, exact},
        {"minute, answered in another zone.txt", Probe::ListedTime {minute, P::minute}, ahead, minute},
        {"minute, not answered.txt", Probe::ListedTime {minute, P::minute}, std::nullopt, minute},
        {"zone not known.txt", Probe::ListedTime {ahead, P::second, false}, exact, exact},
        {"zone not known, not answered.txt", Probe::ListedTime {ahead, P::minute, false}, std::nullopt, std::nullopt},
        {"zone not known, changed since listed.txt", Probe::ListedTime {ahead, P::minute, false}, std::nullopt,
            std::nullopt, 5},
    };
    TempDir dir;
    auto probe = std::make_shared<Probe>();
    probe->inner->addDirectory(QStringLiteral("/d"), when);
    for (const auto& c : cases) {
        const QString path = QStringLiteral("/d/") + QString::fromUtf8(c.name);
        probe->inner->addFile(path, "x", exact);
        if (c.listed)
            probe->listedTimes.insert(path, *c.listed);
        if (c.answer)
            probe->exactTimes.insert(path, *c.answer);
        if (c.listedSize)
            probe->statedSizes.insert(path, c.listedSize);
    }
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "single files");
        const QString into = dir.file(folder ? QStringLiteral("folder") : QStringLiteral("files"));
        for (const auto& c : cases) {
            const QString name = QString::fromUtf8(c.name);
            if (!folder) {
                QDir().mkpath(into);
                TransferProgress progress;
                TreeCopier::run(downloadJob(QStringLiteral("/d/") + name, into + '/' + name, false), probe, progress);
            }
        }
        for (const int inFlight : {1, 2}) {
            if (!folder && inFlight > 1)
                continue;
            const QString target = folder ? into + QString::number(inFlight) : into;
            if (folder) {
                TransferProgress progress;
                TreeCopier::run(downloadJob(QStringLiteral("/d"), target, true), probe, progress, {}, inFlight);
            }
            for (const auto& c : cases) {
                const QString copy = target + '/' + QString::fromUtf8(c.name);
                const QDateTime got = QFileInfo(copy).lastModified().toUTC();
                if (c.taken)
                    EXPECT_EQ(got, *c.taken) << c.name << ", " << inFlight << " in flight";
                else
                    EXPECT_GT(got, before) << c.name << ", " << inFlight << " in flight";
                const auto told = probe->keptOwnTimes.constFind(copy);
                ASSERT_EQ(told != probe->keptOwnTimes.cend(), !c.taken && !c.listedSize)
                    << c.name << ", " << inFlight << " in flight";
                if (told != probe->keptOwnTimes.cend()) {
                    EXPECT_EQ(told->first.path, QStringLiteral("/d/") + QString::fromUtf8(c.name));
                    EXPECT_EQ(told->first.modified, ahead);
                    EXPECT_FALSE(told->first.modifiedZoneKnown);
                    EXPECT_EQ(told->first.size, 1);
                    EXPECT_EQ(told->second.modified, got);
                }
            }
        }
    }

    // Up again, into a folder of its own: every file's time, in one batch.
    const QString up = dir.file(QStringLiteral("folder1"));
    TransferProgress progress;
    TreeCopier::run(uploadJob(up, QStringLiteral("/up"), true), probe, progress);
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(probe->inner->stat(QStringLiteral("/up/") + name)->modified,
            QFileInfo(up + '/' + name).lastModified().toUTC())
            << c.name;
    }
    EXPECT_EQ(probe->timeBatches, QList<qsizetype> {qsizetype(std::size(cases))});
}

// Where each time costs a round trip, a folder's times go up while its later
// files still travel. No file that arrived is left without its time: not by
// a stop in the middle of such an exchange, nor by one that fails while the
// job's end gives the rest.
TEST(TreeCopier, TimesOneARoundTripGoUpAlongTheFiles)
{
    enum class Case { whole, stopped, failedAtTheEnd };
    const QDateTime old = QDateTime(QDate(2020, 5, 1), QTime(10, 0), QTimeZone::utc());
    for (const Case c : {Case::whole, Case::stopped, Case::failedAtTheEnd}) {
        SCOPED_TRACE(int(c));
        TempDir local;
        const QStringList names {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (const QString& name : names) {
            QFile file(local.write(QStringLiteral("up/") + name, name.toUtf8()));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        auto probe = std::make_shared<Probe>();
        probe->timesOneByOne = true;
        std::atomic<int> batches = 0;
        probe->onTimeBatch = [&](std::stop_token stop) {
            if (batches++ > 0 || c == Case::whole)
                return;
            if (c == Case::failedAtTheEnd) {
                EXPECT_TRUE(waitUntil([&] { return batches.load() > 1; }));
                throw FileSystemError(QStringLiteral("Connection lost."));
            }
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            throw CancellationError();
        };
        // The last file goes once an exchange of times has begun.
        std::stop_source stop;
        std::atomic<int> transfers = 0;
        probe->beforeTransfer = [&](const QString&) {
            if (++transfers < int(names.size()))
                return;
            EXPECT_TRUE(waitUntil([&] { return batches.load() > 0; }));
            if (c == Case::stopped)
                stop.request_stop();
        };
        TransferProgress progress;
        const TransferJob job = uploadJob(local.file(QStringLiteral("up")), QStringLiteral("/up"), true);
        if (c == Case::stopped)
            EXPECT_THROW(TreeCopier::run(job, probe, progress, stop.get_token()), CancellationError);
        else
            TreeCopier::run(job, probe, progress, stop.get_token());
        int timed = 0;
        for (const QString& name : names) {
            const QString path = QStringLiteral("/up/") + name;
            if (!progress.isFinished(path))
                continue;
            EXPECT_EQ(probe->inner->stat(path)->modified, old) << name.toStdString();
            ++timed;
        }
        EXPECT_EQ(timed, c == Case::stopped ? 2 : 3);
        if (c == Case::whole) {
            EXPECT_GE(probe->timeBatches.size(), 2);
        }
    }
}

// Files going down one by one, more than one at a time, do not wait for every
// file's exact time: the copies begin while later times are still asked, and
// each file's time is asked before its copy begins.
// Where a time costs a round trip, files in runs go while the times are
// asked beside them, and each file still gets its own.
TEST(TreeCopier, FilesGoingDownSideBySideWaitOnlyForTheirOwnTimes)
{
    for (const bool inRuns : {false, true}) {
        SCOPED_TRACE(inRuns ? "in runs" : "one by one");
        TempDir dir;
        auto probe = std::make_shared<Probe>();
        probe->downloadsInRuns = inRuns;
        probe->timesOneByOne = true;
        probe->inner->addDirectory(QStringLiteral("/d"), when);
        QStringList paths;
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("/d/f%1.txt").arg(i);
            probe->inner->addFile(path, "x", when);
            probe->listedTimes.insert(path, Probe::ListedTime {when, FileEntry::Precision::minute});
            probe->exactTimes.insert(path, when.addSecs(i));
            paths << path;
        }
        probe->timeWaitsForACopy = paths.last();
        TransferProgress progress;
        TreeCopier::run(
            downloadJob(QStringLiteral("/d"), dir.file(QStringLiteral("down")), true), probe, progress, {}, 2);

        EXPECT_EQ(probe->runs.size(), inRuns ? 4 : 0);
        const QStringList& order = probe->looksAndCopies;
        const qsizetype firstCopy = order.indexOf(QRegularExpression(QStringLiteral("copy .*")));
        EXPECT_GE(firstCopy, 0);
        EXPECT_LT(firstCopy, order.indexOf(QStringLiteral("time ") + paths.last())) << order.join(", ").toStdString();
        for (const QString& path : paths) {
            EXPECT_GE(order.indexOf(QStringLiteral("time ") + path), 0) << path.toStdString();
            if (!inRuns) {
                EXPECT_LT(order.indexOf(QStringLiteral("time ") + path), order.indexOf(QStringLiteral("copy ") + path))
                    << path.toStdString();
            }
            EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("down") + path.mid(2))).lastModified().toUTC(),
                probe->exactTimes.value(path))
                << path.toStdString();
            EXPECT_TRUE(progress.isFinished(dir.file(QStringLiteral("down") + path.mid(2)))) << path.toStdString();
        }
    }
}

// A file of a run that arrived before its time was known is not done until
// it has it: a stop meanwhile leaves it to the resume, which finds it whole
// and gives it its time.
TEST(TreeCopier, AFileThatCameDownInARunEndsOnlyWithItsTime)
{
    TempDir dir;
    auto probe = std::make_shared<Probe>();
    probe->downloadsInRuns = true;
    probe->timesOneByOne = true;
    probe->inner->addDirectory(QStringLiteral("/d"), when);
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        const QString path = QStringLiteral("/d/f%1").arg(i);
        probe->inner->addFile(path, bytes(3000, char('a' + i)), when);
        probe->listedTimes.insert(path, Probe::ListedTime {when, FileEntry::Precision::minute});
        probe->exactTimes.insert(path, when.addSecs(i));
        paths << path;
    }
    const QString dest = dir.file(QStringLiteral("d"));
    const QString last = dest + QStringLiteral("/f7");
    // The last time is asked until the stop, which comes once its file is there.
    probe->onTimeLook = [&](const QString& path, std::stop_token stop) {
        if (path != paths.last())
            return;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        throw CancellationError();
    };
    std::stop_source stop;
    probe->afterTransfer = [&](const QString& key) {
        if (key == last)
            stop.request_stop();
    };
    const TransferJob job = downloadJob(QStringLiteral("/d"), dest, true);
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, probe, progress, stop.get_token(), 2); }), "<cancelled>");
    EXPECT_EQ(dir.read(QStringLiteral("d/f7")), bytes(3000, 'h'));
    EXPECT_FALSE(progress.isFinished(last));
    for (int i = 0; i < 7; ++i) {
        const QString key = dest + QStringLiteral("/f%1").arg(i);
        if (progress.isFinished(key)) {
            EXPECT_EQ(QFileInfo(key).lastModified().toUTC(), probe->exactTimes.value(paths[i])) << i;
        }
    }

    probe->onTimeLook = nullptr;
    probe->afterTransfer = nullptr;
    progress.restart();
    TreeCopier::run(job, probe, progress, {}, 2);
    for (int i = 0; i < 8; ++i) {
        const QString key = dest + QStringLiteral("/f%1").arg(i);
        EXPECT_TRUE(progress.isFinished(key)) << i;
        EXPECT_EQ(dir.read(QStringLiteral("d/f%1").arg(i)), bytes(3000, char('a' + i))) << i;
        EXPECT_EQ(QFileInfo(key).lastModified().toUTC(), probe->exactTimes.value(paths[i])) << i;
    }
    EXPECT_TRUE(probe->transfers.contains(Probe::Call {last, 3000})) << probe->transfers.size();
}

TEST(TreeCopier, FirstRunFailsWhenTheDestinationParentIsMissing)
{
    TempDir local;
    local.write(QStringLiteral("site/a.txt"), "x");
    auto remote = std::make_shared<Probe>();
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(uploadJob(local.file(QStringLiteral("site")), QStringLiteral("/var/www"), true), remote,
            progress);
    }),
        QStringLiteral("Velmora couldn’t upload “site” to “/var”: “www” doesn’t exist."));
}

TEST(TreeCopier, SingleFilesAndEmptyFolders)
{
    TempDir local;
    local.write(QStringLiteral("target.bin"), bytes(3000, 'a'));
    const QString link = local.file(QStringLiteral("link.bin"));
    ASSERT_EQ(::symlink("target.bin", QFile::encodeName(link).constData()), 0);
    local.mkdir(QStringLiteral("empty"));
    auto remote = std::make_shared<Probe>();

    TransferProgress single;
    TreeCopier::run(uploadJob(link, QStringLiteral("/link.bin"), false), remote, single);
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/link.bin")), bytes(3000, 'a'));
    // Stated as the link's own size, counted as what its target moved.
    EXPECT_EQ(single.snapshot(), (TransferProgress::Snapshot {3000, 3000, 3000}));

    TransferProgress empty;
    TreeCopier::run(uploadJob(local.file(QStringLiteral("empty")), QStringLiteral("/e"), true), remote, empty);
    EXPECT_TRUE(remote->inner->stat(QStringLiteral("/e"))->isDirectory());
    EXPECT_EQ(empty.snapshot().total, 0);

    // An empty remote folder comes down into missing local parents.
    TransferProgress down;
    TreeCopier::run(downloadJob(QStringLiteral("/e"), local.file(QStringLiteral("x/y/e")), true), remote, down);
    EXPECT_TRUE(QFileInfo(local.file(QStringLiteral("x/y/e"))).isDir());

    // A single file into a missing local folder meets that folder in the download.
    remote->inner->addFile(QStringLiteral("/f.txt"), "data", when);
    TransferProgress missing;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(downloadJob(QStringLiteral("/f.txt"), local.file(QStringLiteral("nowhere/f.txt")), false),
            remote, missing);
    }),
        QStringLiteral("Velmora couldn’t download “f.txt” to “%1”: “f.txt” couldn’t be created because there is no such file.")
            .arg(local.file(QStringLiteral("nowhere"))));
    EXPECT_EQ(missing.snapshot().total, 4);
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("nowhere"))));
}

TEST(TreeCopier, DownloadsATreeWithoutFollowingRemoteLinksToFolders)
{
    auto remote = std::make_shared<Probe>();
    auto& fs = *remote->inner;
    fs.addDirectory(QStringLiteral("/srv"), when);
    fs.addDirectory(QStringLiteral("/srv/logs"), when);
    fs.addDirectory(QStringLiteral("/srv/logs/2024"), when);
    fs.addFile(QStringLiteral("/srv/logs/2024/a.txt"), "aaaa", when);
    fs.addFile(QStringLiteral("/srv/logs/.rc"), "r", when);
    fs.addFile(QStringLiteral("/srv/big.bin"), bytes(2500, 'b'), when);
    fs.addLink(QStringLiteral("/srv/logs/big"), QStringLiteral("/srv/big.bin"), when);
    remote->links.insert(QStringLiteral("/srv/logs/big"), QStringLiteral("/srv/big.bin"));
    fs.addLink(QStringLiteral("/srv/logs/up"), QStringLiteral("/srv"), when);
    fs.addLink(QStringLiteral("/srv/logs/gone"), QStringLiteral("/nowhere"), when);

    TempDir local;
    const QString dest = local.file(QStringLiteral("me/logs"));
    TransferProgress progress;
    remote->onList = [&](const QString&) { EXPECT_EQ(progress.snapshot().total, 0) << "no total before the walk ends"; };
    TreeCopier::run(downloadJob(QStringLiteral("/srv/logs"), dest, true), remote, progress);
    EXPECT_EQ(local.read(QStringLiteral("me/logs/2024/a.txt")), QByteArray("aaaa"));
    EXPECT_EQ(local.read(QStringLiteral("me/logs/.rc")), QByteArray("r"));
    EXPECT_EQ(local.read(QStringLiteral("me/logs/big")), bytes(2500, 'b')) << "a link to a file comes as a file";
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("me/logs/up"))));
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("me/logs/gone"))));
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {2505, 2505, 2505}));
    EXPECT_TRUE(progress.isFinished(dest + QStringLiteral("/2024/a.txt")));

    // A link whose stat fails is left out, and named once the rest arrived.
    remote->onList = nullptr;
    remote->failingStats.insert(QStringLiteral("/srv/logs/gone"));
    TransferProgress again;
    const QString other = local.file(QStringLiteral("other/logs"));
    EXPECT_EQ(errorOf([&] { TreeCopier::run(downloadJob(QStringLiteral("/srv/logs"), other, true), remote, again); }),
        QStringLiteral("Velmora couldn’t download “logs” to “%1”: The link “gone” was left out: stat refused.")
            .arg(local.file(QStringLiteral("other"))));
    EXPECT_EQ(local.read(QStringLiteral("other/logs/2024/a.txt")), QByteArray("aaaa"));
    EXPECT_EQ(local.read(QStringLiteral("other/logs/big")), bytes(2500, 'b'));
}

// Sizes a server states are added up without overflowing, however large.
TEST(TreeCopier, TotalsOfHugeStatedSizesSaturate)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/huge"), when);
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    for (const char* name : {"a", "b"}) {
        FileEntry entry;
        entry.name = QString::fromLatin1(name);
        entry.path = QStringLiteral("/huge/") + entry.name;
        entry.kind = FileEntry::Kind::file;
        entry.size = largest;
        remote->extraEntries[QStringLiteral("/huge")].append(entry);
    }
    remote->beforeTransfer = [](const QString&) { throw CancellationError(); };
    TempDir local;
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(downloadJob(QStringLiteral("/huge"), local.file(QStringLiteral("h")), true), remote, progress);
    }),
        QStringLiteral("<cancelled>"));
    EXPECT_EQ(progress.snapshot().total, largest);

    progress.skip(largest);
    progress.add(largest);
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {largest, largest, largest}));
    progress.add(-largest);
    progress.add(-largest);
    progress.add(-largest);
    EXPECT_EQ(progress.snapshot().sent, std::numeric_limits<qint64>::min());
}

// A stated size that proves wrong counts as what really moved: bytes beyond
// it raise the total as they come, a file that ends short takes the rest off,
// and a later run counts a finished file as what it held.
TEST(TreeCopier, ProgressCountsWhatReallyMovedWhateverTheStatedSizes)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    auto remote = std::make_shared<Probe>();
    remote->inner->addFile(QStringLiteral("/f.txt"), bytes(218, 'f'), when);
    remote->statedSizes.insert(QStringLiteral("/f.txt"), largest);
    TempDir local;
    TransferProgress single;
    TreeCopier::run(downloadJob(QStringLiteral("/f.txt"), local.file(QStringLiteral("f.txt")), false), remote, single);
    EXPECT_EQ(single.snapshot(), (TransferProgress::Snapshot {218, 218, 218}));

    // Listed: a 2500 unknown, b 3000 as 1000, c 1200 as 5000, the rest as stated.
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    const QList<std::pair<QString, int>> files {
        {"a", 2500}, {"b", 3000}, {"c", 1200}, {"d", 700}, {"e", 100}, {"f", 100}, {"g", 100}, {"h", 100}};
    for (const auto& [name, size] : files)
        remote->inner->addFile(QStringLiteral("/d/") + name, bytes(size, name[0].toLatin1()), when);
    remote->statedSizes.insert(QStringLiteral("/d/a"), std::nullopt);
    remote->statedSizes.insert(QStringLiteral("/d/b"), 1000);
    remote->statedSizes.insert(QStringLiteral("/d/c"), 5000);
    for (const bool inRuns : {false, true}) {
        SCOPED_TRACE(inRuns ? "in runs" : "one by one");
        remote->downloadsInRuns = inRuns;
        const QString dest = local.file(inRuns ? QStringLiteral("runs") : QStringLiteral("single"));
        TransferProgress progress;
        // While a file moves, the total is what moved so far and what the
        // files still to come were stated to hold.
        QHash<QString, qint64> stated {{"a", 0}, {"b", 1000}, {"c", 5000}};
        for (const auto& [name, size] : files.mid(3))
            stated.insert(name, size);
        remote->onProgress = [&](const QString& key, qint64 moved) {
            const QString name = RemotePath::name(key);
            const TransferProgress::Snapshot now = progress.snapshot();
            qint64 expected = now.done + std::max<qint64>(stated.value(name) - moved, 0);
            for (auto it = stated.constBegin(); it != stated.constEnd(); ++it)
                if (it.key() > name)
                    expected += it.value();
            EXPECT_EQ(now.total, expected) << name.toStdString() << " at " << moved;
        };
        TreeCopier::run(downloadJob(QStringLiteral("/d"), dest, true), remote, progress);
        EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {7800, 7800, 7800}));
        EXPECT_EQ(remote->runs.isEmpty(), !inRuns);

        // A run broken in the third file: the next counts the two finished
        // ones as what they held.
        QDir(dest).removeRecursively();
        remote->onProgress = [&](const QString& key, qint64 moved) {
            if (key.endsWith(QLatin1String("/c")) && moved == 1000)
                throw FileSystemError(QStringLiteral("The link broke."));
        };
        TransferProgress again;
        EXPECT_EQ(errorOf([&] { TreeCopier::run(downloadJob(QStringLiteral("/d"), dest, true), remote, again); }),
            QStringLiteral("Velmora couldn’t download “c” to “%1”: The link broke.").arg(dest));
        remote->onProgress = nullptr;
        again.restart();
        TreeCopier::run(downloadJob(QStringLiteral("/d"), dest, true), remote, again);
        EXPECT_EQ(again.snapshot().total, 7800);
        EXPECT_EQ(again.snapshot().done, 7800);
        for (const auto& [name, size] : files)
            EXPECT_EQ(local.read(RemotePath::join(RemotePath::name(dest), name)), bytes(size, name[0].toLatin1()));
    }
}

TEST(TreeCopier, ThingsInTheWayOfFolders)
{
    TempDir local;
    local.write(QStringLiteral("site/css/main.css"), "x");
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/www"), when);
    remote->inner->addLink(QStringLiteral("/www/css"), QStringLiteral("/elsewhere"), when);
    TransferProgress up;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(uploadJob(local.file(QStringLiteral("site")), QStringLiteral("/www"), true), remote, up);
    }),
        QStringLiteral("Velmora couldn’t upload “site” to “/”: “css” already exists."));
    EXPECT_FALSE(remote->inner->exists(QStringLiteral("/elsewhere/main.css")));
    EXPECT_TRUE(remote->transfers.isEmpty());

    remote->inner->addDirectory(QStringLiteral("/logs"), when);
    remote->inner->addDirectory(QStringLiteral("/logs/2024"), when);
    remote->inner->addFile(QStringLiteral("/logs/2024/a"), "a", when);
    local.write(QStringLiteral("down/2024"), "a file where a folder must go");
    TransferProgress down;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(downloadJob(QStringLiteral("/logs"), local.file(QStringLiteral("down")), true), remote, down);
    }),
        QStringLiteral("Velmora couldn’t download “logs” to “%1”: “2024” couldn’t be created because an item with the same "
                       "name already exists.")
            .arg(local.path()));
}

TEST(TreeCopier, ResumeSkipsFinishedFilesAndContinuesItsOwnPartialUpload)
{
    TempDir local;
    for (int i = 1; i <= 5; ++i)
        local.write(QStringLiteral("tree/f%1.bin").arg(i), bytes(1000 * i + 500, char('a' + i)));
    auto remote = std::make_shared<Probe>();
    remote->uploadsInPlace = true;
    const TransferJob job = uploadJob(local.file(QStringLiteral("tree")), QStringLiteral("/tree"), true);
    TransferProgress progress;
    QString fifth;
    remote->onProgress = [&](const QString& key, qint64 moved) {
        if (remote->transfers.size() == 5 && moved >= 2000) {
            fifth = key;
            throw FileSystemError(QStringLiteral("Connection lost."));
        }
    };
    const QString failure = errorOf([&] { TreeCopier::run(job, remote, progress); });
    ASSERT_FALSE(fifth.isEmpty());
    // A file's failure in a folder job names the file and the folder it went to.
    EXPECT_EQ(failure, QStringLiteral("Velmora couldn’t upload “f5.bin” to “/tree”: Connection lost."));
    EXPECT_TRUE(progress.isStarted(fifth));
    EXPECT_FALSE(progress.isFinished(fifth));

    remote->onProgress = nullptr;
    remote->transfers.clear();
    progress.restart();
    TreeCopier::run(job, remote, progress);
    ASSERT_EQ(remote->transfers, (QList<Probe::Call> {{fifth, 2000}})) << "finished files are not sent again";
    const qint64 total = 1500 + 2500 + 3500 + 4500 + 5500;
    const qint64 fifthSize = remote->inner->contents(fifth)->size();
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {total, total, fifthSize - 2000}));
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(remote->inner->contents(QStringLiteral("/tree/f%1.bin").arg(i)), bytes(1000 * i + 500, char('a' + i)));
}

TEST(TreeCopier, CancellingBetweenAndDuringFiles)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    remote->inner->addFile(QStringLiteral("/d/a"), bytes(3000, 'a'), when);
    remote->inner->addFile(QStringLiteral("/d/b"), bytes(3000, 'b'), when);
    TempDir local;
    const QString dest = local.file(QStringLiteral("d"));
    const TransferJob job = downloadJob(QStringLiteral("/d"), dest, true);
    TransferProgress progress;

    // Stopped as the first file completes: the second one never starts.
    std::stop_source between;
    remote->onProgress = [&](const QString&, qint64 moved) {
        if (moved == 3000)
            between.request_stop();
    };
    EXPECT_THROW(TreeCopier::run(job, remote, progress, between.get_token()), CancellationError);
    EXPECT_EQ(remote->transfers.size(), 1);
    const QString first = remote->transfers[0].path;
    EXPECT_TRUE(progress.isFinished(first));
    EXPECT_EQ(progress.atDestination(), 3000);

    // Stopped in the middle of the second: the next run continues it.
    std::stop_source during;
    remote->onProgress = [&](const QString&, qint64 moved) {
        if (moved == 1000)
            during.request_stop();
    };
    progress.restart();
    EXPECT_THROW(TreeCopier::run(job, remote, progress, during.get_token()), CancellationError);
    const QString second = remote->transfers.last().path;
    EXPECT_NE(second, first);
    EXPECT_TRUE(progress.isStarted(second));
    EXPECT_EQ(QFileInfo(second).size(), 1000);
    EXPECT_EQ(progress.atDestination(), 4000) << "the whole first file and the second's part";

    remote->onProgress = nullptr;
    remote->transfers.clear();
    progress.restart();
    TreeCopier::run(job, remote, progress);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{second, 1000}}));
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {6000, 6000, 2000}));
    EXPECT_EQ(progress.atDestination(), 6000);
    EXPECT_EQ(local.read(QStringLiteral("d/a")), bytes(3000, 'a'));
    EXPECT_EQ(local.read(QStringLiteral("d/b")), bytes(3000, 'b'));
}

// A file stated larger than it turned out stops counting at what it held,
// also when a later run finds it finished: the job's total and done are the
// bytes that really moved, not what the listing stated.
TEST(TreeCopier, AFileThatEndedShortInAnEarlierRunCountsWhatItHeld)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    remote->inner->addFile(QStringLiteral("/d/a"), bytes(1200, 'a'), when);
    remote->inner->addFile(QStringLiteral("/d/b"), bytes(2000, 'b'), when);
    remote->statedSizes.insert(QStringLiteral("/d/a"), 5000);
    TempDir local;
    const TransferJob job = downloadJob(QStringLiteral("/d"), local.file(QStringLiteral("d")), true);
    TransferProgress progress;
    std::stop_source stop;
    remote->onProgress = [&](const QString& key, qint64) {
        if (key.endsWith(QLatin1String("/b")))
            stop.request_stop();
    };
    EXPECT_THROW(TreeCopier::run(job, remote, progress, stop.get_token()), CancellationError);
    ASSERT_TRUE(progress.isFinished(local.file(QStringLiteral("d/a"))));
    ASSERT_FALSE(progress.isFinished(local.file(QStringLiteral("d/b"))));

    remote->onProgress = nullptr;
    progress.restart();
    TreeCopier::run(job, remote, progress);
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {3200, 3200, 1000}));
    EXPECT_EQ(local.read(QStringLiteral("d/a")), bytes(1200, 'a'));
    EXPECT_EQ(local.read(QStringLiteral("d/b")), bytes(2000, 'b'));
}

TEST(TreeCopier, ResumeRulesByDirectionAndPartialLength)
{
    TempDir local;
    local.write(QStringLiteral("up.bin"), bytes(3000, 'u'));
    auto remote = std::make_shared<Probe>();
    remote->uploadsInPlace = true;
    remote->resumeUploads = false;
    remote->inner->addFile(QStringLiteral("/down.bin"), bytes(3000, 'd'), when);
    auto interruptAt = [&](qint64 at) {
        remote->onProgress = [at](const QString&, qint64 moved) {
            if (moved >= at)
                throw FileSystemError(QStringLiteral("Connection lost."));
        };
    };

    // Uploads that cannot resume start over; downloads on the same server resume.
    const TransferJob up = uploadJob(local.file(QStringLiteral("up.bin")), QStringLiteral("/up.bin"), false);
    const TransferJob down = downloadJob(QStringLiteral("/down.bin"), local.file(QStringLiteral("down.bin")), false);
    TransferProgress upProgress, downProgress;
    interruptAt(1000);
    EXPECT_ANY_THROW(TreeCopier::run(up, remote, upProgress));
    EXPECT_ANY_THROW(TreeCopier::run(down, remote, downProgress));
    remote->onProgress = nullptr;
    remote->transfers.clear();
    TreeCopier::run(up, remote, upProgress);
    TreeCopier::run(down, remote, downProgress);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{QStringLiteral("/up.bin"), 0}, {down.destination, 1000}}));
    EXPECT_EQ(local.read(QStringLiteral("down.bin")), bytes(3000, 'd'));

    // Every byte arrived but the call failed: the next run still makes the call,
    // at the full length, and counts the file as skipped.
    remote->resumeUploads = true;
    TransferProgress whole;
    interruptAt(3000);
    const TransferJob again = uploadJob(local.file(QStringLiteral("up.bin")), QStringLiteral("/again.bin"), false);
    EXPECT_ANY_THROW(TreeCopier::run(again, remote, whole));
    remote->onProgress = nullptr;
    remote->transfers.clear();
    whole.restart();
    TreeCopier::run(again, remote, whole);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{QStringLiteral("/again.bin"), 3000}}));
    EXPECT_EQ(whole.snapshot(), (TransferProgress::Snapshot {3000, 3000, 0}));

    // A partial copy longer than the source, and one whose stat fails, start at 0.
    TransferProgress longer;
    interruptAt(2000);
    const TransferJob third = uploadJob(local.file(QStringLiteral("up.bin")), QStringLiteral("/third.bin"), false);
    EXPECT_ANY_THROW(TreeCopier::run(third, remote, longer));
    remote->onProgress = nullptr;
    local.write(QStringLiteral("up.bin"), bytes(1500, 'v'));
    remote->transfers.clear();
    TreeCopier::run(third, remote, longer);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{QStringLiteral("/third.bin"), 0}}));
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/third.bin")), bytes(1500, 'v'));

    TransferProgress unreadable;
    interruptAt(1000);
    const TransferJob fourth = uploadJob(local.file(QStringLiteral("up.bin")), QStringLiteral("/fourth.bin"), false);
    EXPECT_ANY_THROW(TreeCopier::run(fourth, remote, unreadable));
    remote->onProgress = nullptr;
    remote->failingStats.insert(QStringLiteral("/fourth.bin"));
    remote->transfers.clear();
    TreeCopier::run(fourth, remote, unreadable);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{QStringLiteral("/fourth.bin"), 0}}));
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/fourth.bin")), bytes(1500, 'v'));
}

// The first run stops before it replaced what stood at the destination: the
// next run must not continue after the old bytes.
TEST(TreeCopier, ResumeNeverSplicesOntoAnOlderFile)
{
    TempDir local;
    local.write(QStringLiteral("new.bin"), bytes(5000, 'N'));
    auto remote = std::make_shared<Probe>();
    remote->inner->addFile(QStringLiteral("/old.bin"), bytes(2500, 'O'), when);

    // The server replaces a file only once the upload completes.
    const TransferJob up = uploadJob(local.file(QStringLiteral("new.bin")), QStringLiteral("/old.bin"), false);
    TransferProgress upProgress;
    remote->onProgress = [](const QString&, qint64 moved) {
        if (moved >= 3000)
            throw FileSystemError(QStringLiteral("Connection lost."));
    };
    EXPECT_ANY_THROW(TreeCopier::run(up, remote, upProgress));
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/old.bin")), bytes(2500, 'O'));
    remote->onProgress = nullptr;
    remote->transfers.clear();
    upProgress.restart();
    TreeCopier::run(up, remote, upProgress);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{QStringLiteral("/old.bin"), 0}}));
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/old.bin")), bytes(5000, 'N'));
    EXPECT_EQ(upProgress.snapshot(), (TransferProgress::Snapshot {5000, 5000, 5000}));

    // The download fails before it opened the local file.
    remote->inner->addFile(QStringLiteral("/new.bin"), bytes(5000, 'N'), when);
    const QString target = local.write(QStringLiteral("old.bin"), bytes(2500, 'O'));
    const TransferJob down = downloadJob(QStringLiteral("/new.bin"), target, false);
    TransferProgress downProgress;
    remote->beforeTransfer = [](const QString&) { throw FileSystemError(QStringLiteral("Connection lost.")); };
    EXPECT_ANY_THROW(TreeCopier::run(down, remote, downProgress));
    remote->beforeTransfer = nullptr;
    remote->transfers.clear();
    TreeCopier::run(down, remote, downProgress);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{target, 0}}));
    EXPECT_EQ(local.read(QStringLiteral("old.bin")), bytes(5000, 'N'));

    // Once the job has replaced the old file, its own bytes are continued.
    local.write(QStringLiteral("old.bin"), bytes(2500, 'O'));
    TransferProgress replaced;
    remote->onProgress = [](const QString&, qint64 moved) {
        if (moved >= 2000)
            throw FileSystemError(QStringLiteral("Connection lost."));
    };
    EXPECT_ANY_THROW(TreeCopier::run(down, remote, replaced));
    remote->onProgress = nullptr;
    remote->transfers.clear();
    replaced.restart();
    TreeCopier::run(down, remote, replaced);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{target, 2000}}));
    EXPECT_EQ(local.read(QStringLiteral("old.bin")), bytes(5000, 'N'));
}

// The look at the partial upload after a pause can go unanswered (a busy
// server); the next run looks again. A destination the paused run changed is
// its own and continues; one it left as it found it is replaced.
TEST(TreeCopier, AnUnansweredLookAfterAPauseIsTakenAgainOnResume)
{
    TempDir local;
    const QByteArray data = bytes(5000, 'L');
    local.write(QStringLiteral("late.bin"), data);
    struct Case {
        const char* what;
        std::optional<QByteArray> standing;
        bool inPlace;
        // A pause with an answered look at 2000 bytes comes first.
        bool pausedBefore;
        qint64 resumedFrom;
    };
    for (const Case& c : {Case {"nothing stood there", std::nullopt, true, false, 2000},
             Case {"its own earlier part", std::nullopt, true, true, 3000},
             Case {"an older file, replaced only at the end", bytes(2500, 'O'), false, false, 0}}) {
        SCOPED_TRACE(c.what);
        auto remote = std::make_shared<Probe>();
        remote->uploadsInPlace = c.inPlace;
        const QString target = QStringLiteral("/late.bin");
        if (c.standing)
            remote->inner->addFile(target, *c.standing, when);
        const TransferJob job = uploadJob(local.file(QStringLiteral("late.bin")), target, false);
        TransferProgress progress;
        auto pauseAfter = [&](qint64 moved, bool silentLook) {
            std::stop_source pause;
            remote->onProgress = [&](const QString&, qint64 sofar) {
                if (sofar >= moved && !pause.stop_requested()) {
                    if (silentLook)
                        remote->silentStats.insert(target);
                    pause.request_stop();
                }
            };
            EXPECT_THROW(TreeCopier::run(job, remote, progress, pause.get_token()), CancellationError);
            remote->onProgress = nullptr;
            remote->silentStats.clear();
            progress.restart();
        };
        if (c.pausedBefore)
            pauseAfter(2000, false);
        pauseAfter(c.pausedBefore ? 1000 : 2000, true);

        remote->transfers.clear();
        TreeCopier::run(job, remote, progress);
        ASSERT_EQ(remote->transfers.size(), 1);
        EXPECT_EQ(remote->transfers[0].offset, c.resumedFrom);
        EXPECT_EQ(remote->inner->contents(target), data);
        EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {5000, 5000, 5000 - c.resumedFrom}));
    }
}

// A transfer can take most of a stop's time to end (an orderly end waiting on
// a server that went quiet): the look at what it left gets only what remains
// of that time counted from the stop, so a pause settles within it whatever
// the server does.
TEST(TreeCopier, TheLookAfterAStopCountsItsTimeFromTheStop)
{
    TempDir local;
    local.write(QStringLiteral("slow.bin"), bytes(5000, 'S'));
    auto remote = std::make_shared<Probe>();
    const QString target = QStringLiteral("/slow.bin");
    std::stop_source pause;
    remote->onProgress = [&](const QString&, qint64 sofar) {
        if (sofar < 2000 || pause.stop_requested())
            return;
        remote->silentStats.insert(target);
        pause.request_stop();
        // The transfer ends a second after the stop.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    };
    TransferProgress progress;
    EXPECT_THROW(
        TreeCopier::run(uploadJob(local.file(QStringLiteral("slow.bin")), target, false), remote, progress,
            pause.get_token()),
        CancellationError);
    EXPECT_EQ(remote->silentStatsStoppedAtOnce, QList<bool> {true});
}

TEST(TreeCopier, DownloadMoveRemovesOnlyWhatItCopied)
{
    auto remote = std::make_shared<Probe>();
    auto& fs = *remote->inner;
    fs.addDirectory(QStringLiteral("/other"), when);
    fs.addFile(QStringLiteral("/other/keep.txt"), "keep", when);
    fs.addDirectory(QStringLiteral("/src"), when);
    fs.addFile(QStringLiteral("/src/a.txt"), "a", when);
    fs.addDirectory(QStringLiteral("/src/plain"), when);
    fs.addFile(QStringLiteral("/src/plain/b.txt"), "b", when);
    fs.addDirectory(QStringLiteral("/src/mixed"), when);
    fs.addFile(QStringLiteral("/src/mixed/c.txt"), "c", when);
    fs.addLink(QStringLiteral("/src/mixed/to-other"), QStringLiteral("/other"), when);
    fs.addLink(QStringLiteral("/src/mixed/dangling"), QStringLiteral("/nowhere"), when);
    TempDir local;
    TransferProgress progress;
    TreeCopier::run(downloadJob(QStringLiteral("/src"), local.file(QStringLiteral("src")), true, true), remote, progress);

    EXPECT_EQ(local.read(QStringLiteral("src/mixed/c.txt")), QByteArray("c"));
    for (const char* gone : {"/src/a.txt", "/src/plain/b.txt", "/src/plain", "/src/mixed/c.txt"})
        EXPECT_FALSE(fs.exists(QString::fromUtf8(gone))) << gone;
    for (const char* kept : {"/src", "/src/mixed", "/src/mixed/to-other", "/src/mixed/dangling", "/other/keep.txt"})
        EXPECT_TRUE(fs.exists(QString::fromUtf8(kept))) << kept;
}

TEST(TreeCopier, DownloadMoveOfALinkToAFolderRemovesTheLinkOnly)
{
    auto remote = std::make_shared<Probe>();
    auto& fs = *remote->inner;
    fs.addDirectory(QStringLiteral("/real"), when);
    fs.addDirectory(QStringLiteral("/real/sub"), when);
    fs.addFile(QStringLiteral("/real/a.txt"), "a", when);
    fs.addFile(QStringLiteral("/real/sub/b.txt"), "b", when);
    fs.addLink(QStringLiteral("/site"), QStringLiteral("/real"), when);
    remote->links.insert(QStringLiteral("/site"), QStringLiteral("/real"));
    ASSERT_TRUE(remote->stat(QStringLiteral("/site"), {})->isDirectory()) << "stat follows the link";

    TempDir local;
    TransferProgress progress;
    TreeCopier::run(downloadJob(QStringLiteral("/site"), local.file(QStringLiteral("site")), true, true), remote,
        progress);
    EXPECT_EQ(local.read(QStringLiteral("site/sub/b.txt")), QByteArray("b"));
    EXPECT_FALSE(fs.exists(QStringLiteral("/site")));
    EXPECT_EQ(fs.contents(QStringLiteral("/real/a.txt")), QByteArray("a"));
    EXPECT_EQ(fs.contents(QStringLiteral("/real/sub/b.txt")), QByteArray("b"));
    EXPECT_EQ(remote->removals, QStringList {QStringLiteral("/site")});
}

TEST(TreeCopier, MoveWhoseSourceCannotBeDeletedIsRetriedWithoutResending)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    remote->inner->addFile(QStringLiteral("/d/a"), "aa", when);
    remote->inner->addFile(QStringLiteral("/d/b"), "bbb", when);
    remote->failingRemovals.insert(QStringLiteral("/d/b"));
    TempDir local;
    const TransferJob job = downloadJob(QStringLiteral("/d"), local.file(QStringLiteral("d")), true, true);
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, progress); }),
        QStringLiteral("Velmora couldn’t move “d” to “%1”: “b” is busy.").arg(local.path()));
    EXPECT_EQ(local.read(QStringLiteral("d/b")), QByteArray("bbb"));

    remote->failingRemovals.clear();
    remote->transfers.clear();
    progress.restart();
    TreeCopier::run(job, remote, progress);
    EXPECT_TRUE(remote->transfers.isEmpty());
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {3, 3, 0}));
    EXPECT_FALSE(remote->inner->exists(QStringLiteral("/d")));

    // A single file whose source vanished before the deletion: success.
    remote->inner->addFile(QStringLiteral("/single"), "s", when);
    TransferProgress single;
    const TransferJob one = downloadJob(QStringLiteral("/single"), local.file(QStringLiteral("single")), false, true);
    remote->afterTransfer = [&](const QString&) { remote->inner->removeFile(QStringLiteral("/single")); };
    EXPECT_NO_THROW(TreeCopier::run(one, remote, single));
}

TEST(TreeCopier, UploadMoveTrashesOnlyWhatItCopied)
{
    TempDir local;
    auto remote = std::make_shared<Probe>();

    // A whole tree goes to the Trash as one item.
    local.write(QStringLiteral("whole-tree/a.txt"), "a");
    TransferProgress whole;
    TreeCopier::run(uploadJob(local.file(QStringLiteral("whole-tree")), QStringLiteral("/whole"), true, true), remote,
        whole);
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("whole-tree"))));
    EXPECT_TRUE(trashed().contains(QStringLiteral("whole-tree")));

    // A tree with a link to a folder: the link and what holds it stay.
    local.write(QStringLiteral("outside/precious.txt"), "p");
    local.write(QStringLiteral("mixed/top.txt"), "t");
    local.write(QStringLiteral("mixed/plain/x.txt"), "x");
    local.write(QStringLiteral("mixed/holder/y.txt"), "y");
    const QString link = local.file(QStringLiteral("mixed/holder/out"));
    ASSERT_EQ(::symlink(QFile::encodeName(local.file(QStringLiteral("outside"))).constData(),
                  QFile::encodeName(link).constData()),
        0);
    TransferProgress mixed;
    TreeCopier::run(uploadJob(local.file(QStringLiteral("mixed")), QStringLiteral("/mixed"), true, true), remote, mixed);
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/mixed/holder/y.txt")), QByteArray("y"));
    for (const char* gone : {"mixed/top.txt", "mixed/plain/x.txt", "mixed/plain", "mixed/holder/y.txt"})
        EXPECT_FALSE(QFileInfo::exists(local.file(QString::fromUtf8(gone)))) << gone;
    EXPECT_TRUE(isLink(link));
    EXPECT_EQ(local.read(QStringLiteral("outside/precious.txt")), QByteArray("p"));

    // A source that is itself a link to a folder: only the link goes.
    const QString alias = local.file(QStringLiteral("alias"));
    ASSERT_EQ(::symlink(QFile::encodeName(local.file(QStringLiteral("outside"))).constData(),
                  QFile::encodeName(alias).constData()),
        0);
    TransferProgress linked;
    TreeCopier::run(uploadJob(alias, QStringLiteral("/alias"), true, true), remote, linked);
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/alias/precious.txt")), QByteArray("p"));
    EXPECT_FALSE(QFileInfo::exists(alias) || isLink(alias));
    EXPECT_EQ(local.read(QStringLiteral("outside/precious.txt")), QByteArray("p"));

    // A moved single link goes to the Trash as the link; its target stays.
    const QString target = local.write(QStringLiteral("target.txt"), "t");
    const QString fileLink = local.file(QStringLiteral("file-link.txt"));
    ASSERT_EQ(::symlink("target.txt", QFile::encodeName(fileLink).constData()), 0);
    TransferProgress linkMove;
    TreeCopier::run(uploadJob(fileLink, QStringLiteral("/file-link.txt"), false, true), remote, linkMove);
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/file-link.txt")), QByteArray("t"));
    EXPECT_FALSE(isLink(fileLink));
    EXPECT_EQ(local.read(QStringLiteral("target.txt")), QByteArray("t"));

    // A moved single file whose source is gone before the deletion: success.
    const QString single = local.write(QStringLiteral("single.txt"), "s");
    remote->onProgress = [&](const QString&, qint64) { QFile::remove(single); };
    TransferProgress one;
    EXPECT_NO_THROW(TreeCopier::run(uploadJob(single, QStringLiteral("/single.txt"), false, true), remote, one));
    EXPECT_EQ(remote->inner->contents(QStringLiteral("/single.txt")), QByteArray("s"));
}

TEST(TreeCopier, DownloadStaysInsideItsDestination)
{
    auto remote = std::make_shared<Probe>();
    auto& fs = *remote->inner;
    fs.addDirectory(QStringLiteral("/site"), when);
    fs.addFile(QStringLiteral("/site/ok.txt"), "ok", when);
    fs.addFile(QStringLiteral("/escape.txt"), "evil", when);
    // A hostile listing: names that climb out or are absolute.
    for (const char* name : {"../escape.txt", "/tmp/abs.txt", "..", "."})
        remote->extraEntries[QStringLiteral("/site")] << FileEntry {QString::fromUtf8(name),
            QStringLiteral("/escape.txt"), FileEntry::Kind::file, 4, when, 0644};

    TempDir local;
    const QString dest = local.file(QStringLiteral("box/site"));
    TransferProgress progress;
    TreeCopier::run(downloadJob(QStringLiteral("/site"), dest, true, true), remote, progress);
    EXPECT_EQ(local.read(QStringLiteral("box/site/ok.txt")), QByteArray("ok"));
    EXPECT_FALSE(QFileInfo::exists(local.file(QStringLiteral("box/escape.txt"))));
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("ok.txt")});
    EXPECT_EQ(progress.snapshot().total, 2);
    EXPECT_TRUE(fs.exists(QStringLiteral("/site"))) << "a move keeps the folder of what it left out";
    EXPECT_TRUE(fs.exists(QStringLiteral("/escape.txt")));

    // Local links in the destination must not lead the download out of it.
    fs.addDirectory(QStringLiteral("/tree"), when);
    fs.addDirectory(QStringLiteral("/tree/sub"), when);
    fs.addDirectory(QStringLiteral("/tree/inside"), when);
    fs.addFile(QStringLiteral("/tree/sub/f.txt"), "new", when);
    fs.addFile(QStringLiteral("/tree/inside/g.txt"), "in", when);
    fs.addFile(QStringLiteral("/tree/top.txt"), "top", when);
    const QString outside = local.mkdir(QStringLiteral("outside"));
    local.write(QStringLiteral("outside/top.txt"), "mine");
    local.mkdir(QStringLiteral("tree/real"));
    auto link = [&](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(local.file(at)).constData()) == 0;
    };
    ASSERT_TRUE(link(local.file(QStringLiteral("tree/real")), QStringLiteral("tree/inside")));
    ASSERT_TRUE(link(outside, QStringLiteral("tree/sub")));
    const TransferJob job = downloadJob(QStringLiteral("/tree"), local.file(QStringLiteral("tree")), true);
    TransferProgress folderLink;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, folderLink); }),
        QStringLiteral("Velmora couldn’t download “tree” to “%1”: “sub” leads out of the folder “tree”, so Velmora didn’t "
                       "write to it.")
            .arg(local.path()));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/f.txt")));

    ASSERT_TRUE(QFile::remove(local.file(QStringLiteral("tree/sub"))));
    ASSERT_TRUE(link(outside + QStringLiteral("/top.txt"), QStringLiteral("tree/top.txt")));
    TransferProgress fileLink;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, fileLink); }),
        QStringLiteral("Velmora couldn’t download “top.txt” to “%1”: “top.txt” leads out of the folder “tree”, so Velmora "
                       "didn’t write to it.")
            .arg(local.file(QStringLiteral("tree"))));
    EXPECT_EQ(local.read(QStringLiteral("outside/top.txt")), QByteArray("mine"));

    // A link that stays inside is written through.
    ASSERT_TRUE(QFile::remove(local.file(QStringLiteral("tree/top.txt"))));
    TransferProgress inside;
    TreeCopier::run(job, remote, inside);
    EXPECT_EQ(local.read(QStringLiteral("tree/real/g.txt")), QByteArray("in"));
    EXPECT_EQ(local.read(QStringLiteral("tree/sub/f.txt")), QByteArray("new"));
}

TEST(TreeCopier, PausedInTheQueueAndResumedWhereItStopped)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addFile(QStringLiteral("/big.bin"), bytes(3000, 'q'), when);
    TempDir local;
    const QString target = local.file(QStringLiteral("big.bin"));
    std::atomic<bool> reached {false};
    std::atomic<bool> go {false};
    remote->onProgress = [&](const QString&, qint64 moved) {
        if (moved == 1000 && !reached.exchange(true))
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TransferQueue queue;
    TransferRunner runner = [remote](const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(job, remote, progress, stop);
    };
    const QUuid id = queue.enqueue(downloadJob(QStringLiteral("/big.bin"), target, false), runner);
    ASSERT_TRUE(waitUntil([&] { return reached.load(); }));
    queue.pause(id);
    go = true;
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    EXPECT_EQ(queue.records()[0].state, TransferRecord::State::paused);
    EXPECT_FALSE(queue.records()[0].error);
    EXPECT_EQ(QFileInfo(target).size(), 1000);

    remote->onProgress = nullptr;
    queue.resume(id);
    runTask(queue.waitUntilIdle());
    const TransferRecord& record = queue.records()[0];
    EXPECT_EQ(record.state, TransferRecord::State::done);
    EXPECT_EQ(record.doneBytes, 3000);
    EXPECT_EQ(record.sentBytes, 2000);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{target, 0}, {target, 1000}}));
    EXPECT_EQ(local.read(QStringLiteral("big.bin")), bytes(3000, 'q'));
}

// A folder job keeps several files moving at once, in both directions, and
// every file still arrives whole and is counted once.
TEST(TreeCopier, FolderJobKeepsSeveralFilesInFlight)
{
    for (const TransferDirection direction : {TransferDirection::download, TransferDirection::upload}) {
        auto remote = std::make_shared<Probe>();
        TempDir local;
        const QString remoteRoot = QStringLiteral("/d");
        const QString localRoot = local.file(QStringLiteral("d"));
        if (direction == TransferDirection::download) {
            remote->inner->addDirectory(remoteRoot, when);
            for (int i = 0; i < 6; ++i)
                remote->inner->addFile(QStringLiteral("/d/f%1").arg(i), bytes(3000, char('a' + i)), when);
        } else {
            remote->inner->addDirectory(QStringLiteral("/"), when);
            for (int i = 0; i < 6; ++i)
                local.write(QStringLiteral("d/f%1").arg(i), bytes(3000, char('a' + i)));
        }

        // Each file waits, a bounded time, for three to be moving together.
        std::mutex mutex;
        std::condition_variable changed;
        int moving = 0;
        int most = 0;
        remote->beforeTransfer = [&](const QString&) {
            std::unique_lock lock(mutex);
            most = std::max(most, ++moving);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return most >= 3; });
            --moving;
        };
        const TransferJob job = direction == TransferDirection::download ? downloadJob(remoteRoot, localRoot, true)
                                                                         : uploadJob(localRoot, remoteRoot, true);
        TransferProgress progress;
        TreeCopier::run(job, remote, progress, {}, 3);

        EXPECT_EQ(most, 3);
        EXPECT_EQ(remote->transfers.size(), 6);
        EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {18000, 18000, 18000}));
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("d/f%1").arg(i);
            const QByteArray copy = direction == TransferDirection::download
                ? local.read(name)
                : remote->inner->contents(QLatin1Char('/') + name).value_or(QByteArray());
            EXPECT_EQ(copy, bytes(3000, char('a' + i))) << name.toStdString();
        }
    }
}

// The first failing file ends the job with its own error: the files moving
// beside it stop and keep their partial copies, no further file starts, and
// the next run resumes each where it stopped.
TEST(TreeCopier, AFailingFileInFlightEndsTheJobAndTheRestResume)
{
    auto remote = std::make_shared<Probe>();
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    for (int i = 0; i < 6; ++i)
        remote->inner->addFile(QStringLiteral("/d/f%1").arg(i), bytes(3000, char('a' + i)), when);
    TempDir local;
    const QString dest = local.file(QStringLiteral("d"));
    const QString first = dest + QStringLiteral("/f0");
    const QString failing = dest + QStringLiteral("/f2");
    // The first two files wait until they are stopped, so neither lane can
    // finish and take the fourth before the third has failed at once.
    remote->holdUntilStopped = {first, dest + QStringLiteral("/f1")};
    remote->beforeTransfer = [&](const QString& key) {
        if (key == failing)
            throw FileSystemError(QStringLiteral("“f2” is refused."));
    };
    // The look at whether it is still there fails at once: the in-memory
    // server would answer it only once the held files let go.
    remote->failingStats.insert(QStringLiteral("/d/f2"));
    const TransferJob job = downloadJob(QStringLiteral("/d"), dest, true);
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, progress, {}, 3); }),
        QStringLiteral("Velmora couldn’t download “f2” to “%1”: “f2” is refused.").arg(dest));
    // The failing file and at most the two before it started; none after.
    QStringList started;
    for (const Probe::Call& call : remote->transfers)
        started << RemotePath::name(call.path);
    EXPECT_TRUE(started.contains(QStringLiteral("f2")));
    for (const QString& name : started)
        EXPECT_TRUE(name == "f0" || name == "f1" || name == "f2") << name.toStdString();
    qint64 kept = 0;
    for (const QString& name : {QStringLiteral("f0"), QStringLiteral("f1")})
        kept += QFileInfo(dest + QLatin1Char('/') + name).size();
    EXPECT_FALSE(progress.isFinished(first));

    remote->holdUntilStopped.clear();
    remote->beforeTransfer = nullptr;
    remote->transfers.clear();
    progress.restart();
    TreeCopier::run(job, remote, progress, {}, 3);
    EXPECT_EQ(remote->transfers.size(), 6);
    // Whatever the stopped files kept is continued, not sent again.
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {18000, 18000, 18000 - kept}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(local.read(QStringLiteral("d/f%1").arg(i)), bytes(3000, char('a' + i))) << i;
}

// A file another program deleted between the listing and its copy is passed
// over: the rest of the folder arrives, the job counts only what it moved,
// and it ends naming what was gone. The same for files gone from the disk
// before they went up, one by one and in runs.
TEST(TreeCopier, FilesGoneSinceTheListingArePassedOverAndNamed)
{
    const struct {
        const char* what;
        TransferDirection direction;
        bool inRuns;
        int inFlight;
        QStringList gone;
        const char* named;
    } cases[] = {
        {"down one by one", TransferDirection::download, false, 2, {"f2"}, "1 file was no longer on the server: “f2”."},
        {"down in a run", TransferDirection::download, true, 1, {"f4", "f2"},
            "2 files were no longer on the server, “f2” among them."},
        {"up one by one", TransferDirection::upload, false, 2, {"f4", "f2"},
            "2 files were no longer on this computer, “f2” among them."},
        {"up in a run", TransferDirection::upload, true, 1, {"f2"}, "1 file was no longer on this computer: “f2”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool down = c.direction == TransferDirection::download;
        auto remote = std::make_shared<Probe>();
        remote->downloadsInRuns = remote->uploadsInRuns = c.inRuns;
        TempDir local;
        const QString source = down ? QStringLiteral("/d") : local.file(QStringLiteral("d"));
        const QString destination = down ? local.file(QStringLiteral("d")) : QStringLiteral("/d");
        if (down)
            remote->inner->addDirectory(source, when);
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            if (down)
                remote->inner->addFile(source + QLatin1Char('/') + name, bytes(3000, char('a' + i)), when);
            else
                local.write(QStringLiteral("d/") + name, bytes(3000, char('a' + i)));
        }
        // Gone once the first file began (in a run, once it arrived), before
        // any other file begins.
        std::once_flag deleting;
        const auto goAway = [&](const QString&) {
            std::call_once(deleting, [&] {
                for (const QString& name : c.gone) {
                    if (down)
                        remote->inner->removeFile(source + QLatin1Char('/') + name);
                    else
                        QFile::remove(source + QLatin1Char('/') + name);
                }
            });
        };
        remote->beforeTransfer = goAway;
        remote->afterTransfer = goAway;
        if (!down)
            remote->onProgress = [&](const QString& key, qint64) { goAway(key); };
        const TransferJob job = down ? downloadJob(source, destination, true) : uploadJob(source, destination, true);
        TransferProgress progress;
        EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, progress, {}, c.inFlight); }),
            QStringLiteral("Velmora couldn’t %1 “d” to “%2”: %3")
                .arg(down ? QStringLiteral("download") : QStringLiteral("upload"), RemotePath::parent(destination),
                    QString::fromUtf8(c.named)));
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            const QString target = destination + QLatin1Char('/') + name;
            const std::optional<QByteArray> arrived
                = down ? (QFileInfo::exists(target) ? std::optional(local.read(QStringLiteral("d/") + name)) : std::nullopt)
                       : remote->inner->contents(target);
            if (c.gone.contains(name))
                EXPECT_FALSE(arrived) << name.toStdString();
            else
                EXPECT_EQ(arrived, bytes(3000, char('a' + i))) << name.toStdString();
        }
        const qint64 moved = 3000 * (6 - c.gone.size());
        EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {moved, moved, moved}));
        EXPECT_EQ(!remote->runs.isEmpty(), c.inRuns);
    }
}

// Where the file system streams several files in one exchange, fresh files go
// down in runs; a failure inside a run keeps the broken file's part, and the
// next run resumes that file alone and sends the untouched rest in a run.
TEST(TreeCopier, FreshFilesGoDownInRunsAndABrokenRunResumes)
{
    auto remote = std::make_shared<Probe>();
    remote->downloadsInRuns = true;
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        names << QStringLiteral("f%1").arg(i);
        remote->inner->addFile(QStringLiteral("/d/f%1").arg(i), bytes(3000, char('a' + i)), when);
    }
    TempDir local;
    const QString dest = local.file(QStringLiteral("d"));
    const TransferJob job = downloadJob(QStringLiteral("/d"), dest, true);

    // Two lanes share the files in runs, two each.
    TransferProgress progress;
    TreeCopier::run(job, remote, progress, {}, 2);
    QList<QStringList> runs = remote->runs;
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (QList<QStringList> {names.mid(0, 3), names.mid(3, 3), names.mid(6, 3), names.mid(9, 3)}));
    EXPECT_TRUE(remote->transfers.isEmpty());
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {36000, 36000, 36000}));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(local.read(QStringLiteral("d/f%1").arg(i)), bytes(3000, char('a' + i))) << i;

    // One lane: runs of six, the first broken inside its fourth file.
    QDir(dest).removeRecursively();
    remote->runs.clear();
    const QString broken = dest + QStringLiteral("/f3");
    remote->onProgress = [&](const QString& key, qint64 moved) {
        if (key == broken && moved == 1000)
            throw FileSystemError(QStringLiteral("The link broke."));
    };
    TransferProgress again;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, again, {}, 1); }),
        QStringLiteral("Velmora couldn’t download “f3” to “%1”: The link broke.").arg(dest));
    EXPECT_EQ(remote->runs, (QList<QStringList> {names.mid(0, 6)}));
    EXPECT_TRUE(again.isFinished(dest + QStringLiteral("/f2")));
    EXPECT_FALSE(again.isFinished(broken));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/f4")));

    remote->onProgress = nullptr;
    remote->runs.clear();
    again.restart();
    TreeCopier::run(job, remote, again, {}, 1);
    EXPECT_EQ(remote->transfers, (QList<Probe::Call> {{broken, 1000}}));
    EXPECT_EQ(remote->runs, (QList<QStringList> {names.mid(4, 6), names.mid(10, 2)}));
    EXPECT_EQ(again.snapshot(), (TransferProgress::Snapshot {36000, 36000, 26000}));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(local.read(QStringLiteral("d/f%1").arg(i)), bytes(3000, char('a' + i))) << i;
}

// Where the file system overlaps files going up, fresh files in folders the
// job made go in runs and the others one by one; a failure inside a run leaves
// the broken file's part and the file begun beside it unfinished, and the next
// run resumes the one and sends the other again.
TEST(TreeCopier, FreshFilesGoUpInRunsAndABrokenRunResumes)
{
    auto remote = std::make_shared<Probe>();
    remote->uploadsInRuns = true;
    remote->uploadsInPlace = true;
    remote->inner->addDirectory(QStringLiteral("/d"), when);
    TempDir local;
    QStringList fresh;
    for (int i = 0; i < 2; ++i)
        local.write(QStringLiteral("d/a%1").arg(i), bytes(3000, char('a' + i)));
    for (int i = 0; i < 10; ++i) {
        fresh << QStringLiteral("f%1").arg(i);
        local.write(QStringLiteral("d/sub/f%1").arg(i), bytes(3000, char('k' + i)));
    }

    // Two lanes; the folder that stood already gets its files one by one, and
    // so does a fresh file left alone at the end of a run.
    TransferProgress progress;
    TreeCopier::run(uploadJob(local.file(QStringLiteral("d")), QStringLiteral("/d"), true), remote, progress, {}, 2);
    QStringList single;
    for (const Probe::Call& call : std::as_const(remote->transfers)) {
        EXPECT_EQ(call.offset, 0);
        single << RemotePath::name(call.path);
    }
    EXPECT_TRUE(single.contains(QStringLiteral("a0")) && single.contains(QStringLiteral("a1")));
    QStringList moved = single.filter(QStringLiteral("f"));
    for (const QStringList& run : std::as_const(remote->runs)) {
        EXPECT_LE(run.size(), 3) << run.join(' ').toStdString();
        moved += run;
    }
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, fresh);
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {36000, 36000, 36000}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(remote->inner->contents(QStringLiteral("/d/sub/f%1").arg(i)), bytes(3000, char('k' + i))) << i;

    // One lane, runs of five, the second broken inside its first file.
    const TransferJob job = uploadJob(local.file(QStringLiteral("d/sub")), QStringLiteral("/e"), true);
    remote->transfers.clear();
    remote->runs.clear();
    QString broken;
    remote->onProgress = [&](const QString& key, qint64 moved) {
        if (remote->runs.size() == 2 && RemotePath::name(key) == remote->runs[1][0] && moved == 1000) {
            broken = key;
            throw FileSystemError(QStringLiteral("The link broke."));
        }
    };
    TransferProgress again;
    // Two files were in flight: which one broke is not known.
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, remote, again, {}, 1); }),
        QStringLiteral("Velmora couldn’t upload “sub” to “/”: The link broke."));
    ASSERT_EQ(remote->runs.size(), 2);
    const QStringList first = remote->runs[0];
    const QStringList second = remote->runs[1];
    ASSERT_EQ(second.size(), 5);
    for (const QString& name : first)
        EXPECT_TRUE(again.isFinished(QStringLiteral("/e/") + name)) << name.toStdString();
    EXPECT_FALSE(again.isFinished(broken));
    EXPECT_EQ(again.partialCopy(broken).value_or(TransferProgress::PartialCopy {}).size, 1000);
    EXPECT_TRUE(again.isStarted(QStringLiteral("/e/") + second[1]));
    EXPECT_FALSE(again.isFinished(QStringLiteral("/e/") + second[1]));
    EXPECT_FALSE(again.isStarted(QStringLiteral("/e/") + second[2]));

    // The folder stands now: the rest go one by one, the broken file resumed.
    remote->onProgress = nullptr;
    remote->runs.clear();
    again.restart();
    TreeCopier::run(job, remote, again, {}, 1);
    EXPECT_TRUE(remote->runs.isEmpty());
    ASSERT_EQ(remote->transfers.size(), 5);
    EXPECT_EQ(remote->transfers[0], (Probe::Call {broken, 1000}));
    EXPECT_EQ(remote->transfers[1], (Probe::Call {QStringLiteral("/e/") + second[1], 0}));
    EXPECT_EQ(again.snapshot(), (TransferProgress::Snapshot {30000, 30000, 14000}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(remote->inner->contents(QStringLiteral("/e/f%1").arg(i)), bytes(3000, char('k' + i))) << i;
}
