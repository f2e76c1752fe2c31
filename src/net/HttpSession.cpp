/*
 * Runs blocking HTTP requests on pooled libcurl easy handles. perform() takes a handle, sets its
 * options anew for each attempt and lets the callbacks fill a Transfer that lives for that attempt
 * only. It repeats a request after a changed certificate or an unsuitable login scheme, then
 * returns the reply or throws. Exceptions must not pass through libcurl, so a callback stores its
 * exception and stops the transfer, and perform() rethrows it. The handles use one share object
 * that has to outlive them, and the invalidated flag both stops running transfers and keeps
 * handles out of the pool.
 */
#include "net/HttpSession.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "net/CurlShim.h"
#include "net/ServerCertificate.h"
#include "net/SessionDelegate.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <cerrno>
#include <exception>
#include <unistd.h>

namespace {

void setLong(CURL* curl, CURLoption option, long value) { vc_setopt_long(curl, option, value); }
void setOffset(CURL* curl, CURLoption option, curl_off_t value) { vc_setopt_offset(curl, option, value); }
void setString(CURL* curl, CURLoption option, const char* value) { vc_setopt_string(curl, option, value); }
void setPointer(CURL* curl, CURLoption option, void* value) { vc_setopt_pointer(curl, option, value); }
long infoLong(CURL* curl, CURLINFO info)
{
    long value = 0;
    vc_getinfo_long(curl, info, &value);
    return value;
}

// libcurl 7.88's reset forgets the cookie file list without freeing it;
// clearing it first frees it and keeps the shared cookies.
void resetHandle(CURL* curl)
{
    setString(curl, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(curl);
}

void initialiseCurl()
{
    static std::once_flag once;
    // The global initialisation has to come before other libcurl use; call_once lets sessions made
    // in several threads run it a single time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

constexpr long inactivitySeconds = 60;
constexpr long bufferBytes = 512 * 1024;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

QString tr(const char* text)
{
    return QCoreApplication::translate("HttpSession", text);
}

// What the callbacks of one attempt share with perform().
struct Transfer {
    const HttpRequest* request = nullptr;
    const std::stop_token* stop = nullptr;
    const std::atomic<bool>* invalidated = nullptr;
    int status = 0;
    QByteArray reason;
    QByteArray body;
    // Offset in the file of the next read. It starts at 0 for each attempt, so a repeated request
    // sends the file from its beginning.
    qint64 uploadPosition = 0;
    // What a callback threw, kept until curl_easy_perform has returned.
    std::exception_ptr error;

    // Polled by the callbacks, which run in the thread blocked in perform(). A stop requested
    // elsewhere therefore takes effect at the next callback, not at once.
    bool cancelled() const { return stop->stop_requested() || invalidated->load(); }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Returning less than was delivered makes libcurl end the transfer with an error.
    if (t->error)
        return 0;
    QByteArrayView line(data, qsizetype(length));
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    try {
        if (line.startsWith("HTTP/")) {
            // "HTTP/1.1 207 Multi-Status" or "HTTP/2 200"
            const qsizetype space = line.indexOf(' ');
            const QByteArrayView rest = space < 0 ? QByteArrayView() : line.sliced(space + 1);
            const qsizetype reasonStart = rest.indexOf(' ');
            // For "HTTP/1.1 207 Multi-Status" rest is "207 Multi-Status" and reasonStart 3. For
            // "HTTP/2 200" there is no second space, so all of rest is the code. Text that isn't a
            // number gives 0.
            t->status = (reasonStart < 0 ? rest : rest.first(reasonStart)).toInt();
            t->reason = reasonStart < 0 ? QByteArray() : rest.sliced(reasonStart + 1).trimmed().toByteArray();
            // One attempt can bring several heads, such as an interim reply or a login challenge
            // before the final one. Each starts with an empty body, so only the last reply's bytes
            // are kept.
            t->body.clear();
            if (t->request->onStatus)
                t->request->onStatus(t->status);
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0 && t->request->onHeader) {
            // The blank line that ends a head has no colon, and a colon in first place has no name
            // before it; both are passed over.
            t->request->onHeader(line.first(colon).trimmed(), line.sliced(colon + 1).trimmed());
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Checked for every chunk: libcurl may deliver many before it reports progress.
    if (t->error || t->cancelled())
        return 0;
    try {
        // onData gets the bytes whatever the status is. Without it only a 2xx body is kept; any
        // other is read and discarded, which lets the transfer end normally.
        if (t->request->onData)
            t->request->onData(data, length);
        else if (t->status >= 200 && t->status < 300)
            t->body.append(data, qsizetype(length));
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const HttpRequest& r = *t->request;
    if (t->cancelled())
        return CURL_READFUNC_ABORT;
    for (;;) {
        // pread takes its offset from the Transfer and leaves the descriptor's own position alone,
        // so a rewind only has to change uploadPosition.
        const ssize_t n = ::pread(r.uploadFile, buffer, size * count, off_t(t->uploadPosition));
        if (n >= 0) {
            t->uploadPosition += n;
            // At the end of the file this is 0, which tells libcurl that no more data follows.
            return size_t(n);
        }
        // A signal interrupted the read before it returned any bytes, so the same offset is read
        // again.
        if (errno == EINTR)
            continue;
        t->error = std::make_exception_ptr(LocalFileError(errno, LocalFileError::Operation::Read, r.uploadPath));
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body when a login challenge makes it send the request again.
int onSeek(void* user, curl_off_t offset, int origin)
{
    auto* t = static_cast<Transfer*>(user);
    // Only absolute offsets are handled. CANTSEEK, unlike a plain failure, lets libcurl look for
    // another way to rewind.
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    t->uploadPosition = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this also while no data moves, so a stalled transfer notices a cancellation here.
// Any result but 0 ends the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled())
        return 1;
    if (t->request->onSent && !t->error) {
        try {
            // This is the total sent so far, not the step since the last call.
            t->request->onSent(qint64(uploaded));
        } catch (...) {
            t->error = std::current_exception();
            return 1;
        }
    }
    return 0;
}

} // namespace

// Keeps an easy handle together with the buffer libcurl writes its error text into. libcurl holds
// the buffer's address, so the two must live equally long.
struct HttpSession::Handle {
    CURL* curl = curl_easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Handle()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

// Cookies and resolved names shared by the session's handles, in memory only.
struct HttpSession::Shared {
    CURLSH* share = curl_share_init();
    // One mutex for each kind of shared data, indexed by libcurl's own constant, so work on
    // cookies doesn't hold up a name lookup.
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Shared()
    {
        vc_share_setopt_lock_callbacks(share, &Shared::lock, &Shared::unlock);
        // The lock callbacks get this pointer back as their user argument, so the object must stay
        // at its address while the share exists.
        vc_share_setopt_pointer(share, CURLSHOPT_USERDATA, this);
        vc_share_setopt_long(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        vc_share_setopt_long(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpSession::HttpSession(QString origin, std::shared_ptr<SessionDelegate> delegate)
    : m_origin(std::move(origin))
    , m_secure(m_origin.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
    , m_delegate(std::move(delegate))
{
    initialiseCurl();
    // Made here and not in the initialiser list, because curl_share_init has to follow the global
    // initialisation.
    m_shared = std::make_unique<Shared>();
}

HttpSession::~HttpSession()
{
    // Handles go before the share they point at.
    m_idle.clear();
}

// Prefers the handle returned last, whose connection has had the least time to go stale. A new one
// is created outside the lock, so other threads needn't wait for it.
std::unique_ptr<HttpSession::Handle> HttpSession::takeHandle()
{
    {
        std::lock_guard lock(m_poolMutex);
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
    }
    auto handle = std::make_unique<Handle>();
    if (!handle->curl)
        throw FileSystemError(tr("Velmora is out of memory."));
    return handle;
}

// Takes ownership in every case: a handle that isn't pooled is destroyed on return, and its
// connections close with it.
void HttpSession::giveBack(std::unique_ptr<Handle> handle, bool keep)
{
    if (!keep || m_invalidated.load())
        return;
    // Nothing of the finished request may be called back while it waits.
    resetHandle(handle->curl);
    std::lock_guard lock(m_poolMutex);
    // Checked again under the lock. invalidateAndCancel() sets the flag before it empties the
    // pool, so a handle pushed here is still found by its swap, and one arriving after the swap
    // sees the flag.
    if (!m_invalidated.load())
        m_idle.push_back(std::move(handle));
}

void HttpSession::invalidateAndCancel()
{
    m_invalidated.store(true);
    // Receives the idle handles under the lock but is destroyed after the lock is released, so
    // closing connections blocks no other thread.
    std::vector<std::unique_ptr<Handle>> idle;
    {
        std::lock_guard lock(m_poolMutex);
        idle.swap(m_idle);
    }
}

namespace {

bool hasControlCharacters(const QByteArray& text)
{
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative there and count as control characters.
        if (uchar(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

HttpReply HttpSession::perform(const HttpRequest& request, std::stop_token stop)
{
    checkCancelled(stop);
    const QString host = m_delegate->host();
    if (m_invalidated.load())
        throw FileSystemError(tr("The connection to %1 is closed.").arg(host));
    // A header or URL with a line break would let one value write others.
    if (hasControlCharacters(request.url))
        throw FileSystemError(tr("The connection to %1 failed (the address isn’t valid).").arg(host));
    // libcurl doesn't copy the header list it is given, so the list is owned outside the loop and
    // lasts through all attempts.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const QByteArray& header : request.headers) {
        if (hasControlCharacters(header))
            throw FileSystemError(tr("The connection to %1 failed (the address isn’t valid).").arg(host));
        // Appending copies the text and returns the head of the list, so ownership is released for
        // the call and taken back with its result.
        headers.reset(curl_slist_append(headers.release(), header.constData()));
    }
    const QByteArray user = m_delegate->user().toUtf8();
    const QByteArray password = m_delegate->password().toUtf8();

    auto handle = takeHandle();
    CURL* curl = handle->curl;
    // Each of these flags is set at most once and never cleared, which bounds the loop: one first
    // attempt and at most two more.
    bool negotiateLogin = false;
    bool decidedAgain = false;
    for (;;) {
        // Decided before the request connects, so no connection is held open
        // while the user reads a question.
        std::optional<SessionDelegate::ServerTrust> trust;
        if (m_secure) {
            try {
                trust = m_delegate->serverTrust(stop);
            } catch (...) {
                // No transfer is running at this point, so the handle can serve the next request.
                giveBack(std::move(handle), true);
                throw;
            }
        }
        const QByteArray pinnedKey = trust ? trust->pinnedKey.toUtf8() : QByteArray();

        // New for each attempt, so no status, body or file offset carries over. The handle keeps
        // pointers to it until the next reset, and no transfer runs on the handle between the end
        // of this object and that reset.
        Transfer t;
        t.request = &request;
        t.stop = &stop;
        t.invalidated = &m_invalidated;

        resetHandle(curl);
        setString(curl, CURLOPT_URL, request.url.constData());
        setString(curl, CURLOPT_PROTOCOLS_STR, m_secure ? "https" : "http");
        setLong(curl, CURLOPT_FOLLOWLOCATION, 0);
        // Keeps libcurl from using signals for its timeouts, which doesn't go together with
        // several threads.
        setLong(curl, CURLOPT_NOSIGNAL, 1);
        setLong(curl, CURLOPT_CONNECTTIMEOUT, inactivitySeconds);
        // An inactivity limit, not a cap on the whole transfer.
        setLong(curl, CURLOPT_LOW_SPEED_LIMIT, 1);
        // Less than 1 byte per second for 60 seconds ends the transfer as timed out.
        setLong(curl, CURLOPT_LOW_SPEED_TIME, inactivitySeconds);
        setLong(curl, CURLOPT_TCP_KEEPALIVE, 1);
        setLong(curl, CURLOPT_BUFFERSIZE, bufferBytes);
        setLong(curl, CURLOPT_UPLOAD_BUFFERSIZE, bufferBytes);
        // Cookies live in the share, in memory, for this session only.
        setPointer(curl, CURLOPT_SHARE, m_shared->share);
        setString(curl, CURLOPT_COOKIEFILE, "");
        setPointer(curl, CURLOPT_ERRORBUFFER, handle->errorBuffer);
        // Cleared because libcurl may leave the buffer alone, and the text of an earlier attempt
        // would then be reported for this one.
        handle->errorBuffer[0] = 0;
        if (trust) {
            // The key of the certificate decided on; for one the system trusts,
            // its chain and host name are checked too.
            setLong(curl, CURLOPT_SSL_VERIFYPEER, trust->systemTrusted ? 1 : 0);
            setLong(curl, CURLOPT_SSL_VERIFYHOST, trust->systemTrusted ? 2 : 0);
            setString(curl, CURLOPT_PINNEDPUBLICKEY, pinnedKey.constData());
        }

        // The login goes to this URL only (redirects are never followed), and
        // once: libcurl answers one challenge and returns a second 401 as it is.
        setString(curl, CURLOPT_USERNAME, user.constData());
        setString(curl, CURLOPT_PASSWORD, password.constData());
        // Stays 0 when the login waits for a challenge; the check of a 401 below relies on that.
        long sentScheme = 0;
        switch (negotiateLogin ? SessionDelegate::LoginScheme::unknown : m_delegate->loginScheme()) {
        case SessionDelegate::LoginScheme::basic:
            sentScheme = long(CURLAUTH_BASIC);
            break;
        case SessionDelegate::LoginScheme::digest:
            sentScheme = long(CURLAUTH_DIGEST);
            break;
        case SessionDelegate::LoginScheme::unknown:
            break;
        }
        // A known scheme goes with the first request; otherwise nothing is sent
        // until the server asks.
        setLong(curl, CURLOPT_HTTPAUTH, sentScheme ? sentScheme : long(CURLAUTH_BASIC | CURLAUTH_DIGEST));

        // This replaces only the method word of the request. The branches below decide how libcurl
        // treats the body, and a request that fits none of them sends no body.
        setString(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        // A negative descriptor means no upload, as 0 is a valid one. An upload takes precedence
        // over a body in memory.
        if (request.uploadFile >= 0) {
            setLong(curl, CURLOPT_UPLOAD, 1);
            setOffset(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.uploadSize));
            vc_setopt_data_callback(curl, CURLOPT_READFUNCTION, onRead);
            setPointer(curl, CURLOPT_READDATA, &t);
            vc_setopt_seek_callback(curl, onSeek);
            setPointer(curl, CURLOPT_SEEKDATA, &t);
        } else if (!request.body.isEmpty()) {
            // Sent with the headers, as a small POST body is; the method stays ours.
            setOffset(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            // libcurl reads these bytes in place, so request has to stay unchanged until the
            // transfer ends. The size set before lets the body contain zero bytes.
            setPointer(curl, CURLOPT_POSTFIELDS, const_cast<char*>(request.body.constData()));
        } else if (request.method == "GET") {
            setLong(curl, CURLOPT_HTTPGET, 1);
        }
        vc_setopt_list(curl, CURLOPT_HTTPHEADER, headers.get());
        vc_setopt_data_callback(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
        setPointer(curl, CURLOPT_HEADERDATA, &t);
        vc_setopt_data_callback(curl, CURLOPT_WRITEFUNCTION, onBody);
        setPointer(curl, CURLOPT_WRITEDATA, &t);
        // libcurl leaves the progress callback uncalled unless this is 0.
        setLong(curl, CURLOPT_NOPROGRESS, 0);
        vc_setopt_progress_callback(curl, onProgress);
        setPointer(curl, CURLOPT_XFERINFODATA, &t);

        const CURLcode code = curl_easy_perform(curl);
        const long status = infoLong(curl, CURLINFO_RESPONSE_CODE);
        const long offered = infoLong(curl, CURLINFO_HTTPAUTH_AVAIL);
        // Copied now, because the error buffer belongs to the handle, which is given back before
        // the text is used.
        const QString detail = handle->errorBuffer[0] ? QString::fromUtf8(handle->errorBuffer)
                                                      : QString::fromUtf8(curl_easy_strerror(code));

        // A callback's own exception goes first: libcurl's code would only say that a callback
        // stopped the transfer.
        if (t.error) {
            giveBack(std::move(handle), true);
            std::rethrow_exception(t.error);
        }
        // A transfer that completed before the cancellation was noticed still counts, so the code
        // is checked as well.
        if (code != CURLE_OK && t.cancelled()) {
            giveBack(std::move(handle), false);
            throw CancellationError();
        }
        // The server presented another certificate than the one decided on:
        // decide again (the user may be asked) and try once more.
        if (trust && !decidedAgain && (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_PEER_FAILED_VERIFICATION)) {
            m_delegate->forgetServerTrust(*trust);
            decidedAgain = true;
            continue;
        }
        // Where no connection came about, the handle is kept. The other failures leave a
        // connection in doubt, so the handle is dropped and the next request can't pick that
        // connection up.
        switch (code) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            giveBack(std::move(handle), true);
            throw ServerCertificate::readable(ServerCertificate::NetworkFailure::cannotFindHost, host);
        case CURLE_COULDNT_CONNECT:
            giveBack(std::move(handle), true);
            throw ServerCertificate::readable(ServerCertificate::NetworkFailure::cannotConnect, host);
        case CURLE_OPERATION_TIMEDOUT:
            giveBack(std::move(handle), false);
            throw ServerCertificate::readable(ServerCertificate::NetworkFailure::timedOut, host);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            giveBack(std::move(handle), false);
            throw FileSystemError(tr("The server didn’t answer over HTTP."));
        case CURLE_GOT_NOTHING:
            giveBack(std::move(handle), false);
            throw FileSystemError(tr("The server didn’t answer."));
        // Reached only after the second decision, since the first mismatch goes back to the top of
        // the loop.
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            giveBack(std::move(handle), false);
            throw FileSystemError(tr("The server showed another certificate than the one Velmora checked. Connect again to see it."));
        case CURLE_SSL_CONNECT_ERROR:
            giveBack(std::move(handle), false);
            throw FileSystemError(tr("The secure connection to %1 failed (%2).").arg(host, detail));
        default:
            giveBack(std::move(handle), false);
            throw ServerCertificate::readable(ServerCertificate::NetworkFailure::other, host, detail);
        }

        // The scheme sent at once was not the one this place asks for (another
        // realm of the same server): that was no login attempt, so answer the
        // challenge that came.
        if (status == 401 && sentScheme && !negotiateLogin && !(offered & sentScheme)
            && (offered & long(CURLAUTH_BASIC | CURLAUTH_DIGEST))) {
            // For example, Basic was sent at once and the server offers only Digest: offered &
            // sentScheme is 0, so the next attempt allows both schemes and waits for the
            // challenge.
            negotiateLogin = true;
            continue;
        }
        // Only an attempt that isn't repeated gets here, so the delegate doesn't hear of the 401
        // handled above.
        m_delegate->noteLogin(offered & CURLAUTH_BASIC, offered & CURLAUTH_DIGEST, int(status));
        // From here on another thread may be using the handle, so everything needed from it has
        // been read before.
        giveBack(std::move(handle), true);
        HttpReply reply;
        reply.status = int(status);
        reply.reason = t.reason;
        reply.body = std::move(t.body);
        return reply;
    }
}
