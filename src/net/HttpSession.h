#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class SessionDelegate;

// One HTTP request as the WebDAV file system builds it.
struct HttpRequest {
    QByteArray method;
    // The absolute URL: the session's origin followed by an encoded path.
    QByteArray url;
    // "Name: value" lines, one per name.
    QList<QByteArray> headers;
    // A small body sent from memory (PROPFIND).
    QByteArray body;
    // A body sent from a local file, from its first byte (PUT).
    int uploadFile = -1;
    qint64 uploadSize = 0;
    QString uploadPath;

    // Called for every reply that begins (interim replies and login challenges
    // too), before its headers and body.
    std::function<void(int status)> onStatus;
    std::function<void(QByteArrayView name, QByteArrayView value)> onHeader;
    // Body bytes of the current reply. Without it the body of a 2xx reply is
    // collected in HttpReply::body. It may throw: the request ends with that error.
    std::function<void(const char* data, size_t size)> onData;
    // Body bytes sent so far in this attempt (it may start again after a login
    // challenge).
    std::function<void(qint64 sent)> onSent;
};

struct HttpReply {
    int status = 0;
    QByteArray reason;
    QByteArray body;
};

// The HTTP client of one WebDAV connection: libcurl easy handles reused from a
// pool (each keeps its connections), cookies in memory for the session only, no
// cache, no redirects, a 60 s inactivity limit. Over HTTPS the delegate decides
// the server's certificate before a request connects, and each request is pinned
// to the key it accepted. Thread-safe; requests block the calling thread.
class HttpSession {
public:
    HttpSession(QString origin, std::shared_ptr<SessionDelegate> delegate);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const QString& origin() const { return m_origin; }
    SessionDelegate& delegate() const { return *m_delegate; }

    // Performs the request and returns the final reply, whatever its status.
    // Throws CancellationError when stop is requested or the session ends, a
    // FileSystemError with the sentence for a transport failure or a refused
    // certificate, or the error a callback threw.
    HttpReply perform(const HttpRequest& request, std::stop_token stop);

    // Ends every running request as cancelled; later requests fail.
    void invalidateAndCancel();
    bool isInvalidated() const { return m_invalidated.load(); }

private:
    struct Handle;
    struct Shared;

    std::unique_ptr<Handle> takeHandle();
    void giveBack(std::unique_ptr<Handle> handle, bool keep);

    QString m_origin;
    bool m_secure = false;
    std::shared_ptr<SessionDelegate> m_delegate;
    std::unique_ptr<Shared> m_shared;
    std::atomic<bool> m_invalidated {false};
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<Handle>> m_idle;
};
