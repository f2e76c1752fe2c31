/*
 * Connects to a server to get its certificate chain, breaks off the TLS handshake once the chain
 * has arrived, and verifies that chain separately against the system's roots. probeTLS and
 * probeFTP connect a Stream and hand it to secureProbe, where a verify callback copies the chain
 * out as DER and seen() turns it into a verdict. The FTP path may speak plain text first and tries
 * again after a 421 refusal. Network trouble travels as NetworkError until withReadableErrors adds
 * the host. acceptedPin comes last and turns a Seen into a pin or an exception.
 */
#include "net/ServerCertificate.h"

#include "kit/Cancellation.h"
#include "kit/CertificateSummary.h"
#include "kit/TextLines.h"
#include "net/FTPFileSystem.h"
#include "net/NetworkFailure.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ServerCertificate {

namespace {

using Clock = std::chrono::steady_clock;
// Limits one step (a connect, one read, one write, the handshake), not a whole probe: each step
// computes its own deadline from it.
constexpr std::chrono::seconds ioTimeout {20};
constexpr int readSize = 4096;
// With readSize this bounds a reply to 20 * 4096 = 81920 bytes, so a server that keeps talking
// without a final line can't hold the probe forever.
constexpr int maxReplyReads = 20;

QString tr(const char* text)
{
    return QCoreApplication::translate("ServerCertificate", text);
}

// A failure of the connection on its way to be worded with the host.
struct NetworkError {
    NetworkFailure failure;
    // The system's wording of the failure; empty for a timeout or an early end of the stream,
    // which have no errno or resolver text.
    QString description;
};

bool isIPAddress(const QString& host)
{
    const QByteArray text = host.toUtf8();
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

// A TCP stream whose every wait ends promptly when the stop token fires.
class Stream {
public:
    // m_wake has to be open before m_onStop is built: a stop_callback runs inside its own
    // constructor when the stop was already requested. Otherwise it runs on the thread that
    // requests the stop, so it does no more than write to the eventfd that wait() polls.
    explicit Stream(std::stop_token stop)
        : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_stop(std::move(stop))
        , m_onStop(m_stop, [this] {
            // An eventfd takes 8-byte values. The counter isn't read back, so the descriptor stays
            // readable and later polls return at once too.
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        })
    {
    }

    ~Stream()
    {
        // Also frees the two BIOs that handshake() handed over. The socket BIO was made with
        // BIO_NOCLOSE, so the descriptor is still open and is closed below.
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // Tries the resolved addresses in order and keeps the first socket that connects, along with
    // its address for peer(). If none connects, the last failure is thrown.
    void connect(const QString& host, int port)
    {
        checkCancelled(m_stop);
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int resolved = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
        // Saved at once because later calls may change errno, which carries the cause when
        // getaddrinfo returns EAI_SYSTEM. The lookup itself doesn't watch the stop token, hence a
        // check on either side of it.
        const int resolveError = errno;
        checkCancelled(m_stop);
        if (resolved != 0 || !found)
            throw NetworkError {NetworkFailures::ofResolver(resolved, resolveError), QString::fromLocal8Bit(gai_strerror(resolved))};
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

        // Stands as the result when no address even gets a socket.
        NetworkError last {NetworkFailure::refused, {}};
        // One deadline for all addresses: if the first is refused after 5 s, the next has 15 s
        // left. When it runs out, the remaining addresses aren't tried.
        const auto deadline = Clock::now() + ioTimeout;
        for (addrinfo* a = found; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0)
                continue;
            int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
            if (error == EINPROGRESS) {
                if (!wait(fd, POLLOUT, deadline)) {
                    ::close(fd);
                    throw NetworkError {NetworkFailure::timedOut, {}};
                }
                // Being writable only means that the attempt is over. SO_ERROR holds its outcome
                // and replaces EINPROGRESS, with 0 for success.
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            if (error == 0) {
                m_socket = fd;
                // Copied because the address list is freed when this method returns.
                std::memcpy(&m_peer, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof m_peer));
                m_peerLength = std::min<socklen_t>(a->ai_addrlen, sizeof m_peer);
                return;
            }
            ::close(fd);
            last = failure(error);
        }
        throw last;
    }

    // Some bytes, or none at the end of the stream.
    QByteArray read()
    {
        QByteArray buffer(readSize, Qt::Uninitialized);
        const auto deadline = Clock::now() + ioTimeout;
        for (;;) {
            const ssize_t n = ::recv(m_socket, buffer.data(), size_t(buffer.size()), 0);
            if (n >= 0) {
                // At the end of the stream n is 0, which gives the empty array that callers test
                // for.
                buffer.truncate(n);
                return buffer;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throw failure(errno);
            if (!wait(m_socket, POLLIN, deadline))
                throw NetworkError {NetworkFailure::timedOut, {}};
        }
    }

    // Takes its own copy and removes what was sent from the front: if send() accepts 4 bytes of
    // "AUTH TLS\r\n", the next round sends the other 6.
    void write(QByteArray data)
    {
        const auto deadline = Clock::now() + ioTimeout;
        while (!data.isEmpty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE could end the process.
            const ssize_t n = ::send(m_socket, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw failure(errno);
            if (!wait(m_socket, POLLOUT, deadline))
                throw NetworkError {NetworkFailure::timedOut, {}};
        }
    }

    // Runs the client handshake until it ends; its outcome does not matter here.
    void handshake(SSL_CTX* context, const QString& host)
    {
        m_ssl = SSL_new(context);
        if (!m_ssl)
            return;
        // TLS reads what this loop received, so the bytes the server sent
        // first stay known (a refusal comes in plain text).
        BIO* in = BIO_new(BIO_s_mem());
        // Outgoing TLS records go straight to the socket; only the incoming side is fed by hand.
        BIO* out = BIO_new_socket(m_socket, BIO_NOCLOSE);
        if (!in || !out) {
            BIO_free(in);
            BIO_free(out);
            return;
        }
        // An empty memory BIO now means "try again later", so SSL_connect asks for more input
        // instead of seeing an end of stream.
        BIO_set_mem_eof_return(in, -1);
        // From here m_ssl owns both BIOs; `in` is only borrowed by the loop below.
        SSL_set_bio(m_ssl, in, out);
        const QByteArray name = host.toUtf8();
        // Server name indication is defined for DNS names only, so a literal address isn't sent.
        if (!isIPAddress(host))
            SSL_set_tlsext_host_name(m_ssl, name.constData());
        const auto deadline = Clock::now() + ioTimeout;
        bool ended = false;
        for (;;) {
            const int result = SSL_connect(m_ssl);
            if (result == 1)
                return;
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!wait(m_socket, POLLOUT, deadline))
                    break;
                continue;
            }
            if (error != SSL_ERROR_WANT_READ || !wait(m_socket, POLLIN, deadline))
                break;
            char buffer[16 * 1024];
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            // A second end of stream stops the loop, in case TLS still asks for input after being
            // told of the first.
            if (n < 0 || (n == 0 && ended))
                break;
            if (n == 0) {
                // The end of the stream: TLS fails on it at the next step.
                ended = true;
                // From now on an empty BIO reads as a real end of stream.
                BIO_set_mem_eof_return(in, 0);
                continue;
            }
            // Keeps the first received chunk only, at most 16 KiB; probeFTP looks there for a
            // plain-text 421.
            if (m_firstBytes.isEmpty())
                m_firstBytes = QByteArray(buffer, qsizetype(n));
            BIO_write(in, buffer, int(n));
        }
        // OpenSSL's error queue belongs to the thread, so entries left by the refused handshake
        // could be taken for errors of a later call.
        ERR_clear_error();
    }

    // What the server sent first during the handshake, as it came (a
    // refusal comes in plain text).
    const QByteArray& firstBytes() const { return m_firstBytes; }

    // The address connected to.
    const sockaddr* peer() const { return reinterpret_cast<const sockaddr*>(&m_peer); }
    socklen_t peerLength() const { return m_peerLength; }

private:
    static NetworkError failure(int error)
    {
        return {NetworkFailures::ofErrno(error), QString::fromLocal8Bit(std::strerror(error))};
    }

    // False when the deadline passed; throws CancellationError on a stop.
    bool wait(int fd, short events, Clock::time_point deadline)
    {
        // Loops because poll() can return early on a signal. The time left is computed again each
        // round, so interruptions don't extend the deadline; less than a whole millisecond counts
        // as none.
        for (;;) {
            checkCancelled(m_stop);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fds[2] = {{fd, events, 0}, {m_wake, POLLIN, 0}};
            const int n = ::poll(fds, 2, int(left));
            if (n < 0 && errno != EINTR)
                return false;
            checkCancelled(m_stop);
            // Also true for POLLERR and POLLHUP: the caller's next socket call then reports the
            // actual error.
            if (n > 0 && fds[0].revents)
                return true;
        }
    }

    int m_wake = -1;
    int m_socket = -1;
    sockaddr_storage m_peer {};
    socklen_t m_peerLength = 0;
    QByteArray m_firstBytes;
    SSL* m_ssl = nullptr;
    std::stop_token m_stop;
    std::stop_callback<std::function<void()>> m_onStop;
};

// The last line of a reply when it is a complete final reply line ("220 Ready").
std::optional<QString> finalLine(const QString& text)
{
    if (!text.endsWith(QLatin1Char('\n')))
        return std::nullopt;
    // Steps back over the trailing breaks, then to the break before them: "220-Hi\n220 Ready\n"
    // gives "220 Ready". Text made of breaks alone gives an empty line, which the length check
    // turns away.
    qsizetype end = text.size();
    while (end > 0 && TextLines::isBreak(text[end - 1]))
        --end;
    qsizetype start = end;
    while (start > 0 && !TextLines::isBreak(text[start - 1]))
        --start;
    const QString line = text.mid(start, end - start);
    // A continuation line such as "220-Welcome" has a hyphen after the code, so the reply isn't
    // finished yet.
    if (line.size() < 4 || line[3] != QLatin1Char(' '))
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < QLatin1Char('0') || line[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    return line;
}

// Collects chunks until the text ends in a final reply line. The bytes are decoded again from the
// start each time, so a UTF-8 character split between two reads comes out whole.
QString reply(Stream& stream)
{
    QByteArray bytes;
    for (int reads = 0;;) {
        const QByteArray chunk = stream.read();
        bytes += chunk;
        if (auto line = finalLine(QString::fromUtf8(bytes)))
            return *line;
        if (chunk.isEmpty() || ++reads >= maxReplyReads)
            throw NetworkError {NetworkFailure::ended, {}};
    }
}

struct Captured {
    // DER certificates, leaf first, filled by captureAndRefuse during the handshake.
    QList<QByteArray> chain;
};

// Empty when the certificate can't be encoded; seen() treats an empty leaf like a missing one.
QByteArray derOf(X509* certificate)
{
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    QByteArray der(length, Qt::Uninitialized);
    // The first i2d_X509 call only measures. The second moves the pointer it is given past the
    // written bytes, so it gets a separate variable.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate, &out);
    return der;
}

// Takes the chain as the server sent it and refuses the handshake.
int captureAndRefuse(X509_STORE_CTX* context, void* argument)
{
    auto* captured = static_cast<Captured*>(argument);
    captured->chain.clear();
    if (X509* leaf = X509_STORE_CTX_get0_cert(context))
        captured->chain.append(derOf(leaf));
    if (STACK_OF(X509)* others = X509_STORE_CTX_get0_untrusted(context)) {
        for (int i = 0; i < sk_X509_num(others); ++i) {
            X509* certificate = sk_X509_value(others, i);
            // The untrusted list normally contains the leaf too; skipping it keeps the leaf in the
            // chain once, at the front.
            if (X509_cmp(certificate, X509_STORE_CTX_get0_cert(context)) != 0)
                captured->chain.append(derOf(certificate));
        }
    }
    // Returning 0 makes OpenSSL fail the handshake, with this code as the verification result.
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

Seen secureProbe(Stream& stream, const QString& host)
{
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    Captured captured;
    if (context) {
        // With SSL_VERIFY_NONE a client would carry on despite the callback's 0, so the refusal
        // depends on this mode.
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context.get(), captureAndRefuse, &captured);
        stream.handshake(context.get(), host);
    }
    // The captured chain decides, not the handshake, which fails by design. An empty chain means
    // that no certificate arrived, whether the server spoke something else or the context couldn't
    // be made.
    if (auto result = seen(captured.chain, host))
        return *result;
    throw FileSystemError(tr("%1 didn’t start a secure connection.").arg(host));
}

// Rewords NetworkError only; other exceptions, such as a finished FileSystemError or a
// cancellation, pass through unchanged.
template <typename Body>
Seen withReadableErrors(const QString& host, Body body)
{
    try {
        return body();
    } catch (const NetworkError& error) {
        throw ConnectionFailure(error.failure, host, error.description);
    }
}

// Read afresh for every verdict: a probe runs once per connection, and a
// changed system store takes effect on the next one.
std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> systemStore()
{
    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    if (store)
        X509_STORE_set_default_paths(store.get());
    return store;
}

// Makes OpenSSL's lower-case texts presentable: "certificate has expired" becomes "Certificate has
// expired".
QString sentence(const char* text)
{
    QString result = QString::fromUtf8(text);
    if (!result.isEmpty())
        result[0] = result[0].toUpper();
    return result;
}

} // namespace

std::optional<Seen> seen(const QList<QByteArray>& chain, const QString& host)
{
    if (chain.isEmpty() || chain.first().isEmpty())
        return std::nullopt;
    Seen result;
    // Set before any parsing, so even a leaf that OpenSSL can't decode reaches acceptedPin, which
    // reads the DER itself.
    result.der = chain.first();

    auto parse = [](const QByteArray& der) {
        const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
        return d2i_X509(nullptr, &in, long(der.size()));
    };
    std::unique_ptr<X509, void (*)(X509*)> leaf(parse(chain.first()), X509_free);
    if (!leaf) {
        result.reason = sentence(X509_verify_cert_error_string(X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY));
        return result;
    }
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
    // Starts after the leaf. These certificates only help to build a path to a root and aren't
    // trusted themselves; one that doesn't parse is left out.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509* certificate = parse(chain[i]))
            sk_X509_push(untrusted.get(), certificate);
    }
    const auto store = systemStore();
    // Declared after the store, leaf and untrusted list because it borrows them and has to be
    // freed first.
    std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!store || !context || !X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get())) {
        result.reason = sentence(X509_verify_cert_error_string(X509_V_ERR_UNSPECIFIED));
        return result;
    }
    // Makes a certificate that isn't meant for TLS servers fail, even when its chain reaches a
    // root.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    const QByteArray name = host.toUtf8();
    // Certificates list addresses and DNS names as different kinds of entries, so each needs its
    // own check.
    if (isIPAddress(host))
        X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    else
        X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    // X509_verify_cert can also return a negative value on an internal error; comparing with 1
    // counts that as not valid.
    result.valid = X509_verify_cert(context.get()) == 1;
    if (!result.valid)
        result.reason = sentence(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    ERR_clear_error();
    return result;
}

Seen probeTLS(const QString& host, int port, std::stop_token stop, EarlySocket* early)
{
    return withReadableErrors(host, [&] {
        Stream stream(std::move(stop));
        stream.connect(host, port);
        // Only after connect(), which fills in the peer address.
        if (early)
            early->begin(stream.peer(), stream.peerLength());
        return secureProbe(stream, host);
    });
}

Seen probeFTP(const QString& host, int port, bool implicit, std::stop_token stop, EarlySocket* early)
{
    return withReadableErrors(host, [&] {
        // `waited` counts the pauses taken so far. A list of three waits would allow four
        // attempts, each on a fresh connection.
        for (std::size_t waited = 0;; ++waited) {
            Stream stream(stop);
            stream.connect(host, port);
            if (early)
                early->begin(stream.peer(), stream.peerLength());
            QString refusal;
            if (implicit) {
                try {
                    return secureProbe(stream, host);
                } catch (const FileSystemError&) {
                    // A server over its limit may answer the TLS hello with a plain line. That
                    // makes the handshake fail, so the reason has to be read from the first bytes
                    // received.
                    refusal = QString::fromUtf8(stream.firstBytes()).section(QLatin1Char('\n'), 0, 0).trimmed();
                    if (!refusal.startsWith(QLatin1String("421")))
                        throw;
                }
            } else {
                const QString greeting = reply(stream);
                if (greeting.startsWith(QLatin1String("421"))) {
                    refusal = greeting;
                } else {
                    if (!greeting.startsWith(QLatin1String("220")))
                        throw FileSystemError(tr("%1 isn’t an FTP server.").arg(host));
                    // The reply has to be read to its end before TLS starts. After 234 the server
                    // waits for the client's hello, so reply() doesn't swallow handshake bytes.
                    stream.write("AUTH TLS\r\n");
                    if (!reply(stream).startsWith(QLatin1String("234")))
                        throw FileSystemError(
                            tr("%1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit).").arg(host));
                    return secureProbe(stream, host);
                }
            }
            // Refused for a limit, which may still count a session that just ended.
            if (waited == FTPFileSystem::refusedAloneWaits.size())
                throw FileSystemError(FTPFileSystem::limitsConnections(host, refusal.mid(4)));
            pauseUnlessStopped(stop, FTPFileSystem::refusedAloneWaits[waited]);
        }
    });
}

const FileSystemError& rejected()
{
    // Built on the first call, so the sentence keeps the language in use at that moment.
    static const FileSystemError error(tr("You didn’t trust the server’s certificate, so Velmora didn’t connect."));
    return error;
}

const FileSystemError& unreadable()
{
    static const FileSystemError error(tr("The server’s certificate can’t be read, so Velmora didn’t connect."));
    return error;
}

QString acceptedPin(const Seen& seen, const QString& host, int port, TrustedCertificatesFile* certificates,
    const CertificateAsk& ask)
{
    // Nothing to show the user or to pin, whatever the system thinks of it.
    const auto summary = CertificateSummary::fromDER(seen.der);
    if (!summary)
        throw unreadable();
    // A valid certificate skips the store and the question. The store's verify() gets the system's
    // reason along with the summary.
    if (!seen.valid && (!certificates || !certificates->verify(host, port, *summary, seen.reason, ask)))
        throw rejected();
    return QStringLiteral("sha256//") + summary->publicKeySHA256;
}

} // namespace ServerCertificate
