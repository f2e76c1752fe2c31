#include "net/CurlTransfer.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFile.h"
#include "net/CurlShim.h"

#include <QCoreApplication>

#include <algorithm>

#include <sys/select.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CurlTransfer", text);
}

// Whether libcurl has a socket to wait on. A socket past FD_SETSIZE counts
// as none, which costs one call more.
bool waitsOnASocket(CURLM* multi)
{
    fd_set read;
    fd_set write;
    fd_set error;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int highest = -1;
    return curl_multi_fdset(multi, &read, &write, &error, &highest) != CURLM_OK || highest >= 0;
}

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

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
    , m_wake(m_handle->multi())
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
    m_wake.wake();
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
    m_drip.emplace(m_noProgressLimit);
    m_dripped.reset();
    m_wake.enter();
    const CURLcode code = run();
    m_wake.leave();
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
    if (m_noProgress || m_dripped)
        return CURLE_OPERATION_TIMEDOUT;
    // What libcurl sent last without reporting it counts once the server took
    // the body (a refusal keeps it uncounted), and never more than it sent:
    // a server may answer before it read it all.
    long reply = 0;
    vc_getinfo_long(curl(), CURLINFO_RESPONSE_CODE, &reply);
    if (code == CURLE_OK && reply < 400 && m_upload && m_uploadProgress && m_uploadReported < bodySent()) {
        const qint64 sent = bodySent();
        m_uploadProgress(sent - m_uploadReported);
        m_uploadReported = sent;
    }
    return code;
}

qint64 CurlTransfer::bodySent() const
{
    curl_off_t sent = 0;
    vc_getinfo_offset(curl(), CURLINFO_SIZE_UPLOAD_T, &sent);
    return std::min(qint64(sent), m_uploadSize);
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
        int timeout = int(longestWait.count());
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
        // libcurl 7.88 may end a call waiting on nothing (an FTP server's
        // passive-mode reply there at its first look, on a busy client): the
        // data connection begins only on the next call, which the wait would
        // make after longestWait.
        if (status == CURLM_OK && running > 0 && !waitsOnASocket(multi))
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
        self->m_drip->note(self->m_moved);
    } else if (now - self->m_movedAt >= std::chrono::nanoseconds(self->m_noProgressLimit).count()) {
        self->m_noProgress = true;
        self->m_handle->hearLastWords(nullptr);
        return 1;
    }
    if ((self->m_dripped = self->m_drip->drip())) {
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
