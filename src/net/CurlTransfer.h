#pragma once

#include "kit/FileSystem.h"
#include "net/EarlySocket.h"
#include "net/NetworkFailure.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <ctime>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

class FileSystemError;
class LocalFile;

// One libcurl easy handle and its error buffer. A handle keeps its
// connections from one request to the next (a logged-in FTP control
// connection, an HTTP keep-alive), so it lives in a CurlPool between requests.
// Used by one thread at a time: the one running its request, or the pool's.
class CurlHandle {
public:
    CurlHandle();
    // Closes the connections without any callback, waiting at most
    // goodbyeLimit for each server's answer to the goodbye.
    ~CurlHandle();
    static constexpr std::chrono::seconds goodbyeLimit {5};
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return m_curl; }
    // The handle's own multi handle: it keeps the connections between requests.
    CURLM* multi() const { return m_multi; }
    // The oldest connection socket still open (an FTP handle's control
    // connection), or CURL_SOCKET_BAD.
    curl_socket_t firstSocket() const;
    char* errorBuffer() { return m_errorBuffer; }
    // Forgets every option of the last request; the connections stay.
    void reset();
    // While a stop token is given: when libcurl closes the first connection,
    // what the server still says on it, up to a final reply line, is read
    // first (at most lastWordsLimit). libcurl drops an FTP control connection
    // whose data connection broke without reading the reply that says why.
    // Plain connections only: nothing on a TLS one can be read past libcurl.
    void hearLastWords(const std::stop_token* stop) { m_hearing = stop; }
    static constexpr std::chrono::seconds lastWordsLimit {2};
    // What was heard so far; taking it clears it.
    QByteArray takeLastWords() { return std::exchange(m_lastWords, {}); }
    // For a handle whose connections are in doubt (a request was broken off
    // in them): they end without waiting for a goodbye. libcurl may keep such
    // a connection (an FTP request stopped while it waited for the final
    // reply), and the goodbye then waits for a server that is not answering.
    void abandon();
    // The next connection libcurl opens to the socket's address starts on
    // it, if it is still there and open; until the next reset.
    void offerSocket(std::shared_ptr<EarlySocket> early) { m_early = std::move(early); }

private:
    static curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptions(void* user, curl_socket_t socket, curlsocktype purpose);
    static int closeSocket(void* user, curl_socket_t socket);
    // The sockets libcurl opens and closes for the connections go through
    // these, to find the first; set again after each reset.
    void watchSockets();

    CURL* m_curl = nullptr;
    CURLM* m_multi = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<curl_socket_t> m_sockets;
    std::shared_ptr<EarlySocket> m_early;
    // The socket taken from m_early, until libcurl has been told it is connected.
    curl_socket_t m_connected = CURL_SOCKET_BAD;
    const std::stop_token* m_hearing = nullptr;
    QByteArray m_lastWords;
    // Counted in its pool's budget; not once the server refused its connection.
    friend class CurlPool;
    bool m_inBudget = true;
};

// The handles of one site, each holding at most one control connection,
// within the site's connection budget. Thread-safe: concurrent requests each
// take a handle of their own. The budget has no bound until the server
// refuses a new connection because it limits connections per client; it is
// then the handles that work, and requests beyond it wait for one of them.
// With an opener and a known cost of connecting, a request that finds every
// handle busy waits for one instead of connecting itself: once the waiting
// of all requests adds up to that cost, a connection opens on a thread of the
// pool and goes to the request waiting longest. So a job that ends sooner
// never waits for a connection that would come too late to help it.
class CurlPool {
public:
    // Logs a new handle in and gives it back to the pool, or drops it; never throws.
    using Opener = std::function<void(std::unique_ptr<CurlHandle> handle, std::stop_token stop)>;

    CurlPool();
    ~CurlPool();
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

    // An idle handle; a new one while the budget allows; else the next handle
    // given back or freed, in the order of asking. Throws CancellationError
    // when stopped while it waits, FileSystemError when libcurl has no memory.
    std::unique_ptr<CurlHandle> take(const std::stop_token& stop = {});
    // Keeps the handle for the next request, unless the pool is closed.
    void giveBack(std::unique_ptr<CurlHandle> handle);
    // Ends a handle that must not serve again; its place goes to a waiting request.
    void drop(std::unique_ptr<CurlHandle> handle);
    // The server refused the new connection of this handle (in use, to be
    // dropped): the budget becomes the other handles. False when there are
    // none, so nothing is left to wait for.
    bool refused(CurlHandle& handle);
    // The most handles at once; nothing while the server refused none.
    std::optional<int> budget() const;
    void setOpener(Opener opener);
    // What the newest connection took until its first request could start.
    void noteConnectionTime(std::chrono::nanoseconds time);
    // Ends the connections opening on the pool's threads; `forGood` opens no
    // more (before whatever the opener uses goes away).
    void stopOpening(bool forGood);
    // Ends the idle handles' connections; handles that come back later end too
    // when `forGood`.
    void close(bool forGood);
    qsizetype idle() const;
    // Requests waiting for a handle.
    qsizetype waiting() const;

private:
    struct Waiter {
        std::unique_ptr<CurlHandle> handle;
        // A place in the budget for a new handle.
        bool mayOpen = false;
    };
    std::unique_ptr<CurlHandle> open();
    bool hasRoom() const { return !m_budget || m_handles < *m_budget; }
    // Whether a request waits for a busy handle rather than connect itself.
    bool opensAhead() const { return m_opener && m_connectionTime && m_handles > 0; }
    // The following, under the lock.
    // Gives free places to the requests waiting longest.
    void handOnPlaces();
    // Adds the waiting since the last call to what the requests owe.
    void settle();
    // When what the requests owe reaches the cost of a connection.
    std::chrono::steady_clock::time_point openingDue() const;
    // Starts a connection on a thread of the pool when it is due.
    void openAheadIfDue();

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::unique_ptr<CurlHandle>> m_idle;
    std::deque<Waiter*> m_waiting;
    // Handles idle or in use that count in the budget.
    int m_handles = 0;
    std::optional<int> m_budget;
    bool m_closed = false;
    Opener m_opener;
    std::optional<std::chrono::nanoseconds> m_connectionTime;
    std::chrono::nanoseconds m_owed {0};
    std::chrono::steady_clock::time_point m_owedSince;
    // Connections opening ahead now, and the threads of the latest ones.
    int m_opening = 0;
    std::vector<std::jthread> m_openers;
};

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
    // How long the request may move no byte either way; it then ends as timed out.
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
    static constexpr std::chrono::milliseconds cleanEndLimit {500};
    // Until the transfer starts, a reply on the handle's first connection
    // (FTP's control connection) wakes the request. libcurl 7.88 waits only
    // for the TLS handshake of a fresh FTPS data connection and so sees a
    // reply sent meanwhile (to TYPE, or a refusal of the command) only when
    // its timer runs out, up to a second later.
    void watchFirstConnection() { m_watchFirst = true; }
    // See CurlHandle::offerSocket.
    void offerSocket(std::shared_ptr<EarlySocket> early) { m_handle->offerSocket(std::move(early)); }
    // Once the body goes out, the request's first connection is read once
    // more as libcurl closes it (CurlHandle::hearLastWords), and lastWords()
    // has what the server said.
    void hearLastWords() { m_hearLastWords = true; }
    QByteArray lastWords() const { return m_lastWords; }

    // Runs the request and returns libcurl's result for the protocol to word;
    // a request that moves no byte for the no-progress limit ends as timed out. Throws a callback's error, or CancellationError when
    // it was stopped (the handle is then dropped: its connection is mid-request).
    // A stop ends the connection at once, whatever the server does, unless
    // the body ends cleanly (then at cleanEndLimit after the stop).
    CURLcode perform();
    bool stopped() const;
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
    // Whether perform() is in libcurl, and on which thread; the timer that
    // repeats the wake signal to it after a stop, until perform() leaves.
    std::mutex m_runMutex;
    bool m_running = false;
    pid_t m_loopThread = 0;
    std::optional<timer_t> m_wakeTimer;
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};
