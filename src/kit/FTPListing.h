#pragma once

#include "kit/FileEntry.h"

#include <optional>

// Directory-listing replies of FTP servers turned into entries: MLSD facts,
// Unix long-listing lines and the DOS-style lines of IIS. Pure; a line that
// does not fit its form is dropped, a field that does not read stays unknown.
// Dates count as UTC, whatever the server's own zone.
namespace FTPListing {

// "YYYYMMDDHHMMSS" with an optional fraction after a ".", in UTC.
std::optional<QDateTime> timeval(const QString& text);

// The reply to MLSD for the folder `folder`, ordered as FileEntry::sorted orders.
// The reply comes as the pieces it arrived in, each let go once read; each
// line is decoded by itself (ListingParser::text).
QList<FileEntry> mlsd(QList<QByteArray> reply, const QString& folder);
QList<FileEntry> mlsd(const QString& text, const QString& folder);

// The entry line of an MLST reply ("type=file;size=3; /d/a", facts, a space
// and the pathname) for the item at `path`, named after it.
std::optional<FileEntry> mlst(const QString& line, const QString& path);

// The reply to LIST or "LIST -a"; `now` dates Unix lines that carry no year.
QList<FileEntry> list(QList<QByteArray> reply, const QString& folder, const QDateTime& now);
QList<FileEntry> list(const QString& text, const QString& folder, const QDateTime& now);

// One DOS-style line ("01-31-24  02:05PM  <DIR>  name").
std::optional<FileEntry> iis(const QString& line, const QString& folder);

}
