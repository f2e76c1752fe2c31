#include "kit/FileSystem.h"

#include "kit/Cancellation.h"

void RemoteFileSystem::deleteItem(const FileEntry& entry, std::stop_token stop)
{
    if (!entry.isDirectory()) {
        // A link is removed itself; its target is never touched.
        removeFile(entry.path, stop);
        return;
    }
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
        if (child.kind == FileEntry::Kind::symlink)
            continue;
        checkCancelled(stop);
        setPermissionsRecursively(child, mode, stop);
    }
    setPermissions(entry.path, mode, stop);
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
