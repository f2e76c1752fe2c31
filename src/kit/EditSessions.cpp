#include "kit/EditSessions.h"

#include "kit/EditRules.h"
#include "kit/FileSystemError.h"
#include "kit/FileWatcher.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "kit/Worker.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct EditSessions::Session {
    QUuid site;
    QString remotePath;
    QString local;
    RemoteFileSystemPtr server;
    std::unique_ptr<FileWatcher> watcher;
    // The copy when it last matched the server.
    FileStamp uploaded;
    // The server copy as last seen.
    std::optional<FileStamp> remoteKnown;
    // Uploads on their way, and failed ones the queue may still retry.
    struct Upload {
        QUuid record;
        // The copy's stamp when the upload was queued.
        FileStamp stamp;
        bool failed = false;
    };
    QList<Upload> uploads;
    // An editor was started on the copy, and may hold it still.
    bool editing = false;
    bool busy = false;
    bool again = false;
};

// Counts one of the object's tasks as on its way until the task ends.
class EditSessions::Running {
public:
    explicit Running(QPointer<EditSessions> sessions)
        : m_sessions(std::move(sessions))
    {
        if (m_sessions)
            ++m_sessions->m_running;
    }
    ~Running()
    {
        if (m_sessions)
            --m_sessions->m_running;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    QPointer<EditSessions> m_sessions;
};

namespace {

fs::path nativePath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromNative(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The root may sit in a folder that every user can write to (/tmp), so it is
// trusted only as a real folder of ours that nobody else can write to.
bool isOwnFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 0022) == 0;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes path and everything below it except the kept paths (and the folders
// that hold them). Links are removed, never followed.
void removeTree(const fs::path& path, const QSet<QString>& keep)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status) || keep.contains(fromNative(path)))
        return;
    if (fs::is_directory(status)) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            children.push_back(it->path());
        for (const fs::path& child : children)
            removeTree(child, keep);
    }
    // A folder that still holds a kept copy stays.
    fs::remove(path, error);
}

// Removes below `path`, and `path` itself once empty, the files in `remove`,
// whatever is neither a folder nor a regular file, and the folders left
// empty except those in `stay`. Links are removed, never followed.
void clearTree(const fs::path& path, const QSet<QString>& remove, const QSet<QString>& stay)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status))
        return;
    const QString name = fromNative(path);
    if (fs::is_directory(status)) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            children.push_back(it->path());
        for (const fs::path& child : children)
            clearTree(child, remove, stay);
        // Fails while it holds anything.
        if (!stay.contains(name))
            fs::remove(path, error);
        return;
    }
    if (!fs::is_regular_file(status) || remove.contains(name))
        fs::remove(path, error);
}

// "<name> 2.<ext>", "<name> 3.<ext>", … for the n-th try (n ≥ 2).
QString numbered(const QString& path, int n)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return info.path() + QLatin1Char('/') + base + QStringLiteral(" %1").arg(n) + extension;
}

// Moves a file to `to`, or to the first numbered name beside it that is free;
// nothing that stands there is replaced. Answers where it went.
std::optional<QString> moveAside(const QString& from, const QString& to)
{
    std::error_code error;
    fs::create_directories(nativePath(QFileInfo(to).path()), error);
    if (error)
        return std::nullopt;
    const QByteArray source = QFile::encodeName(from);
    for (int n = 1; n < 10000; ++n) {
        const QString target = n == 1 ? to : numbered(to, n);
        const QByteArray native = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL && !exists(target)) {
            // The file system cannot rename without replacing: checked just before.
            if (::rename(source.constData(), native.constData()) == 0)
                return target;
        }
        if (errno == EXDEV) {
            if (exists(target))
                continue;
            if (QFile::copy(from, target)) {
                QFile::remove(from);
                return target;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A run's folder is named by 32 random lower-case hexadecimal digits, which no
// site folder (an upper-case UUID) of the earlier layout ever was.
bool isRunName(const QString& name)
{
    return name.size() == 32
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

// An open-file-description write lock on the whole file: belongs to this
// descriptor alone (not to the process), and is never waited for.
bool lockFile(int descriptor)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

// Whether the path still names the file that is open.
bool isSameFile(int descriptor, const QByteArray& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

// A run's records, beside its copies: for each copy (by its path below the
// run's folder) the stamp at which the server had it, or none for a download
// that was never opened; and the copies with unsent changes the run moved
// aside as it quit, which the next start names. One line each, "sent <size>
// <ns> <path>", "unopened <path>" or "kept <absolute path>", the path
// percent-encoded.
using Records = QHash<QString, std::optional<FileStamp>>;
struct RunRecords {
    Records sent;
    QStringList keptAside;
};
const QString recordsName = QStringLiteral("sent");

RunRecords readRecords(const QString& path)
{
    RunRecords records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const auto name = [](const QByteArray& field) { return QString::fromUtf8(QByteArray::fromPercentEncoding(field)); };
        bool sized = false;
        bool timed = false;
        if (fields.size() == 2 && fields.at(0) == "unopened") {
            records.sent.insert(name(fields.at(1)), std::nullopt);
        } else if (fields.size() == 2 && fields.at(0) == "kept") {
            records.keptAside.append(name(fields.at(1)));
        } else if (fields.size() == 4 && fields.at(0) == "sent") {
            const qint64 size = fields.at(1).toLongLong(&sized);
            const qint64 nanoseconds = fields.at(2).toLongLong(&timed);
            if (sized && timed)
                records.sent.insert(name(fields.at(3)),
                    FileStamp(size, FileStamp::Time(std::chrono::nanoseconds(nanoseconds))));
        }
    }
    return records;
}

QByteArray recordsText(const Records& records, const QStringList& keptAside)
{
    QByteArray text;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const QByteArray path = it.key().toUtf8().toPercentEncoding("/");
        if (!*it)
            text += "unopened " + path + '\n';
        else if ((*it)->modified)
            text += "sent " + QByteArray::number((*it)->size) + ' '
                + QByteArray::number(qint64((*it)->modified->time_since_epoch().count())) + ' ' + path + '\n';
    }
    for (const QString& kept : keptAside)
        text += "kept " + kept.toUtf8().toPercentEncoding("/") + '\n';
    return text;
}

// Moves every copy below `from` that may hold changes the server lacks to the
// same place below `to`, nothing replaced, and answers where each went. The
// records (keyed by the path below `from`) tell the copies the server has as
// they stand and those never opened; these go with the rest, and so does
// `from` unless a copy could not be moved. Files right in a run's folder are
// its records, never copies.
QStringList keepUnsent(const QString& from, const QString& to, const Records& records, bool isRunFolder)
{
    QStringList kept;
    std::error_code error;
    std::vector<fs::path> left;
    fs::recursive_directory_iterator it(nativePath(from), error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it->symlink_status(error).type() != fs::file_type::directory && !(isRunFolder && it.depth() == 0))
            left.push_back(it->path());
    }
    QSet<QString> stay;
    for (const fs::path& path : left) {
        const QString copy = fromNative(path);
        const QString relative = copy.mid(from.size() + 1);
        const auto record = records.constFind(relative);
        if (record != records.cend() && (!*record || FileStamp::local(copy) == **record))
            continue;
        if (const std::optional<QString> target = moveAside(copy, to + QLatin1Char('/') + relative))
            kept.append(*target);
        else
            stay.insert(copy);
    }
    // A folder that could not be read to its end may hold more: it stays.
    if (!error)
        removeTree(nativePath(from), stay);
    return kept;
}

// The copies of a run that ended without quitting, taken under that run's
// lock, which a live run holds; the lock file goes with the folder.
QStringList keepRun(const QString& folder, const QString& unsent)
{
    const QByteArray lockName = QFile::encodeName(folder + QStringLiteral(".lock"));
    const int lock = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return {};
    const auto release = qScopeGuard([lock] { ::close(lock); });
    // Taken by another start just before, and removed with the folder it held.
    if (!lockFile(lock) || !isSameFile(lock, lockName))
        return {};
    QStringList kept;
    if (exists(folder)) {
        const RunRecords records = readRecords(folder + QLatin1Char('/') + recordsName);
        kept = keepUnsent(folder, unsent, records.sent, true);
        for (const QString& aside : records.keptAside)
            if (exists(aside))
                kept.append(aside);
    }
    if (!exists(folder))
        ::unlink(lockName.constData());
    return kept;
}

QCoro::Task<std::optional<FileStamp>> localStamp(QString path)
{
    auto work = [path] { return FileStamp::local(path); };
    co_return co_await onWorker(std::move(work));
}

// None when the server has no such item or does not answer.
QCoro::Task<std::optional<FileStamp>> remoteStamp(RemoteFileSystemPtr server, QString path)
{
    try {
        auto work = [server, path] { return server->stat(path); };
        if (const std::optional<FileEntry> entry = co_await onWorker(std::move(work)))
            co_return FileStamp(*entry);
    } catch (...) {
        // No answer counts as no file: the caller decides on what it knows.
    }
    co_return std::nullopt;
}

// None for a row no longer in the queue.
std::optional<TransferRecord::State> stateOf(const TransferQueue& queue, const QUuid& record)
{
    const QList<TransferRecord>& records = queue.records();
    const auto it = std::find_if(records.cbegin(), records.cend(), [&](const TransferRecord& r) { return r.id == record; });
    if (it == records.cend())
        return std::nullopt;
    return it->state;
}

TransferRunner runnerOn(RemoteFileSystemPtr server)
{
    return [server](const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(job, server, progress, stop);
    };
}

struct Leftovers {
    // "<root>.lock", held shared.
    int rootLock = -1;
    QStringList kept;
};

// keepLeftovers() on a worker: `own` is the starting run's folder, `rootLock`
// its root lock if it has one.
Leftovers keptLeftovers(const QString& root, const QString& unsent, const QString& own, int rootLock)
{
    if (rootLock < 0) {
        QDir().mkpath(QFileInfo(root).path());
        const QByteArray name = QFile::encodeName(root + QStringLiteral(".lock"));
        rootLock = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    QStringList kept;
    if (isOwnFolder(root) && !unsent.isEmpty()) {
        // An earlier version kept its copies right in the root and holds this
        // lock shared while it runs; so does every run now.
        const bool noEarlierVersion = rootLock >= 0 && ::flock(rootLock, LOCK_EX | LOCK_NB) == 0;
        std::error_code error;
        std::vector<QString> names;
        for (fs::directory_iterator it(nativePath(root), error), end; !error && it != end; it.increment(error)) {
            if (it->symlink_status(error).type() == fs::file_type::directory)
                names.push_back(fromNative(it->path().filename()));
        }
        for (const QString& name : names) {
            const QString folder = root + QLatin1Char('/') + name;
            if (isRunName(name)) {
                if (folder != own)
                    kept += keepRun(folder, unsent);
            } else if (noEarlierVersion) {
                kept += keepUnsent(folder, unsent + QLatin1Char('/') + name, {}, false);
            }
        }
        // Emptied: gone. A run that makes its folder there meanwhile (this
        // one included) holds a lock file in it, so it is not empty, or finds
        // it gone and makes it again.
        ::rmdir(QFile::encodeName(root).constData());
    }
    // Waits only while another run that starts moves an earlier version's copies.
    if (rootLock >= 0)
        ::flock(rootLock, LOCK_SH);
    return {rootLock, kept};
}

} // namespace

EditSessions::EditSessions(TransferQueue* queue, QString root, std::chrono::milliseconds debounce, QObject* parent)
    : QObject(parent)
    , m_queue(queue)
    , m_root(QDir::cleanPath(root))
    , m_debounce(debounce)
    , m_folder(m_root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128))
{
    if (queue)
        connect(queue, &TransferQueue::recordsChanged, this, &EditSessions::retried);
}

EditSessions::~EditSessions()
{
    // The folder stays, with its records, for the next start to look at.
    if (m_folderLock >= 0)
        ::close(m_folderLock);
    if (m_rootLock >= 0)
        ::close(m_rootLock);
}

QCoro::Task<QStringList> EditSessions::keepLeftovers()
{
    return keepLeftoversOf(QPointer<EditSessions>(this));
}

QCoro::Task<QStringList> EditSessions::keepLeftoversOf(QPointer<EditSessions> self)
{
    const Running running(self);
    // Copies may cross devices, so this may take a while: on a worker, with
    // nothing of the object's but these values.
    const int given = self->m_rootLock;
    auto work = [root = self->m_root, unsent = self->m_unsentFolder, own = self->m_folder, lock = given] {
        return keptLeftovers(root, unsent, own, lock);
    };
    const Leftovers found = co_await onWorker(std::move(work));
    // Only a lock the worker opened is this call's to close: the one it was
    // given stays the object's, closed by its destructor.
    const bool opened = found.rootLock >= 0 && found.rootLock != given;
    if (!self || (opened && self->m_rootLock >= 0)) {
        if (opened)
            ::close(found.rootLock);
        co_return found.kept;
    }
    self->m_rootLock = found.rootLock;
    co_return found.kept;
}

void EditSessions::join()
{
    const QByteArray rootName = QFile::encodeName(m_root);
    const QString lockPath = m_folder + QStringLiteral(".lock");
    // A start that found the root empty may remove it between these steps:
    // the lock file, once made, keeps it.
    for (int attempt = 1; m_folderLock < 0; ++attempt) {
        QDir().mkpath(QFileInfo(m_root).path());
        if (::mkdir(rootName.constData(), 0700) != 0 && errno != EEXIST)
            throw LocalFileError(errno, LocalFileError::Operation::Create, m_root);
        if (!isOwnFolder(m_root))
            throw FileSystemError(tr("The folder “%1” isn’t safe for working copies.").arg(m_root));
        const QByteArray lockName = QFile::encodeName(lockPath);
        const int lock = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0 && errno == ENOENT && attempt < 3)
            continue;
        if (lock < 0)
            throw LocalFileError(errno, LocalFileError::Operation::Create, lockPath);
        // Locked before the folder exists, so no start ever takes it for a leftover.
        if (!lockFile(lock)) {
            const int code = errno;
            ::close(lock);
            ::unlink(lockName.constData());
            throw LocalFileError(code, LocalFileError::Operation::Create, lockPath);
        }
        m_folderLock = lock;
    }
    if (!isOwnFolder(m_root))
        throw FileSystemError(tr("The folder “%1” isn’t safe for working copies.").arg(m_root));
    if (::mkdir(QFile::encodeName(m_folder).constData(), 0700) != 0 && errno != EEXIST)
        throw LocalFileError(errno, LocalFileError::Operation::Create, m_folder);
}

void EditSessions::remember(const QString& local, const std::optional<FileStamp>& sent)
{
    m_sent.insert(local.mid(m_folder.size() + 1), sent);
    writeRecords();
}

void EditSessions::writeRecords() const
{
    // On the disk before it replaces the old records, so a kill or a power
    // cut leaves the old records or the new, never an empty file.
    const QString path = m_folder + QLatin1Char('/') + recordsName;
    const QByteArray text = recordsText(m_sent, m_keptAside);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw LocalFileError(EIO, LocalFileError::Operation::Write, path);
}

QStringList EditSessions::workingCopies(const std::optional<QUuid>& site) const
{
    QStringList copies;
    for (const SessionPtr& session : m_sessions)
        if (session->editing && (!site || session->site == *site))
            copies.append(session->local);
    return copies;
}

void EditSessions::openAgain(const QString& local)
{
    const auto it = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
        [&local](const SessionPtr& session) { return session->local == local; });
    if (it == m_sessions.cend())
        return;
    // Held apart from the list, which the editor's start may change.
    const SessionPtr session = *it;
    if (open && open(local))
        session->editing = true;
}

QCoro::Task<void> EditSessions::edit(QString remotePath, QUuid site, RemoteFileSystemPtr server)
{
    return runEdit(QPointer<EditSessions>(this), std::move(remotePath), site, std::move(server));
}

QCoro::Task<void> EditSessions::runEdit(QPointer<EditSessions> self, QString remotePath, QUuid site,
    RemoteFileSystemPtr server)
{
    const Running running(self);
    if (!self->m_queue)
        co_return;
    const QString local = EditRules::localURL(self->m_folder, site, remotePath);
    if (std::any_of(self->m_sessions.cbegin(), self->m_sessions.cend(),
            [&local](const SessionPtr& session) { return session->local == local; })) {
        self->openAgain(local);
        co_return;
    }
    // The same file is on its way already: that edit opens it.
    for (const Download& download : std::as_const(self->m_downloads))
        if (download.local == local)
            co_return;
    const quint64 ticket = self->m_nextTicket++;
    self->m_downloads.append(Download {ticket, site, local, {}});
    const auto release = qScopeGuard([self, ticket] {
        if (self)
            self->dropDownload(ticket);
    });

    // The stamp taken here is compared with later ones: in the zone they will have.
    auto statWork = [server, remotePath] {
        server->findTimeZone(RemotePath::parent(remotePath));
        return server->stat(remotePath);
    };
    const std::optional<FileEntry> entry = co_await onWorker(std::move(statWork));
    if (!self || !self->downloading(ticket))
        co_return;
    // A path made only of separators and dots has no place of its own.
    if (!entry || entry->isDirectory() || local == EditRules::siteFolder(self->m_folder, site))
        throw FileSystemError::notFound(remotePath);
    if (!self->m_queue)
        co_return;

    // Small local steps, done here so a stop() cannot interleave with them.
    self->join();
    std::error_code error;
    const QString folder = QFileInfo(local).path();
    fs::create_directories(nativePath(folder), error);
    if (error)
        throw LocalFileError(error.value(), LocalFileError::Operation::Create, folder);
    // An ended session's copy stays while its editor may hold it: a later
    // save there goes aside before the download takes the place.
    if (const std::optional<QString> aside = self->keepLater(local); aside && self->movedAside)
        self->movedAside({*aside});
    removeTree(nativePath(local), {});
    // Holds nothing of the user's until it is opened.
    self->remember(local, std::nullopt);

    const TransferJob job {TransferDirection::download, remotePath, local, false, false, false};
    const QUuid record = self->m_queue->enqueue(job, runnerOn(server));
    for (Download& download : self->m_downloads)
        if (download.ticket == ticket)
            download.record = record;

    const bool done = co_await finish(self->m_queue, record);
    if (!done || !self || !self->downloading(ticket))
        co_return;
    const std::optional<FileStamp> uploaded = co_await localStamp(local);
    if (!uploaded || !self || !self->downloading(ticket))
        co_return;

    auto session = std::make_shared<Session>();
    session->site = site;
    session->remotePath = remotePath;
    session->local = local;
    session->server = server;
    session->uploaded = *uploaded;
    session->remoteKnown = FileStamp(*entry);
    self->dropDownload(ticket);
    // Recorded before the editor can change it.
    self->remember(local, *uploaded);
    self->watch(session);
    self->m_sessions.append(session);
    self->openAgain(local);
}

void EditSessions::watch(const SessionPtr& session)
{
    session->watcher = std::make_unique<FileWatcher>(session->local, m_debounce,
        [self = QPointer<EditSessions>(this), weak = std::weak_ptr<Session>(session)] { saved(self, weak); });
}

QCoro::Task<void> EditSessions::saved(QPointer<EditSessions> self, std::weak_ptr<Session> weak)
{
    const Running running(self);
    const SessionPtr session = weak.lock();
    if (!self || !session || !self->holds(session))
        co_return;
    if (session->busy) {
        session->again = true;
        co_return;
    }
    session->busy = true;
    const auto idle = qScopeGuard([session] { session->busy = false; });
    try {
        do {
            session->again = false;
            const std::optional<FileStamp> now = co_await localStamp(session->local);
            const std::optional<FileStamp> remoteNow = co_await remoteStamp(session->server, session->remotePath);
            if (!self || !self->holds(session))
                co_return;
            switch (EditRules::decide(now, session->uploaded, remoteNow, session->remoteKnown)) {
            case EditAction::nothing:
                break;
            case EditAction::upload:
                co_await upload(self, session);
                break;
            case EditAction::askThenUpload:
                if (self->askOverwrite)
                    self->askOverwrite(RemotePath::name(session->remotePath),
                        [self, weak] { return agreedUpload(self, weak); });
                break;
            }
        } while (session->again && self && self->holds(session));
    } catch (...) {
        // Started by the watcher, so nobody is left to hear of it; the next
        // save decides again.
    }
}

QCoro::Task<void> EditSessions::agreedUpload(QPointer<EditSessions> self, std::weak_ptr<Session> weak)
{
    const Running running(self);
    // A session that ended meanwhile sends nothing: its copy was kept aside.
    const SessionPtr session = weak.lock();
    if (self && session && self->holds(session))
        co_await upload(self, session);
}

QCoro::Task<void> EditSessions::upload(QPointer<EditSessions> self, SessionPtr session)
{
    // Taken before the upload: a change made while it runs still counts as unsent.
    const std::optional<FileStamp> stamp = co_await localStamp(session->local);
    if (!stamp || !self || !self->holds(session) || !self->m_queue)
        co_return;
    const TransferJob job {TransferDirection::upload, session->local, session->remotePath, false, false, false};
    const QUuid record = self->m_queue->enqueue(job, runnerOn(session->server));
    session->uploads.append({record, *stamp});
    const bool done = co_await finish(self->m_queue, record);
    if (!done && self && self->m_queue && stateOf(*self->m_queue, record) == TransferRecord::State::failed) {
        // Retried from the queue, it may still arrive: retried() hears of it.
        for (Session::Upload& upload : session->uploads)
            if (upload.record == record)
                upload.failed = true;
        co_return;
    }
    session->uploads.removeIf([&record](const Session::Upload& upload) { return upload.record == record; });
    if (!done)
        co_return;
    session->uploaded = *stamp;
    rememberSent(self, session);
    co_await learnRemote(session);
}

QCoro::Task<void> EditSessions::learnRemote(SessionPtr session)
{
    // Unknown after all: the next save asks before it overwrites.
    session->remoteKnown = co_await remoteStamp(session->server, session->remotePath);
}

void EditSessions::retried()
{
    if (!m_queue)
        return;
    for (const SessionPtr& session : std::as_const(m_sessions)) {
        const qsizetype before = session->uploads.size();
        std::optional<FileStamp> sent;
        session->uploads.removeIf([&](const Session::Upload& upload) {
            if (!upload.failed)
                return false;
            const std::optional<TransferRecord::State> state = stateOf(*m_queue, upload.record);
            if (state == TransferRecord::State::done)
                sent = upload.stamp;
            return state != TransferRecord::State::failed && state != TransferRecord::State::queued
                && state != TransferRecord::State::running && state != TransferRecord::State::paused;
        });
        if (session->uploads.size() == before || !sent)
            continue;
        // The retry sent the copy as it stood then: only an unchanged copy counts as on the server.
        if (FileStamp::local(session->local) == sent) {
            session->uploaded = *sent;
            rememberSent(this, session);
        }
        [](QPointer<EditSessions> self, SessionPtr session) -> QCoro::Task<void> {
            const Running running(self);
            co_await learnRemote(std::move(session));
        }(QPointer<EditSessions>(this), session);
    }
}

QCoro::Task<bool> EditSessions::finish(QPointer<TransferQueue> queue, QUuid record)
{
    for (;;) {
        if (!queue)
            co_return false;
        const QList<TransferRecord>& records = queue->records();
        const auto it = std::find_if(records.cbegin(), records.cend(),
            [&record](const TransferRecord& r) { return r.id == record; });
        if (it == records.cend())
            co_return false;
        switch (it->state) {
        case TransferRecord::State::done:
            co_return true;
        case TransferRecord::State::cancelled:
        case TransferRecord::State::failed:
            co_return false;
        case TransferRecord::State::queued:
        case TransferRecord::State::running:
        case TransferRecord::State::paused:
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

bool EditSessions::isSent(const Session& session, const FileStamp& now) const
{
    if (now == session.uploaded)
        return true;
    // An upload whose row is done before its wait noticed it.
    if (!m_queue)
        return false;
    const QList<TransferRecord>& records = m_queue->records();
    return std::any_of(session.uploads.cbegin(), session.uploads.cend(), [&](const Session::Upload& upload) {
        return upload.stamp == now && std::any_of(records.cbegin(), records.cend(), [&](const TransferRecord& r) {
            return r.id == upload.record && r.state == TransferRecord::State::done;
        });
    });
}

bool EditSessions::holds(const SessionPtr& session) const
{
    return m_sessions.contains(session);
}

bool EditSessions::downloading(quint64 ticket) const
{
    return std::any_of(m_downloads.cbegin(), m_downloads.cend(),
        [ticket](const Download& d) { return d.ticket == ticket; });
}

void EditSessions::dropDownload(quint64 ticket)
{
    m_downloads.removeIf([ticket](const Download& d) { return d.ticket == ticket; });
}

QList<EditSessions::SessionPtr> EditSessions::take(const std::function<bool(const QUuid& site)>& which)
{
    QList<SessionPtr> taken;
    for (const SessionPtr& session : std::as_const(m_sessions)) {
        if (!which(session->site))
            continue;
        session->watcher->stop();
        // Its copy is kept aside or removed: an upload still on its way has nothing left to send.
        // A copy of the list: each cancel is heard by retried(), which drops the row from it.
        const QList<Session::Upload> uploads = session->uploads;
        for (const Session::Upload& upload : uploads)
            if (m_queue)
                m_queue->cancel(upload.record);
        taken.append(session);
    }
    m_sessions.removeIf([&which](const SessionPtr& s) { return which(s->site); });
    // Their site is going away: a download still on its way opens nothing.
    for (const Download& download : std::as_const(m_downloads))
        if (which(download.site) && !download.record.isNull() && m_queue)
            m_queue->cancel(download.record);
    m_downloads.removeIf([&which](const Download& d) { return which(d.site); });
    return taken;
}

QStringList EditSessions::stop(const QUuid& site)
{
    const QList<SessionPtr> taken = take([&site](const QUuid& s) { return s == site; });
    const QStringList kept = clearAway(taken, EditRules::siteFolder(m_folder, site));
    try {
        if (exists(m_folder))
            writeRecords();
    } catch (const LocalFileError&) {
        // Records of copies gone since name nothing that is there.
    }
    return kept;
}

QStringList EditSessions::stopAll()
{
    const QList<SessionPtr> taken = take([](const QUuid&) { return true; });
    // Written again below while anything of this run's stays.
    if (m_folderLock >= 0)
        ::unlink(QFile::encodeName(m_folder + QLatin1Char('/') + recordsName).constData());
    const QStringList kept = clearAway(taken, m_folder);
    // Named by the next start, which finds this run's folder: the copies an
    // editor may hold keep it, and so do these records.
    m_keptAside += kept;
    m_keptAside.removeIf([this](const QString& path) { return path.startsWith(m_folder + QLatin1Char('/')); });
    if (m_folderLock >= 0 && (exists(m_folder) || !m_keptAside.isEmpty())) {
        try {
            ::mkdir(QFile::encodeName(m_folder).constData(), 0700);
            writeRecords();
        } catch (const LocalFileError&) {
            // The copies are where they are; only their names at the next start are lost.
        }
    }
    // A copy an editor may hold keeps the folder, and the lock with it while
    // this run lives; the next start looks at it.
    if (m_folderLock >= 0 && !exists(m_folder)) {
        ::unlink(QFile::encodeName(m_folder + QStringLiteral(".lock")).constData());
        ::close(m_folderLock);
        m_folderLock = -1;
        // Goes with the last run's folder; a run that starts meanwhile makes it again.
        ::rmdir(QFile::encodeName(m_root).constData());
    }
    return kept;
}

QStringList EditSessions::unsentCopies(const std::optional<QUuid>& site) const
{
    QStringList copies;
    for (const SessionPtr& session : m_sessions) {
        if (site && session->site != *site)
            continue;
        const std::optional<FileStamp> now = FileStamp::local(session->local);
        if (now && !isSent(*session, *now))
            copies.append(session->local);
    }
    return copies;
}

std::optional<QString> EditSessions::keepLater(const QString& local)
{
    const std::optional<FileStamp> now = FileStamp::local(local);
    if (!now)
        return std::nullopt;
    const auto record = m_sent.constFind(local.mid(m_folder.size() + 1));
    // A download never opened, or a copy as the server has it.
    if (record != m_sent.cend() && (!*record || **record == *now))
        return std::nullopt;
    // Without an unsent folder, beside itself.
    const QString target = m_unsentFolder.isEmpty() ? numbered(local, 2) : m_unsentFolder + local.mid(m_folder.size());
    const std::optional<QString> moved = moveAside(local, target);
    if (!moved)
        throw LocalFileError(errno, LocalFileError::Operation::Move, local, target);
    return moved;
}

QStringList EditSessions::clearAway(const QList<SessionPtr>& sessions, const QString& folder)
{
    // Never made: nothing of this run's is there. Not ours: nothing under it is touched.
    if (m_folderLock < 0 || !isOwnFolder(m_root))
        return {};
    // Only what is known to hold nothing of the user's goes: a copy the
    // server has and no editor got, a download never opened. Any other file
    // (a copy an editor may hold, a later save of it) stays for the next
    // start to keep or remove by the records.
    QSet<QString> remove;
    QSet<QString> stay;
    QStringList kept;
    for (auto it = m_sent.cbegin(); it != m_sent.cend(); ++it)
        if (!*it)
            remove.insert(m_folder + QLatin1Char('/') + it.key());
    for (const SessionPtr& session : sessions) {
        const std::optional<FileStamp> now = FileStamp::local(session->local);
        if (!now)
            continue;
        if (isSent(*session, *now)) {
            if (!session->editing)
                remove.insert(session->local);
            continue;
        }
        if (!m_unsentFolder.isEmpty()) {
            const QString siteFolder = EditRules::siteFolder(m_folder, session->site);
            const QString relative = session->local.mid(siteFolder.size() + 1);
            const QString target = EditRules::siteFolder(m_unsentFolder, session->site) + QLatin1Char('/') + relative;
            if (const std::optional<QString> moved = moveAside(session->local, target)) {
                kept.append(*moved);
                // Where the editor's next save lands.
                if (session->editing)
                    stay.insert(QFileInfo(session->local).path());
                continue;
            }
        }
        kept.append(session->local);
    }
    clearTree(nativePath(folder), remove, stay);
    // What is gone needs no record; a copy left in place keeps its own.
    m_sent.removeIf([this](const auto& record) { return !exists(m_folder + QLatin1Char('/') + record.key()); });
    return kept;
}

void EditSessions::rememberSent(QPointer<EditSessions> self, const SessionPtr& session)
{
    if (!self || !self->holds(session))
        return;
    try {
        self->remember(session->local, session->uploaded);
    } catch (const LocalFileError&) {
        // The older record names an older stamp, so the copy counts as unsent.
    }
}
