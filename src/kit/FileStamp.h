#pragma once

#include "kit/FileEntry.h"

#include <QString>

#include <chrono>
#include <optional>

// What a file's size and modification time say about its contents: two stamps
// differ when either moved. Local times keep the file system's nanoseconds, so a
// rewrite one timestamp tick later is a change even when the size stayed.
struct FileStamp {
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

    // -1 when unknown.
    qint64 size = -1;
    // Absent when unknown; an absent time never equals a present one.
    std::optional<Time> modified;

    FileStamp() = default;
    FileStamp(qint64 size, std::optional<Time> modified);
    // A listed or inspected remote item; its time has the listing's precision.
    explicit FileStamp(const FileEntry& entry);

    // The local file at path (links followed); none when it cannot be read.
    static std::optional<FileStamp> local(const QString& path);

    bool operator==(const FileStamp& other) const = default;
};
