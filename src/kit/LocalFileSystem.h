#pragma once

#include "kit/FileSystem.h"

// The machine's own disk. Stateless; lists hidden items too (hiding is a view
// choice). Failures are LocalFileError with the platform's description.
class LocalFileSystem : public FileBrowsing {
public:
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // Links followed; a dangling link reports the link itself. Never fails.
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {}) override;
    bool looksAtOneItem(std::stop_token = {}) override { return true; }
    // Never replaces an existing target.
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    // Moves the item to the user's Trash; nothing local is removed outright.
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;

    // Sets the file's modification time (the link itself is never followed);
    // false when the disk refused.
    static bool setModificationTime(const QString& path, const QDateTime& time);
    // The entry of one item, or nothing when its attributes cannot be read.
    static std::optional<FileEntry> entry(const QString& path, bool followLinks);
    // A leading "~" or "~user" (alone or before "/") as that home folder; an
    // unknown user leaves the path as it is.
    static QString expandTilde(const QString& path);
};
