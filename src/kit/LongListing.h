#pragma once

#include "kit/ListingParser.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Unix long-listing lines ("ls -l" format) to raw listing items. Dates are read
// in UTC; `now` (the moment the listing was read) places dates that carry a time
// of day instead of a year; such a time is known to the minute, a date with a
// year to the day. Lines of another shape yield nothing.
namespace LongListing {

enum class Origin {
    // Lines as a server sent them: a name runs to the line's end (a link's up
    // to " -> ").
    server,
    // Our own SCP listing command. On a line dated in seconds since 1970 (GNU
    // ls) the name is written as --quoting-style=c writes it: between double
    // quotes, with C escapes, so a name holding a line feed stays on its line.
    // Other lines are plain; one that is no entry (after the first, "total …")
    // is the rest of a name the line before began, and that entry is left out.
    ownCommand,
};

// Every accepted line of text, in order. Lines are split at line feeds; a
// carriage return before a line feed is dropped. Bytes are decoded a line at
// a time (ListingParser::text).
QList<RawListingItem> items(QByteArrayView bytes, const QDateTime& now, Origin origin = Origin::server);
QList<RawListingItem> items(const QString& text, const QDateTime& now, Origin origin = Origin::server);

// One line; nothing when it is not a long-listing line. The item's longname is
// the line unchanged; mode is never set (the listing parser reads the letters).
std::optional<RawListingItem> item(const QString& line, const QDateTime& now, Origin origin = Origin::server);

// A name between double quotes with C escapes, at the start of text; also the
// length it took. The name's bytes are decoded by ListingParser::text, which
// tells through `exact` whether they were UTF-8.
std::optional<std::pair<QString, qsizetype>> cQuoted(QStringView text, bool* exact = nullptr);

// At least one character, each a decimal digit: no sign, no space.
bool allDigits(QStringView text);

}
