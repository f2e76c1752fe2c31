/*
 * Implements local file browsing directly on POSIX calls. Paths are encoded for the file system on
 * the way in, and both the listing and the one-item lookups turn struct stat into a FileEntry
 * through one shared converter, so they agree on kind, size, time and permissions. Listing,
 * renaming, creating and deleting throw LocalFileError with the errno of the failed call, while
 * lookups return nothing and setModificationTime returns false. Nothing is kept between calls, and
 * of the operations here the listing alone consults its stop token.
 */
#include "kit/LocalFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileEntry entryFromStat(const QString& name, const QString& path, const struct stat& st)
{
    FileEntry e;
    e.name = name;
    e.path = path;
    if (S_ISDIR(st.st_mode))
        e.kind = FileEntry::Kind::directory;
    else if (S_ISLNK(st.st_mode))
        e.kind = FileEntry::Kind::symlink;
    else
        e.kind = FileEntry::Kind::file;
    // A directory's st_size describes its own storage rather than its contents, so size stays
    // unset.
    if (e.kind != FileEntry::Kind::directory)
        e.size = qint64(st.st_size);
    // Also right before 1970: -1 s plus 500000000 ns gives -1000 + 500 = -500 ms.
    e.modified = QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    // Keeps the rwx bits with setuid, setgid and sticky, and drops the file type bits.
    e.permissions = quint32(st.st_mode & 07777);
    return e;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

std::optional<FileEntry> LocalFileSystem::entry(const QString& path, bool followLinks)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return std::nullopt;
    // When the second call fails, st still holds the link's own attributes and the entry keeps the
    // symlink kind.
    if (followLinks && S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(native.constData(), &target) == 0)
            st = target;
    }
    return entryFromStat(RemotePath::name(path), path, st);
}

QList<FileEntry> LocalFileSystem::list(const QString& path, std::stop_token stop)
{
    const QByteArray native = QFile::encodeName(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir)
        throw LocalFileError(errno, LocalFileError::Operation::List, path);
    // The descriptor belongs to the DIR and is closed with it, so it must not be closed here.
    const int fd = ::dirfd(dir.get());
    QList<FileEntry> entries;
    errno = 0;
    while (dirent* d = ::readdir(dir.get())) {
        const char* raw = d->d_name;
        if ((raw[0] == '.' && raw[1] == 0) || (raw[0] == '.' && raw[1] == '.' && raw[2] == 0))
            continue;
        // Checked while the list is empty and again at 1024, 2048 and so on, to keep the cost per
        // item low.
        if ((entries.size() & 1023) == 0)
            checkCancelled(stop);
        struct stat st {};
        // An item deleted meanwhile is left out.
        if (::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FileEntry entry = entryFromStat(QFile::decodeName(raw), QString(), st);
        entry.placeIn(path);
        entries.append(std::move(entry));
    }
    return FileEntry::sorted(std::move(entries));
}

std::optional<FileEntry> LocalFileSystem::stat(const QString& path, std::stop_token)
{
    return entry(path, true);
}

std::optional<FileEntry> LocalFileSystem::statUnfollowed(const QString& path, std::stop_token)
{
    return entry(path, false);
}

void LocalFileSystem::rename(const QString& from, const QString& to, std::stop_token)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return;
    // Copied at once, since the calls below may overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // File systems without RENAME_NOREPLACE (NFS, some FUSE mounts): check just before.
        struct stat st {};
        // lstat rather than stat, so a dangling link at the target also counts as existing.
        if (::lstat(dst.constData(), &st) == 0)
            throw LocalFileError(EEXIST, LocalFileError::Operation::Move, from, to);
        if (::rename(src.constData(), dst.constData()) == 0)
            return;
        error = errno;
    }
    throw LocalFileError(error, LocalFileError::Operation::Move, from, to);
}

void LocalFileSystem::makeDirectory(const QString& path, std::stop_token)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) != 0)
        throw LocalFileError(errno, LocalFileError::Operation::Create, path);
}

void LocalFileSystem::deleteItem(const FileEntry& entry, std::stop_token)
{
    // Without the data folder the trash lands in the current folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        QDir().mkpath(data);
    struct stat st {};
    if (::lstat(QFile::encodeName(entry.path).constData(), &st) != 0)
        throw LocalFileError(errno, LocalFileError::Operation::Delete, entry.path);
    QString inTrash;
    // Cleared so that a value left by an earlier call is not reported; EIO stands in when the
    // failure sets none.
    errno = 0;
    if (!QFile::moveToTrash(entry.path, &inTrash) || !QFileInfo(inTrash).isAbsolute()) {
        const int error = errno ? errno : EIO;
        throw LocalFileError(error, LocalFileError::Operation::Delete, entry.path);
    }
}

bool LocalFileSystem::setModificationTime(const QString& path, const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Rounds down, because tv_nsec may not be negative: -500 ms becomes second -1 plus 500000000
    // ns.
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    timespec times[2] {};
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((ms - seconds * 1000) * 1000000);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString LocalFileSystem::expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // "~bob/x" has its slash at 4, giving "bob" and "/x"; "~" and "~/x" give an empty name,
    // meaning the current user.
    const QString who = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (who.isEmpty())
        return QDir::homePath() + rest;
    const passwd* entry = ::getpwnam(QFile::encodeName(who).constData());
    if (!entry)
        return path;
    return QFile::decodeName(entry->pw_dir) + rest;
}
