#include "net/WebDAVFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/WebDAV.h"
#include "net/SessionDelegate.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HTTPFailure::HTTPFailure(int status, QString message)
    : m_status(status)
    , m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

namespace {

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

// The whole size from "bytes */1234" or "bytes 0-99/1234".
std::optional<qint64> completeLength(QByteArrayView contentRange)
{
    const qsizetype slash = contentRange.lastIndexOf('/');
    if (slash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 length = contentRange.sliced(slash + 1).trimmed().toLongLong(&ok);
    if (!ok || length < 0)
        return std::nullopt;
    return length;
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace

WebDAVFileSystem::WebDAVFileSystem(QString origin, QString base, std::shared_ptr<SessionDelegate> delegate)
    : m_base(std::move(base))
    , m_delegate(delegate)
    , m_session(std::move(origin), std::move(delegate))
{
}

QByteArray WebDAVFileSystem::url(const QString& path, bool folder) const
{
    return (origin() + WebDAV::encodedPath(path, folder)).toUtf8();
}

HTTPFailure WebDAVFileSystem::failure(int status, const QByteArray& url) const
{
    const QString name = url.isEmpty() ? QString() : RemotePath::name(WebDAV::pathFromHref(QString::fromUtf8(url)));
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
    return HTTPFailure(status, message);
}

HttpReply WebDAVFileSystem::send(HttpRequest request, std::initializer_list<int> expect, std::stop_token stop)
{
    HttpReply reply = m_session.perform(request, stop);
    if (!accepted(reply.status, expect))
        throw failure(reply.status, request.url);
    return reply;
}

HttpReply WebDAVFileSystem::propfind(const QString& path, bool folder, const char* depth, std::stop_token stop)
{
    HttpRequest request;
    request.method = "PROPFIND";
    request.url = url(path, folder);
    request.headers = {QByteArrayLiteral("Content-Type: application/xml; charset=utf-8"),
        QByteArrayLiteral("Depth: ") + depth};
    request.body = WebDAV::propfindBody().toUtf8();
    return send(std::move(request), {207}, stop);
}

QString WebDAVFileSystem::homeDirectory(std::stop_token)
{
    return m_base;
}

std::optional<FileEntry> WebDAVFileSystem::stat(const QString& path, std::stop_token stop)
{
    try {
        return WebDAV::entry(propfind(path, false, "0", stop).body, path);
    } catch (const HTTPFailure& failure) {
        if (failure.status() == 404)
            return std::nullopt;
        throw;
    }
}

QList<FileEntry> WebDAVFileSystem::list(const QString& path, std::stop_token stop)
{
    return WebDAV::entries(propfind(path, true, "1", stop).body, path);
}

void WebDAVFileSystem::rename(const QString& from, const QString& to, std::stop_token stop)
{
    const auto entry = stat(from, stop);
    const bool folder = entry && entry->isDirectory();
    HttpRequest request;
    request.method = "MOVE";
    request.url = url(from, folder);
    request.headers = {QByteArrayLiteral("Destination: ") + url(to, folder), QByteArrayLiteral("Overwrite: F")};
    try {
        send(std::move(request), {201, 204}, stop);
    } catch (const HTTPFailure& failure) {
        if (failure.status() == 412)
            throw FileSystemError::exists(to);
        throw;
    }
}

void WebDAVFileSystem::makeDirectory(const QString& path, std::stop_token stop)
{
    HttpRequest request;
    request.method = "MKCOL";
    request.url = url(path, true);
    try {
        send(std::move(request), {201}, stop);
    } catch (const HTTPFailure& failure) {
        if (failure.status() == 405)
            throw FileSystemError::exists(path);
        // A file of that name makes some servers answer as if nothing were there.
        bool taken = false;
        try {
            taken = stat(path, stop).has_value();
        } catch (...) {
        }
        if (taken)
            throw FileSystemError::exists(path);
        throw;
    }
}

void WebDAVFileSystem::removeFile(const QString& path, std::stop_token stop)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = url(path, false);
    send(std::move(request), {200, 204}, stop);
}

void WebDAVFileSystem::removeDirectory(const QString& path, std::stop_token stop)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = url(path, true);
    send(std::move(request), {200, 204}, stop);
}

void WebDAVFileSystem::deleteItem(const FileEntry& entry, std::stop_token stop)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = url(entry.path, entry.isDirectory());
    send(std::move(request), {200, 204}, stop);
}

void WebDAVFileSystem::setPermissions(const QString&, quint32, std::stop_token)
{
    throw FileSystemError(tr("WebDAV servers don’t have permissions to change."));
}

void WebDAVFileSystem::setPermissionsRecursively(const FileEntry&, quint32, std::stop_token)
{
    throw FileSystemError(tr("WebDAV servers don’t have permissions to change."));
}

void WebDAVFileSystem::close()
{
    m_session.invalidateAndCancel();
}

void WebDAVFileSystem::download(const QString& remotePath, const QString& localPath, qint64 offset,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkCancelled(stop);
    const QByteArray native = QFile::encodeName(localPath);
    auto report = [&](qint64 delta) {
        if (progress && delta != 0)
            progress(delta);
    };

    // Resume only from bytes that are really there: a missing or shorter local
    // file would otherwise be padded with zeros where the server's data belongs.
    qint64 from = 0;
    if (offset > 0) {
        struct stat st {};
        if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
            from = std::min<qint64>(offset, st.st_size);
    }
    report(from - offset);

    for (;;) {
        FileDescriptor file;
        bool opened = false;
        int status = 0;
        qint64 skip = 0;
        std::optional<qint64> remoteLength;

        // The local file is touched only once the server answered with the data.
        auto openLocal = [&] {
            if (opened)
                return;
            const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (from == 0 ? O_TRUNC : 0);
            const int fd = ::open(native.constData(), flags, 0666);
            if (fd < 0)
                throw LocalFileError(errno, LocalFileError::Operation::Open, localPath);
            file.reset(fd);
            if (from > 0 && (::ftruncate(fd, off_t(from)) != 0 || ::lseek(fd, off_t(from), SEEK_SET) < 0))
                throw LocalFileError(errno, LocalFileError::Operation::Write, localPath);
            opened = true;
        };

        HttpRequest request;
        request.method = "GET";
        request.url = url(remotePath, false);
        if (from > 0)
            request.headers = {QByteArrayLiteral("Range: bytes=") + QByteArray::number(from) + '-'};
        request.onStatus = [&](int s) {
            status = s;
            // A server that ignores the range sends the whole file.
            skip = s == 200 ? from : 0;
            remoteLength.reset();
        };
        request.onHeader = [&](QByteArrayView name, QByteArrayView value) {
            if (name.compare("Content-Range", Qt::CaseInsensitive) == 0)
                remoteLength = completeLength(value);
        };
        request.onData = [&](const char* data, size_t size) {
            if (status != 200 && status != 206)
                return;
            if (skip > 0) {
                const qint64 n = std::min<qint64>(skip, qint64(size));
                skip -= n;
                data += n;
                size -= size_t(n);
                if (size == 0)
                    return;
            }
            openLocal();
            while (size > 0) {
                const ssize_t written = ::write(file.get(), data, size);
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    throw LocalFileError(errno, LocalFileError::Operation::Write, localPath);
                }
                data += written;
                size -= size_t(written);
                report(written);
            }
        };

        const HttpReply reply = m_session.perform(request, stop);
        if (reply.status == 416 && from > 0) {
            // Complete only when the server's file ends exactly where ours does.
            if (!remoteLength) {
                const auto entry = stat(remotePath, stop);
                if (entry && entry->size)
                    remoteLength = entry->size;
            }
            if (remoteLength == from) {
                openLocal();
                return;
            }
        } else if (reply.status == 200 || reply.status == 206) {
            if (skip == 0) {
                openLocal();
                return;
            }
            // The whole file was shorter than what we had: ours is not a part of it.
        } else {
            throw failure(reply.status, request.url);
        }
        report(-from);
        from = 0;
    }
}

void WebDAVFileSystem::upload(const QString& localPath, const QString& remotePath, qint64,
    const ProgressCallback& progress, std::stop_token stop)
{
    checkCancelled(stop);
    FileDescriptor file(::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw LocalFileError(errno, LocalFileError::Operation::Open, localPath);
    struct stat st {};
    const qint64 size = ::fstat(file.get(), &st) == 0 ? qint64(st.st_size) : 0;

    qint64 reported = 0;
    auto advance = [&](qint64 sent) {
        const qint64 v = std::min(sent, size);
        if (v > reported) {
            if (progress)
                progress(v - reported);
            reported = v;
        }
    };
    HttpRequest request;
    request.method = "PUT";
    request.url = url(remotePath, false);
    request.uploadFile = file.get();
    request.uploadSize = size;
    request.uploadPath = localPath;
    request.onSent = advance;
    send(std::move(request), {200, 201, 204}, stop);
    advance(size);
}
