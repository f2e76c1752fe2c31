#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>

// The lines of an HTTP reply head as libcurl hands them over, and the header
// values the WebDAV file system reads. Pure and thread-safe.
namespace HTTPHead {

// What the heads of one request may hold in all, interim replies and login
// challenges included: far more than any server sends, and below libcurl's
// own limit of 300 KB, which it reports as a broken connection.
inline constexpr qsizetype longestHead = 200 * 1024;

// "HTTP/1.1 207 Multi-Status" or "HTTP/2 200", its line end stripped.
struct StatusLine {
    int status = 0;
    QByteArray reason;
};
std::optional<StatusLine> statusLine(QByteArrayView line);

// "Name: value" with the white space around both dropped; nothing for a line
// that holds no field.
std::optional<std::pair<QByteArrayView, QByteArrayView>> field(QByteArrayView line);

// A Content-Range value: "bytes 0-99/1234", "bytes 0-99/*" or "bytes */1234".
struct ContentRange {
    // The first and last byte sent, when bytes were.
    std::optional<std::pair<qint64, qint64>> bytes;
    // The whole length, when given.
    std::optional<qint64> length;
};
// Nothing for a value of another unit or one that no reply can mean.
std::optional<ContentRange> contentRange(QByteArrayView value);

} // namespace HTTPHead
