#pragma once

#include "kit/FileEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The WebDAV protocol apart from the network: PROPFIND bodies, path encoding,
// hrefs back to paths, multistatus replies and HTTP dates. Pure and thread-safe.
namespace WebDAV {

// One <response> of a multistatus reply.
struct Response {
    QString href;
    bool isCollection = false;
    std::optional<qint64> length;
    std::optional<QDateTime> modified;

    bool operator==(const Response&) const = default;
};

// The body of every PROPFIND (UTF-8, two lines, no final line feed).
const QString& propfindBody();

// The body of a PROPPATCH that gives an item this modification time.
QString modifiedPatchBody(const QDateTime& time);

// Whether a PROPPATCH's multistatus reply set every property it names: each
// propstat's status is a 2xx one, and there is one.
bool allPropertiesSet(const QByteArray& body);

// "/a b/c" -> "/a%20b/c"; a folder gets a trailing "/" (the root is "/" either way).
QString encodedPath(const QString& path, bool folder);

// An href, a request URL or a base path as a decoded absolute path without a
// trailing "/" or empty names ("//"): scheme and authority dropped, cut at
// "?" or "#". encodedPath of the result reads back as the same path.
QString pathFromHref(const QString& href);

// A site's base path, or any plain path, as a folder path: a leading "/", no
// trailing one ("" is the root). Nothing in it is decoded or cut off.
QString normalizedBase(const QString& base);

// Every finished <response> of a multistatus reply, in document order. A reply
// that is not well-formed ends at the error; one that is not XML gives none.
QList<Response> responses(const QByteArray& body);

// The children of a folder from a Depth 1 reply, in listing order. Only direct
// children of the folder are kept: never the folder itself, ".", ".." or an item
// elsewhere on the server.
QList<FileEntry> entries(const QByteArray& body, const QString& folder);

// The item of a Depth 0 reply, named after the path asked for; nothing when the
// reply holds no response.
std::optional<FileEntry> entry(const QByteArray& body, const QString& path);

// The three date forms of HTTP (RFC 1123, RFC 850, asctime), in UTC.
std::optional<QDateTime> httpDate(const QString& text);

} // namespace WebDAV
