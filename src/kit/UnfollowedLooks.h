#pragma once

#include "kit/FileSystem.h"

#include <QHash>

#include <optional>
#include <stop_token>

// Looks at one item after another without following links (a sync's
// deletions). Where the file system can only read an item's parent listing,
// each parent is read once and its listing reused for files, so N files of
// one folder cost one listing, not N; a reused listing shows the folder as it
// was when it was read. One caller at a time; the file system must outlive it.
class UnfollowedLooks {
public:
    explicit UnfollowedLooks(FileBrowsing& fileSystem);

    // As FileBrowsing::statUnfollowed answers.
    std::optional<FileEntry> at(const QString& path, std::stop_token stop = {});
    // The item as its parent's listing shows it; nothing when the parent is
    // gone. Each parent is listed once, and again for a folder.
    std::optional<FileEntry> listed(const QString& path, std::stop_token stop = {});

private:
    // The entry called name in parent's listing, read once.
    std::optional<FileEntry> named(const QString& parent, const QString& name, std::stop_token stop);

    FileBrowsing& m_fileSystem;
    std::optional<bool> m_oneItem;
    // Nothing for a parent that is gone.
    QHash<QString, std::optional<QList<FileEntry>>> m_listings;
};
