#include "kit/TreeCopier.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/ListingParser.h"
#include "kit/LocalFileSystem.h"
#include "kit/TransferMath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PartialCopy = TransferProgress::PartialCopy;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

QString childRelative(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString parentRelative(const QString& relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

// A folder and every folder above it, up to the job's own.
void markWithAncestors(QSet<QString>& folders, QString relative)
{
    for (;;) {
        folders.insert(relative);
        if (relative.isEmpty())
            return;
        relative = parentRelative(relative);
    }
}

QDateTime modificationTime(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// ---- Local tree --------------------------------------------------------------

struct LocalTreeFile {
    QString path;
    QString relative;
    qint64 size = 0;
    std::optional<QDateTime> modified;
};

struct LocalTree {
    QStringList folders;
    QList<LocalTreeFile> files;
    qint64 total = 0;
    // False when the walk left something out (a link to a folder, an
    // unreadable item): a move then removes only what was copied.
    bool complete = true;
};

// Pre-order walk with hidden items; links to folders are neither entered nor
// listed; unreadable items are passed over.
LocalTree localTree(const QString& rootPath)
{
    LocalTree tree;
    struct Pending {
        QString path;
        QString relative;
    };
    std::vector<Pending> pending {{QDir::cleanPath(rootPath), QString()}};
    while (!pending.empty()) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<DIR, DirCloser> dir(::opendir(native(folder.path).constData()));
        if (!dir) {
            tree.complete = false;
            continue;
        }
        const int fd = ::dirfd(dir.get());
        std::vector<Pending> subfolders;
        while (dirent* d = ::readdir(dir.get())) {
            const char* raw = d->d_name;
            if ((raw[0] == '.' && raw[1] == 0) || (raw[0] == '.' && raw[1] == '.' && raw[2] == 0))
                continue;
            struct stat own {};
            if (::fstatat(fd, raw, &own, AT_SYMLINK_NOFOLLOW) != 0) {
                tree.complete = false;
                continue;
            }
            const QString name = QFile::decodeName(raw);
            const QString relative = childRelative(folder.relative, name);
            const QString path = RemotePath::join(folder.path, name);
            qint64 size = 0;
            std::optional<QDateTime> modified;
            if (S_ISLNK(own.st_mode)) {
                struct stat target {};
                if (::fstatat(fd, raw, &target, 0) == 0) {
                    if (S_ISDIR(target.st_mode)) {
                        tree.complete = false;
                        continue;
                    }
                    size = target.st_size;
                    modified = modificationTime(target);
                }
                // A link whose target cannot be read goes as a file of size 0.
            } else if (S_ISDIR(own.st_mode)) {
                tree.folders.append(relative);
                subfolders.push_back({path, relative});
                continue;
            } else {
                size = own.st_size;
                modified = modificationTime(own);
            }
            tree.files.append(LocalTreeFile {path, relative, size, modified});
            tree.total = TransferMath::saturatingSum(tree.total, size);
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    return tree;
}

// ---- Partial copies ----------------------------------------------------------

// What stands at a destination: known is false when it could not be read.
struct Observed {
    bool known = false;
    std::optional<PartialCopy> item;
};

Observed observeLocal(const QString& path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return {errno == ENOENT, std::nullopt};
    return {true, PartialCopy {qint64(st.st_size), modificationTime(st)}};
}

Observed observeRemote(RemoteFileSystem& remote, const QString& path, std::stop_token stop)
{
    try {
        const auto entry = remote.stat(path, stop);
        if (!entry)
            return {true, std::nullopt};
        return {true, PartialCopy {entry->size.value_or(0), entry->modified}};
    } catch (...) {
        return {};
    }
}

Observed observe(TransferDirection direction, RemoteFileSystem& remote, const QString& path, std::stop_token stop)
{
    return direction == TransferDirection::upload ? observeRemote(remote, path, stop) : observeLocal(path);
}

// Until when the look at the destination after an interrupted transfer may
// run, counted from the stop (or the failure): a cancel or pause ends within a
// second of the user's action even when the server no longer answers, the
// time the transfer took to end included. A look that needs longer (a fresh
// login after a hang-up, at a distance) leaves the copy unknown, and the next
// run asks the server.
constexpr auto afterInterruptionLimit = std::chrono::milliseconds(800);

// Until when, after a file failed, the look at whether its source is still
// there may run: the failure of a connection that no longer answers is
// reported this much later at most.
constexpr auto goneLookLimit = std::chrono::seconds(5);

// After an interrupted transfer: the destination is this job's own partial copy
// only when the run changed it. An unchanged destination keeps what was known;
// an unreadable or missing one is nobody's. One not seen before `limit` is
// settled by the next run's look; what was known stays, good only while it
// still matches.
void rememberPartial(TransferDirection direction, RemoteFileSystem& remote, const QString& key,
    const Observed& before, TransferProgress& progress, std::stop_token limit)
{
    const Observed after = observe(direction, remote, key, limit);
    if (before.known && !after.known) {
        progress.setUnsettled(key, before.item);
        return;
    }
    if (!after.known || !after.item || !before.known) {
        progress.setPartialCopy(key, std::nullopt);
        return;
    }
    if (before.item == after.item) {
        if (progress.partialCopy(key) != after.item)
            progress.setPartialCopy(key, std::nullopt);
        return;
    }
    progress.setPartialCopy(key, after.item);
}

// ---- Counting ----------------------------------------------------------------

// One file's bytes against the size stated for it: bytes beyond that size
// raise the job's total before they count, and a file that ends short takes
// what never came off the total, so the job's total ends as what really moved.
// Its report is called by one transfer at a time.
class FileTally {
public:
    FileTally(TransferProgress& progress, qint64 stated, qint64 counted = 0)
        : m_progress(&progress)
        , m_stated(std::max<qint64>(0, stated))
        , m_counted(counted)
    {
    }

    ProgressCallback report()
    {
        return [this](qint64 delta) { add(delta); };
    }

    void add(qint64 delta)
    {
        const qint64 counted = TransferMath::saturatingSum(m_counted, delta);
        const qint64 beyond = std::max(counted, m_stated) - std::max(m_counted, m_stated);
        if (beyond > 0)
            m_progress->adjustTotal(beyond);
        m_counted = counted;
        m_progress->add(delta);
    }

    // What the file held, once it arrived whole.
    qint64 finish()
    {
        if (m_counted < m_stated)
            m_progress->adjustTotal(m_counted - m_stated);
        return m_counted;
    }

    // Before the file goes again by itself: what it counted is no longer done,
    // and the total is back to its stated size.
    void takeBack()
    {
        m_progress->skip(-m_counted);
        m_progress->adjustTotal(-(std::max(m_counted, m_stated) - m_stated));
        m_counted = 0;
    }

    // A file that will not come: neither its bytes nor its size count.
    void drop()
    {
        takeBack();
        m_progress->adjustTotal(-m_stated);
    }

private:
    TransferProgress* m_progress;
    qint64 m_stated;
    qint64 m_counted;
};

// The failure of one item inside a job, on its way to run(), which words it.
class ItemFailure : public std::exception {
public:
    ItemFailure(QString path, std::exception_ptr error)
        : path(std::move(path))
        , error(std::move(error))
    {
    }
    QString path;
    std::exception_ptr error;
};

// Inside a catch: the error on its way, as the failure of the item at `path`.
[[noreturn]] void rethrowNaming(const QString& path)
{
    const std::exception_ptr error = std::current_exception();
    try {
        throw;
    } catch (const ItemFailure&) {
        throw;
    } catch (...) {
        if (isCancellation(error))
            throw;
        throw ItemFailure(path, error);
    }
}

// A file of a folder job whose source is gone since the walk listed it:
// another program deleted it. Its copy is passed over, its counting taken
// back.
class SourceGone : public std::exception { };

// The files passed over so, from every file's thread.
class Vanished {
public:
    void add(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_paths.append(path);
    }
    QStringList paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_paths;
};

// The sentence that names them at the job's end.
QString vanishedText(QStringList paths, TransferDirection direction)
{
    paths.sort();
    const QString first = RemotePath::name(paths.first());
    const bool down = direction == TransferDirection::download;
    if (paths.size() == 1)
        return down ? QCoreApplication::translate("TreeCopier", "1 file was no longer on the server: “%1”.").arg(first)
                    : QCoreApplication::translate("TreeCopier", "1 file was no longer on this computer: “%1”.").arg(first);
    const QString count = QString::number(paths.size());
    return down ? QCoreApplication::translate("TreeCopier", "%1 files were no longer on the server, “%2” among them.")
                      .arg(count, first)
                : QCoreApplication::translate("TreeCopier", "%1 files were no longer on this computer, “%2” among them.")
                      .arg(count, first);
}

// Whether nothing stands at a remote path now; false where the look fails.
bool goneFromServer(RemoteFileSystem& remote, const QString& path, std::stop_token stop)
{
    try {
        return !remote.stat(path, stop);
    } catch (...) {
        return false;
    }
}

bool goneFromDisk(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) != 0 && errno == ENOENT;
}

// Which of some remote files are gone, from their folders' listings; none
// where those cannot be read.
QSet<QString> goneFromServer(RemoteFileSystem& remote, const QStringList& paths, std::stop_token stop)
{
    QStringList folders;
    for (const QString& path : paths)
        if (!folders.contains(RemotePath::parent(path)))
            folders.append(RemotePath::parent(path));
    QSet<QString> present;
    try {
        const QList<QList<FileEntry>> listings = remote.listEach(folders, stop);
        for (qsizetype i = 0; i < folders.size(); ++i)
            for (const FileEntry& entry : listings.value(i))
                present.insert(RemotePath::join(folders[i], entry.name));
    } catch (...) {
        return {};
    }
    QSet<QString> gone;
    for (const QString& path : paths)
        if (!present.contains(path))
            gone.insert(path);
    return gone;
}

// ---- Times -------------------------------------------------------------------

// A finished copy takes its source's modification time where the target
// allows it, so a comparison right after finds the two alike.

// Uploads' times, gathered as the files arrive and given in one exchange
// where the server can take many at once. Where each costs a round trip, a
// thread of their own gives them as they gather, so the end waits only for
// the last ones. A server that cannot take one leaves the copy as it is.
// Called from every file's thread.
class RemoteTimes {
public:
    RemoteTimes() = default;
    RemoteTimes(const RemoteTimes&) = delete;
    RemoteTimes& operator=(const RemoteTimes&) = delete;
    ~RemoteTimes() { endAlong(true); }

    // Before the first file; `remote` outlives this.
    void giveAlong(RemoteFileSystem& remote, std::stop_token stop)
    {
        if (!remote.setsTimesOneByOne())
            return;
        m_forward.emplace(stop, [this] { m_own.request_stop(); });
        try {
            m_along = std::thread([this, &remote] { along(remote); });
        } catch (const std::system_error&) {
            // No thread to be had: they all go at the end.
        }
    }

    void add(const QString& path, const std::optional<QDateTime>& time)
    {
        if (!time)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_files.append({path, *time});
        }
        m_changed.notify_all();
    }

    // On success; a stop passes. The rest goes while the thread ends the
    // exchange it is in; what that gives back goes after it.
    void give(RemoteFileSystem& remote, std::stop_token stop)
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        giveNow(remote, take(), stop);
        endAlong(false);
        giveNow(remote, take(), stop);
    }

    // After a failure or a stop, within the look's limit: the files that
    // arrived are skipped by a later run, so they get their times now.
    void giveAfterInterruption(RemoteFileSystem& remote, const StopMoment& stopped)
    {
        endAlong(true);
        const QList<RemoteFileSystem::Dated> files = take();
        if (files.isEmpty())
            return;
        const StopAfter limit(stopped.after(afterInterruptionLimit));
        try {
            remote.setModificationTimes(files, limit.token());
        } catch (...) {
            // The interruption's own error is the one to report.
        }
    }

private:
    static void giveNow(RemoteFileSystem& remote, const QList<RemoteFileSystem::Dated>& files, std::stop_token stop)
    {
        if (files.isEmpty())
            return;
        try {
            remote.setModificationTimes(files, stop);
        } catch (const DescribedError&) {
            // The copies are whole; only their times stay the server's.
        }
    }

    void along(RemoteFileSystem& remote)
    {
        const std::stop_token stop = m_own.get_token();
        for (;;) {
            QList<RemoteFileSystem::Dated> files;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, stop, [this] { return m_ending || !m_files.isEmpty(); });
                if (m_ending || stop.stop_requested())
                    return;
                // A few at a time, on one connection: a long list would go
                // on connections of its own beside the files' (FTP slices it).
                files = m_files.first(std::min(m_files.size(), alongAtOnce));
                m_files.remove(0, files.size());
            }
            try {
                remote.setModificationTimes(files, stop);
            } catch (...) {
                // They go again with the rest at the end, where a failure
                // counts as it always did; a time given twice is the same.
                std::lock_guard lock(m_mutex);
                m_files = files + m_files;
                return;
            }
        }
    }

    // Waits for the thread; `interrupt` also ends the exchange it is in.
    void endAlong(bool interrupt)
    {
        if (!m_along.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        if (interrupt)
            m_own.request_stop();
        m_changed.notify_all();
        m_along.join();
    }

    QList<RemoteFileSystem::Dated> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_files, {});
    }

    static constexpr qsizetype alongAtOnce = 24;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QList<RemoteFileSystem::Dated> m_files;
    bool m_ending = false;
    std::stop_source m_own;
    std::optional<std::stop_callback<std::function<void()>>> m_forward;
    // Last: it ends before anything it uses.
    std::thread m_along;
};

// What a listed remote file's time is, as listed.
struct ListedTime {
    std::optional<QDateTime> modified;
    FileEntry::Precision precision = FileEntry::Precision::second;
    bool zoneKnown = true;

    explicit ListedTime(const FileEntry& entry)
        : modified(entry.modified)
        , precision(entry.modifiedPrecision)
        , zoneKnown(entry.modifiedZoneKnown)
    {
    }
    // Whether the server's exact time can tell more.
    bool coarse() const { return modified && (precision != FileEntry::Precision::second || !zoneKnown); }
    // The file's entry as far as its time goes.
    FileEntry entry(const QString& path, std::optional<qint64> size = std::nullopt) const
    {
        FileEntry e;
        e.name = RemotePath::name(path);
        e.path = path;
        e.size = size;
        e.modified = modified;
        e.modifiedPrecision = precision;
        e.modifiedZoneKnown = zoneKnown;
        return e;
    }
};

// The time a download takes: the server's exact one where it answered one
// the listing agrees with (any, where the listing's zone is not known), else
// the listing's own once its zone is known; never a time in an unknown zone.
std::optional<QDateTime> downloadTime(const ListedTime& listed, const QHash<QString, QDateTime>& exact,
    const QString& path)
{
    if (!listed.modified)
        return std::nullopt;
    const auto found = exact.constFind(path);
    if (found != exact.cend() && (!listed.zoneKnown || listed.entry(path).covers(*found)))
        return *found;
    return listed.zoneKnown ? listed.modified : std::nullopt;
}

// Gives a whole download its time. A copy left with its own, the listing's
// zone not being known, is told to the file system as it stands, unless it
// differs in size from what was listed: then the file changed meanwhile.
void dateDownload(RemoteFileSystem& remote, const ListedTime& listed, const QString& remotePath,
    std::optional<qint64> listedSize, const QString& localPath, const std::optional<QDateTime>& time)
{
    if (time) {
        LocalFileSystem::setModificationTime(localPath, *time);
        return;
    }
    if (!listed.modified || listed.zoneKnown || !listedSize)
        return;
    const std::optional<FileEntry> copy = LocalFileSystem::entry(localPath, false);
    if (copy && copy->kind == FileEntry::Kind::file && copy->modified && copy->size == listedSize)
        remote.keptOwnTime(listed.entry(remotePath, listedSize), *copy);
}

// The exact times of a folder's files, asked on a connection of their own in
// the order the files go while the copies run, where asking them all first
// would leave every connection but one idle for a round trip a file. Each copy
// waits only for its own file's answer, so that is still asked before it.
class TimesAhead {
public:
    TimesAhead(RemoteFileSystem& remote, QList<FileEntry> files, std::stop_token stop)
        : m_files(std::move(files))
        , m_forward(stop, [this] { m_own.request_stop(); })
        , m_asking([this, &remote] { ask(remote); })
    {
    }

    ~TimesAhead()
    {
        m_own.request_stop();
        m_asking.join();
    }

    TimesAhead(const TimesAhead&) = delete;
    TimesAhead& operator=(const TimesAhead&) = delete;

    // The answer for `path` once asked (none for a file not in the list).
    QHash<QString, QDateTime> exactFor(const QString& path, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, stop, [&] { return m_failure || m_ended || m_asked.contains(path); });
        checkCancelled(stop);
        if (m_failure)
            std::rethrow_exception(m_failure);
        QHash<QString, QDateTime> own;
        if (const auto found = m_exact.constFind(path); found != m_exact.cend())
            own.insert(path, *found);
        return own;
    }

    // Whether exactFor(path) answers without waiting.
    bool answersAtOnce(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        return m_failure || m_ended || m_asked.contains(path);
    }

private:
    void ask(RemoteFileSystem& remote)
    {
        // Small at first, so the first copies start after a round trip or two.
        qsizetype batch = 1;
        try {
            for (qsizetype from = 0; from < m_files.size(); from += batch, batch = std::min<qsizetype>(batch * 2, 64)) {
                const QList<FileEntry> part = m_files.mid(from, batch);
                const QHash<QString, QDateTime> answered = remote.modificationTimes(part, m_own.get_token());
                std::lock_guard lock(m_mutex);
                m_exact.insert(answered);
                for (const FileEntry& file : part)
                    m_asked.insert(file.path);
                m_changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    const QList<FileEntry> m_files;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QHash<QString, QDateTime> m_exact;
    QSet<QString> m_asked;
    std::exception_ptr m_failure;
    bool m_ended = false;
    std::stop_source m_own;
    std::stop_callback<std::function<void()>> m_forward;
    // Last: it starts once everything it uses is there.
    std::thread m_asking;
};

bool isWithin(const QString& path, const QString& root);

// The folder an item of the job was going to: a source path maps to its place
// under the destination, a destination path is its own place.
QString targetFolder(const TransferJob& job, const QString& path)
{
    const QString source = QDir::cleanPath(job.source);
    const QString destination = QDir::cleanPath(job.destination);
    const QString item = QDir::cleanPath(path);
    QString target = destination;
    if (isWithin(item, source))
        target = destination + item.mid(source.size());
    else if (isWithin(item, destination))
        target = item;
    return RemotePath::parent(target);
}

// "Velmora couldn’t upload “a.txt” to “/srv/www”: Permission denied." The
// error's own words stay as they are, the server's included.
FileSystemError failureOf(const TransferJob& job, const QString& path, const std::exception_ptr& error)
{
    QString detail = DescribedError::textOf(error).trimmed();
    if (!detail.isEmpty() && !QStringLiteral(".!?…").contains(detail.back()))
        detail += QLatin1Char('.');
    const QString name = RemotePath::name(QDir::cleanPath(path));
    const QString folder = targetFolder(job, path);
    if (job.deleteSource)
        return FileSystemError(QCoreApplication::translate("TreeCopier", "Velmora couldn’t move “%1” to “%2”: %3")
                .arg(name, folder, detail));
    if (job.direction == TransferDirection::upload)
        return FileSystemError(QCoreApplication::translate("TreeCopier", "Velmora couldn’t upload “%1” to “%2”: %3")
                .arg(name, folder, detail));
    return FileSystemError(QCoreApplication::translate("TreeCopier", "Velmora couldn’t download “%1” to “%2”: %3")
            .arg(name, folder, detail));
}

// ---- One file ----------------------------------------------------------------

// Moves one file with resume. `to` is the destination path and the file's key.
// `knownAbsent`: the destination's folder was made by this run, so nothing
// stood at it before.
// Answers false for a file an earlier run finished. With `sourceGone`, a
// failure whose source is gone ends in SourceGone.
bool copyFile(TransferDirection direction, const QString& from, const QString& to, qint64 size,
    RemoteFileSystem& remote, TransferProgress& progress, std::stop_token stop, bool knownAbsent = false,
    const std::function<bool(std::stop_token)>& sourceGone = {})
{
    if (const auto finished = progress.finishedSize(to)) {
        // Counted as what it turned out to hold.
        progress.adjustTotal(*finished - size);
        progress.skip(*finished);
        return false;
    }
    const bool canResume = direction == TransferDirection::upload ? remote.canResumeUploads() : remote.canResume();
    const bool started = progress.isStarted(to);

    Observed before;
    if (canResume)
        before = knownAbsent ? Observed {true, std::nullopt} : observe(direction, remote, to, stop);

    // Only bytes this job wrote itself are continued; anything else that
    // stands at the destination is replaced from the start.
    qint64 offset = 0;
    const auto unsettled = progress.takeUnsettled(to);
    if (started && canResume && before.known && before.item && before.item->size <= size) {
        const auto own = progress.partialCopy(to);
        if (own && *own == *before.item)
            offset = own->size;
        // Changed since the run whose look came too late began: that run's
        // bytes, which the transfer's sample check still compares.
        else if (unsettled && unsettled->before != before.item)
            offset = before.item->size;
    }
    progress.markStarted(to);
    progress.skip(offset);

    FileTally tally(progress, size, offset);
    ProgressCallback report = tally.report();
    // A server found to refuse writing where the upload continues takes it
    // whole: the part counted is taken back then.
    if (offset > 0 && direction == TransferDirection::upload) {
        report = [&tally, &remote, &progress, name = RemotePath::name(to)](qint64 delta) {
            if (delta < 0 && !remote.canResumeUploads())
                progress.setNote(QCoreApplication::translate("TreeCopier",
                    "The server can’t continue a file where it stopped, so Velmora sends “%1” whole.")
                        .arg(name));
            tally.add(delta);
        };
    }
    const StopMoment stopped(stop);
    try {
        if (direction == TransferDirection::upload)
            remote.upload(from, to, offset, report, stop);
        else
            remote.download(from, to, offset, report, stop);
    } catch (...) {
        if (canResume) {
            const StopAfter limit(stopped.after(afterInterruptionLimit));
            rememberPartial(direction, remote, to, before, progress, limit.token());
        }
        if (sourceGone && !isCancellation(std::current_exception())) {
            const StopAfter look(goneLookLimit);
            if (sourceGone(look.token())) {
                tally.drop();
                throw SourceGone();
            }
        }
        throw;
    }
    progress.markFinished(to, tally.finish());
    progress.setPartialCopy(to, std::nullopt);
    return true;
}

// ---- Files in flight ---------------------------------------------------------

// Runs copy(i, stop) for every i below count, in order of start, up to
// `inFlight` at once: small files cost round trips more than bytes, and one
// connection carries several at a time. The first failure stops the files
// still moving (each keeps its partial copy, as after a cancel), no further
// file starts, and that failure is thrown once every file in flight ended.
void eachFile(qsizetype count, int inFlight, std::stop_token stop,
    const std::function<void(qsizetype, std::stop_token)>& copy)
{
    if (inFlight <= 1 || count <= 1) {
        for (qsizetype i = 0; i < count; ++i) {
            checkCancelled(stop);
            copy(i, stop);
        }
        return;
    }
    std::stop_source ending;
    std::stop_callback forward(stop, [&ending] { ending.request_stop(); });
    std::mutex mutex;
    qsizetype next = 0;
    std::exception_ptr first;
    auto lane = [&] {
        for (;;) {
            qsizetype i = 0;
            {
                std::lock_guard lock(mutex);
                if (first || next == count)
                    return;
                i = next++;
            }
            try {
                checkCancelled(stop);
                // A failure beside it since it was picked: it never starts.
                checkCancelled(ending.get_token());
                copy(i, ending.get_token());
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!first)
                    first = std::current_exception();
                ending.request_stop();
                return;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (qsizetype k = 1; k < std::min<qsizetype>(inFlight, count); ++k) {
            try {
                helpers.emplace_back(lane);
            } catch (const std::system_error&) {
                break; // fewer lanes: every file is still copied
            }
        }
        lane();
    }
    if (first)
        std::rethrow_exception(first);
}

// Files moved together: a run of files no run has touched yet goes in one
// exchange where the file system can (down over SCP: one command for all; up
// over SFTP: each file's open overlaps the writes of the one before).
struct FileRun {
    qsizetype first = 0;
    qsizetype count = 0;
    // No run touched its files before; the others go one by one.
    bool fresh = false;
};

// Only small files, whose cost is round trips, join a run.
constexpr qint64 smallFile = 1024 * 1024;

QList<FileRun> fileRuns(qsizetype count, int inFlight, bool inRuns, const std::function<bool(qsizetype)>& fresh)
{
    // Runs short enough that each lane takes two (so the lanes end
    // together), and none longer than this. Not more: over SCP every run is a
    // command, and each command pays the server's login shell start-up.
    constexpr qsizetype longestRun = 1000;
    const qsizetype runsPerLane = 2;
    const qsizetype parts = qsizetype(std::max(1, inFlight)) * runsPerLane;
    const qsizetype length = inRuns ? std::clamp<qsizetype>((count + parts - 1) / parts, 1, longestRun) : 1;
    QList<FileRun> runs;
    for (qsizetype i = 0; i < count; ++i) {
        const bool isFresh = fresh(i);
        if (isFresh && !runs.isEmpty() && runs.last().fresh && runs.last().count < length)
            ++runs.last().count;
        else
            runs.append({i, 1, isFresh});
    }
    return runs;
}

// Files in flight run by run: a fresh run through `together` (false when the
// file system moves files only one by one), any other file through `one`.
void eachRun(const QList<FileRun>& runs, int inFlight, std::stop_token stop,
    const std::function<bool(const FileRun&, std::stop_token)>& together,
    const std::function<void(qsizetype, std::stop_token)>& one)
{
    eachFile(runs.size(), inFlight, stop, [&](qsizetype r, std::stop_token fileStop) {
        const FileRun& run = runs[r];
        if (run.fresh && run.count > 1 && together(run, fileStop))
            return;
        for (qsizetype i = run.first; i < run.first + run.count; ++i) {
            checkCancelled(fileStop);
            one(i, fileStop);
        }
    });
}

// ---- Upload ------------------------------------------------------------------

QString remoteTarget(const TransferJob& job, const QString& relative)
{
    return relative.isEmpty() ? job.destination : RemotePath::join(job.destination, relative);
}

bool isEmptyLocalFolder(const QString& path)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native(path).constData()));
    if (!dir)
        return false;
    while (dirent* d = ::readdir(dir.get())) {
        const char* raw = d->d_name;
        if (!((raw[0] == '.' && raw[1] == 0) || (raw[0] == '.' && raw[1] == '.' && raw[2] == 0)))
            return false;
    }
    return true;
}

void trashLocal(const QString& path, FileEntry::Kind kind)
{
    FileEntry entry;
    entry.name = RemotePath::name(path);
    entry.path = path;
    entry.kind = kind;
    LocalFileSystem().deleteItem(entry);
}

// A run of files that broke, by index among its files: those not finished,
// and of them those gone since the walk.
struct BrokenRun {
    std::exception_ptr failure;
    // The one file in flight when it broke, whose failure it is.
    std::optional<QString> inFlight;
    QList<qsizetype> open;
    QSet<qsizetype> gone;

    // Without any gone, the failure goes on; else the gone ones are passed
    // over and the others move one by one through `one`.
    void end(const FileRun& run, std::vector<FileTally>& tallies, Vanished& vanished,
        const std::function<QString(qsizetype)>& source, const std::function<void(qsizetype, std::stop_token)>& one,
        std::stop_token stop) const
    {
        if (gone.isEmpty()) {
            if (inFlight) {
                try {
                    std::rethrow_exception(failure);
                } catch (...) {
                    rethrowNaming(*inFlight);
                }
            }
            std::rethrow_exception(failure);
        }
        for (const qsizetype i : open) {
            if (gone.contains(i)) {
                tallies[size_t(i)].drop();
                vanished.add(source(i));
            } else {
                tallies[size_t(i)].takeBack();
            }
        }
        for (const qsizetype i : open) {
            if (!gone.contains(i)) {
                checkCancelled(stop);
                one(run.first + i, stop);
            }
        }
    }
};

// Answers false when the file system moves files only one by one. Every file
// of the run goes where nothing stood before it. A run that broke on files
// gone since the walk passes them over and moves the rest through `one`.
bool uploadRun(const TransferJob& job, const LocalTree& tree, const FileRun& run, RemoteFileSystem& remote,
    RemoteTimes& times, TransferProgress& progress, Vanished& vanished,
    const std::function<void(qsizetype, std::stop_token)>& one, std::stop_token stop)
{
    QList<RemoteFileSystem::WholeUpload> files;
    QStringList keys;
    std::vector<FileTally> tallies;
    for (qsizetype i = run.first; i < run.first + run.count; ++i) {
        const QString key = remoteTarget(job, tree.files[i].relative);
        files.append({tree.files[i].path, key});
        keys.append(key);
        tallies.emplace_back(progress, tree.files[i].size);
    }
    // Begun and not yet ended: a file may begin before the one ahead of it ended.
    QList<qsizetype> unfinished;
    const StopMoment stopped(stop);
    std::exception_ptr failure;
    try {
        return remote.uploadWhole(
            files,
            [&](qsizetype i) -> ProgressCallback {
                unfinished.append(i);
                progress.markStarted(keys[i]);
                return tallies[size_t(i)].report();
            },
            [&](qsizetype i) {
                progress.markFinished(keys[i], tallies[size_t(i)].finish());
                progress.setPartialCopy(keys[i], std::nullopt);
                unfinished.removeOne(i);
                times.add(keys[i], tree.files[run.first + i].modified);
            },
            stop);
    } catch (...) {
        failure = std::current_exception();
        if (remote.canResumeUploads()) {
            const StopAfter limit(stopped.after(afterInterruptionLimit));
            for (const qsizetype i : std::as_const(unfinished))
                rememberPartial(TransferDirection::upload, remote, keys[i], Observed {true, std::nullopt}, progress,
                    limit.token());
        }
    }
    BrokenRun broken {failure, unfinished.size() == 1 ? std::optional(keys[unfinished.first()]) : std::nullopt};
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (progress.isFinished(keys[i]))
            continue;
        broken.open.append(i);
        if (!isCancellation(failure) && goneFromDisk(files[i].localPath))
            broken.gone.insert(i);
    }
    broken.end(run, tallies, vanished, [&](qsizetype i) { return files[i].localPath; }, one, stop);
    return true;
}

void upload(const TransferJob& job, RemoteFileSystem& remote, TransferProgress& progress, std::stop_token stop,
    int inFlight)
{
    if (!job.isDirectory) {
        struct stat st {};
        const qint64 size = ::lstat(native(job.source).constData(), &st) == 0 ? qint64(st.st_size) : 0;
        progress.setTotal(size);
        struct stat content {};
        const std::optional<QDateTime> modified
            = ::stat(native(job.source).constData(), &content) == 0 ? std::optional(modificationTime(content)) : std::nullopt;
        RemoteTimes times;
        if (copyFile(TransferDirection::upload, job.source, job.destination, size, remote, progress, stop)) {
            times.add(job.destination, modified);
            times.give(remote, stop);
        }
        if (job.deleteSource) {
            const auto entry = LocalFileSystem::entry(job.source, true);
            // Something other than the copied file now standing there stays.
            if (entry && entry->kind != FileEntry::Kind::directory)
                LocalFileSystem().deleteItem(*entry);
        }
        return;
    }

    const QString source = QDir::cleanPath(job.source);
    const LocalTree tree = localTree(source);
    progress.setTotal(tree.total);
    QStringList folders {job.destination};
    for (const QString& folder : tree.folders)
        folders.append(remoteTarget(job, folder));
    const QList<bool> madeNow = remote.makeFolders(folders, stop);
    QSet<QString> made;
    if (madeNow.value(0))
        made.insert(QString());
    for (qsizetype i = 0; i < tree.folders.size(); ++i)
        if (madeNow.value(i + 1))
            made.insert(tree.folders[i]);
    const bool inRuns = remote.uploadWhole({}, {}, {}, stop);
    const QList<FileRun> runs = fileRuns(tree.files.size(), inFlight, inRuns, [&](qsizetype i) {
        const LocalTreeFile& file = tree.files[i];
        // Only into folders this run made: nothing stood there, so no file
        // needs the look at its destination that a run would wait for.
        return file.size < smallFile && made.contains(parentRelative(file.relative))
            && !progress.isStarted(remoteTarget(job, file.relative));
    });
    RemoteTimes times;
    times.giveAlong(remote, stop);
    const StopMoment stopped(stop);
    Vanished vanished;
    const auto one = [&](qsizetype i, std::stop_token fileStop) {
        const LocalTreeFile& file = tree.files[i];
        const QString target = remoteTarget(job, file.relative);
        try {
            if (copyFile(TransferDirection::upload, file.path, target, file.size, remote, progress, fileStop,
                    made.contains(parentRelative(file.relative)), [&](std::stop_token) { return goneFromDisk(file.path); }))
                times.add(target, file.modified);
        } catch (const SourceGone&) {
            vanished.add(file.path);
        } catch (...) {
            rethrowNaming(file.path);
        }
    };
    try {
        eachRun(
            runs, inFlight, stop,
            [&](const FileRun& run, std::stop_token fileStop) {
                return uploadRun(job, tree, run, remote, times, progress, vanished, one, fileStop);
            },
            one);
    } catch (...) {
        times.giveAfterInterruption(remote, stopped);
        throw;
    }
    times.give(remote, stop);
    // A move is not whole: its source stays.
    if (const QStringList gone = vanished.paths(); !gone.isEmpty())
        throw FileSystemError(vanishedText(gone, TransferDirection::upload));

    if (!job.deleteSource)
        return;
    const auto entry = LocalFileSystem::entry(source, false);
    if (!entry)
        return;
    if (entry->kind == FileEntry::Kind::symlink) {
        // The folder was reached through a link: only the link goes.
        trashLocal(source, FileEntry::Kind::symlink);
        return;
    }
    if (entry->kind != FileEntry::Kind::directory)
        return;
    if (tree.complete) {
        LocalFileSystem().deleteItem(*entry);
        return;
    }
    for (const LocalTreeFile& file : tree.files)
        if (LocalFileSystem::entry(file.path, false))
            trashLocal(file.path, FileEntry::Kind::file);
    for (auto it = tree.folders.crbegin(); it != tree.folders.crend(); ++it) {
        const QString path = RemotePath::join(source, *it);
        if (isEmptyLocalFolder(path))
            trashLocal(path, FileEntry::Kind::directory);
    }
    if (isEmptyLocalFolder(source))
        trashLocal(source, FileEntry::Kind::directory);
}

// ---- Download ----------------------------------------------------------------

QString escapeMessage(const QString& item, const QString& root)
{
    return QCoreApplication::translate("TreeCopier", "“%1” leads out of the folder “%2”, so Velmora didn’t write to it.")
        .arg(RemotePath::name(item), RemotePath::name(root));
}

std::optional<QString> realPath(const QString& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(native(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

bool isWithin(const QString& path, const QString& root)
{
    if (path == root)
        return true;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The local side of a download: every target stays below the destination
// folder, whatever names the server sends and whatever links stand locally.
class LocalDestination {
public:
    explicit LocalDestination(const QString& destination)
        : m_root(QDir::cleanPath(destination))
    {
    }

    QString target(const QString& relative) const
    {
        return relative.isEmpty() ? m_root : RemotePath::join(m_root, relative);
    }

    void makeRoot()
    {
        makePath(m_root);
        const auto real = realPath(m_root);
        if (!real)
            throw LocalFileError(errno, LocalFileError::Operation::Create, m_root);
        m_real = *real;
    }

    // Its parent is made and checked already (folders come in pre-order).
    void makeFolder(const QString& relative)
    {
        const QString path = target(relative);
        struct stat st {};
        if (::lstat(native(path).constData(), &st) != 0) {
            if (errno != ENOENT || ::mkdir(native(path).constData(), 0777) != 0)
                throw LocalFileError(errno, LocalFileError::Operation::Create, path);
            return;
        }
        if (S_ISDIR(st.st_mode))
            return;
        if (!S_ISLNK(st.st_mode))
            throw LocalFileError(EEXIST, LocalFileError::Operation::Create, path);
        checkLink(path);
        struct stat target {};
        if (::stat(native(path).constData(), &target) != 0 || !S_ISDIR(target.st_mode))
            throw LocalFileError(EEXIST, LocalFileError::Operation::Create, path);
    }

    // A file target that is a link must lead to a place inside the root.
    void checkFile(const QString& path) const
    {
        struct stat st {};
        if (::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            checkLink(path);
    }

private:
    void checkLink(const QString& path) const
    {
        const auto real = realPath(path);
        if (!real || !isWithin(*real, m_real))
            throw FileSystemError(escapeMessage(path, m_root));
    }

    // The folder together with any missing folders above it.
    static void makePath(const QString& path)
    {
        struct stat st {};
        if (::stat(native(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw LocalFileError(EEXIST, LocalFileError::Operation::Create, path);
            return;
        }
        const QString parent = RemotePath::parent(path);
        if (parent != path && parent != QLatin1String("."))
            makePath(parent);
        if (::mkdir(native(path).constData(), 0777) != 0 && errno != EEXIST)
            throw LocalFileError(errno, LocalFileError::Operation::Create, path);
    }

    QString m_root;
    QString m_real;
};

struct RemoteFolder {
    QString path;
    QString relative;
};

struct RemoteFile {
    QString path;
    QString relative;
    qint64 size = 0;
    // What the listing said, when it said anything.
    std::optional<qint64> listedSize;
    ListedTime listedTime;
};

struct RemoteTree {
    QList<RemoteFolder> folders;
    QList<RemoteFile> files;
    qint64 total = 0;
    // Folders that hold something the walk left out, with their ancestors.
    QSet<QString> keep;
    // Items left out because no request can name them.
    QStringList unreachable;
    // Links left out because the server could not look them up (a loop),
    // with what it said of the first.
    QStringList unfollowed;
    QString unfollowedBecause;
};

// What was left out, in a sentence.
QString unreachableText(const QStringList& unreachable)
{
    const QString first = RemotePath::name(unreachable.first());
    if (unreachable.size() == 1) {
        return QCoreApplication::translate("TreeCopier",
            "“%1” was left out: Velmora can’t send its name back to the server as the server wrote it.")
            .arg(first);
    }
    return QCoreApplication::translate("TreeCopier",
        "“%1” and other items were left out: Velmora can’t send their names back to the server as the server wrote "
        "them.")
        .arg(first);
}

QString unfollowedText(const QStringList& links, QString because)
{
    if (!because.isEmpty() && !QStringLiteral(".!?…").contains(because.back()))
        because += QLatin1Char('.');
    const QString first = RemotePath::name(links.first());
    if (links.size() == 1)
        return QCoreApplication::translate("TreeCopier", "The link “%1” was left out: %2").arg(first, because);
    return QCoreApplication::translate("TreeCopier", "The link “%1” and other links were left out: %2")
        .arg(first, because);
}

// The job's failure once everything else arrived: what was left out and what
// was gone since the listing. None when nothing was.
std::optional<FileSystemError> leftOut(const RemoteTree& tree, const QStringList& vanished)
{
    QStringList sentences;
    if (!tree.unreachable.isEmpty())
        sentences.append(unreachableText(tree.unreachable));
    if (!tree.unfollowed.isEmpty())
        sentences.append(unfollowedText(tree.unfollowed, tree.unfollowedBecause));
    if (!vanished.isEmpty())
        sentences.append(vanishedText(vanished, TransferDirection::download));
    if (sentences.isEmpty())
        return std::nullopt;
    return FileSystemError(sentences.join(QLatin1Char(' ')));
}

// Every folder's listing: the whole tree at once where the file system can,
// else a level of the tree at a time, a whole level in one exchange where the
// file system can.
QHash<QString, QList<FileEntry>> treeListings(RemoteFileSystem& remote, const QString& source, std::stop_token stop)
{
    if (auto whole = remote.listTree(source, stop))
        return std::move(*whole);
    QHash<QString, QList<FileEntry>> listings;
    QStringList level {source};
    while (!level.isEmpty()) {
        checkCancelled(stop);
        QList<QList<FileEntry>> entries;
        try {
            entries = remote.listEach(level, stop);
        } catch (const FileSystemError&) {
            // Named after the folder that fails when listed alone.
            if (level.size() == 1)
                rethrowNaming(level.first());
            for (qsizetype i = 0; level.size() > 1 && i < level.size(); ++i) {
                try {
                    remote.list(level[i], stop);
                } catch (...) {
                    rethrowNaming(level[i]);
                }
            }
            throw;
        }
        QStringList next;
        for (qsizetype i = 0; i < level.size(); ++i) {
            // The folders the walk below goes into.
            for (const FileEntry& entry : entries[i])
                if (entry.kind == FileEntry::Kind::directory && entry.addressable
                    && ListingParser::isPlainChildName(entry.name))
                    next.append(entry.path);
            listings.insert(level[i], entries[i]);
        }
        level = std::move(next);
    }
    return listings;
}

RemoteTree remoteTree(RemoteFileSystem& remote, const QString& source, std::stop_token stop)
{
    const QHash<QString, QList<FileEntry>> listings = treeListings(remote, source, stop);
    RemoteTree tree;
    tree.folders.append({source, QString()});
    std::vector<RemoteFolder> pending {{source, QString()}};
    while (!pending.empty()) {
        const RemoteFolder folder = std::move(pending.back());
        pending.pop_back();
        const QList<FileEntry> entries = listings.value(folder.path);
        for (const FileEntry& entry : entries) {
            if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                continue;
            // A name that is no plain child name would leave the destination.
            if (!ListingParser::isPlainChildName(entry.name)) {
                markWithAncestors(tree.keep, folder.relative);
                continue;
            }
            // The rest of the folder still comes; the job fails at its end.
            if (!entry.addressable) {
                tree.unreachable.append(entry.path);
                markWithAncestors(tree.keep, folder.relative);
                continue;
            }
            const QString relative = childRelative(folder.relative, entry.name);
            FileEntry::Kind kind = entry.kind;
            std::optional<qint64> listed = entry.size;
            ListedTime listedTime(entry);
            if (kind == FileEntry::Kind::symlink) {
                std::optional<FileEntry> target;
                try {
                    target = remote.stat(entry.path, stop);
                } catch (const DescribedError& e) {
                    // A loop: the rest of the folder still comes, and the
                    // job fails at its end.
                    if (tree.unfollowed.isEmpty())
                        tree.unfollowedBecause = e.description().trimmed();
                    tree.unfollowed.append(entry.path);
                    markWithAncestors(tree.keep, folder.relative);
                    continue;
                }
                if (!target || target->kind == FileEntry::Kind::directory) {
                    // Dangling links and links to folders are never followed.
                    markWithAncestors(tree.keep, folder.relative);
                    continue;
                }
                kind = FileEntry::Kind::file;
                listed = target->size;
                listedTime = ListedTime(*target);
            }
            const qint64 size = listed.value_or(0);
            if (kind == FileEntry::Kind::directory) {
                tree.folders.append({entry.path, relative});
                pending.push_back({entry.path, relative});
            } else {
                tree.files.append({entry.path, relative, size, listed, listedTime});
                tree.total = TransferMath::saturatingSum(tree.total, size);
            }
        }
    }
    return tree;
}

// Removes what a folder move copied and nothing else: the files that were
// transferred, then the folders deepest first unless they hold something left
// out. A source that is a link to a folder loses only the link.
void removeCopiedTree(const TransferJob& job, RemoteFileSystem& remote, const RemoteTree& tree, std::stop_token stop)
{
    const QString parent = RemotePath::parent(job.source);
    const QString name = RemotePath::name(job.source);
    std::optional<FileEntry> source;
    if (parent == job.source || name == QLatin1String("/")) {
        source = remote.stat(job.source, stop);
    } else {
        for (const FileEntry& entry : remote.list(parent, stop))
            if (entry.name == name)
                source = entry;
    }
    if (!source)
        return;
    if (source->kind == FileEntry::Kind::symlink) {
        remote.removeFile(job.source, stop);
        return;
    }
    if (source->kind != FileEntry::Kind::directory)
        return;
    for (const RemoteFile& file : tree.files)
        remote.removeFile(file.path, stop);
    for (auto it = tree.folders.crbegin(); it != tree.folders.crend(); ++it)
        if (!tree.keep.contains(it->relative))
            remote.removeDirectory(it->path, stop);
}

// Answers false when the file system moves files only one by one. With
// `times`, a file whose time is not known yet as it arrives ends once it is.
// A run that broke on files gone since the listing passes them over and
// moves the rest through `one`.
bool downloadRun(const RemoteTree& tree, const FileRun& run, const LocalDestination& local, RemoteFileSystem& remote,
    const QHash<QString, QDateTime>& exact, TimesAhead* times, TransferProgress& progress, Vanished& vanished,
    const std::function<void(qsizetype, std::stop_token)>& one, std::stop_token stop)
{
    QList<RemoteFileSystem::WholeDownload> files;
    QStringList keys;
    std::vector<FileTally> tallies;
    for (qsizetype i = run.first; i < run.first + run.count; ++i) {
        const QString key = local.target(tree.files[i].relative);
        try {
            local.checkFile(key);
        } catch (...) {
            rethrowNaming(tree.files[i].path);
        }
        files.append({tree.files[i].path, key, tree.files[i].listedSize});
        keys.append(key);
        tallies.emplace_back(progress, tree.files[i].size);
    }
    const bool canResume = remote.canResume();
    // Begun and not yet ended, with what stood locally before each.
    QMap<qsizetype, Observed> unfinished;
    // Arrived whole, waiting for their times.
    QMap<qsizetype, Observed> undated;
    const auto finish = [&](qsizetype i, const std::stop_token& token) {
        const RemoteFile& file = tree.files[run.first + i];
        const QHash<QString, QDateTime> own
            = times && file.listedTime.coarse() ? times->exactFor(file.path, token) : exact;
        progress.markFinished(keys[i], tallies[size_t(i)].finish());
        progress.setPartialCopy(keys[i], std::nullopt);
        dateDownload(remote, file.listedTime, file.path, file.listedSize, keys[i],
            downloadTime(file.listedTime, own, file.path));
    };
    const StopMoment stopped(stop);
    std::exception_ptr failure;
    try {
        const bool together = remote.downloadWhole(
            files,
            [&](qsizetype i) -> ProgressCallback {
                unfinished.insert(i, canResume ? observeLocal(keys[i]) : Observed {});
                progress.markStarted(keys[i]);
                return tallies[size_t(i)].report();
            },
            [&](qsizetype i) {
                const RemoteFile& file = tree.files[run.first + i];
                if (times && file.listedTime.coarse() && !times->answersAtOnce(file.path))
                    undated.insert(i, unfinished.value(i));
                else
                    finish(i, stop);
                unfinished.remove(i);
            },
            stop);
        while (!undated.isEmpty()) {
            finish(undated.firstKey(), stop);
            undated.erase(undated.begin());
        }
        return together;
    } catch (...) {
        failure = std::current_exception();
        if (canResume) {
            // A file still without its time is not done: a resume finds it whole.
            const StopAfter limit(stopped.after(afterInterruptionLimit));
            for (const QMap<qsizetype, Observed>* left : {&unfinished, &undated})
                for (auto it = left->cbegin(); it != left->cend(); ++it)
                    rememberPartial(
                        TransferDirection::download, remote, keys[it.key()], it.value(), progress, limit.token());
        }
    }
    BrokenRun broken {
        failure, unfinished.size() == 1 ? std::optional(files[unfinished.firstKey()].remotePath) : std::nullopt};
    QStringList sources;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!progress.isFinished(keys[i])) {
            broken.open.append(i);
            sources.append(files[i].remotePath);
        }
    }
    if (!isCancellation(failure)) {
        const StopAfter look(goneLookLimit);
        const QSet<QString> gone = goneFromServer(remote, sources, look.token());
        for (const qsizetype i : std::as_const(broken.open))
            if (gone.contains(files[i].remotePath))
                broken.gone.insert(i);
    }
    broken.end(run, tallies, vanished, [&](qsizetype i) { return files[i].remotePath; }, one, stop);
    return true;
}

void download(const TransferJob& job, RemoteFileSystem& remote, TransferProgress& progress, std::stop_token stop,
    int inFlight)
{
    if (!job.isDirectory) {
        const auto entry = remote.stat(job.source, stop);
        const qint64 size = entry && entry->size ? *entry->size : 0;
        progress.setTotal(size);
        // Asked before the copy: a change meanwhile leaves the copy older, never newer.
        std::optional<QDateTime> modified;
        if (entry) {
            const ListedTime listed(*entry);
            const QHash<QString, QDateTime> exact
                = listed.coarse() ? remote.modificationTimes({*entry}, stop) : QHash<QString, QDateTime>();
            modified = downloadTime(listed, exact, job.source);
        }
        if (copyFile(TransferDirection::download, job.source, job.destination, size, remote, progress, stop) && entry)
            dateDownload(remote, ListedTime(*entry), job.source, entry->size, job.destination, modified);
        if (job.deleteSource) {
            const auto source = remote.stat(job.source, stop);
            // Something other than the copied file now standing there stays.
            if (source && source->kind != FileEntry::Kind::directory)
                remote.deleteItem(*source, stop);
        }
        return;
    }

    const RemoteTree tree = remoteTree(remote, job.source, stop);
    progress.setTotal(tree.total);
    QList<FileEntry> coarse;
    for (const RemoteFile& file : tree.files)
        if (file.listedTime.coarse())
            coarse.append(file.listedTime.entry(file.path, file.listedSize));
    const bool inRuns = remote.downloadWhole({}, {}, {}, stop);
    // Files that go one by one, more than one at a time, wait for their own
    // times only; where they go alone, or in runs where a time costs less
    // than a file, all are asked first.
    std::optional<TimesAhead> times;
    if (!coarse.isEmpty() && (!inRuns || remote.setsTimesOneByOne()) && inFlight > 1 && tree.files.size() > 1) {
        try {
            times.emplace(remote, coarse, stop);
        } catch (const std::system_error&) {
            // No thread to be had: all are asked first.
        }
    }
    const QHash<QString, QDateTime> exact = coarse.isEmpty() || times ? QHash<QString, QDateTime>()
                                                                      : remote.modificationTimes(coarse, stop);
    LocalDestination local(job.destination);
    local.makeRoot();
    for (const RemoteFolder& folder : tree.folders)
        if (!folder.relative.isEmpty())
            local.makeFolder(folder.relative);
    const QList<FileRun> runs = fileRuns(tree.files.size(), inFlight, inRuns, [&](qsizetype i) {
        return tree.files[i].size < smallFile && !progress.isStarted(local.target(tree.files[i].relative));
    });
    Vanished vanished;
    const auto one = [&](qsizetype i, std::stop_token fileStop) {
        const RemoteFile& file = tree.files[i];
        const QString key = local.target(file.relative);
        try {
            local.checkFile(key);
            const QHash<QString, QDateTime> own
                = times && file.listedTime.coarse() ? times->exactFor(file.path, fileStop) : exact;
            if (copyFile(TransferDirection::download, file.path, key, file.size, remote, progress, fileStop, false,
                    [&](std::stop_token look) { return goneFromServer(remote, file.path, look); }))
                dateDownload(remote, file.listedTime, file.path, file.listedSize, key,
                    downloadTime(file.listedTime, own, file.path));
        } catch (const SourceGone&) {
            vanished.add(file.path);
        } catch (...) {
            rethrowNaming(file.path);
        }
    };
    eachRun(
        runs, inFlight, stop,
        [&](const FileRun& run, std::stop_token fileStop) {
            return downloadRun(
                tree, run, local, remote, exact, times ? &*times : nullptr, progress, vanished, one, fileStop);
        },
        one);
    // A move is not whole: its source stays.
    if (const std::optional<FileSystemError> failure = leftOut(tree, vanished.paths()))
        throw *failure;
    if (job.deleteSource)
        removeCopiedTree(job, remote, tree, stop);
}

} // namespace

namespace TreeCopier {

void run(const TransferJob& job, const std::shared_ptr<RemoteFileSystem>& remote, TransferProgress& progress,
    std::stop_token stop, int inFlight)
{
    try {
        // The times the copies take, and the looks at partial copies, count in
        // UTC from here on where the server's zone can be found out.
        const bool down = job.direction == TransferDirection::download;
        const QString remotePath = down ? job.source : job.destination;
        remote->findTimeZone(down && job.isDirectory ? remotePath : RemotePath::parent(remotePath), stop);
        if (down)
            download(job, *remote, progress, stop, inFlight);
        else
            upload(job, *remote, progress, stop, inFlight);
    } catch (const ItemFailure& failure) {
        throw failureOf(job, failure.path, failure.error);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isCancellation(error))
            throw;
        throw failureOf(job, job.source, error);
    }
}

}
