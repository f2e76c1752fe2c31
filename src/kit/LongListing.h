#pragma once

#include "kit/ListingParser.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Unix long-listing lines ("ls -l" format) to raw listing items. Dates are read
// in UTC; `now` (the moment the listing was read) places dates that carry a time
// of day instead of a year. Lines of another shape yield nothing.
namespace LongListing {

// Every accepted line of text, in order. Lines are split at line feeds; a
// carriage return before a line feed is dropped.
QList<RawListingItem> items(const QString& text, const QDateTime& now);

// One line; nothing when it is not a long-listing line. The item's longname is
// the line unchanged; mode is never set (the listing parser reads the letters).
std::optional<RawListingItem> item(const QString& line, const QDateTime& now);

// At least one character, each a decimal digit: no sign, no space.
bool allDigits(QStringView text);

}
