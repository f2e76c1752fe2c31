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
// nothing that stands there is replaced.
bool moveAside(const QString& from, const QString& to)
{
    std::error_code error;
    fs::create_directories(nativePath(QFileInfo(to).path()), error);
    if (error)
        return false;
    const QByteArray source = QFile::encodeName(from);
    for (int n = 1; n < 10000; ++n) {
        const QString target = n == 1 ? to : numbered(to, n);
        const QByteArray native = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, native.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL && !exists(target)) {
            // The file system cannot rename without replacing: checked just before.
            if (::rename(source.constData(), native.constData()) == 0)
                return true;
        }
        if (errno == EXDEV) {
            if (exists(target))
                continue;
            if (QFile::copy(from, target)) {
                QFile::remove(from);
                return true;
            }
        }
        return false;
    }
    return false;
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

} // namespace

EditSessions::EditSessions(TransferQueue* queue, QString root, std::chrono::milliseconds debounce, QObject* parent)
    : QObject(parent)
    , m_queue(queue)
    , m_root(QDir::cleanPath(root))
    , m_debounce(debounce)
{
    if (queue)
        connect(queue, &TransferQueue::recordsChanged, this, &EditSessions::retried);
}

EditSessions::~EditSessions()
{
    if (m_rootLock >= 0)
        ::close(m_rootLock);
}

std::optional<QString> EditSessions::keepLeftovers()
{
    if (m_rootLock < 0) {
        QDir().mkpath(QFileInfo(m_root).path());
        const QByteArray name = QFile::encodeName(m_root + QStringLiteral(".lock"));
        m_rootLock = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Without the lock nobody can tell whose copies these are: nothing moves.
        if (m_rootLock < 0)
            return std::nullopt;
    }
    bool moved = false;
    if (::flock(m_rootLock, LOCK_EX | LOCK_NB) == 0 && isOwnFolder(m_root) && !m_unsentFolder.isEmpty()) {
        std::error_code error;
        std::vector<fs::path> left;
        fs::recursive_directory_iterator it(nativePath(m_root), error);
        for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            if (it->symlink_status(error).type() != fs::file_type::directory)
                left.push_back(it->path());
        }
        QSet<QString> keep;
        for (const fs::path& path : left) {
            const QString from = fromNative(path);
            if (moveAside(from, m_unsentFolder + from.mid(m_root.size())))
                moved = true;
            else
                keep.insert(from);
        }
        // A folder that could not be read to its end may hold more: it stays.
        if (!error)
            removeTree(nativePath(m_root), keep);
    }
    // Waits only while another run that starts moves its leftovers.
    ::flock(m_rootLock, LOCK_SH);
    if (moved)
        return m_unsentFolder;
    return std::nullopt;
}

bool EditSessions::usesRootAlone() const
{
    if (m_rootLock < 0)
        return true;
    const bool alone = ::flock(m_rootLock, LOCK_EX | LOCK_NB) == 0;
    // A refused change drops the shared lock too: taken again either way.
    ::flock(m_rootLock, LOCK_SH);
    return alone;
}

QStringList EditSessions::workingCopies() const
{
    QStringList copies;
    for (const SessionPtr& session : m_sessions)
        copies.append(session->local);
    return copies;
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
    const QString local = EditRules::localURL(self->m_root, site, remotePath);
    for (const SessionPtr& session : std::as_const(self->m_sessions)) {
        if (session->local == local) {
            if (self->open)
                self->open(local);
            co_return;
        }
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

    auto statWork = [server, remotePath] { return server->stat(remotePath); };
    const std::optional<FileEntry> entry = co_await onWorker(std::move(statWork));
    if (!self || !self->downloading(ticket))
        co_return;
    // A path made only of separators and dots has no place of its own.
    if (!entry || entry->isDirectory() || local == EditRules::siteFolder(self->m_root, site))
        throw FileSystemError::notFound(remotePath);
    if (!self->m_queue)
        co_return;

    // Small local steps, done here so a stop() cannot interleave with them.
    const QByteArray rootName = QFile::encodeName(self->m_root);
    QDir().mkpath(QFileInfo(self->m_root).path());
    if (::mkdir(rootName.constData(), 0700) != 0 && errno != EEXIST)
        throw LocalFileError(errno, LocalFileError::Operation::Create, self->m_root);
    if (!isOwnFolder(self->m_root))
        throw FileSystemError(tr("The folder “%1” isn’t safe for working copies.").arg(self->m_root));
    std::error_code error;
    const QString folder = QFileInfo(local).path();
    fs::create_directories(nativePath(folder), error);
    if (error)
        throw LocalFileError(error.value(), LocalFileError::Operation::Create, folder);
    removeTree(nativePath(local), {});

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
    self->watch(session);
    self->m_sessions.append(session);
    if (self->open)
        self->open(local);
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
        if (FileStamp::local(session->local) == sent)
            session->uploaded = *sent;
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

std::optional<QString> EditSessions::stop(const QUuid& site)
{
    const QList<SessionPtr> taken = take([&site](const QUuid& s) { return s == site; });
    return clearAway(taken, EditRules::siteFolder(m_root, site), site);
}

std::optional<QString> EditSessions::stopAll()
{
    const QList<SessionPtr> taken = take([](const QUuid&) { return true; });
    // Another run's working copies are not this run's to remove.
    return clearAway(taken, usesRootAlone() ? std::optional<QString>(m_root) : std::nullopt, std::nullopt);
}

std::optional<QString> EditSessions::clearAway(const QList<SessionPtr>& sessions,
    const std::optional<QString>& folder, const std::optional<QUuid>& site)
{
    // Missing: nothing to remove. Not ours: nothing under it is touched.
    if (!isOwnFolder(m_root))
        return std::nullopt;
    QSet<QString> keep;
    bool moved = false;
    for (const SessionPtr& session : sessions) {
        const std::optional<FileStamp> now = FileStamp::local(session->local);
        if (!now || isSent(*session, *now))
            continue;
        if (!m_unsentFolder.isEmpty()) {
            const QString siteFolder = EditRules::siteFolder(m_root, session->site);
            const QString relative = session->local.mid(siteFolder.size() + 1);
            const QString target = EditRules::siteFolder(m_unsentFolder, session->site) + QLatin1Char('/') + relative;
            if (moveAside(session->local, target)) {
                moved = true;
                continue;
            }
        }
        keep.insert(session->local);
    }
    if (folder) {
        removeTree(nativePath(*folder), keep);
    } else {
        for (const SessionPtr& session : sessions) {
            removeTree(nativePath(session->local), keep);
            // Then the folders it leaves empty; one still holding anything stays.
            for (QString parent = QFileInfo(session->local).path(); parent.startsWith(m_root + QLatin1Char('/'));
                 parent = QFileInfo(parent).path()) {
                if (::rmdir(QFile::encodeName(parent).constData()) != 0)
                    break;
            }
        }
    }
    if (moved)
        return site ? EditRules::siteFolder(m_unsentFolder, *site) : m_unsentFolder;
    if (!keep.isEmpty())
        return folder.value_or(m_root);
    return std::nullopt;
}
