#include "kit/SyncScanner.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/FolderListings.h"
#include "kit/SyncOptions.h"

#include <QCoreApplication>

#include <vector>

namespace SyncScanner {

namespace {

FileSystemError unusableName(const QString& name)
{
    return FileSystemError(
        QCoreApplication::translate("SyncScanner", "The server listed an item with a name Velmora can’t use: “%1”.")
            .arg(name));
}

// A name like ".." or "a/b" would make paths that leave the folder.
void checkName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        throw unusableName(name);
}

// An item no request can name could be neither compared nor copied, and
// another one may read the same; a link is left alone anyway. The user
// excludes it or renames it.
void checkAddressable(const FileEntry& entry)
{
    if (!entry.addressable)
        throw unusableName(entry.name);
}

// Every folder's listing, several in flight: folders start most recently
// found first, and the first failure (a stop included) ends the walk.
QHash<QString, QList<FileEntry>> listAll(const QString& root, FileBrowsing& fileSystem, const SyncExcludes& excluded,
    std::stop_token stop, int inFlight)
{
    const std::unique_ptr<FolderListings> listings = fileSystem.folderListings(inFlight, stop);
    QHash<QString, QList<FileEntry>> listed;
    std::vector<QString> pending { QString() };
    QHash<quint64, QString> started;
    quint64 nextTag = 0;
    while (!pending.empty() || !started.isEmpty()) {
        while (!pending.empty() && started.size() < listings->capacity()) {
            checkCancelled(stop);
            QString folder = std::move(pending.back());
            pending.pop_back();
            listings->start(nextTag, folder.isEmpty() ? root : RemotePath::join(root, folder));
            started.insert(nextTag++, std::move(folder));
        }
        FolderListings::Listed done = listings->next();
        const QString folder = started.take(done.tag);
        for (const FileEntry& entry : std::as_const(done.entries)) {
            checkName(entry.name);
            if (excluded.matchesName(entry.name) || entry.kind == FileEntry::Kind::symlink)
                continue;
            checkAddressable(entry);
            if (entry.isDirectory())
                pending.push_back(folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name);
        }
        listed.insert(folder, std::move(done.entries));
    }
    return listed;
}

} // namespace

SyncTree scan(const QString& root, FileBrowsing& fileSystem, const QStringList& excludes, std::stop_token stop,
    int inFlight)
{
    const SyncExcludes excluded(excludes);
    // Listed first, several at a time; then walked as one listing after the
    // other would have, so the tree comes out the same either way.
    QHash<QString, QList<FileEntry>> listed;
    if (inFlight > 1)
        listed = listAll(root, fileSystem, excluded, stop, inFlight);
    SyncTree tree;
    std::vector<QString> stack { QString() };
    while (!stack.empty()) {
        const QString folder = std::move(stack.back());
        stack.pop_back();
        QList<FileEntry> entries;
        if (inFlight > 1) {
            entries = listed.take(folder);
        } else {
            checkCancelled(stop);
            const QString path = folder.isEmpty() ? root : RemotePath::join(root, folder);
            entries = fileSystem.list(path, stop);
        }
        for (const FileEntry& entry : std::as_const(entries)) {
            checkName(entry.name);
            QString relative = folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name;
            // The folder itself passed, so only the new component can match.
            if (excluded.matchesName(entry.name))
                continue;
            if (entry.kind == FileEntry::Kind::symlink) {
                tree.links.insert(relative);
                continue;
            }
            checkAddressable(entry);
            if (entry.isDirectory())
                stack.push_back(relative);
            tree.entries.insert(std::move(relative), entry);
        }
    }
    return tree;
}

void settleTimes(SyncTree& remote, const QStringList& relatives, RemoteFileSystem& server, std::stop_token stop)
{
    QList<FileEntry> listed;
    listed.reserve(relatives.size());
    for (const QString& relative : relatives) {
        const auto entry = remote.entries.constFind(relative);
        if (entry != remote.entries.cend() && entry->modified)
            listed.append(*entry);
    }
    const QHash<QString, QDateTime> times = server.modificationTimes(listed, stop);
    for (const QString& relative : relatives) {
        const auto entry = remote.entries.find(relative);
        if (entry == remote.entries.end())
            continue;
        const auto time = times.constFind(entry->path);
        if (time == times.cend() || !entry->modified || (entry->modifiedZoneKnown && !entry->covers(*time)))
            continue;
        entry->modified = *time;
        entry->modifiedPrecision = FileEntry::Precision::second;
        entry->modifiedZoneKnown = true;
    }
}

void makeFolders(const QString& path, FileBrowsing& fileSystem, std::stop_token stop)
{
    if (fileSystem.stat(path, stop))
        return;
    const QString parent = RemotePath::parent(path);
    if (parent != path)
        makeFolders(parent, fileSystem, stop);
    try {
        fileSystem.makeDirectory(path, stop);
    } catch (const FileSystemError&) {
        // Another copy of the same sync may have made it since the look.
        const std::optional<FileEntry> made = fileSystem.stat(path, stop);
        if (!made || !made->isDirectory())
            throw;
    }
}

} // namespace SyncScanner
