#pragma once

#include "kit/FileEntry.h"
#include "kit/FileSystemError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The WebDAV protocol apart from the network: PROPFIND bodies, path encoding,
// hrefs back to paths, multistatus replies and HTTP dates. The functions are
// pure and thread-safe; a reader serves one reply.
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

// The longest a single piece of a multistatus reply may be (a tag, a text,
// a comment, the DTD), and how deep its elements may nest: a reply past
// either is no listing any server sends.
inline constexpr qsizetype longestMultiStatusPiece = 256 * 1024;
inline constexpr int deepestMultiStatus = 64;

// A multistatus reply read as its bytes arrive, in memory that does not grow
// with the reply: each finished <response> goes to `receive` at once, and the
// reply counts only when its whole body parsed as one `multistatus` document.
// Used on one thread.
class MultiStatusStream {
public:
    enum class State { reading, whole, broken, tooLong };
    using Receive = std::function<void(const Response&)>;

    explicit MultiStatusStream(Receive receive);
    ~MultiStatusStream();
    MultiStatusStream(const MultiStatusStream&) = delete;
    MultiStatusStream& operator=(const MultiStatusStream&) = delete;

    // The next bytes of the body; once broken or too long, the rest is not read.
    State add(QByteArrayView bytes);
    // After the last byte: whole, broken (cut off, not well-formed, not a
    // multistatus, or no body at all) or too long.
    State finish();
    // Whether the body held anything but white space.
    bool hadContent() const;

private:
    struct Parse;
    std::unique_ptr<Parse> d;
};

// The children of a folder from a Depth 1 reply, read as the reply arrives.
// Only direct children of the folder on the server asked are kept: never the
// folder itself, ".", "..", an item elsewhere on the server, or an href of
// another scheme, host or port than `origin` ("http[s]://host:port").
class FolderReader {
public:
    FolderReader(QString folder, QString origin);

    // False once the reply cannot be a listing: finish() then says why.
    bool add(QByteArrayView bytes);
    // The children in listing order. Throws the FileSystemError of a reply
    // that did not parse whole or was too long.
    QList<FileEntry> finish();

private:
    QString m_folder;
    QString m_key;
    QString m_origin;
    QList<FileEntry> m_entries;
    MultiStatusStream m_stream;
};

// The item of a Depth 0 reply, named after the path asked for, read as the
// reply arrives.
class ItemReader {
public:
    explicit ItemReader(QString path);

    bool add(QByteArrayView bytes);
    // Nothing when the reply holds no response (an empty body too). Throws as
    // FolderReader::finish does.
    std::optional<FileEntry> finish();

private:
    QString m_path;
    std::optional<Response> m_first;
    MultiStatusStream m_stream;
};

// Every <response> of a whole multistatus reply, in document order; nothing
// when the reply did not parse whole.
std::optional<QList<Response>> responses(const QByteArray& body);

// FolderReader and ItemReader over a whole body.
QList<FileEntry> entries(const QByteArray& body, const QString& folder, const QString& origin);
std::optional<FileEntry> entry(const QByteArray& body, const QString& path);

// Whether an href names the server of `origin`: a path alone does; a full URL
// or a "//host" reference only with the same scheme, host and port.
bool onServer(const QString& href, const QString& origin);

// "The server sent a reply far longer than any WebDAV reply; …"
FileSystemError replyTooLong();

// The three date forms of HTTP (RFC 1123, RFC 850, asctime), in UTC.
std::optional<QDateTime> httpDate(const QString& text);

} // namespace WebDAV
