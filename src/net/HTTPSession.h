#pragma once

#include "kit/FileSystem.h"
#include "net/CurlTransfer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

class LocalFile;
class SessionDelegate;

// One HTTP request as the WebDAV file system builds it.
struct HTTPRequest {
    QByteArray method;
    // The absolute URL: the session's origin followed by an encoded path.
    QByteArray url;
    // "Name: value" lines, one per name.
    QList<QByteArray> headers;
    // A small body sent from memory (PROPFIND).
    QByteArray body;
    // A body sent from a local file, from its position on (PUT), with the
    // bytes sent reported as they go.
    LocalFile* upload = nullptr;
    qint64 uploadSize = 0;
    ProgressCallback onSent;

    // Called for every reply that begins (interim replies and login challenges
    // too), before its headers and body.
    std::function<void(int status)> onStatus;
    std::function<void(QByteArrayView name, QByteArrayView value)> onHeader;
    // The statuses whose body is read: through onData when it is set, else
    // kept in HTTPReply::body (one longer than HTTPSession::longestKeptBody
    // fails as too long). Any other body is dropped, and one longer than that
    // is not read to its end: the reply ends there.
    QList<int> bodyOf;
    // Body bytes of the current reply, of a status in bodyOf. It may throw:
    // the request ends with that error.
    std::function<void(const char* data, size_t size)> onData;
};

struct HTTPReply {
    int status = 0;
    QByteArray reason;
    QByteArray body;
    // Where a redirect points, as an absolute URL; empty for other replies.
    QByteArray location;
    // Of a request with an upload: the body's bytes sent, and whether the
    // final reply began before they all were, so the server answered before
    // it could have read the rest.
    qint64 bodySent = 0;
    bool answeredEarly = false;
};

// The HTTP client of one WebDAV connection: libcurl easy handles reused from a
// pool (each keeps its connections), cookies in memory for the session only, no
// cache, a 60 s inactivity limit. The only redirect followed is one to the same
// URL with a trailing "/" added (a folder asked for as a file); any other is
// returned as it is. Over HTTPS the delegate decides
// the server's certificate before a request connects, and each request is pinned
// to the key it accepted. Thread-safe; requests block the calling thread.
class HTTPSession {
public:
    // Far more than any reply body a request keeps or drops holds.
    static constexpr qsizetype longestKeptBody = 1024 * 1024;

    HTTPSession(QString origin, std::shared_ptr<SessionDelegate> delegate,
        std::chrono::milliseconds noProgressLimit = RemoteFileSystem::defaultNoProgressLimit);
    ~HTTPSession();
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    const QString& origin() const { return m_origin; }
    SessionDelegate& delegate() const { return *m_delegate; }

    // Performs the request and returns the final reply, whatever its status.
    // A request that is sent again (another login scheme, certificate or
    // address) sends its upload again from where it started, with the
    // progress of the earlier try taken back.
    // Throws CancellationError when stop is requested or the session ends, a
    // FileSystemError with the sentence for a transport failure or a refused
    // certificate, or the error a callback threw; a head or a kept body too
    // long for any reply fails as such.
    HTTPReply perform(const HTTPRequest& request, std::stop_token stop);

    // Ends every running request as cancelled; later requests fail.
    void invalidateAndCancel();
    bool isInvalidated() const { return m_invalidated.load(); }

private:
    struct Shared;

    void configure(CurlTransfer& transfer, const HTTPRequest& request, curl_slist* headers, long scheme,
        const QByteArray* pinnedKey, bool systemTrusted) const;
    // Throws the sentence for a failed transfer.
    [[noreturn]] void fail(CurlTransfer& transfer, CURLcode code) const;

    QString m_origin;
    bool m_secure = false;
    std::shared_ptr<SessionDelegate> m_delegate;
    std::chrono::milliseconds m_noProgressLimit;
    std::unique_ptr<Shared> m_shared;
    std::atomic<bool> m_invalidated {false};
    CurlPool m_pool;
};
