#include "net/SSHSession.h"

#include "kit/Cancellation.h"
#include "kit/TransferMath.h"
#include "net/SSHError.h"
#include "net/SSHLogin.h"
#include "net/SSHOffer.h"
#include "net/SSHGreeting.h"
#include "net/SocketRelay.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Queued writes smaller than this are sent together, up to mergeLimit bytes.
constexpr qsizetype smallWrite = 1024;
constexpr qsizetype mergeLimit = 32000;

// A channel's receive window, kept nearly full: libssh lets it sink to
// 640 KB before topping it up to 1.28 MB, which caps what one channel carries
// in a round trip (25 MB/s at 50 ms) and stalls a server streaming a file.
// This much keeps a fast link busy at a 100 ms round trip.
constexpr uint32_t channelWindow = 32 * 1024 * 1024;
constexpr qint64 windowTopUp = 256 * 1024;

// Room for all a window top-up may return, which is rarely more than the
// start of one message: reserved, not allocated, so only the pages a read
// writes become memory, and those are given back after a large one.
class TopUpSpace {
public:
    TopUpSpace() = default;
    ~TopUpSpace()
    {
        if (m_space)
            ::munmap(m_space, channelWindow);
    }
    TopUpSpace(const TopUpSpace&) = delete;
    TopUpSpace& operator=(const TopUpSpace&) = delete;

    // Null when no address space is left.
    char* get()
    {
        if (!m_space) {
            void* space = ::mmap(nullptr, channelWindow, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            m_space = space == MAP_FAILED ? nullptr : static_cast<char*>(space);
        }
        return m_space;
    }
    // The first `used` bytes were copied out.
    void giveBack(size_t used)
    {
        if (used > keptBytes)
            ::madvise(m_space, used, MADV_DONTNEED);
    }

private:
    static constexpr size_t keptBytes = 64 * 1024;
    char* m_space = nullptr;
};

// Fast ciphers first (AES-GCM runs on the CPU's AES instructions); no SHA-1
// signatures for RSA keys, no DSA, no host certificates.
constexpr const char* cipherList
    = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* hostKeyList = "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
                                    "rsa-sha2-512,rsa-sha2-256";
constexpr const char* userKeyList = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
// libssh 0.10's own choice, named so that a failed key exchange can say what
// the server lacks: no SHA-1 anywhere.
constexpr const char* keyExchangeList = "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
                                        "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group18-sha512,"
                                        "diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
                                        "diffie-hellman-group14-sha256";
constexpr const char* macList = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";

SSHOffer::Lists ourOffer()
{
    const auto names = [](const char* list) { return QString::fromLatin1(list).split(QLatin1Char(',')); };
    return {names(keyExchangeList), names(hostKeyList), {names(cipherList), names(cipherList)},
        {names(macList), names(macList)}};
}

// The library's own words for the last error, else our fallback sentence.
QString libsshWords(ssh_session session, const char* fallback)
{
    const char* text = session ? ssh_get_error(session) : nullptr;
    if (text && *text)
        return QString::fromUtf8(text);
    return QCoreApplication::translate("SSHSession", fallback);
}

// A failed libssh call: the connection's end when libssh let go of the socket
// (the server closed it, or it broke), else the library's words.
SSHError sessionFailure(ssh_session session, const char* fallback)
{
    if (session && ssh_get_fd(session) == SSH_INVALID_SOCKET)
        return SSHError::network(NetworkFailure::ended, libsshWords(session, fallback));
    return SSHError::other(libsshWords(session, fallback));
}

class FdGuard {
public:
    explicit FdGuard(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

void drainWake(int fd)
{
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1000 * 60 * 60));
}

// A non-blocking TCP connection to host:port, cancelled through the wake descriptor.
int connectTCP(const QString& host, int port, Clock::time_point deadline, int wakeFd, const std::stop_token& stop)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int gai = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    const int resolveError = errno;
    checkCancelled(stop);
    if (gai != 0)
        throw SSHError::network(NetworkFailures::ofResolver(gai, resolveError), QString::fromUtf8(gai_strerror(gai)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    int lastError = ECONNREFUSED;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        FdGuard fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (fd.get() < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            for (;;) {
                pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
                const int ms = remainingMs(deadline);
                if (ms == 0)
                    throw SSHError::network(NetworkFailure::timedOut);
                const int rc = ::poll(fds, 2, ms);
                if (rc < 0 && errno == EINTR)
                    continue;
                if (fds[1].revents)
                    drainWake(wakeFd);
                checkCancelled(stop);
                if (rc > 0 && fds[0].revents)
                    break;
            }
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) {
                lastError = error;
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd.release();
    }
    throw SSHError::ofErrno(lastError);
}

// Dropbear before its 2024 releases (measured on 2022.83) fails an assertion
// and ends the connection when a channel opens while another of the
// connection's is closing: there, one channel at a time.
bool oneChannelAtATime(const char* banner)
{
    const QByteArray text(banner ? banner : "");
    const qsizetype at = text.indexOf("dropbear_");
    bool ok = false;
    const int year = at < 0 ? 0 : text.mid(at + 9, 4).toInt(&ok);
    return ok && year < 2024;
}

} // namespace

// ---------------------------------------------------------------------------

SSHActivity::SSHActivity(std::chrono::milliseconds limit)
    : m_limit(limit)
    , m_channels(limit)
{
}

void SSHActivity::moved(qint64 channelBytes, quint64 socketBytes)
{
    if (m_socketBytes.exchange(socketBytes, std::memory_order_relaxed) != socketBytes)
        m_socketGrew.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    std::lock_guard lock(m_mutex);
    m_channels.note(channelBytes);
}

// A wait after the connection was idle for a while begins a request of its
// own: what the channels moved before it is no measure of it.
void SSHActivity::began() const
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (m_waits++ == 0 && now - m_idleSince >= m_limit / 16)
        m_channels.restart(now);
}

void SSHActivity::ended() const
{
    std::lock_guard lock(m_mutex);
    if (--m_waits == 0)
        m_idleSince = Clock::now();
}

std::optional<qint64> SSHActivity::drip(Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const std::optional<qint64> bytes = m_channels.drip(now);
    // Judged: whatever waits on is judged on its own bytes from here.
    if (bytes)
        m_channels.restart(now);
    return bytes;
}

SSHError SSHActivity::dripped(qint64 bytes)
{
    return SSHError::network(NetworkFailure::dripped, TransferMath::bytes(bytes));
}

SSHError SSHActivity::silence() const
{
    // Bytes of a packet that is still to end, and lately more of them: the
    // server sends, a little. A packet cut off by a link that went silent
    // got no more.
    const quint64 partial = m_socketBytes.load(std::memory_order_relaxed) - m_atLast.load(std::memory_order_relaxed);
    const Clock::time_point grew(Clock::duration(m_socketGrew.load(std::memory_order_relaxed)));
    if (partial > 0 && Clock::now() - grew < m_limit / 2)
        return dripped(qint64(partial));
    return SSHError::network(NetworkFailure::timedOut);
}

// ---------------------------------------------------------------------------

struct SSHChannel::State {
    bool subsystem = false;
    QByteArray what;
    SSHSession::WhenRefused whenRefused = SSHSession::WhenRefused::wait;
    std::shared_ptr<SSHChannelSink> sink;

    std::mutex mutex;
    std::condition_variable_any changed;
    // Guarded by mutex.
    enum class Phase { opening, open, ended } phase = Phase::opening;
    // The server opened the channel (it may have ended since: a quick command).
    bool opened = false;
    std::exception_ptr error;
    std::deque<QByteArray> outbox;
    qint64 queued = 0;
    qint64 taken = 0;
    bool eofRequested = false;
    bool closeRequested = false;
    bool resumeRequested = false;
};

namespace {

// The I/O thread's view of one channel.
struct Record {
    std::shared_ptr<SSHChannel::State> state;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks {};
    // waiting: for the server to have room for one more channel (no libssh
    // channel yet).
    enum class Step { waiting, opening, requesting, open } step = Step::waiting;
    // When the open, or then its exec or subsystem request, went to the server.
    Clock::time_point askedAt;
    // After the server refused it: refusals since the last time a channel
    // of ours ended, those while none of ours was open, and when to ask again
    // unless a channel of ours ends first (channelEnds passes endsAtRefusal).
    bool refusedBefore = false;
    // Ended by us while the server still had it open: on a server that takes
    // one channel at a time, kept until the server's close (or the no-progress
    // limit), so the next channel opens only then.
    bool lingering = false;
    Clock::time_point lingeringSince;
    int refusals = 0;
    int lonelyRefusals = 0;
    std::optional<Clock::time_point> retryAt;
    quint64 endsAtRefusal = 0;
    std::deque<QByteArray> pending;
    qsizetype pendingOffset = 0;
    bool eofWanted = false;
    bool eofSent = false;
    bool closeWanted = false;
    bool heldBack[2] = {false, false};
    QByteArray leftover[2];
    // The sink, not paused, left the start of a message in leftover until
    // its rest comes; after the server's close it never will.
    bool incomplete[2] = {false, false};
    bool remoteClosed = false;
    std::optional<int> exitStatus;
    QString exitSignal;
    bool done = false;
    // Bytes taken since the window was last topped up; the first step after
    // the open tops it up.
    qint64 sinceTopUp = windowTopUp;
    // The connection's count of the bytes its channels moved either way.
    qint64* moved = nullptr;

    // Offers what was pulled to the sink and keeps what it leaves.
    void offerLeftover(int stream)
    {
        QByteArray& left = leftover[stream];
        auto& sink = *state->sink;
        const size_t took = std::min<size_t>(sink.received(left.constData(), size_t(left.size()), stream == 1), size_t(left.size()));
        left.remove(0, qsizetype(took));
        incomplete[stream] = !left.isEmpty() && !sink.paused();
    }
    // Bytes the sink is still to take, once it resumes.
    bool owesSink() const
    {
        for (int stream = 0; stream < 2; ++stream)
            if (heldBack[stream] || (!leftover[stream].isEmpty() && !incomplete[stream]))
                return true;
        return false;
    }
};

int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata)
{
    auto* r = static_cast<Record*>(userdata);
    const int stream = isStderr ? 1 : 0;
    // Taken, it would let libssh refill the window of a channel we gave up.
    if (r->done)
        return 0;
    auto& sink = *r->state->sink;
    // Keep the order: what was pulled earlier goes first.
    if (!r->leftover[stream].isEmpty()) {
        if (sink.paused()) {
            r->heldBack[stream] = true;
            return 0;
        }
        // The sink waits for the rest of a message that begins in what was
        // pulled: `data` is all libssh holds, so it joins on.
        r->leftover[stream].append(static_cast<const char*>(data), qsizetype(len));
        r->offerLeftover(stream);
        r->heldBack[stream] = false;
        r->sinceTopUp += qint64(len);
        *r->moved += qint64(len);
        return int(len);
    }
    const size_t took = std::min<size_t>(sink.received(static_cast<const char*>(data), len, stream == 1), len);
    r->heldBack[stream] = took < len && sink.paused();
    r->sinceTopUp += qint64(took);
    *r->moved += qint64(took);
    return int(took);
}

void onChannelClose(ssh_session, ssh_channel, void* userdata)
{
    static_cast<Record*>(userdata)->remoteClosed = true;
}

void onExitStatus(ssh_session, ssh_channel, int status, void* userdata)
{
    static_cast<Record*>(userdata)->exitStatus = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata)
{
    static_cast<Record*>(userdata)->exitSignal = QString::fromUtf8(signal ? signal : "?");
}

int onWake(socket_t fd, int, void*)
{
    drainWake(fd);
    return 0;
}

} // namespace

struct SSHSession::Impl {
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    int wakeFd = -1;
    std::thread thread;
    QString host;
    // Set while connecting, read-only after.
    SSHSession::Algorithms algorithms;

    std::mutex mutex;
    std::vector<std::shared_ptr<SSHChannel::State>> incoming;
    std::function<void(std::exception_ptr)> onLost;
    std::shared_ptr<SSHActivity> activity = std::make_shared<SSHActivity>(RemoteFileSystem::defaultNoProgressLimit);
    // libssh's two counters: the socket's bytes, and the packets with their
    // payload (both ways, despite the name: keepAlive() counts ours).
    ssh_counter_struct sent {};
    ssh_counter_struct received {};
    bool stopRequested = false;
    bool dead = false;
    std::exception_ptr deadError;
    std::exception_ptr lostError;

    std::atomic<bool> sleeping {false};
    // The connection's socket, read by the relay; libssh is handed the
    // relay's inner end. libssh closes that when the server ends the
    // connection, and the number is then free for any thread: only the
    // socket stays ours to close. Closed once, after the relay is gone, by
    // the I/O thread when it ends, else here.
    int socketFd = -1;
    // What the server sent before its identification, watched by the relay.
    std::shared_ptr<SSHGreeting> greeting = std::make_shared<SSHGreeting>();
    std::unique_ptr<SocketRelay> relay;
    // The relay's inner end handed to libssh, while libssh holds it.
    int libsshFd = -1;

    // I/O thread only.
    std::list<std::unique_ptr<Record>> records;
    // The server takes one channel at a time (see oneChannelAtATime).
    bool oneChannel = false;
    qsizetype longestCommand = SSHSession::usualLongestCommand;
    // The bytes received as last told to the activity, and the quiet spell
    // (from the activity's last) a keepalive went out for.
    uint64_t countedIn = 0;
    std::optional<SSHActivity::Clock::time_point> keptAliveFor;
    // The bytes the channels moved either way (for the activity's floor).
    qint64 channelBytes = 0;
    // Channels the server had opened that have ended since the start.
    quint64 channelEnds = 0;

    ~Impl()
    {
        // Closes libssh's copy if it still holds it (a connect that failed).
        if (session)
            ssh_free(session);
        relay.reset();
        if (socketFd >= 0)
            ::close(socketFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // From any thread, after queuing work under a lock the loop's look takes.
    void wake()
    {
        if (sleeping.exchange(false)) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
        }
    }

    void forceWake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Runs a non-blocking libssh call until it stops asking to be called again.
    template <typename Call>
    int drive(Call call, int again, Clock::time_point deadline, const std::stop_token& stop)
    {
        for (;;) {
            const int rc = call();
            if (rc != again)
                return rc;
            const int ms = remainingMs(deadline);
            if (ms == 0)
                throw SSHError::network(NetworkFailure::timedOut);
            const int flags = ssh_get_poll_flags(session);
            pollfd fds[2] = {{libsshFd, short(POLLIN | ((flags & SSH_WRITE_PENDING) ? POLLOUT : 0)), 0},
                {wakeFd, POLLIN, 0}};
            const int prc = ::poll(fds, 2, ms);
            if (prc < 0 && errno != EINTR)
                throw SSHError::other(QString::fromLocal8Bit(std::strerror(errno)));
            if (fds[1].revents)
                drainWake(wakeFd);
            checkCancelled(stop);
        }
    }

    // Where a window top-up puts what libssh still held for the channel.
    TopUpSpace topUpSpace;

    void run();
    void acceptIncoming();
    int liveChannels() const;
    // What admitWaiting() does with each waiting channel now.
    enum class Admission { cancel, open, wait, refuse };
    std::vector<std::pair<Record*, Admission>> admissions();
    void admitWaiting();
    void startOpening(Record& r);
    void refused(Record& r);
    void endIfUnanswered(Record& r);
    void step(Record& r);
    // Writes what is queued while the window has room; false once the
    // channel ended meanwhile.
    bool writePending(Record& r);
    void topUpWindow(Record& r);
    bool connectionLost() const;
    void pull(Record& r);
    void finishRemote(Record& r);
    void end(Record& r, std::exception_ptr error);
    void settleWindow(Record& r);
    void release(Record& r);
    int pollTimeout();
    int keepAlive(int timeout);
    void noteReceived();

    void logIn(const SSHAuthentication& authentication, Clock::time_point deadline, const std::stop_token& stop);
    int answerQuestions(const QString& password, Clock::time_point deadline, const std::stop_token& stop);
    std::optional<SSHError> unmatchedAlgorithm(const SSHSession::Target& target, const std::stop_token& stop);
};

// Logs in as the server allows: a password by password login, else through
// keyboard-interactive questions that ask only for it (PAM's usual way); a
// key by public key. Each is tried first, and a refusal's list of methods
// says what else the server offers: no round trip only to ask. What the
// server wants beyond the site's login is told apart from a wrong login.
void SSHSession::Impl::logIn(const SSHAuthentication& authentication, Clock::time_point deadline,
    const std::stop_token& stop)
{
    ssh_session s = session;
    const auto* password = std::get_if<QString>(&authentication.method);
    int auth = SSH_AUTH_ERROR;
    if (password) {
        const QByteArray secret = password->toUtf8();
        auth = drive([s, &secret] { return ssh_userauth_password(s, nullptr, secret.constData()); }, SSH_AUTH_AGAIN,
            deadline, stop);
        const int offered = auth == SSH_AUTH_DENIED ? ssh_userauth_list(s, nullptr) : 0;
        if (auth == SSH_AUTH_DENIED && !(offered & SSH_AUTH_METHOD_PASSWORD)) {
            if (offered & SSH_AUTH_METHOD_INTERACTIVE)
                auth = answerQuestions(*password, deadline, stop);
            else if (offered & SSH_AUTH_METHOD_PUBLICKEY)
                throw SSHError(SSHError::Kind::loginNeedsKey, QString());
        }
    } else {
        // libssh picks an RSA key's signature as it sends the key, from the
        // server-sig-algs it has read by then; a server may send them only
        // after our NEWKEYS (ProFTPD), and without them libssh would pick
        // SHA-1, which we never offer. They come before the service's answer.
        if (drive([s] { return ssh_service_request(s, "ssh-userauth"); }, SSH_AGAIN, deadline, stop) != SSH_OK)
            throw sessionFailure(s, QT_TRANSLATE_NOOP("SSHSession", "The login failed."));
        ssh_key key = std::get<SSHKey>(authentication.method).get();
        auth = drive([s, key] { return ssh_userauth_publickey(s, nullptr, key); }, SSH_AUTH_AGAIN, deadline, stop);
    }
    if (auth == SSH_AUTH_SUCCESS)
        return;
    if (auth == SSH_AUTH_PARTIAL) {
        // Accepted, and another method must follow (AuthenticationMethods).
        const int other = password ? SSH_AUTH_METHOD_PUBLICKEY : SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
        throw SSHError(ssh_userauth_list(s, nullptr) & other ? SSHError::Kind::loginNeedsKeyAndPassword
                                                             : SSHError::Kind::loginNeedsMore,
            QString());
    }
    if (auth == SSH_AUTH_DENIED)
        throw SSHError(SSHError::Kind::authenticationFailed, libsshWords(s, QT_TRANSLATE_NOOP("SSHSession", "Access denied")));
    throw sessionFailure(s, QT_TRANSLATE_NOOP("SSHSession", "The login failed."));
}

int SSHSession::Impl::answerQuestions(const QString& password, Clock::time_point deadline, const std::stop_token& stop)
{
    ssh_session s = session;
    std::optional<QString> answered;
    for (;;) {
        const int rc = drive([s] { return ssh_userauth_kbdint(s, nullptr, nullptr); }, SSH_AUTH_AGAIN, deadline, stop);
        if (rc != SSH_AUTH_INFO)
            return rc;
        QList<SSHLogin::Prompt> prompts;
        const int count = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
            prompts.append({QString::fromUtf8(text ? text : ""), echo != 0});
        }
        const SSHLogin::PromptReply reply = SSHLogin::answer(prompts, password, answered);
        if (reply.outcome == SSHLogin::PromptReply::Outcome::refused)
            return SSH_AUTH_DENIED;
        if (reply.outcome == SSHLogin::PromptReply::Outcome::needsMore)
            throw SSHError(SSHError::Kind::loginNeedsMore, QString());
        for (qsizetype i = 0; i < reply.answers.size(); ++i) {
            const QByteArray text = reply.answers[i].toUtf8();
            ssh_userauth_kbdint_setanswer(s, unsigned(i), text.constData());
        }
    }
}

// What the server offered when a key exchange failed, read on a connection
// of its own: libssh keeps the offer to itself. None when nothing is
// missing or the server cannot be asked; the first failure then stands.
std::optional<SSHError> SSHSession::Impl::unmatchedAlgorithm(const SSHSession::Target& target, const std::stop_token& stop)
{
    const Clock::time_point deadline = Clock::now() + target.timeout;
    try {
        FdGuard fd(connectTCP(target.host, target.port, deadline, wakeFd, stop));
        static constexpr char identification[] = "SSH-2.0-Velmora\r\n";
        if (::send(fd.get(), identification, sizeof identification - 1, MSG_NOSIGNAL) < 0)
            return std::nullopt;
        QByteArray bytes;
        for (;;) {
            const SSHOffer::Parsed parsed = SSHOffer::parse(bytes);
            if (parsed.complete) {
                const auto missing = parsed.offer ? SSHOffer::mismatch(*parsed.offer, ourOffer()) : std::nullopt;
                if (!missing)
                    return std::nullopt;
                return SSHError::noCommonAlgorithm(missing->kind, missing->offered);
            }
            pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ms = remainingMs(deadline);
            if (ms == 0)
                return std::nullopt;
            const int rc = ::poll(fds, 2, ms);
            if (rc < 0 && errno != EINTR)
                return std::nullopt;
            if (fds[1].revents)
                drainWake(wakeFd);
            checkCancelled(stop);
            if (rc > 0 && fds[0].revents) {
                char buffer[4096];
                const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    return std::nullopt;
                bytes.append(buffer, qsizetype(n));
            }
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Unreachable now: the key exchange's own failure says enough.
        return std::nullopt;
    }
}

bool SSHSession::Impl::connectionLost() const
{
    const int status = ssh_get_status(session);
    return (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(session);
}

void SSHSession::Impl::acceptIncoming()
{
    std::vector<std::shared_ptr<SSHChannel::State>> fresh;
    {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
    }
    // In order of asking: admitWaiting() opens them as the server has room.
    for (auto& state : fresh) {
        auto r = std::make_unique<Record>();
        r->state = state;
        r->moved = &channelBytes;
        records.push_back(std::move(r));
    }
}

int SSHSession::Impl::liveChannels() const
{
    int live = 0;
    for (const auto& r : records)
        if (!r->done && r->step != Record::Step::waiting)
            ++live;
    return live;
}

// Waiting channels open first come, first served: the first one the server
// refused asks again when a channel of ours ended or its time came, and those
// behind it wait until it is open. One that must not wait asks at once.
std::vector<std::pair<Record*, SSHSession::Impl::Admission>> SSHSession::Impl::admissions()
{
    std::vector<std::pair<Record*, Admission>> result;
    bool ahead = false;
    const Clock::time_point now = Clock::now();
    bool busy = false;
    if (oneChannel)
        for (const auto& r : records)
            busy = busy || r->lingering || (!r->done && r->step != Record::Step::waiting);
    for (auto& r : records) {
        // One asking again holds back those behind it until it knows.
        if (!r->done && r->step == Record::Step::opening && r->refusedBefore)
            ahead = true;
        if (r->done || r->step != Record::Step::waiting)
            continue;
        bool cancelled = false;
        {
            std::lock_guard lock(r->state->mutex);
            cancelled = r->state->closeRequested;
        }
        Admission admission = Admission::wait;
        if (cancelled)
            admission = Admission::cancel;
        else if (busy)
            admission = r->state->whenRefused == SSHSession::WhenRefused::fail ? Admission::refuse : Admission::wait;
        else if (r->state->whenRefused == SSHSession::WhenRefused::fail)
            admission = Admission::open;
        else if (!ahead && (!r->retryAt || channelEnds > r->endsAtRefusal || now >= *r->retryAt))
            admission = Admission::open;
        if (r->state->whenRefused == SSHSession::WhenRefused::wait && r->refusedBefore)
            ahead = true;
        busy = busy || (oneChannel && admission == Admission::open);
        result.emplace_back(r.get(), admission);
    }
    return result;
}

void SSHSession::Impl::admitWaiting()
{
    for (const auto& [r, admission] : admissions()) {
        if (admission == Admission::cancel)
            end(*r, std::make_exception_ptr(CancellationError()));
        else if (admission == Admission::refuse)
            end(*r, std::make_exception_ptr(SSHError(SSHError::Kind::channelRefused, QString())));
        else if (admission == Admission::open)
            startOpening(*r);
    }
}

void SSHSession::Impl::startOpening(Record& r)
{
    // Asked again because a channel ended: the server has room again.
    if (r.retryAt && channelEnds > r.endsAtRefusal)
        r.refusals = 0;
    r.retryAt.reset();
    r.channel = ssh_channel_new(session);
    if (!r.channel) {
        end(r, std::make_exception_ptr(sessionFailure(session, QT_TRANSLATE_NOOP("SSHSession", "no channel"))));
        return;
    }
    r.callbacks = {};
    ssh_callbacks_init(&r.callbacks);
    r.callbacks.userdata = &r;
    r.callbacks.channel_data_function = onChannelData;
    r.callbacks.channel_close_function = onChannelClose;
    r.callbacks.channel_exit_status_function = onExitStatus;
    r.callbacks.channel_exit_signal_function = onExitSignal;
    ssh_set_channel_callbacks(r.channel, &r.callbacks);
    r.step = Record::Step::opening;
    r.askedAt = Clock::now();
}

// A server may leave an open or its request unanswered for ever while it
// answers keepalives (an old Dropbear did): the request limit ends the wait.
void SSHSession::Impl::endIfUnanswered(Record& r)
{
    if (Clock::now() >= r.askedAt + activity->requestLimit())
        end(r, std::make_exception_ptr(SSHError(SSHError::Kind::requestUnanswered, QString())));
}

// The server refused to open the channel (it has as many as it allows on one
// connection). With others of ours open, the channel waits for one of them to
// end, asking again meanwhile at growing intervals: the server may still have
// counted one we had just closed. With none of ours open, that is the only
// hope, so it asks a few times (for about 2.5 s) and then gives up.
void SSHSession::Impl::refused(Record& r)
{
    ssh_remove_channel_callbacks(r.channel, &r.callbacks);
    ssh_channel_free(r.channel);
    r.channel = nullptr;
    r.step = Record::Step::waiting;
    r.refusedBefore = true;
    constexpr int lonelyTries = 10;
    const auto refusal = std::make_exception_ptr(SSHError(SSHError::Kind::channelRefused, QString()));
    if (r.state->whenRefused == SSHSession::WhenRefused::fail) {
        end(r, refusal);
        return;
    }
    const bool lonely = liveChannels() == 0;
    if (lonely && ++r.lonelyRefusals >= lonelyTries) {
        end(r, refusal);
        return;
    }
    // The first time at once: sshd counts a channel whose close it read just
    // before the open until it has handled both.
    const int tries = lonely ? r.lonelyRefusals - 1 : r.refusals++;
    r.retryAt = Clock::now()
        + (tries == 0 ? std::chrono::milliseconds(0)
                      : std::min(std::chrono::milliseconds(10 << std::min(tries - 1, 7)), std::chrono::milliseconds(1000)));
    r.endsAtRefusal = channelEnds;
}

void SSHSession::Impl::release(Record& r)
{
    r.lingering = false;
    if (!r.channel)
        return;
    ssh_remove_channel_callbacks(r.channel, &r.callbacks);
    ssh_channel_free(r.channel);
    r.channel = nullptr;
}

// libssh 0.10 refills a channel's window whenever data comes for it while
// the window and what it holds are below a threshold, also once we closed
// the channel: a server that took the close and then hears of the channel
// again ends the connection (ProFTPD). A read lifts the window over that
// threshold now, before the close; from then on nothing is taken from the
// channel, so libssh never refills it.
void SSHSession::Impl::settleWindow(Record& r)
{
    if (!ssh_channel_is_open(r.channel))
        return;
    char discarded[256];
    ssh_channel_read_timeout(r.channel, discarded, sizeof discarded, 0, 0);
}

// Ends a channel: tells its opener or its sink and lets libssh close it.
void SSHSession::Impl::end(Record& r, std::exception_ptr error)
{
    if (r.done)
        return;
    r.done = true;
    const bool serverHasIt = r.step == Record::Step::open || r.step == Record::Step::requesting;
    if (r.channel && serverHasIt && !r.remoteClosed && !connectionLost())
        settleWindow(r);
    if (r.channel && oneChannel && serverHasIt && !r.remoteClosed && !connectionLost()) {
        ssh_channel_close(r.channel);
        r.lingering = true;
        r.lingeringSince = Clock::now();
    } else {
        release(r);
    }
    const bool wasOpen = r.step == Record::Step::open;
    if (wasOpen || r.step == Record::Step::requesting)
        ++channelEnds;
    {
        std::lock_guard lock(r.state->mutex);
        r.state->phase = SSHChannel::State::Phase::ended;
        r.state->error = error;
        r.state->changed.notify_all();
    }
    if (wasOpen)
        r.state->sink->ended(error);
}

void SSHSession::Impl::finishRemote(Record& r)
{
    std::exception_ptr error;
    if (!r.state->subsystem) {
        const auto failed = [](QString text) {
            return std::make_exception_ptr(SSHError(SSHError::Kind::commandFailed, std::move(text)));
        };
        if (!r.exitSignal.isEmpty())
            error = failed(
                QCoreApplication::translate("SSHSession", "The command was ended by the signal %1.").arg(r.exitSignal));
        else if (!r.exitStatus)
            error = failed(QCoreApplication::translate("SSHSession", "The command ended without an exit status."));
        else if (*r.exitStatus != 0)
            error = failed(
                QCoreApplication::translate("SSHSession", "The command exited with status %1.").arg(*r.exitStatus));
    }
    end(r, error);
}

void SSHSession::Impl::pull(Record& r)
{
    char buffer[64 * 1024];
    for (int stream = 0; stream < 2; ++stream) {
        for (;;) {
            QByteArray& left = r.leftover[stream];
            if (!left.isEmpty()) {
                r.offerLeftover(stream);
                if (!left.isEmpty())
                    break;
                continue;
            }
            if (!r.heldBack[stream])
                break;
            const int n = ssh_channel_read_nonblocking(r.channel, buffer, sizeof buffer, stream);
            if (r.done)
                return;
            if (n == SSH_ERROR) {
                end(r, std::make_exception_ptr(sessionFailure(session, QT_TRANSLATE_NOOP("SSHSession", "read failed"))));
                return;
            }
            if (n <= 0) {
                r.heldBack[stream] = false;
                break;
            }
            // After whatever a callback within the read joined on.
            left.append(buffer, n);
            channelBytes += n;
        }
    }
}

void SSHSession::Impl::topUpWindow(Record& r)
{
    if (r.remoteClosed || r.sinceTopUp < windowTopUp || r.heldBack[0] || r.state->sink->paused())
        return;
    r.sinceTopUp = 0;
    // libssh has no call to set a window; a read asking for more than the
    // window holds grows it to that size. What it returns (a message's start
    // the sink waits to see whole, or bytes a sink that filled up meanwhile
    // refused) comes after anything pulled before, as in pull().
    // Without the room the window stays as libssh keeps it: slower, no worse.
    char* space = topUpSpace.get();
    if (!space)
        return;
    const int n = ssh_channel_read_timeout(r.channel, space, channelWindow, 0, 0);
    if (r.done || n <= 0)
        return;
    channelBytes += n;
    r.leftover[0].append(space, n);
    topUpSpace.giveBack(size_t(n));
    pull(r);
}

bool SSHSession::Impl::writePending(Record& r)
{
    qint64 written = 0;
    while (!r.pending.empty() && !r.remoteClosed) {
        const QByteArray& front = r.pending.front();
        const qsizetype left = front.size() - r.pendingOffset;
        const int n = left == 0 ? 0 : ssh_channel_write(r.channel, front.constData() + r.pendingOffset, uint32_t(left));
        if (r.done)
            return false;
        if (n < 0) {
            end(r, std::make_exception_ptr(sessionFailure(session, QT_TRANSLATE_NOOP("SSHSession", "write failed"))));
            return false;
        }
        r.pendingOffset += n;
        written += n;
        channelBytes += n;
        if (r.pendingOffset == front.size()) {
            r.pending.pop_front();
            r.pendingOffset = 0;
        } else {
            break; // the window is full; a window adjustment wakes us
        }
    }
    if (written > 0) {
        auto& state = *r.state;
        std::lock_guard lock(state.mutex);
        state.taken += written;
        state.changed.notify_all();
    }
    return true;
}

void SSHSession::Impl::step(Record& r)
{
    auto& state = *r.state;
    bool resume = false;
    {
        std::lock_guard lock(state.mutex);
        while (!state.outbox.empty()) {
            r.pending.push_back(std::move(state.outbox.front()));
            state.outbox.pop_front();
        }
        r.eofWanted = r.eofWanted || state.eofRequested;
        r.closeWanted = r.closeWanted || state.closeRequested;
        resume = std::exchange(state.resumeRequested, false);
    }

    if (r.step == Record::Step::waiting)
        return;
    if (r.step == Record::Step::opening) {
        const int rc = ssh_channel_open_session(r.channel);
        if (rc == SSH_AGAIN) {
            endIfUnanswered(r);
            return;
        }
        // libssh marks a refused open (CHANNEL_OPEN_FAILURE) as a denied
        // request; a broken connection shows as lost instead.
        if (rc == SSH_ERROR && ssh_get_error_code(session) == SSH_REQUEST_DENIED && !connectionLost()) {
            refused(r);
            return;
        }
        if (rc != SSH_OK) {
            end(r, std::make_exception_ptr(sessionFailure(session, QT_TRANSLATE_NOOP("SSHSession", "The channel could not be opened."))));
            return;
        }
        r.step = Record::Step::requesting;
        r.askedAt = Clock::now();
        r.refusedBefore = false;
    }
    if (r.step == Record::Step::requesting) {
        const int rc = state.subsystem ? ssh_channel_request_subsystem(r.channel, state.what.constData())
                                       : ssh_channel_request_exec(r.channel, state.what.constData());
        if (rc == SSH_AGAIN) {
            // The request is out: the subsystem's greeting follows it where
            // the window has room (Dropbear's; OpenSSH's opens once the
            // subsystem runs). The server takes up a channel's messages in
            // order, so the subsystem runs before it reads them.
            if (state.subsystem && !writePending(r))
                return;
            endIfUnanswered(r);
            return;
        }
        if (rc == SSH_ERROR && ssh_get_error_code(session) == SSH_REQUEST_DENIED && !connectionLost()) {
            end(r, std::make_exception_ptr(SSHError(SSHError::Kind::requestRefused,
                       libsshWords(session, QT_TRANSLATE_NOOP("SSHSession", "The server refused the request.")))));
            return;
        }
        if (rc != SSH_OK) {
            end(r, std::make_exception_ptr(sessionFailure(session, QT_TRANSLATE_NOOP("SSHSession", "The server refused the request."))));
            return;
        }
        r.step = Record::Step::open;
        std::lock_guard lock(state.mutex);
        state.phase = SSHChannel::State::Phase::open;
        state.opened = true;
        state.changed.notify_all();
    }

    if (r.closeWanted) {
        end(r, std::make_exception_ptr(CancellationError()));
        return;
    }
    if (resume)
        pull(r);
    if (r.done)
        return;
    topUpWindow(r);
    if (r.done)
        return;

    // Small requests (SFTP reads, closes, status queries) go out together in
    // one SSH packet instead of one packet each.
    if (r.pendingOffset == 0 && r.pending.size() > 1 && r.pending.front().size() < smallWrite) {
        QByteArray merged;
        merged.reserve(mergeLimit);
        while (!r.pending.empty() && r.pending.front().size() < smallWrite
            && merged.size() + r.pending.front().size() <= mergeLimit) {
            merged += r.pending.front();
            r.pending.pop_front();
        }
        r.pending.push_front(std::move(merged));
    }
    if (!writePending(r))
        return;
    if (r.eofWanted && !r.eofSent && r.pending.empty() && !r.remoteClosed) {
        ssh_channel_send_eof(r.channel);
        r.eofSent = true;
    }
    if (r.remoteClosed && !r.owesSink())
        finishRemote(r);
}

// How long the loop may sleep. Packets for one channel are also handled while
// libssh works for another (a write, a close), after that channel's turn in
// this round: whatever that left to do (a grown window, an open confirmed, a
// close) is found here and taken up at once.
int SSHSession::Impl::pollTimeout()
{
    {
        std::lock_guard lock(mutex);
        if (!incoming.empty() || stopRequested)
            return 0;
    }
    bool awaitingReply = false;
    std::optional<Clock::time_point> retry;
    for (const auto& r : records)
        if (r->lingering)
            retry = retry ? std::min(*retry, r->lingeringSince + activity->limit()) : r->lingeringSince + activity->limit();
    for (const auto& [r, admission] : admissions()) {
        if (admission != Admission::wait)
            return 0;
        if (r->retryAt)
            retry = retry ? std::min(*retry, *r->retryAt) : *r->retryAt;
    }
    for (auto& r : records) {
        if (r->done || r->step == Record::Step::waiting)
            continue;
        {
            std::lock_guard lock(r->state->mutex);
            if (!r->state->outbox.empty() || r->state->resumeRequested || (r->state->closeRequested && !r->closeWanted)
                || (r->state->eofRequested && !r->eofWanted))
                return 0;
        }
        if (r->step == Record::Step::opening) {
            if (ssh_channel_is_open(r->channel))
                return 0;
            awaitingReply = true;
            continue;
        }
        if (r->step == Record::Step::requesting) {
            // libssh shows no sign of the reply; look again shortly.
            awaitingReply = true;
            continue;
        }
        if (r->remoteClosed && !r->owesSink())
            return 0;
        if (!r->pending.empty() && !r->remoteClosed && ssh_channel_window_size(r->channel) > 0)
            return 0;
        if (r->eofWanted && !r->eofSent && r->pending.empty())
            return 0;
    }
    const int timeout = awaitingReply ? 5 : -1;
    if (!retry)
        return timeout;
    const int untilRetry = std::max(1, remainingMs(*retry));
    return timeout < 0 ? untilRetry : std::min(timeout, untilRetry);
}

void SSHSession::Impl::noteReceived()
{
    activity->moved(channelBytes, sent.in_bytes);
    if (received.in_bytes == countedIn)
        return;
    countedIn = received.in_bytes;
    activity->received(sent.in_bytes);
}

// Sends a keepalive the server must answer once the connection has been quiet
// for half the limit, one per quiet spell (its answer ends the spell), and
// returns how long the loop may sleep given `timeout` (-1: for ever).
int SSHSession::Impl::keepAlive(int timeout)
{
    const SSHActivity::Clock::time_point quietSince = activity->last();
    if (keptAliveFor == quietSince)
        return timeout;
    const SSHActivity::Clock::time_point due = quietSince + activity->limit() / 2;
    if (Clock::now() < due) {
        const int untilDue = std::max(1, remainingMs(due));
        return timeout < 0 ? untilDue : std::min(timeout, untilDue);
    }
    // keepalive@openssh.com with a reply wanted. Called again when the first
    // call sent nothing, as measured on libssh 0.10.6: it keeps an answered
    // request's state until its next call, which only clears it: with one
    // call the second spell sends nothing, hears nothing and idles out. On a
    // busy machine the first call sometimes sends after all, and a second
    // sent another. While one is unanswered, neither call sends.
    // SSHSessionKeepalive fails if the second stops being needed or sends
    // one more.
    const uint64_t before = received.out_packets;
    ssh_send_keepalive(session);
    if (received.out_packets == before)
        ssh_send_keepalive(session);
    keptAliveFor = quietSince;
    noteReceived();
    return timeout;
}

void SSHSession::Impl::run()
{
    std::exception_ptr finalError;
    for (;;) {
        acceptIncoming();
        admitWaiting();
        for (auto it = records.begin(); it != records.end();) {
            Record& r = **it;
            if (r.lingering
                && (r.remoteClosed || connectionLost() || Clock::now() >= r.lingeringSince + activity->limit()))
                release(r);
            if (!r.done)
                step(r);
            if (r.done && !r.lingering)
                it = records.erase(it);
            else
                ++it;
        }
        if (connectionLost()) {
            finalError = std::make_exception_ptr(
                SSHError::network(NetworkFailure::ended,
                    // libssh only sees the relay's end close: the socket's own
                    // failure (a reset) says more.
                    relay && relay->failure() != 0
                        ? QString::fromLocal8Bit(std::strerror(relay->failure()))
                        : libsshWords(session, QT_TRANSLATE_NOOP("SSHSession", "The server closed the connection."))));
            std::function<void(std::exception_ptr)> lost;
            {
                std::lock_guard lock(mutex);
                if (!stopRequested) {
                    lost = std::move(onLost);
                    // Before anyone hears of it: whoever closes in answer
                    // tells its waiters this, not of a close.
                    lostError = finalError;
                }
            }
            if (lost)
                lost(finalError);
            break;
        }
        {
            std::lock_guard lock(mutex);
            if (stopRequested) {
                finalError = std::make_exception_ptr(
                    SSHError::other(QCoreApplication::translate("SSHSession", "The connection was closed.")));
                break;
            }
        }
        // Asleep before the last look for work: a request queued after the
        // look then finds the flag set and writes the wake descriptor, where
        // one queued between a look and a later flag woke nothing until the
        // keepalive timer.
        sleeping.store(true);
        const int timeout = keepAlive(pollTimeout());
        int rc = ssh_event_dopoll(event, timeout);
        sleeping.store(false);
        // libssh takes at most 4 KiB from the socket per wake-up: keep reading
        // while more is there before the channels are stepped again.
        for (int more = 0; rc == SSH_OK && more < 64; ++more)
            rc = ssh_event_dopoll(event, 0);
        noteReceived();
    }

    {
        std::lock_guard lock(mutex);
        dead = true;
        deadError = finalError;
    }
    acceptIncoming();
    for (auto& r : records) {
        end(*r, finalError);
        release(*r);
    }
    records.clear();
    ssh_event_remove_fd(event, wakeFd);
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    event = nullptr;
    // ssh_disconnect lets go of a socket it was handed without closing it;
    // one the server ended libssh closed already (it then shows none). Left
    // open, the server would keep the connection for as long as we run.
    const bool libsshHolds = libsshFd >= 0 && ssh_get_fd(session) == libsshFd;
    ssh_disconnect(session);
    if (libsshHolds)
        ::close(libsshFd);
    libsshFd = -1;
    relay.reset();
    ::close(socketFd);
    socketFd = -1;
}

// ---------------------------------------------------------------------------

SSHSession::SSHSession()
    : d(std::make_unique<Impl>())
{
}

SSHSession::~SSHSession()
{
    close();
}

std::shared_ptr<SSHSession> SSHSession::connect(const Target& target, const SSHAuthentication& authentication,
    const HostKeyCheck& hostKeyCheck, std::stop_token stop)
{
    std::shared_ptr<SSHSession> self(new SSHSession());
    Impl& d = *self->d;
    d.host = target.host;
    d.activity = std::make_shared<SSHActivity>(target.noProgressLimit);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0)
        throw SSHError::other(QString::fromLocal8Bit(std::strerror(errno)));
    std::stop_callback onStop(stop, [&d] { d.forceWake(); });
    checkCancelled(stop);

    d.socketFd = connectTCP(target.host, target.port, Clock::now() + target.timeout, d.wakeFd, stop);

    d.session = ssh_new();
    if (!d.session)
        throw SSHError::other(QStringLiteral("out of memory"));
    ssh_session s = d.session;
    const QByteArray host = target.host.toUtf8();
    const QByteArray user = authentication.user.toUtf8();
    const int port = target.port;
    const int off = 0;
    const int on = 1;
    const int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // Never read ~/.ssh/config or /etc/ssh/ssh_config: the site alone decides.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &on);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, cipherList);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, cipherList);
    ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeyList);
    ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, keyExchangeList);
    ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macList);
    ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macList);
    ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, userKeyList);
    try {
        d.relay = std::make_unique<SocketRelay>(d.socketFd, [greeting = d.greeting](const char* data, size_t size) {
            switch (greeting->add(data, size)) {
            case SSHGreeting::Verdict::pending:
                return SocketRelay::Look::more;
            case SSHGreeting::Verdict::ssh:
                return SocketRelay::Look::enough;
            case SSHGreeting::Verdict::other:
                break;
            }
            return SocketRelay::Look::end;
        });
    } catch (const std::system_error& e) {
        throw SSHError::ofErrno(e.code().value());
    }
    d.libsshFd = d.relay->inner();
    socket_t socket = d.libsshFd;
    ssh_options_set(s, SSH_OPTIONS_FD, &socket);
    ssh_set_blocking(s, 0);

    // A listener of another kind (or a server that talks on and on before
    // its identification) fails the connect however libssh took it.
    int rc = SSH_ERROR;
    try {
        rc = d.drive([s] { return ssh_connect(s); }, SSH_AGAIN, Clock::now() + target.timeout, stop);
    } catch (const SSHError&) {
        if (d.greeting->answeredOtherwise())
            throw SSHError::network(NetworkFailure::notSSH);
        throw;
    }
    if (rc != SSH_OK && d.greeting->answeredOtherwise())
        throw SSHError::network(NetworkFailure::notSSH);
    if (rc != SSH_OK) {
        const SSHError failure = sessionFailure(s, QT_TRANSLATE_NOOP("SSHSession", "The key exchange failed."));
        if (std::optional<SSHError> unmatched = d.unmatchedAlgorithm(target, stop))
            throw *unmatched;
        throw failure;
    }

    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(s, &serverKey) != SSH_OK || !serverKey)
        throw sessionFailure(s, QT_TRANSLATE_NOOP("SSHSession", "The server sent no host key."));
    char* blob = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(serverKey, &blob);
    const char* typeName = ssh_key_type_to_char(ssh_key_type(serverKey));
    const QString keyText = QString::fromUtf8(typeName ? typeName : "") + QLatin1Char(' ')
        + QString::fromUtf8(exported == SSH_OK && blob ? blob : "");
    ssh_string_free_char(blob);
    ssh_key_free(serverKey);
    const auto name = [](const char* text) { return QString::fromLatin1(text ? text : ""); };
    d.algorithms = {name(ssh_get_kex_algo(s)), name(typeName), name(ssh_get_cipher_out(s)), name(ssh_get_hmac_out(s))};
    hostKeyCheck(keyText);
    checkCancelled(stop);

    d.logIn(authentication, Clock::now() + target.timeout, stop);

    const char* banner = ssh_get_serverbanner(s);
    d.oneChannel = oneChannelAtATime(banner);
    // Dropbear ends the connection over a command longer than 9000 bytes.
    if (banner && std::strstr(banner, "dropbear"))
        d.longestCommand = 8000;
    d.event = ssh_event_new();
    if (!d.event || ssh_event_add_session(d.event, s) != SSH_OK
        || ssh_event_add_fd(d.event, d.wakeFd, POLLIN, onWake, nullptr) != SSH_OK)
        throw SSHError::other(QCoreApplication::translate("SSHSession", "The connection could not be set up."));
    ssh_set_counters(s, &d.sent, &d.received);
    d.activity->received();
    d.thread = std::thread([&d] { d.run(); });
    return self;
}

std::unique_ptr<SSHChannel> SSHSession::open(bool subsystem, const QByteArray& what,
    std::shared_ptr<SSHChannelSink> sink, std::stop_token stop, WhenRefused whenRefused, QByteArray greeting)
{
    auto state = std::make_shared<SSHChannel::State>();
    state->subsystem = subsystem;
    if (!greeting.isEmpty()) {
        state->queued = greeting.size();
        state->outbox.push_back(std::move(greeting));
    }
    state->what = what;
    state->whenRefused = whenRefused;
    state->sink = std::move(sink);
    {
        std::lock_guard lock(d->mutex);
        if (d->dead || d->stopRequested || !d->thread.joinable()) {
            if (d->deadError)
                std::rethrow_exception(d->deadError);
            throw SSHError::other(QCoreApplication::translate("SSHSession", "The connection was closed."));
        }
        d->incoming.push_back(state);
    }
    d->wake();
    std::unique_lock lock(state->mutex);
    // The I/O thread bounds an open the server leaves unanswered while it
    // answers keepalives; a server silent altogether ends the wait here.
    const auto giveUp = [&] {
        // The channel is closed as soon as the server has opened it.
        state->closeRequested = true;
        lock.unlock();
        d->wake();
    };
    try {
        d->activity->wait(state->changed, lock, stop, [&] { return state->phase != SSHChannel::State::Phase::opening; });
    } catch (...) {
        giveUp();
        throw;
    }
    if (state->phase == SSHChannel::State::Phase::opening) {
        giveUp();
        throw CancellationError();
    }
    // A channel that opened and already ended (a quick command) has told its
    // sink everything; only one that never opened is a failure here.
    if (!state->opened)
        std::rethrow_exception(state->error ? state->error
                                            : std::make_exception_ptr(SSHError::other(
                                                QCoreApplication::translate("SSHSession", "The connection was closed."))));
    lock.unlock();
    return std::make_unique<SSHChannel>(shared_from_this(), state);
}

std::unique_ptr<SSHChannel> SSHSession::openSubsystem(const QByteArray& name, std::shared_ptr<SSHChannelSink> sink,
    std::stop_token stop, WhenRefused whenRefused, QByteArray greeting)
{
    return open(true, name, std::move(sink), stop, whenRefused, std::move(greeting));
}

std::unique_ptr<SSHChannel> SSHSession::openExec(const QByteArray& command, std::shared_ptr<SSHChannelSink> sink,
    std::stop_token stop, WhenRefused whenRefused)
{
    return open(false, command, std::move(sink), stop, whenRefused);
}

void SSHSession::close()
{
    if (!d)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopRequested = true;
    }
    if (d->thread.joinable()) {
        d->forceWake();
        if (d->thread.get_id() == std::this_thread::get_id()) {
            d->thread.detach();
            return;
        }
        // The I/O thread never blocks (libssh runs non-blocking), so it ends
        // at once and closes the connection itself.
        d->thread.join();
    }
}

void SSHSession::setOnLost(std::function<void(std::exception_ptr why)> lost)
{
    std::lock_guard lock(d->mutex);
    d->onLost = std::move(lost);
}

const std::shared_ptr<SSHActivity>& SSHSession::activity() const
{
    return d->activity;
}

qsizetype SSHSession::longestCommand() const
{
    return d->longestCommand;
}

const SSHSession::Algorithms& SSHSession::algorithms() const
{
    return d->algorithms;
}

std::exception_ptr SSHSession::lostWith() const
{
    std::lock_guard lock(d->mutex);
    return d->lostError;
}

bool SSHSession::isOpen() const
{
    std::lock_guard lock(d->mutex);
    return !d->dead && !d->stopRequested && d->thread.joinable();
}

// ---------------------------------------------------------------------------

namespace {
std::exception_ptr channelClosed()
{
    return std::make_exception_ptr(
        SSHError::other(QCoreApplication::translate("SSHSession", "The command ended before it read everything.")));
}
} // namespace

SSHChannel::SSHChannel(std::shared_ptr<SSHSession> session, std::shared_ptr<State> state)
    : m_session(std::move(session))
    , m_state(std::move(state))
{
}

SSHChannel::~SSHChannel()
{
    close();
}

void SSHChannel::send(QByteArray data)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->phase == State::Phase::ended)
            return;
        m_state->queued += data.size();
        m_state->outbox.push_back(std::move(data));
    }
    m_session->d->wake();
}

void SSHChannel::sendAndWait(QByteArray data, std::stop_token stop, qint64 queueLimit)
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->phase == State::Phase::ended)
        std::rethrow_exception(m_state->error ? m_state->error : channelClosed());
    m_state->queued += data.size();
    const qint64 target = m_state->queued - std::max<qint64>(queueLimit, 0);
    m_state->outbox.push_back(std::move(data));
    lock.unlock();
    m_session->d->wake();
    lock.lock();
    m_session->d->activity->wait(m_state->changed, lock, stop,
        [&] { return m_state->taken >= target || m_state->phase == State::Phase::ended; });
    if (m_state->taken >= target)
        return;
    if (m_state->phase == State::Phase::ended)
        std::rethrow_exception(m_state->error ? m_state->error : channelClosed());
    throw CancellationError();
}

void SSHChannel::sendEof()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->eofRequested = true;
    }
    m_session->d->wake();
}

void SSHChannel::resumeReading()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->resumeRequested = true;
    }
    m_session->d->wake();
}

std::exception_ptr SSHChannel::lostWith() const
{
    return m_session->lostWith();
}

void SSHChannel::close()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->phase == State::Phase::ended || m_state->closeRequested)
            return;
        m_state->closeRequested = true;
    }
    m_session->d->wake();
}
