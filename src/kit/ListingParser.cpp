/*
 * Turns what a server said about files into sorted FileEntry values. entries passes each raw item
 * through entry, which drops unusable names and takes kind and permissions from the mode or,
 * failing that, from the longname. text stands apart from them: it decodes raw bytes and tells
 * whether the result is faithful to them.
 */
#include "kit/ListingParser.h"

#include <QStringDecoder>

#include <limits>

namespace ListingParser {

bool isPlainChildName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString text(QByteArrayView bytes, bool* exact)
{
    if (exact)
        *exact = true;
    // Pure ASCII reads the same as Latin-1 and as UTF-8, so it needs no decoder.
    qsizetype ascii = 0;
    while (ascii < bytes.size() && quint8(bytes[ascii]) < 0x80)
        ++ascii;
    if (ascii == bytes.size())
        return QString::fromLatin1(bytes.data(), bytes.size());
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    if (exact)
        *exact = false;
    // One character per byte from here on: the bytes 61 E9 62 become "a", U+FFFD, "b".
    decoded.resize(bytes.size());
    QChar* out = decoded.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = quint8(bytes[i]) > 127 ? QChar(QChar::ReplacementCharacter) : QChar(QLatin1Char(bytes[i]));
    return decoded;
}

std::optional<FileEntry> entry(const QString& dir, const RawListingItem& item, Names names)
{
    const QString& filename = item.filename;
    if (names == Names::listing) {
        if (!isPlainChildName(filename))
            return std::nullopt;
    } else if (filename.isEmpty() || filename == QLatin1String(".") || filename == QLatin1String("..")
        || filename.contains(QChar(0))) {
        return std::nullopt;
    }

    FileEntry entry;
    // Mode 040755 is 0x41ED: 0x4000 here makes it a directory, and the low bits 0x1ED give 0755
    // below. A bare 0644 has no type bits, so the first letter of the longname decides the kind
    // while the permissions still come from the mode.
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

    // The mask keeps the setuid, setgid and sticky bits besides the nine access bits.
    if (item.mode)
        entry.permissions = *item.mode & 0xFFFu;
    else
        entry.permissions = PermissionText::mode(item.longname);

    entry.name = filename;
    entry.placeIn(dir);
    // A size beyond the signed 64-bit range is no size a file can have.
    if (entry.kind == FileEntry::Kind::file && item.size && *item.size <= quint64(std::numeric_limits<qint64>::max()))
        entry.size = qint64(*item.size);
    entry.modified = item.modified;
    entry.modifiedPrecision = item.modifiedPrecision;
    entry.addressable = item.addressable;
    return entry;
}

QList<FileEntry> entries(const QString& dir, const QList<RawListingItem>& items, Names names)
{
    QList<FileEntry> result;
    result.reserve(items.size());
    for (const RawListingItem& item : items) {
        if (auto made = entry(dir, item, names))
            result.append(std::move(*made));
    }
    return FileEntry::sorted(std::move(result));
}

} // namespace ListingParser
