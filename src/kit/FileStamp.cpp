/*
 * Builds stamps from a remote entry or a local file, both counted in nanoseconds since the epoch
 * so that they compare directly.
 */
#include "kit/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

FileStamp::FileStamp(qint64 size, std::optional<Time> modified)
    : size(size)
    , modified(modified)
{
}

FileStamp::FileStamp(const FileEntry& entry)
    : size(entry.size.value_or(-1))
{
    // An invalid date leaves the time absent, just as a missing one does.
    if (entry.modified && entry.modified->isValid())
        modified = Time(std::chrono::milliseconds(entry.modified->toMSecsSinceEpoch()));
}

std::optional<FileStamp> FileStamp::local(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileStamp(qint64(st.st_size), Time(since));
}
