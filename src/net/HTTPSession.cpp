#include "net/HTTPSession.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFile.h"
#include "kit/WebDAV.h"
#include "net/CurlShim.h"
#include "net/HTTPHead.h"
#include "net/SessionDelegate.h"

#include <QCoreApplication>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

constexpr long inactivitySeconds = 60;
constexpr long bufferBytes = 512 * 1024;

QString tr(const char* text)
{
    return QCoreApplication::translate("HTTPSession", text);
}

long infoLong(CURL* curl, CURLINFO info)
{
    long value = 0;
    vc_getinfo_long(curl, info, &value);
    return value;
}

bool hasControlCharacters(const QByteArray& text)
{
    for (const char c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

long schemeBits(SessionDelegate::LoginScheme scheme)
{
    switch (scheme) {
    case SessionDelegate::LoginScheme::basic: return long(CURLAUTH_BASIC);
    case SessionDelegate::LoginScheme::digest: return long(CURLAUTH_DIGEST);
    case SessionDelegate::LoginScheme::unknown: break;
    }
    return 0;
}

// Thrown once a body nobody reads has been read far enough.
struct BodyDropped { };

// The reply of one attempt as its head and body arrive.
class ReplyReader {
public:
    explicit ReplyReader(const HTTPRequest& request)
        : m_request(request)
    {
    }

    void headerLine(QByteArrayView line)
    {
        m_headBytes += line.size();
        if (m_headBytes > HTTPHead::longestHead)
            throw WebDAV::replyTooLong();
        if (const auto status = HTTPHead::statusLine(line)) {
            m_reply.status = status->status;
            m_reply.reason = status->reason;
            m_reply.body.clear();
            m_bodyBytes = 0;
            m_read = m_request.bodyOf.contains(m_reply.status);
            if (m_request.onStatus)
                m_request.onStatus(m_reply.status);
        } else if (const auto field = HTTPHead::field(line); field && m_request.onHeader) {
            m_request.onHeader(field->first, field->second);
        }
    }

    void body(QByteArrayView data)
    {
        if (m_read && m_request.onData) {
            m_request.onData(data.data(), size_t(data.size()));
            return;
        }
        m_bodyBytes += data.size();
        if (m_bodyBytes > HTTPSession::longestKeptBody) {
            if (m_read)
                throw WebDAV::replyTooLong();
            throw BodyDropped();
        }
        if (m_read)
            m_reply.body.append(data);
    }

    HTTPReply take(long status)
    {
        m_reply.status = int(status);
        return std::move(m_reply);
    }

private:
    const HTTPRequest& m_request;
    HTTPReply m_reply;
    qsizetype m_headBytes = 0;
    qsizetype m_bodyBytes = 0;
    bool m_read = false;
};

// The request URL with a "/" added, when the redirect's target is exactly that
// on the same server: a folder asked for without its trailing slash. The
// target's user part is no matter (libcurl adds the login to a relative one):
// the request goes to our own URL.
std::optional<QByteArray> withSlashAdded(const QByteArray& url, const QByteArray& location)
{
    if (url.endsWith('/') || !location.endsWith('/'))
        return std::nullopt;
    const QUrl from(QString::fromUtf8(url));
    const QUrl to(QString::fromUtf8(location));
    const auto defaultPort = [](const QUrl& u) { return u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80; };
    if (!from.isValid() || !to.isValid() || from.scheme().compare(to.scheme(), Qt::CaseInsensitive) != 0
        || from.host().compare(to.host(), Qt::CaseInsensitive) != 0 || from.port(defaultPort(from)) != to.port(defaultPort(to))
        || to.hasQuery() || to.hasFragment()
        || to.path(QUrl::FullyDecoded) != from.path(QUrl::FullyDecoded) + QLatin1Char('/'))
        return std::nullopt;
    return url + '/';
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 307 || status == 308;
}

} // namespace

// Cookies and resolved names shared by the session's handles, in memory only.
struct HTTPSession::Shared {
    CURLSH* share = curl_share_init();
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Shared()
    {
        vc_share_setopt_lock_callbacks(share, &Shared::lock, &Shared::unlock);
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

HTTPSession::HTTPSession(QString origin, std::shared_ptr<SessionDelegate> delegate,
    std::chrono::milliseconds noProgressLimit)
    : m_origin(std::move(origin))
    , m_secure(m_origin.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
    , m_delegate(std::move(delegate))
    , m_noProgressLimit(noProgressLimit)
    , m_shared(std::make_unique<Shared>())
{
}

HTTPSession::~HTTPSession()
{
    // Handles go before the share they point at.
    m_pool.close(true);
}

void HTTPSession::invalidateAndCancel()
{
    m_invalidated.store(true);
    m_pool.close(true);
}

HTTPReply HTTPSession::perform(const HTTPRequest& request, std::stop_token stop)
{
    checkCancelled(stop);
    const QString host = m_delegate->host();
    if (m_invalidated.load())
        throw FileSystemError(tr("The connection to %1 is closed.").arg(host));
    // A header or URL with a line break would let one value write others.
    if (hasControlCharacters(request.url))
        throw FileSystemError(tr("The connection to %1 failed (the address isn’t valid).").arg(host));
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const QByteArray& header : request.headers) {
        if (hasControlCharacters(header))
            throw FileSystemError(tr("The connection to %1 failed (the address isn’t valid).").arg(host));
        headers.reset(curl_slist_append(headers.release(), header.constData()));
    }

    // Each try sends the body from where the first began, and its progress
    // counts only once.
    const qint64 uploadStart = request.upload ? request.upload->position() : 0;
    qint64 uploadReported = 0;
    HTTPRequest attempt = request;
    if (request.onSent) {
        attempt.onSent = [&uploadReported, &request](qint64 delta) {
            request.onSent(delta);
            uploadReported += delta;
        };
    }
    bool firstTry = true;
    bool negotiateLogin = false;
    bool decidedAgain = false;
    bool followed = false;
    for (;; firstTry = false) {
        if (!firstTry && request.upload) {
            request.upload->seek(uploadStart);
            if (uploadReported != 0)
                request.onSent(-std::exchange(uploadReported, 0));
        }
        // Decided before the request connects, so no connection is held open
        // while the user reads a question.
        std::optional<SessionDelegate::ServerTrust> trust;
        if (m_secure)
            trust = m_delegate->serverTrust(stop);
        const long scheme = negotiateLogin ? 0 : schemeBits(m_delegate->loginScheme());

        CurlTransfer transfer(m_pool, stop, &m_invalidated);
        ReplyReader reader(attempt);
        bool answeredEarly = false;
        transfer.onHeader([&reader, &transfer, &answeredEarly, &request](QByteArrayView line) {
            reader.headerLine(line);
            if (request.upload && line.startsWith("HTTP/"))
                answeredEarly = transfer.bodySent() < request.uploadSize;
        });
        transfer.onBody([&reader](QByteArrayView data) { reader.body(data); });
        const QByteArray pinnedKey = trust ? trust->pinnedKey.toUtf8() : QByteArray();
        configure(transfer, attempt, headers.get(), scheme, trust ? &pinnedKey : nullptr, trust && trust->systemTrusted);
        CURLcode code = CURLE_OK;
        try {
            code = transfer.perform();
        } catch (const BodyDropped&) {
            // The reply is all here but the rest of a body nobody reads; its
            // connection goes with that rest.
            transfer.dropHandle();
        }

        // The server presented another certificate than the one decided on:
        // decide again (the user may be asked) and try once more.
        if (trust && !decidedAgain && (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_PEER_FAILED_VERIFICATION)) {
            m_delegate->forgetServerTrust(*trust);
            decidedAgain = true;
            continue;
        }
        if (code != CURLE_OK)
            fail(transfer, code);

        const long status = infoLong(transfer.curl(), CURLINFO_RESPONSE_CODE);
        const long offered = infoLong(transfer.curl(), CURLINFO_HTTPAUTH_AVAIL);
        // The scheme sent at once was not the one this place asks for (another
        // realm of the same server): that was no login attempt, so answer the
        // challenge that came.
        if (status == 401 && scheme && !negotiateLogin && !(offered & scheme)
            && (offered & long(CURLAUTH_BASIC | CURLAUTH_DIGEST))) {
            negotiateLogin = true;
            continue;
        }
        m_delegate->noteLogin(offered & CURLAUTH_BASIC, offered & CURLAUTH_DIGEST, int(status));
        HTTPReply reply = reader.take(status);
        reply.bodySent = transfer.bodySent();
        reply.answeredEarly = answeredEarly;
        if (isRedirect(status)) {
            char* location = nullptr;
            vc_getinfo_string(transfer.curl(), CURLINFO_REDIRECT_URL, &location);
            reply.location = location ? QByteArray(location) : QByteArray();
            if (!followed) {
                if (const auto slashed = withSlashAdded(attempt.url, reply.location)) {
                    followed = true;
                    attempt.url = *slashed;
                    continue;
                }
            }
        }
        return reply;
    }
}

void HTTPSession::configure(CurlTransfer& transfer, const HTTPRequest& request, curl_slist* headers, long scheme,
    const QByteArray* pinnedKey, bool systemTrusted) const
{
    CURL* curl = transfer.curl();
    transfer.setNoProgressLimit(m_noProgressLimit);
    vc_setopt_string(curl, CURLOPT_URL, request.url.constData());
    vc_setopt_string(curl, CURLOPT_PROTOCOLS_STR, m_secure ? "https" : "http");
    vc_setopt_long(curl, CURLOPT_FOLLOWLOCATION, 0);
    // A stall is CurlTransfer's no-progress limit, not a cap on the whole transfer.
    vc_setopt_long(curl, CURLOPT_CONNECTTIMEOUT, inactivitySeconds);
    vc_setopt_long(curl, CURLOPT_BUFFERSIZE, bufferBytes);
    vc_setopt_long(curl, CURLOPT_UPLOAD_BUFFERSIZE, bufferBytes);
    // Cookies live in the share, in memory, for this session only.
    vc_setopt_pointer(curl, CURLOPT_SHARE, m_shared->share);
    vc_setopt_string(curl, CURLOPT_COOKIEFILE, "");
    if (pinnedKey) {
        // The key of the certificate decided on; for one the system trusts,
        // its chain and host name are checked too.
        vc_setopt_long(curl, CURLOPT_SSL_VERIFYPEER, systemTrusted ? 1 : 0);
        vc_setopt_long(curl, CURLOPT_SSL_VERIFYHOST, systemTrusted ? 2 : 0);
        vc_setopt_string(curl, CURLOPT_PINNEDPUBLICKEY, pinnedKey->constData());
    }

    // The login goes to this URL only (redirects are never followed), and
    // once: libcurl answers one challenge and returns a second 401 as it is.
    // A known scheme goes with the first request; otherwise nothing is sent
    // until the server asks.
    vc_setopt_string(curl, CURLOPT_USERNAME, m_delegate->user().toUtf8().constData());
    vc_setopt_string(curl, CURLOPT_PASSWORD, m_delegate->password().toUtf8().constData());
    vc_setopt_long(curl, CURLOPT_HTTPAUTH, scheme ? scheme : long(CURLAUTH_BASIC | CURLAUTH_DIGEST));

    vc_setopt_string(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (request.upload) {
        transfer.sendFile(*request.upload, request.uploadSize, request.onSent);
    } else if (!request.body.isEmpty()) {
        // Sent with the headers, as a small POST body is; the method stays ours.
        vc_setopt_offset(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        vc_setopt_pointer(curl, CURLOPT_POSTFIELDS, const_cast<char*>(request.body.constData()));
    } else if (request.method == "GET") {
        vc_setopt_long(curl, CURLOPT_HTTPGET, 1);
    }
    vc_setopt_list(curl, CURLOPT_HTTPHEADER, headers);
}

void HTTPSession::fail(CurlTransfer& transfer, CURLcode code) const
{
    const QString host = m_delegate->host();
    // A connection that never came about is no connection in doubt.
    if (code != CURLE_COULDNT_RESOLVE_HOST && code != CURLE_COULDNT_CONNECT)
        transfer.dropHandle();
    if (const std::optional<qint64> dripped = transfer.dripped())
        throw ConnectionFailure::drip(host, *dripped, int(code));
    switch (code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        throw FileSystemError(tr("The server didn’t answer over HTTP."));
    case CURLE_GOT_NOTHING:
        throw FileSystemError(tr("The server didn’t answer."));
    case CURLE_OUT_OF_MEMORY:
        // What libcurl 7.88 makes of a reply line past its own limit (a
        // header line of more than 100 KB).
        throw WebDAV::replyTooLong();
    default:
        if (auto secure = CurlTransfer::secureFailure(code, host, transfer.detail(code)))
            throw FileSystemError(*secure);
        throw CurlTransfer::connectionFailure(code, host, transfer.detail(code));
    }
}
