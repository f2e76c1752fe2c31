/*
 * Gives protocols without a faster way working defaults built on basic calls such as list, stat
 * and makeDirectory. The bulk transfers and listTree answer false or nothing instead, which sends
 * the caller item by item. Recursive calls go depth first, and an exception ends them with the
 * work so far left in place. A lost connection is remembered under a mutex, so a handler set later
 * still hears of it.
 */
#include "kit/FileSystem.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/FolderListings.h"
#include "kit/UnfollowedLooks.h"

std::optional<FileEntry> FileBrowsing::statUnfollowed(const QString& path, std::stop_token stop)
{
    return UnfollowedLooks(*this).listed(path, stop);
}

bool FileBrowsing::looksAtOneItem(std::stop_token)
{
    return false;
}

std::unique_ptr<FolderListings> FileBrowsing::folderListings(int threads, std::stop_token stop)
{
    return FolderListings::onThreads(*this, threads, std::move(stop));
}

void RemoteFileSystem::setOnLost(std::function<void(const QString& cause)> lost)
{
    QString cause;
    {
        // Storing the handler and reading the loss under one lock means a loss on another thread
        // is told either here or by connectionLost, never missed between them.
        std::lock_guard lock(m_lostMutex);
        m_onLost = lost;
        if (!m_lost)
            return;
        cause = m_lostCause;
    }
    // Lost before anybody listened.
    if (lost)
        lost(cause);
}

void RemoteFileSystem::connectionLost(const QString& cause)
{
    std::function<void(const QString&)> lost;
    {
        std::lock_guard lock(m_lostMutex);
        // The first loss wins: later failures neither call the handler again nor replace the
        // cause.
        if (m_lost)
            return;
        m_lost = true;
        m_lostCause = cause;
        // Copied so the call runs unlocked; a handler calling setOnLost would otherwise deadlock.
        lost = m_onLost;
    }
    if (lost)
        lost(cause);
}

void RemoteFileSystem::deleteItem(const FileEntry& entry, std::stop_token stop)
{
    if (!entry.isDirectory()) {
        // A link is removed itself; its target is never touched.
        removeFile(entry.path, stop);
        return;
    }
    // Children go first because removeDirectory takes only an empty folder; a stop midway leaves
    // the rest standing.
    const QList<FileEntry> children = list(entry.path, stop);
    for (const FileEntry& child : children) {
        checkCancelled(stop);
        deleteItem(child, stop);
    }
    removeDirectory(entry.path, stop);
}

void RemoteFileSystem::setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop)
{
    if (!entry.isDirectory()) {
        setPermissions(entry.path, mode, stop);
        return;
    }
    const QList<FileEntry> children = list(entry.path, stop);
    for (const FileEntry& child : children) {
        // Only links found inside a folder are skipped; one passed as `entry` itself reaches
        // setPermissions above.
        if (child.kind == FileEntry::Kind::symlink)
            continue;
        checkCancelled(stop);
        setPermissionsRecursively(child, mode, stop);
    }
    // The folder comes last: a mode such as 0600, set first, could bar access to its children.
    setPermissions(entry.path, mode, stop);
}

QList<bool> RemoteFileSystem::makeFolders(const QStringList& paths, std::stop_token stop)
{
    QList<bool> made;
    made.reserve(paths.size());
    // A folder made just now holds nothing: a look into it would cost a
    // listing (over FTP) and tell nothing.
    QSet<QString> madeNow;
    for (const QString& path : paths) {
        std::optional<FileEntry> entry;
        // With /a and /a/b both absent, /a is looked at and made, then /a/b is made without a
        // look.
        if (!madeNow.contains(RemotePath::parent(path)))
            entry = stat(path, stop);
        if (entry && entry->kind != FileEntry::Kind::directory)
            throw FileSystemError::exists(path);
        if (!entry) {
            makeDirectory(path, stop);
            madeNow.insert(path);
        }
        made.append(!entry);
    }
    return made;
}

QList<QList<FileEntry>> RemoteFileSystem::listEach(const QStringList& paths, std::stop_token stop)
{
    QList<QList<FileEntry>> listings;
    listings.reserve(paths.size());
    for (const QString& path : paths)
        listings.append(list(path, stop));
    return listings;
}

std::optional<QHash<QString, QList<FileEntry>>> RemoteFileSystem::listTree(const QString&, std::stop_token)
{
    return std::nullopt;
}

bool RemoteFileSystem::downloadWhole(const QList<WholeDownload>&, const std::function<ProgressCallback(qsizetype)>&,
    const std::function<void(qsizetype)>&, std::stop_token)
{
    return false;
}

bool RemoteFileSystem::uploadWhole(const QList<WholeUpload>&, const std::function<ProgressCallback(qsizetype)>&,
    const std::function<void(qsizetype)>&, std::stop_token)
{
    return false;
}

bool RemoteFileSystem::setModificationTime(const QString&, const QDateTime&, std::stop_token)
{
    return false;
}

void RemoteFileSystem::setModificationTimes(const QList<Dated>& files, std::stop_token stop)
{
    // A false answer is dropped and the next file tried; an exception ends the loop.
    for (const Dated& file : files)
        setModificationTime(file.path, file.time, stop);
}

QHash<QString, QDateTime> RemoteFileSystem::modificationTimes(const QList<FileEntry>&, std::stop_token)
{
    return {};
}

bool RemoteFileSystem::findTimeZone(const QString&, std::stop_token)
{
    return true;
}

void RemoteFileSystem::keptOwnTime(const FileEntry&, const FileEntry&)
{
}
