#pragma once

#include "kit/FileEntry.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Receives byte deltas, never running totals; a negative delta takes back bytes
// counted earlier. Called from whatever thread moves the data.
using ProgressCallback = std::function<void(qint64)>;

// What a pane needs of a file system. Implementations are blocking and
// thread-safe: the panes call them through the worker pool while transfer jobs
// use the same object. A requested stop ends a call with CancellationError.
class FileBrowsing {
public:
    virtual ~FileBrowsing() = default;

    // Entries of the folder in listing order, without "." and "..".
    virtual QList<FileEntry> list(const QString& path, std::stop_token stop = {}) = 0;
    // The entry at path, or nothing when nothing is there.
    virtual std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) = 0;
    virtual void rename(const QString& from, const QString& to, std::stop_token stop = {}) = 0;
    // Creates exactly one folder; its parent must exist.
    virtual void makeDirectory(const QString& path, std::stop_token stop = {}) = 0;
    // Removes the item; a folder with everything in it.
    virtual void deleteItem(const FileEntry& entry, std::stop_token stop = {}) = 0;
};

// A server connection: browsing plus transfers, removal and permissions.
class RemoteFileSystem : public FileBrowsing {
public:
    virtual QString homeDirectory(std::stop_token stop = {}) = 0;

    // Offset 0 creates or empties the destination; a larger offset keeps its
    // first `offset` bytes and continues from that offset of the source.
    virtual void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) = 0;
    virtual void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) = 0;

    // One file or symbolic link.
    virtual void removeFile(const QString& path, std::stop_token stop = {}) = 0;
    // One empty folder.
    virtual void removeDirectory(const QString& path, std::stop_token stop = {}) = 0;
    virtual void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) = 0;
    // The same bits on the item and, for a folder, on everything in it except links.
    virtual void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {});

    // Recursive delete built on list, removeFile and removeDirectory.
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;

    virtual bool canResume() const { return true; }
    virtual bool canResumeUploads() const { return canResume(); }

    // Ends the connection; the file system is not used afterwards.
    virtual void close() = 0;
};

using FileBrowsingPtr = std::shared_ptr<FileBrowsing>;
using RemoteFileSystemPtr = std::shared_ptr<RemoteFileSystem>;
