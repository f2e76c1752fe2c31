#pragma once

#include "kit/FileEntry.h"

#include <optional>

// What a protocol said about one item, not yet interpreted.
struct RawListingItem {
    QString filename;
    QString longname;
    std::optional<quint32> mode;
    std::optional<quint64> size;
    std::optional<QDateTime> modified;
    FileEntry::Precision modifiedPrecision = FileEntry::Precision::second;
};

namespace ListingParser {

enum class Names {
    // A folder's contents: only plain child names survive.
    listing,
    // A stat answer: an absolute file name is kept as the item's path and name.
    stat,
};

// Entries of folder dir in listing order. Items named "", ".", ".." or holding
// NUL are dropped, and for listings also any name holding "/": a listing is the
// contents of one folder, whatever a server sends.
QList<FileEntry> entries(const QString& dir, const QList<RawListingItem>& items, Names names = Names::listing);

// Whether a server-supplied name can stand for a child of the listed folder.
bool isPlainChildName(const QString& name);

}
