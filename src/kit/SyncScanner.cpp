#include "kit/SyncScanner.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/SyncOptions.h"

#include <QCoreApplication>

#include <vector>

namespace SyncScanner {

namespace {

bool isUsableName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

SyncTree scan(const QString& root, FileBrowsing& fileSystem, const QStringList& excludes, std::stop_token stop)
{
    const SyncExcludes excluded(excludes);
    SyncTree tree;
    std::vector<QString> stack { QString() };
    while (!stack.empty()) {
        const QString folder = std::move(stack.back());
        stack.pop_back();
        checkCancelled(stop);
        const QString path = folder.isEmpty() ? root : RemotePath::join(root, folder);
        const QList<FileEntry> entries = fileSystem.list(path, stop);
        for (const FileEntry& entry : entries) {
            // A name like ".." or "a/b" would make paths that leave the folder.
            if (!isUsableName(entry.name))
                throw FileSystemError(QCoreApplication::translate("SyncScanner",
                    "The server listed an item with a name Velmora can’t use: “%1”.").arg(entry.name));
            QString relative = folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name;
            // The folder itself passed, so only the new component can match.
            if (excluded.matchesName(entry.name))
                continue;
            if (entry.kind == FileEntry::Kind::symlink) {
                tree.links.insert(relative);
                continue;
            }
            if (entry.isDirectory())
                stack.push_back(relative);
            tree.entries.insert(std::move(relative), entry);
        }
    }
    return tree;
}

void makeFolders(const QString& path, FileBrowsing& fileSystem, std::stop_token stop)
{
    if (fileSystem.stat(path, stop))
        return;
    const QString parent = RemotePath::parent(path);
    if (parent != path)
        makeFolders(parent, fileSystem, stop);
    fileSystem.makeDirectory(path, stop);
}

} // namespace SyncScanner
