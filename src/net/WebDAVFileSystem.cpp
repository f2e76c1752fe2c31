/*
 * Turns file system calls into WebDAV requests of one HTTP session, and the answers back into
 * entries, bytes or errors. Requests go through perform(), which tells a lost server from a failed
 * request; where a list of good statuses decides, they take send(), which throws what failure()
 * words. Entries come from propfind(), which feeds the body to a reader as it arrives, and file
 * bytes from get(), which serves both download() and sample(). Two things outlast a call: the
 * session, until close(), and m_timesRefused, set once the server is seen not to keep modification
 * times.
 */
#include "net/WebDAVFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/LocalFile.h"
#include "kit/WebDAV.h"
#include "net/HTTPHead.h"
#include "net/NetworkFailure.h"
#include "net/SessionDelegate.h"
#include "net/TCPProbe.h"

#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace {

// The statuses without a sentence of their own in failure(). Null for a status not listed;
// failure() then gives the bare number.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 402: return "Payment Required";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Content";
    case 424: return "Failed Dependency";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return nullptr;
    }
}

bool accepted(int status, std::initializer_list<int> expect)
{
    return std::find(expect.begin(), expect.end(), status) != expect.end();
}

} // namespace

// The delegate is copied into m_delegate and then moved into the session, so m_delegate must stay
// declared before m_session: members are initialized in the order of their declaration, and the
// other way round m_delegate would be left empty.
WebDAVFileSystem::WebDAVFileSystem(QString origin, QString base, std::shared_ptr<SessionDelegate> delegate,
    std::chrono::milliseconds noProgressLimit)
    : m_base(std::move(base))
    , m_delegate(delegate)
    , m_session(std::move(origin), std::move(delegate), noProgressLimit)
{
}

QByteArray WebDAVFileSystem::url(const QString& path, bool folder) const
{
    // The base is a folder whatever its kind seemed to be: some servers serve it only as one.
    return (origin() + WebDAV::encodedPath(path, folder || path == m_base)).toUtf8();
}

// Words a refused request for the user, with the status kept as the error's code for callers such
// as stat() and rename() to decide by. The item's name is read back out of the request's URL.
RequestFailure WebDAVFileSystem::failure(int status, const QByteArray& url, const QByteArray& location) const
{
    const QString name = url.isEmpty() ? QString() : RemotePath::name(WebDAV::pathFromHref(QString::fromUtf8(url)));
    // A Location goes before the status: where the server points says more than "301 Moved
    // Permanently". User and password are taken out of the address before it is shown. The advice
    // to switch to HTTPS is given only to a site that is on plain HTTP now; a relative Location
    // has no scheme and gets the plain sentence.
    if (!location.isEmpty()) {
        const QUrl target(QString::fromUtf8(location));
        const QString shown = target.toDisplayString(QUrl::RemoveUserInfo);
        if (target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !origin().startsWith(QLatin1String("https:")))
            return RequestFailure(status, tr("The server moved this address to %1; set the site’s protocol to WebDAV (HTTPS).").arg(shown));
        return RequestFailure(status, tr("The server moved this address to %1.").arg(shown));
    }
    QString message;
    switch (status) {
    case 401:
        message = tr("The server didn’t accept the login for %1@%2.").arg(m_delegate->user(), m_delegate->host());
        break;
    case 403:
        message = tr("The server doesn’t allow this (403 Forbidden).");
        break;
    case 404:
        message = tr("“%1” doesn’t exist.").arg(name);
        break;
    case 405:
        message = tr("The server doesn’t allow this here (405).");
        break;
    case 409:
        message = tr("The folder for “%1” doesn’t exist (409 Conflict).").arg(name);
        break;
    case 423:
        message = tr("“%1” is locked on the server.").arg(name);
        break;
    case 507:
        message = tr("The server is out of space.");
        break;
    default: {
        if (const char* reason = reasonPhrase(status))
            message = tr("The server answered %1 %2.").arg(status).arg(QString::fromLatin1(reason));
        else
            message = tr("The server answered %1.").arg(status);
        break;
    }
    }
    return RequestFailure(status, message);
}

// Answers of any status are returned, not thrown; judging them is left to the caller. What the
// callers' own handlers throw to cut a body short (Unusable, Misplaced, Enough) is no
// FileSystemError and passes through without a probe.
HTTPReply WebDAVFileSystem::perform(const HTTPRequest& request, std::stop_token stop)
{
    try {
        return m_session.perform(request, stop);
    } catch (const FileSystemError& error) {
        // A transport failure or a refused certificate: when no fresh
        // connection can be made either, the server is gone.
        if (!m_session.isInvalidated() && acceptsConnections(m_delegate->host(), m_delegate->port(), stop) == false)
            connectionLost(error.description());
        throw;
    }
}

// For requests where the status alone decides. perform() takes the request by reference, so its
// URL is still there to name the item in the error.
HTTPReply WebDAVFileSystem::send(HTTPRequest request, std::initializer_list<int> expect, std::stop_token stop)
{
    HTTPReply reply = perform(request, stop);
    if (!accepted(reply.status, expect))
        throw failure(reply.status, request.url, reply.location);
    return reply;
}

// One PROPFIND, its body parsed piece by piece instead of being gathered first. `begin` puts the
// caller's kind of reader in place, and the return type is whatever that reader's finish() gives.
// finish() is also where a body that is no listing turns into an error.
template <class Reader>
auto WebDAVFileSystem::propfind(const QString& path, bool folder, const char* depth, const std::function<void(std::optional<Reader>&)>& begin,
    std::stop_token stop)
{
    // Thrown once the body can be no listing: the rest is not read.
    struct Unusable { };
    std::optional<Reader> reader;
    HTTPRequest request;
    request.method = "PROPFIND";
    request.url = url(path, folder);
    request.headers = {QByteArrayLiteral("Content-Type: application/xml; charset=utf-8"),
        QByteArrayLiteral("Depth: ") + depth};
    request.body = WebDAV::propfindBody().toUtf8();
    // Also guards onData below, which uses the reader unchecked: there is one only after a 207.
    request.bodyOf = {207};
    request.onStatus = [&](int status) {
        // Each status starts afresh, so nothing read under an earlier one gets into the result.
        reader.reset();
        if (status == 207)
            begin(reader);
    };
    request.onData = [&](const char* data, size_t size) {
        if (!reader->add(QByteArrayView(data, qsizetype(size))))
            throw Unusable();
    };
    try {
        send(std::move(request), {207}, stop);
    } catch (const Unusable&) {
        // The reader says why.
    }
    // finish() needs a reader even when no status put one in place; this one has been fed nothing.
    if (!reader)
        begin(reader);
    return reader->finish();
}

QString WebDAVFileSystem::homeDirectory(std::stop_token)
{
    return m_base;
}

// Depth 0 asks for the item alone. The path is addressed as a file, since its kind is what is
// being asked; url() makes the exception for the base. Only a 404 means "not there": a 403, say,
// is thrown, so that callers don't take a hidden item for a free name.
std::optional<FileEntry> WebDAVFileSystem::stat(const QString& path, std::stop_token stop)
{
    try {
        return propfind<WebDAV::ItemReader>(path, false, "0", [&](auto& reader) { reader.emplace(path); }, stop);
    } catch (const RequestFailure& failure) {
        if (failure.code() == 404)
            return std::nullopt;
        throw;
    }
}

// No separate question is asked for a link: the answer is the one stat() gives.
std::optional<FileEntry> WebDAVFileSystem::statUnfollowed(const QString& path, std::stop_token stop)
{
    return stat(path, stop);
}

// Depth 1 asks for the folder and its direct members, not for what lies deeper. Unlike in stat(),
// a 404 is thrown here, so a missing folder can't pass for an empty one.
QList<FileEntry> WebDAVFileSystem::list(const QString& path, std::stop_token stop)
{
    return propfind<WebDAV::FolderReader>(path, true, "1", [&](auto& reader) { reader.emplace(path, origin()); }, stop);
}

void WebDAVFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    // Looked up first because both URLs of a MOVE depend on whether the item is a folder. When it
    // is missing, the MOVE is sent as for a file and the server's refusal is what the caller gets.
    const auto entry = stat(from, stop);
    const bool folder = entry && entry->isDirectory();
    HTTPRequest request;
    request.method = "MOVE";
    request.url = url(from, folder);
    // "Overwrite: F" forbids replacing the target. Without it a MOVE overwrites by default; with
    // it the server answers 412 when the name is taken, which becomes the "exists" error below.
    request.headers = {QByteArrayLiteral("Destination: ") + url(to, folder), QByteArrayLiteral("Overwrite: F")};
    try {
        send(std::move(request), {201, 204}, stop);
    } catch (const RequestFailure& failure) {
        if (failure.code() == 412)
            throw FileSystemError::exists(to);
        throw;
    }
}

void WebDAVFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    HTTPRequest request;
    request.method = "MKCOL";
    request.url = url(path, true);
    try {
        // Only 201 means a folder was made. A connection failure is caught ahead of the other
        // refusals, so that no stat() is tried over a connection that just failed.
        send(std::move(request), {201}, stop);
    } catch (const ConnectionFailure&) {
        throw;
    } catch (const RequestFailure& failure) {
        // The standard's answer to MKCOL where something already exists.
        if (failure.code() == 405)
            throw FileSystemError::exists(path);
        // A file of that name makes some servers answer as if nothing were there.
        bool taken = false;
        try {
            taken = stat(path, stop).has_value();
        } catch (const DescribedError&) {
            // The refusal itself says more than a failed look.
        }
        if (taken)
            throw FileSystemError::exists(path);
        // The inner handler is over by now, so this rethrows the server's refusal of the MKCOL,
        // not the error of the look.
        throw;
    }
}

void WebDAVFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    HTTPRequest request;
    request.method = "DELETE";
    request.url = url(path, false);
    send(std::move(request), {200, 204}, stop);
}

// DELETE on a folder takes everything in it along; it need not be empty. A 207, the answer when
// some members could not be deleted, is not among the accepted statuses and so is thrown as a
// failure.
void WebDAVFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    HTTPRequest request;
    request.method = "DELETE";
    request.url = url(path, true);
    send(std::move(request), {200, 204}, stop);
}

// The entry already tells file from folder, so one request does for either, with no stat() before
// it and no walk through the folder's contents.
void WebDAVFileSystem::deleteItem(const FileEntry& entry, std::stop_token stop)
{
    HTTPRequest request;
    request.method = "DELETE";
    request.url = url(entry.path, entry.isDirectory());
    send(std::move(request), {200, 204}, stop);
}

// Refuses without asking the server.
void WebDAVFileSystem::setPermissions(const QString&, quint32, std::stop_token)
{
    throw FileSystemError(tr("WebDAV servers don’t have permissions to change."));
}

void WebDAVFileSystem::setPermissionsRecursively(const FileEntry&, quint32, std::stop_token)
{
    throw FileSystemError(tr("WebDAV servers don’t have permissions to change."));
}

// True only when the server says it set the time and then also reports it. Refusals come back as
// false, not as an error; failures to connect and those of the stat() are still thrown, and leave
// m_timesRefused as it was.
bool WebDAVFileSystem::setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop)
{
    // Once set, the flag is not cleared here: later calls cost no request.
    if (m_timesRefused.load())
        return false;
    HTTPRequest request;
    request.method = "PROPPATCH";
    request.url = url(path, false);
    request.headers = {QByteArrayLiteral("Content-Type: application/xml; charset=utf-8")};
    request.body = WebDAV::modifiedPatchBody(time).toUtf8();
    request.bodyOf = {207};
    // perform(), not send(), since an unwelcome status is an answer here. A 207 alone proves
    // nothing, as it can carry a refusal for each property, so the body is looked at too.
    const HTTPReply reply = perform(request, stop);
    bool taken = reply.status == 207 && WebDAV::allPropertiesSet(reply.body);
    if (taken) {
        // Some servers keep the value as a dead property beside the real time.
        const auto entry = stat(path, stop);
        // Within a second counts as kept, because HTTP dates hold whole seconds: 12:00:00.400 read
        // back as 12:00:00 is 400 ms off and passes.
        taken = entry && entry->modified
            && std::abs(entry->modified->msecsTo(time)) <= 1000;
    }
    // A missing item says nothing of the server; any other answer does.
    if (!taken && reply.status != 404)
        m_timesRefused.store(true);
    return taken;
}

// Requests that fail after this are not taken for a lost server: perform() checks for it before
// probing.
void WebDAVFileSystem::close()
{
    m_session.invalidateAndCancel();
}

// Reads a file from `from` to `last`, or to its end, and hands on only bytes from `from` onwards.
// 200, 206 and 416 are returned for the caller to judge by `unsent`, `misplaced` and `length`;
// other statuses are thrown. A server that ignores the range may send bytes past `last`, which are
// not cut off here: the receiver has to stop by itself, as sample() does.
WebDAVFileSystem::Range WebDAVFileSystem::get(const QString& path, qint64 from, std::optional<qint64> last,
    const std::function<void(QByteArrayView)>& receive, std::stop_token stop)
{
    // Thrown at the first byte of a part that starts elsewhere than asked.
    struct Misplaced { };
    Range range;
    std::optional<HTTPHead::ContentRange> sent;
    HTTPRequest request;
    request.method = "GET";
    request.url = url(path, false);
    // A whole file is asked for without a Range. From 100 on, the header reads "bytes=100-"; with
    // a last byte of 163, "bytes=100-163", both ends included.
    if (from > 0 || last) {
        request.headers = {QByteArrayLiteral("Range: bytes=") + QByteArray::number(from) + '-'
            + (last ? QByteArray::number(*last) : QByteArray())};
    }
    request.bodyOf = {200, 206};
    request.onStatus = [&](int status) {
        range.status = status;
        // A server that ignores the range sends the whole file.
        range.unsent = status == 200 ? from : 0;
        range.length.reset();
        sent.reset();
    };
    request.onHeader = [&](QByteArrayView name, QByteArrayView value) {
        if (name.compare("Content-Range", Qt::CaseInsensitive) == 0) {
            sent = HTTPHead::contentRange(value);
            range.length = sent ? sent->length : std::nullopt;
        }
    };
    // A 206 must prove its start: one without a readable Content-Range counts as misplaced, like
    // one that starts at 0 when 100 was asked.
    const auto misplaced = [&] { return range.status == 206 && (!sent || !sent->bytes || sent->bytes->first != from); };
    request.onData = [&](const char* data, size_t size) {
        if (misplaced())
            throw Misplaced();
        QByteArrayView piece(data, qsizetype(size));
        // With 100 bytes to skip and pieces of 64, the first is skipped whole and handed on empty,
        // the second loses 36 and passes on 28.
        const qsizetype skipped = qsizetype(std::min<qint64>(range.unsent, piece.size()));
        range.unsent -= skipped;
        receive(piece.sliced(skipped));
    };
    HTTPReply reply;
    try {
        reply = perform(request, stop);
    } catch (const Misplaced&) {
        // Not one byte of it is ours.
    }
    // Asked again after the request, because a misplaced part with an empty body never reached
    // onData.
    range.misplaced = misplaced();
    if (range.status != 200 && range.status != 206 && range.status != 416)
        throw failure(range.status, request.url, reply.location);
    return range;
}

// Bytes of the server's file for comparing with ours. The result is shorter than `length` when the
// file ends first, and empty when the server has no such range or won't give it.
QByteArray WebDAVFileSystem::sample(const QString& path, qint64 offset, qint64 length, std::stop_token stop)
{
    // Thrown once enough of a whole-file reply is here.
    struct Enough { };
    QByteArray bytes;
    const auto collect = [&](QByteArrayView data) {
        // Cut to what is still missing. For 64 bytes at 1000, a server that ignores the range has
        // its first 1000 skipped by get(); the next 64 are kept and the reply is broken off.
        bytes.append(data.first(std::min<qsizetype>(data.size(), qsizetype(length) - bytes.size())));
        if (bytes.size() == length)
            throw Enough();
    };
    try {
        const Range range = get(path, offset, offset + length - 1, collect, stop);
        if (range.status == 416 || range.misplaced)
            return {};
    } catch (const Enough&) {
        // The rest of the reply is not needed.
    } catch (const ConnectionFailure&) {
        // No answer of the server's: nothing to decide by.
        throw;
    } catch (const RequestFailure&) {
        // Unreadable bytes match nothing: the transfer starts over.
        return {};
    }
    return bytes;
}

// Continues a partial local file where its samples match the server's, else fetches the whole.
// Once start() is 0, each branch below finishes or throws, so the loop does not go round without
// end.
void WebDAVFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkCancelled(stop);
    DownloadTarget target(localPath, offset, progress);
    if (target.start() > 0) {
        target.checkAgainst(std::nullopt,
            [&](qint64 at, qint64 length) { return sample(remotePath, at, length, stop); });
    }
    for (;;) {
        // Read anew each round: the check above and startOver() can both change where the local
        // file continues.
        const qint64 from = target.start();
        Range range = get(remotePath, from, std::nullopt, [&](QByteArrayView data) { target.write(data); }, stop);
        if (range.misplaced) {
            // Its bytes would not continue ours: the whole file again, unless that was what was asked.
            if (from == 0)
                throw failure(range.status, url(remotePath, false));
        } else if (range.status == 416) {
            // Complete only when the server's file ends exactly where ours does.
            if (!range.length) {
                const auto entry = stat(remotePath, stop);
                if (entry && entry->size)
                    range.length = entry->size;
            }
            // With 500 bytes here, a server length of 500 means nothing is missing. A length of
            // 800 or 300, or none known, goes on to start over.
            if (from > 0 && range.length == from) {
                target.finish();
                return;
            }
            if (from == 0)
                throw failure(range.status, url(remotePath, false));
        } else if (range.unsent == 0) {
            target.finish();
            return;
        }
        // The whole file was shorter than what we had: ours is not a part of it.
        target.startOver();
    }
}

void WebDAVFileSystem::upload(const QString& localPath, const QString& remotePath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkCancelled(stop);
    UploadSource source(localPath, offset, progress);
    // The PUT below carries the whole file, so an upload asked to resume begins at its first byte.
    if (source.resumes())
        source.startOver();
    HTTPRequest request;
    request.method = "PUT";
    request.url = url(remotePath, false);
    // The request only points at the file; `source` has to live until send() returns.
    request.upload = &source.file();
    request.uploadSize = source.size();
    request.onSent = source.progress();
    const HTTPReply reply = send(std::move(request), {200, 201, 204}, stop);
    // An upload whose body did not all go out is not done, whatever the
    // server said of it.
    if (reply.bodySent < source.size())
        throw FileSystemError(tr("The server answered before it had all of “%1”: %2 of %3 bytes were sent.")
                                  .arg(RemotePath::name(remotePath))
                                  .arg(reply.bodySent)
                                  .arg(source.size()));
    // A server that answered before the last byte went out may hold less than
    // it was sent, and still say success: its size of the file tells.
    if (!reply.answeredEarly)
        return;
    std::optional<FileEntry> held;
    try {
        held = stat(remotePath, stop);
    } catch (const ConnectionFailure&) {
        throw;
    } catch (const RequestFailure&) {
        // A server that will not describe the file cannot tell; the upload's answer stands.
        return;
    }
    // Only a known size that differs fails the upload. When the server shows no entry or no size,
    // its answer to the PUT stands.
    if (held && held->size && *held->size != source.size())
        throw FileSystemError::heldOtherwise(remotePath, *held->size, source.size());
}
