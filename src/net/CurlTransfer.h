#pragma once

#include "kit/DripMeter.h"
#include "kit/FileSystem.h"
#include "net/CurlHandle.h"
#include "net/CurlPool.h"
#include "net/CurlWake.h"
#include "net/EarlySocket.h"
#include "net/NetworkFailure.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class FileSystemError;
class LocalFile;

// One request: a handle from the pool, the stop token, the error buffer, and
// the body passed to and from the callbacks of the protocol. A callback that
// throws ends the request, and perform() throws that error. Used on one
// thread, which runs libcurl's loop for the request; a stop from another
// thread only wakes that loop, which then ends the request itself.
class CurlTransfer {
public:
    // `closed`, when given, ends the request as cancelled once it turns true.
    CurlTransfer(CurlPool& pool, std::stop_token stop, const std::atomic<bool>* closed = nullptr);
    // On a handle of the pool's that no request holds (a connection opening ahead).
    CurlTransfer(CurlPool& pool, std::unique_ptr<CurlHandle> handle, std::stop_token stop,
        const std::atomic<bool>* closed = nullptr);
    // Gives the handle back to the pool unless dropHandle() was called.
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* curl() const { return m_handle->get(); }
    // How long the request may move no byte either way; it then ends as
    // timed out, and so does one that moves almost nothing (DripMeter).
    void setNoProgressLimit(std::chrono::milliseconds limit) { m_noProgressLimit = limit; }
    const std::stop_token& stopToken() const { return m_stop; }

    // Each line of the reply head (HTTP headers, FTP server replies), its line end included.
    void onHeader(std::function<void(QByteArrayView line)> receive);
    // The reply body, chunk by chunk; without it the body is dropped.
    void onBody(std::function<void(QByteArrayView data)> receive);
    // The reply body as the server sent it. libcurl turns every CR LF and
    // lone CR of an FTP listing into LF before onBody sees it; this sees the
    // bytes before that.
    void onBodyAsSent(std::function<void(QByteArrayView data)> receive);
    // The request body: `size` bytes of the file from its position. Reports the
    // bytes sent, each once, also when a login challenge sends them again.
    // `endCleanlyOnStop`: a stop once bytes went out ends the body early and
    // lets the server answer, so it keeps everything reported as sent (a
    // broken connection can lose what was still in flight); it is cut after
    // cleanEndLimit, and then the bytes the server never confirmed are taken
    // back from the progress. perform() throws CancellationError either way.
    void sendFile(LocalFile& file, qint64 size, ProgressCallback progress, bool endCleanlyOnStop = false);
    // The bytes of the body libcurl has sent so far in this request's
    // current try, at most its size.
    qint64 bodySent() const;
    static constexpr std::chrono::milliseconds cleanEndLimit {500};
    // Until the transfer starts, a reply on the handle's first connection
    // (FTP's control connection) wakes the request. libcurl 7.88 waits only
    // for the TLS handshake of a fresh FTPS data connection and so sees a
    // reply sent meanwhile (to TYPE, or a refusal of the command) only when
    // its timer runs out, up to a second later.
    void watchFirstConnection() { m_watchFirst = true; }
    // See CurlHandle::prepared.
    bool connectionPrepared() const { return m_handle->prepared(); }
    // See CurlHandle::firstSocket.
    curl_socket_t firstSocket() const { return m_handle->firstSocket(); }
    void setConnectionPrepared(bool prepared) { m_handle->setPrepared(prepared); }
    // See CurlHandle::offerSocket.
    void offerSocket(std::shared_ptr<EarlySocket> early) { m_handle->offerSocket(std::move(early)); }
    // See CurlHandle::holdDataConnections and the two after it.
    void holdDataConnections() { m_handle->holdDataConnections(); }
    void releaseDataConnections() { m_handle->releaseDataConnections(); }
    bool dataConnectionUnanswered() const { return m_handle->dataConnectionUnanswered(); }
    // Once the body goes out, the request's first connection is read once
    // more as libcurl closes it (CurlHandle::hearLastWords), and lastWords()
    // has what the server said.
    void hearLastWords() { m_hearLastWords = true; }
    QByteArray lastWords() const { return m_lastWords; }

    // The longest libcurl's loop waits before it calls libcurl again, which
    // then looks at the stop and the no-progress limit.
    static constexpr std::chrono::milliseconds longestWait {1000};
    // Runs the request and returns libcurl's result for the protocol to word;
    // a request that moves no byte for the no-progress limit ends as timed out. Throws a callback's error, or CancellationError when
    // it was stopped (the handle is then dropped: its connection is mid-request).
    // A stop ends the connection at once, whatever the server does, unless
    // the body ends cleanly (then at cleanEndLimit after the stop).
    CURLcode perform();
    bool stopped() const;
    // What the request moved in its last no-progress limit, where it ended
    // as timed out for moving almost nothing; the protocol words it
    // (ConnectionFailure::drip).
    std::optional<qint64> dripped() const { return m_dripped; }
    // A preliminary reply, a body byte or an upload's read came: the
    // transfer itself began, past the commands before it.
    bool transferStarted() const { return m_transferStarted; }
    // The connection must not serve another request.
    void dropHandle() { m_keep = false; }
    // The server refused the request's new connection because it limits
    // connections per client: the handle goes, and the site's budget becomes
    // its other handles. False when there are none to wait for.
    bool refused();
    // libcurl's words for a failure: its error buffer, else the code's text.
    QString detail(CURLcode code) const;

    // libcurl's result as a failure of the connection itself to `host`
    // (resolving, connecting, a time-out, an ended or broken connection);
    // `detail` shows only for a result of no such kind.
    static ConnectionFailure connectionFailure(CURLcode code, const QString& host, const QString& detail);
    // The sentence for a failed TLS handshake or a certificate other than the
    // one checked; nothing for other results.
    static std::optional<QString> secureFailure(CURLcode code, const QString& host, const QString& detail);

private:
    static size_t header(char* data, size_t size, size_t count, void* user);
    static size_t body(char* data, size_t size, size_t count, void* user);
    static int debug(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
    static size_t read(char* buffer, size_t size, size_t count, void* user);
    static int seek(void* user, curl_off_t offset, int origin);
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    void fail(std::exception_ptr error);
    // On the stopping thread: notes the stop's time and wakes the loop.
    void wake();
    // When a stop seen now ends the request (steady clock, ns): at once, or
    // for a body that ends cleanly at its deadline, which libcurl is given
    // too for the replies it waits for on its own. 0 while there is no stop.
    qint64 stopDeadline();
    // Whether a stop seen now ends the body early rather than breaking the request.
    bool endsCleanly();
    // libcurl's request loop, with the first connection watched as asked.
    CURLcode run();

    CurlPool& m_pool;
    std::unique_ptr<CurlHandle> m_handle;
    std::stop_token m_stop;
    const std::atomic<bool>* m_closed = nullptr;
    bool m_keep = true;
    std::exception_ptr m_error;
    std::function<void(QByteArrayView)> m_header;
    std::function<void(QByteArrayView)> m_body;
    std::function<void(QByteArrayView)> m_bodyAsSent;
    LocalFile* m_upload = nullptr;
    qint64 m_uploadStart = 0;
    qint64 m_uploadSize = 0;
    qint64 m_uploadPosition = 0;
    qint64 m_uploadReported = 0;
    ProgressCallback m_uploadProgress;
    // Bytes moved either way, and when that last changed (steady clock, ns).
    curl_off_t m_moved = 0;
    qint64 m_movedAt = 0;
    std::chrono::milliseconds m_noProgressLimit = RemoteFileSystem::defaultNoProgressLimit;
    bool m_noProgress = false;
    std::optional<DripMeter> m_drip;
    std::optional<qint64> m_dripped;
    bool m_endCleanlyOnStop = false;
    bool m_endedEarly = false;
    bool m_watchFirst = false;
    bool m_hearLastWords = false;
    QByteArray m_lastWords;
    // A preliminary reply, a body byte or an upload read came: libcurl reads
    // on its own from then on.
    bool m_transferStarted = false;
    // When the stop came (steady clock, ns; 0 before): set from the stopping
    // thread, read on libcurl's.
    std::atomic<qint64> m_stoppedAt {0};
    // When libcurl was given the request, and whether it has the clean end's deadline.
    qint64 m_startedAt = 0;
    bool m_deadlineGiven = false;
    CurlWake m_wake;
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};
