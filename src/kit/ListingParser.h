#pragma once

#include "kit/FileEntry.h"

#include <QByteArrayView>

#include <optional>

// What a protocol said about one item, not yet interpreted.
struct RawListingItem {
    QString filename;
    QString longname;
    std::optional<quint32> mode;
    std::optional<quint64> size;
    std::optional<QDateTime> modified;
    FileEntry::Precision modifiedPrecision = FileEntry::Precision::second;
    // False when the filename is not what the server wrote (see FileEntry).
    bool addressable = true;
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

// One item's entry, unsorted; nothing when entries() drops it.
std::optional<FileEntry> entry(const QString& dir, const RawListingItem& item, Names names = Names::listing);

// Whether a server-supplied name can stand for a child of the listed folder.
bool isPlainChildName(const QString& name);

// One line or name of a listing as text: its UTF-8 when it is UTF-8, else
// ASCII with each byte above 127 read as U+FFFD. `exact` tells which, so one
// name in another encoding changes no other name.
QString text(QByteArrayView bytes, bool* exact = nullptr);

}
