#include "kit/ListingParser.h"

#include <limits>

namespace ListingParser {

bool isPlainChildName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QList<FileEntry> entries(const QString& dir, const QList<RawListingItem>& items, Names names)
{
    QList<FileEntry> result;
    result.reserve(items.size());
    for (const RawListingItem& item : items) {
        const QString& filename = item.filename;
        if (names == Names::listing) {
            if (!isPlainChildName(filename))
                continue;
        } else if (filename.isEmpty() || filename == QLatin1String(".") || filename == QLatin1String("..")
            || filename.contains(QChar(0))) {
            continue;
        }

        FileEntry entry;
        const quint32 type = item.mode ? (*item.mode & 0xF000u) : 0;
        if (type != 0) {
            if (type == 0xA000u)
                entry.kind = FileEntry::Kind::symlink;
            else if (type == 0x4000u)
                entry.kind = FileEntry::Kind::directory;
            else
                entry.kind = FileEntry::Kind::file;
        } else if (item.longname.startsWith(QLatin1Char('d'))) {
            entry.kind = FileEntry::Kind::directory;
        } else if (item.longname.startsWith(QLatin1Char('l'))) {
            entry.kind = FileEntry::Kind::symlink;
        } else {
            entry.kind = FileEntry::Kind::file;
        }

        if (item.mode)
            entry.permissions = *item.mode & 0xFFFu;
        else
            entry.permissions = PermissionText::mode(item.longname);

        entry.path = RemotePath::join(dir, filename);
        entry.name = filename;
        // A size beyond the signed 64-bit range is no size a file can have.
        if (entry.kind == FileEntry::Kind::file && item.size
            && *item.size <= quint64(std::numeric_limits<qint64>::max()))
            entry.size = qint64(*item.size);
        entry.modified = item.modified;
        entry.modifiedPrecision = item.modifiedPrecision;
        result.append(std::move(entry));
    }
    return FileEntry::sorted(std::move(result));
}

} // namespace ListingParser
