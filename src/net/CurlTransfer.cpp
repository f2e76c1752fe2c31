#include "net/CurlTransfer.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFile.h"
#include "net/CurlShim.h"

#include <QCoreApplication>

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CurlTransfer", text);
}

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libcurl 7.88 waits for some replies inside curl_multi_perform, on a poll of
// its own (FTP's final reply after a transfer) that curl_multi_wakeup does not
// reach and that asks the progress callback only once a second. This signal,
// sent to the request's own thread, cuts that poll short (never restarted, it
// fails with EINTR, which libcurl counts as a lap), and libcurl asks at once.
// A signal that lands just before libcurl enters that poll is spent, so it
// repeats until the request has ended.
constexpr int wakeSignal = SIGURG;
constexpr long wakeRepeatNs = 50'000'000;

void ignoreWake(int) { }

void installWakeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        ::sigaction(wakeSignal, nullptr, &current);
        // Ignored by default; a handler someone else set interrupts the poll as well.
        if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            return;
        struct sigaction wake {};
        wake.sa_handler = ignoreWake;
        sigemptyset(&wake.sa_mask);
        ::sigaction(wakeSignal, &wake, nullptr);
    });
}

// Whether the bytes end with a final reply line ("451 Failure …\r\n").
bool endsWithFinalReply(const QByteArray& bytes)
{
    if (!bytes.endsWith('\n'))
        return false;
    const qsizetype start = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    const QByteArrayView line = QByteArrayView(bytes).sliced(start);
    return line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1]))
        && std::isdigit(uchar(line[2])) && line[3] == ' ';
}

// What the server still sends on a connection about to close, up to a final
// reply line, the end of the stream, a stop or the limit.
QByteArray lastWords(curl_socket_t socket, const std::stop_token& stop)
{
    QByteArray words;
    const auto deadline = std::chrono::steady_clock::now() + CurlHandle::lastWordsLimit;
    while (!stop.stop_requested() && !endsWithFinalReply(words) && words.size() < 64 * 1024) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // In slices, so a stop is seen without a descriptor to wake this wait.
        pollfd readable {socket, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::min<qint64>(left, 50)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        if (n > 0)
            words.append(buffer, n);
    }
    return words;
}

} // namespace

CurlHandle::CurlHandle()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_curl || !m_multi) {
        curl_easy_cleanup(m_curl);
        curl_multi_cleanup(m_multi);
        throw FileSystemError(QCoreApplication::translate("CurlTransfer", "Velmora is out of memory."));
    }
    watchSockets();
}

CurlHandle::~CurlHandle()
{
    reset();
    // The connections say goodbye (FTP's QUIT) with the time-outs libcurl
    // copied from the last request added to the multi handle: the 60 s of a
    // request's reply. Added once more, the handle gives them the goodbye's.
    vc_setopt_long(m_curl, CURLOPT_NOSIGNAL, 1);
    vc_setopt_long(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(goodbyeLimit.count()));
    if (curl_multi_add_handle(m_multi, m_curl) == CURLM_OK)
        curl_multi_remove_handle(m_multi, m_curl);
    curl_easy_cleanup(m_curl);
    // The connections close here, through closeSocket.
    curl_multi_cleanup(m_multi);
}

curl_socket_t CurlHandle::firstSocket() const
{
    return m_sockets.empty() ? CURL_SOCKET_BAD : m_sockets.front();
}

void CurlHandle::reset()
{
    // libcurl 7.88's reset forgets the cookie file list without freeing it;
    // clearing it first frees it and keeps the shared cookies.
    vc_setopt_string(m_curl, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(m_curl);
    m_early.reset();
    watchSockets();
}

void CurlHandle::abandon()
{
    for (const curl_socket_t socket : m_sockets)
        ::shutdown(socket, SHUT_RDWR);
}

void CurlHandle::watchSockets()
{
    vc_setopt_open_socket_callback(m_curl, &CurlHandle::openSocket);
    vc_setopt_pointer(m_curl, CURLOPT_OPENSOCKETDATA, this);
    vc_setopt_close_socket_callback(m_curl, &CurlHandle::closeSocket);
    vc_setopt_pointer(m_curl, CURLOPT_CLOSESOCKETDATA, this);
    vc_setopt_socket_options_callback(m_curl, &CurlHandle::socketOptions);
    vc_setopt_pointer(m_curl, CURLOPT_SOCKOPTDATA, this);
}

curl_socket_t CurlHandle::openSocket(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    auto* self = static_cast<CurlHandle*>(user);
    if (self->m_early && purpose == CURLSOCKTYPE_IPCXN && address->socktype == SOCK_STREAM) {
        const int early = self->m_early->take(&address->addr, address->addrlen);
        self->m_early.reset();
        if (early >= 0) {
            self->m_sockets.push_back(early);
            self->m_connected = early;
            return early;
        }
    }
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0)
        return CURL_SOCKET_BAD;
    self->m_sockets.push_back(socket);
    return socket;
}

int CurlHandle::socketOptions(void* user, curl_socket_t socket, curlsocktype)
{
    auto* self = static_cast<CurlHandle*>(user);
    if (socket == CURL_SOCKET_BAD || socket != self->m_connected)
        return CURL_SOCKOPT_OK;
    self->m_connected = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int CurlHandle::closeSocket(void* user, curl_socket_t socket)
{
    auto* self = static_cast<CurlHandle*>(user);
    if (self->m_hearing && !self->m_sockets.empty() && socket == self->m_sockets.front())
        self->m_lastWords += lastWords(socket, *self->m_hearing);
    std::erase(self->m_sockets, socket);
    if (socket == self->m_connected)
        self->m_connected = CURL_SOCKET_BAD;
    return ::close(socket);
}

CurlPool::CurlPool() = default;

CurlPool::~CurlPool()
{
    stopOpening(true);
}

std::unique_ptr<CurlHandle> CurlPool::take(const std::stop_token& stop)
{
    std::unique_lock lock(m_mutex);
    if (m_waiting.empty()) {
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
        if (hasRoom() && !opensAhead()) {
            ++m_handles;
            lock.unlock();
            return open();
        }
    }
    settle();
    Waiter waiter;
    m_waiting.push_back(&waiter);
    const auto served = [&waiter] { return waiter.handle || waiter.mayOpen; };
    while (!served() && !stop.stop_requested()) {
        const auto due = openingDue();
        if (due == std::chrono::steady_clock::time_point::max()) {
            m_changed.wait(lock, stop, served);
        } else if (!m_changed.wait_until(lock, stop, due, served) && !stop.stop_requested()) {
            settle();
            openAheadIfDue();
        }
    }
    settle();
    if (waiter.handle)
        return std::move(waiter.handle);
    if (!waiter.mayOpen)
        std::erase(m_waiting, &waiter);
    if (stop.stop_requested()) {
        if (waiter.mayOpen) {
            --m_handles;
            handOnPlaces();
        }
        throw CancellationError();
    }
    lock.unlock();
    return open();
}

// The place in the budget is taken already.
std::unique_ptr<CurlHandle> CurlPool::open()
{
    try {
        return std::make_unique<CurlHandle>();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        --m_handles;
        handOnPlaces();
        throw;
    }
}

void CurlPool::handOnPlaces()
{
    settle();
    while (!m_waiting.empty() && hasRoom() && !opensAhead()) {
        ++m_handles;
        m_waiting.front()->mayOpen = true;
        m_waiting.pop_front();
    }
    m_changed.notify_all();
}

void CurlPool::settle()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_waiting.empty())
        m_owed += (now - m_owedSince) * qsizetype(m_waiting.size());
    m_owedSince = now;
}

std::chrono::steady_clock::time_point CurlPool::openingDue() const
{
    if (!opensAhead() || !hasRoom() || m_opening >= qsizetype(m_waiting.size()))
        return std::chrono::steady_clock::time_point::max();
    const auto left = std::max(*m_connectionTime - m_owed, std::chrono::nanoseconds(0));
    return m_owedSince + left / qsizetype(m_waiting.size());
}

void CurlPool::openAheadIfDue()
{
    if (!opensAhead() || !hasRoom() || m_opening >= qsizetype(m_waiting.size()) || m_owed < *m_connectionTime)
        return;
    m_owed -= *m_connectionTime;
    ++m_handles;
    // The threads of earlier openings have all ended.
    if (m_opening++ == 0)
        m_openers.clear();
    m_openers.emplace_back([this, opener = m_opener](std::stop_token stop) {
        std::unique_ptr<CurlHandle> handle;
        try {
            handle = std::make_unique<CurlHandle>();
        } catch (...) {
            // libcurl had no memory: the place is free again.
            std::lock_guard lock(m_mutex);
            --m_handles;
            handOnPlaces();
        }
        if (handle)
            opener(std::move(handle), std::move(stop));
        std::lock_guard lock(m_mutex);
        --m_opening;
        m_changed.notify_all();
    });
}

void CurlPool::setOpener(Opener opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
    m_changed.notify_all();
}

void CurlPool::noteConnectionTime(std::chrono::nanoseconds time)
{
    std::lock_guard lock(m_mutex);
    m_connectionTime = time;
    m_changed.notify_all();
}

void CurlPool::stopOpening(bool forGood)
{
    std::vector<std::jthread> openers;
    Opener kept;
    {
        std::lock_guard lock(m_mutex);
        if (!forGood)
            kept = m_opener;
        m_opener = nullptr;
        openers.swap(m_openers);
        handOnPlaces();
    }
    // Each stops and ends here, outside the lock its end takes.
    openers.clear();
    if (kept)
        setOpener(std::move(kept));
}

void CurlPool::giveBack(std::unique_ptr<CurlHandle> handle)
{
    // Nothing of the finished request may be called back while it waits.
    handle->reset();
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        drop(std::move(handle));
        return;
    }
    if (m_waiting.empty()) {
        m_idle.push_back(std::move(handle));
        return;
    }
    settle();
    m_waiting.front()->handle = std::move(handle);
    m_waiting.pop_front();
    m_changed.notify_all();
}

void CurlPool::drop(std::unique_ptr<CurlHandle> handle)
{
    {
        std::lock_guard lock(m_mutex);
        if (handle->m_inBudget)
            --m_handles;
        handOnPlaces();
    }
    // The handle says goodbye to its server here, outside the lock.
}

bool CurlPool::refused(CurlHandle& handle)
{
    std::lock_guard lock(m_mutex);
    if (handle.m_inBudget) {
        handle.m_inBudget = false;
        --m_handles;
    }
    // With none left a later request tries one connection again.
    m_budget = std::max(1, std::min(m_budget.value_or(m_handles), m_handles));
    return m_handles > 0;
}

std::optional<int> CurlPool::budget() const
{
    std::lock_guard lock(m_mutex);
    return m_budget;
}

void CurlPool::close(bool forGood)
{
    std::vector<std::unique_ptr<CurlHandle>> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_idle);
        m_handles -= int(released.size());
        m_closed = m_closed || forGood;
        handOnPlaces();
    }
    // Each handle says goodbye to its server here, outside the lock.
}

qsizetype CurlPool::idle() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_idle.size());
}

qsizetype CurlPool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_waiting.size());
}

CurlTransfer::CurlTransfer(CurlPool& pool, std::stop_token stop, const std::atomic<bool>* closed)
    : CurlTransfer(pool, pool.take(stop), stop, closed)
{
}

CurlTransfer::CurlTransfer(CurlPool& pool, std::unique_ptr<CurlHandle> taken, std::stop_token stop,
    const std::atomic<bool>* closed)
    : m_pool(pool)
    , m_handle(std::move(taken))
    , m_stop(std::move(stop))
    , m_closed(closed)
{
    CURL* handle = curl();
    vc_setopt_long(handle, CURLOPT_NOSIGNAL, 1);
    vc_setopt_long(handle, CURLOPT_TCP_KEEPALIVE, 1);
    m_handle->errorBuffer()[0] = 0;
    vc_setopt_pointer(handle, CURLOPT_ERRORBUFFER, m_handle->errorBuffer());
    vc_setopt_long(handle, CURLOPT_NOPROGRESS, 0);
    vc_setopt_progress_callback(handle, &CurlTransfer::progress);
    vc_setopt_pointer(handle, CURLOPT_XFERINFODATA, this);
    vc_setopt_data_callback(handle, CURLOPT_HEADERFUNCTION, &CurlTransfer::header);
    vc_setopt_pointer(handle, CURLOPT_HEADERDATA, this);
    // Also requests without a body of their own: libcurl would otherwise
    // print what it received (an FTP file's size lines) to standard output.
    vc_setopt_data_callback(handle, CURLOPT_WRITEFUNCTION, &CurlTransfer::body);
    vc_setopt_pointer(handle, CURLOPT_WRITEDATA, this);
    installWakeSignal();
    m_onStop.emplace(m_stop, [this] { wake(); });
}

CurlTransfer::~CurlTransfer()
{
    // No stop may reach the handle once it is back in the pool.
    m_onStop.reset();
    if (m_keep) {
        m_pool.giveBack(std::move(m_handle));
    } else {
        m_handle->abandon();
        m_pool.drop(std::move(m_handle));
    }
}

bool CurlTransfer::refused()
{
    dropHandle();
    return m_pool.refused(*m_handle);
}

void CurlTransfer::onHeader(std::function<void(QByteArrayView)> receive)
{
    m_header = std::move(receive);
}

void CurlTransfer::onBody(std::function<void(QByteArrayView)> receive)
{
    m_body = std::move(receive);
}

void CurlTransfer::onBodyAsSent(std::function<void(QByteArrayView)> receive)
{
    m_bodyAsSent = std::move(receive);
    CURL* handle = curl();
    vc_setopt_debug_callback(handle, &CurlTransfer::debug);
    vc_setopt_pointer(handle, CURLOPT_DEBUGDATA, this);
    vc_setopt_long(handle, CURLOPT_VERBOSE, 1);
}

void CurlTransfer::sendFile(LocalFile& file, qint64 size, ProgressCallback progress, bool endCleanlyOnStop)
{
    m_endCleanlyOnStop = endCleanlyOnStop;
    m_upload = &file;
    m_uploadStart = file.position();
    m_uploadSize = size;
    m_uploadProgress = std::move(progress);
    CURL* handle = curl();
    vc_setopt_long(handle, CURLOPT_UPLOAD, 1);
    vc_setopt_offset(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    vc_setopt_data_callback(handle, CURLOPT_READFUNCTION, &CurlTransfer::read);
    vc_setopt_pointer(handle, CURLOPT_READDATA, this);
    vc_setopt_seek_callback(handle, &CurlTransfer::seek);
    vc_setopt_pointer(handle, CURLOPT_SEEKDATA, this);
}

bool CurlTransfer::stopped() const
{
    return m_stop.stop_requested() || (m_closed && m_closed->load());
}

void CurlTransfer::fail(std::exception_ptr error)
{
    if (!m_error)
        m_error = error;
    // Our own failure ends the request: the server has nothing to explain.
    m_handle->hearLastWords(nullptr);
}

void CurlTransfer::wake()
{
    qint64 none = 0;
    m_stoppedAt.compare_exchange_strong(none, steadyNow());
    std::lock_guard lock(m_runMutex);
    if (!m_running || m_wakeTimer)
        return;
    curl_multi_wakeup(m_handle->multi());
    sigevent toLoop {};
    toLoop.sigev_notify = SIGEV_THREAD_ID;
    toLoop.sigev_signo = wakeSignal;
    toLoop._sigev_un._tid = m_loopThread;
    timer_t timer {};
    if (::timer_create(CLOCK_MONOTONIC, &toLoop, &timer) != 0) {
        // Without a timer one signal still wakes a poll already entered.
        ::tgkill(::getpid(), m_loopThread, wakeSignal);
        return;
    }
    const itimerspec now {{0, wakeRepeatNs}, {0, 1}};
    ::timer_settime(timer, 0, &now, nullptr);
    m_wakeTimer = timer;
}

qint64 CurlTransfer::stopDeadline()
{
    if (!stopped())
        return 0;
    qint64 since = m_stoppedAt.load();
    if (since == 0) {
        // A closing file system has no stop callback: its stop counts from here.
        m_stoppedAt.compare_exchange_strong(since, steadyNow());
        since = m_stoppedAt.load();
    }
    // Before the first bytes nothing is in flight that a break could lose.
    if (!m_endCleanlyOnStop || m_uploadPosition == 0)
        return since;
    const qint64 deadline = since + std::chrono::nanoseconds(cleanEndLimit).count();
    if (!m_deadlineGiven) {
        // libcurl's own limit for the whole request, counted from when it
        // was given the request: it also ends the waits libcurl does alone.
        m_deadlineGiven = true;
        const qint64 ms = (deadline - m_startedAt + 999999) / 1000000;
        vc_setopt_long(curl(), CURLOPT_TIMEOUT_MS, long(std::max<qint64>(ms, 1)));
    }
    return deadline;
}

bool CurlTransfer::endsCleanly()
{
    return stopDeadline() > steadyNow();
}

CURLcode CurlTransfer::perform()
{
    checkCancelled(m_stop);
    m_movedAt = steadyNow();
    {
        std::lock_guard lock(m_runMutex);
        m_running = true;
        m_loopThread = ::gettid();
    }
    const CURLcode code = run();
    {
        std::lock_guard lock(m_runMutex);
        m_running = false;
        if (m_wakeTimer)
            ::timer_delete(*m_wakeTimer);
        m_wakeTimer.reset();
    }
    if (m_error)
        std::rethrow_exception(m_error);
    // A body ended by a stop is kept only as far as the server confirmed it.
    const bool answered = code == CURLE_OK || (m_endedEarly && code == CURLE_PARTIAL_FILE);
    if (m_endCleanlyOnStop && !answered && stopped() && m_uploadProgress && m_uploadReported > 0) {
        m_uploadProgress(-m_uploadReported);
        m_uploadReported = 0;
    }
    if (m_endedEarly) {
        // Never a finished upload, whatever libcurl says. After the server's
        // answer (libcurl: "partial file") the connection serves on; without
        // it, the server is not answering.
        if (code != CURLE_PARTIAL_FILE)
            dropHandle();
        throw CancellationError();
    }
    if (code != CURLE_OK && stopped()) {
        dropHandle();
        throw CancellationError();
    }
    if (m_noProgress)
        return CURLE_OPERATION_TIMEDOUT;
    // What libcurl sent last without reporting it counts once the server took
    // the body (a refusal keeps it uncounted).
    long reply = 0;
    vc_getinfo_long(curl(), CURLINFO_RESPONSE_CODE, &reply);
    if (code == CURLE_OK && reply < 400 && m_upload && m_uploadProgress && m_uploadReported < m_uploadSize) {
        m_uploadProgress(m_uploadSize - m_uploadReported);
        m_uploadReported = m_uploadSize;
    }
    return code;
}

// curl_easy_perform's loop, on the handle's own multi handle so the wait
// can include the first connection and a stop can wake it. A stop ends the
// request here, at once or at the clean end's deadline.
CURLcode CurlTransfer::run()
{
    CURLM* multi = m_handle->multi();
    m_startedAt = steadyNow();
    m_handle->takeLastWords();
    CURLMcode status = curl_multi_add_handle(multi, curl());
    CURLcode result = CURLE_OK;
    for (bool done = false; !done && status == CURLM_OK;) {
        int timeout = 1000;
        if (const qint64 deadline = stopDeadline()) {
            const qint64 left = deadline - steadyNow();
            if (left <= 0) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            timeout = int(std::min<qint64>(timeout, (left + 999999) / 1000000));
        }
        curl_waitfd first {CURL_SOCKET_BAD, CURL_WAIT_POLLIN, 0};
        if (m_watchFirst && !m_transferStarted)
            first.fd = m_handle->firstSocket();
        status = curl_multi_poll(multi, &first, first.fd == CURL_SOCKET_BAD ? 0 : 1, timeout, nullptr);
        int running = 0;
        if (status == CURLM_OK)
            status = curl_multi_perform(multi, &running);
        if (status == CURLM_OK && running == 0) {
            int left = 0;
            if (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                result = message->data.result;
                done = true;
            }
        }
    }
    if (status != CURLM_OK)
        result = status == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    // A request taken away before it ended closes its connection, without a
    // goodbye to a server that may not answer.
    curl_multi_remove_handle(multi, curl());
    if (m_hearLastWords) {
        m_handle->hearLastWords(nullptr);
        m_lastWords = m_handle->takeLastWords();
    }
    return result;
}

QString CurlTransfer::detail(CURLcode code) const
{
    const char* buffer = m_handle->errorBuffer();
    return buffer[0] ? QString::fromUtf8(buffer) : QString::fromUtf8(curl_easy_strerror(code));
}

ConnectionFailure CurlTransfer::connectionFailure(CURLcode code, const QString& host, const QString& detail)
{
    return ConnectionFailure(NetworkFailures::ofCurl(code).value_or(NetworkFailure::other), host, detail, int(code));
}

std::optional<QString> CurlTransfer::secureFailure(CURLcode code, const QString& host, const QString& detail)
{
    switch (code) {
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return tr("The server showed another certificate than the one Velmora checked. Connect again to see it.");
    case CURLE_SSL_CONNECT_ERROR:
        return tr("The secure connection to %1 failed (%2).").arg(host, detail);
    default:
        return std::nullopt;
    }
}

size_t CurlTransfer::header(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    if (self->m_error)
        return 0;
    if (length > 0 && data && data[0] == '1')
        self->m_transferStarted = true;
    if (self->m_header && data) {
        try {
            self->m_header(QByteArrayView(data, qsizetype(length)));
        } catch (...) {
            self->fail(std::current_exception());
            return 0;
        }
    }
    return length;
}

size_t CurlTransfer::body(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    // Checked for every chunk: libcurl may deliver many before it reports progress.
    if (self->m_error || self->stopped())
        return 0;
    self->m_transferStarted = true;
    if (self->m_body && data) {
        try {
            self->m_body(QByteArrayView(data, qsizetype(length)));
        } catch (...) {
            self->fail(std::current_exception());
            return 0;
        }
    }
    return length;
}

// libcurl shows the body here before it converts line ends; its return value is ignored.
int CurlTransfer::debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* self = static_cast<CurlTransfer*>(user);
    if (type != CURLINFO_DATA_IN || self->m_error || !data)
        return 0;
    try {
        self->m_bodyAsSent(QByteArrayView(data, qsizetype(size)));
    } catch (...) {
        self->fail(std::current_exception());
    }
    return 0;
}

size_t CurlTransfer::read(char* buffer, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlTransfer*>(user);
    if (self->m_error || !buffer)
        return CURL_READFUNC_ABORT;
    self->m_transferStarted = true;
    // From here on the first connection is the one the body's reply comes on.
    if (self->m_hearLastWords)
        self->m_handle->hearLastWords(&self->m_stop);
    if (self->stopped()) {
        if (!self->endsCleanly())
            return CURL_READFUNC_ABORT;
        self->m_endedEarly = self->m_uploadPosition < self->m_uploadSize;
        return 0;
    }
    try {
        const qint64 left = self->m_uploadSize - self->m_uploadPosition;
        const qsizetype n = self->m_upload->read(buffer, qsizetype(std::min<qint64>(qint64(size * count), left)));
        self->m_uploadPosition += n;
        return size_t(n);
    } catch (...) {
        self->fail(std::current_exception());
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body when a login challenge makes it send the request again.
int CurlTransfer::seek(void* user, curl_off_t offset, int origin)
{
    auto* self = static_cast<CurlTransfer*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > self->m_uploadSize)
        return CURL_SEEKFUNC_CANTSEEK;
    try {
        self->m_upload->seek(self->m_uploadStart + qint64(offset));
        self->m_uploadPosition = qint64(offset);
        return CURL_SEEKFUNC_OK;
    } catch (...) {
        self->fail(std::current_exception());
        return CURL_SEEKFUNC_FAIL;
    }
}

int CurlTransfer::progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* self = static_cast<CurlTransfer*>(user);
    if (self->m_error || (self->stopped() && !self->endsCleanly()))
        return 1;
    const qint64 now = steadyNow();
    if (downloaded + uploaded != self->m_moved) {
        self->m_moved = downloaded + uploaded;
        self->m_movedAt = now;
    } else if (now - self->m_movedAt >= std::chrono::nanoseconds(self->m_noProgressLimit).count()) {
        self->m_noProgress = true;
        self->m_handle->hearLastWords(nullptr);
        return 1;
    }
    if (self->m_upload && self->m_uploadProgress) {
        const qint64 sent = std::min(qint64(uploaded), self->m_uploadSize);
        if (sent > self->m_uploadReported) {
            try {
                self->m_uploadProgress(sent - self->m_uploadReported);
            } catch (...) {
                self->fail(std::current_exception());
                return 1;
            }
            self->m_uploadReported = sent;
        }
    }
    return 0;
}
