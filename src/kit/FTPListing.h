#pragma once

#include "kit/FileEntry.h"

#include <functional>
#include <memory>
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

// A listing line longer than this is no entry, whatever it holds: a name
// (255 bytes on most file systems, up to 765 in UTF-8 where 255 UTF-16
// units are allowed) and a link's target (PATH_MAX, 4,096) fit with the
// other fields and room to spare.
inline constexpr qsizetype longestLine = 16 * 1024;

// A LIST or MLSD reply read as it arrives, so its lines are decoded while
// the server still sends: fed the pieces as received, it gives the entries
// list() or mlsd() would give for the whole. Lines wait only until the reply
// shows how it breaks (a line ending in CR LF, or more than a line can hold
// without one). A large reply's lines are decoded in batches on threads of
// the reader's own, never the worker pool's, each batch's entries joining
// the others once read, so they are held about once. Fed from one thread at
// a time.
class Reader {
public:
    static Reader list(const QString& folder, const QDateTime& now);
    static Reader mlsd(const QString& folder);
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    void add(QByteArrayView piece);
    // Every entry, ordered as FileEntry::sorted orders; the reader is spent.
    QList<FileEntry> entries();

private:
    struct State;
    explicit Reader(std::function<std::optional<FileEntry>(const QString&)> parse);

    std::unique_ptr<State> m_state;
};

// One DOS-style line ("01-31-24  02:05PM  <DIR>  name").
std::optional<FileEntry> iis(const QString& line, const QString& folder);

}
