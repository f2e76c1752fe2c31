#include "net/CurlHandle.h"

#include "kit/FileSystemError.h"
#include "net/CurlShim.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

bool CurlHandle::keptConnectionEnded() const
{
    if (m_sockets.empty())
        return false;
    pollfd state {m_sockets.front(), POLLIN | POLLRDHUP, 0};
    return ::poll(&state, 1, 0) > 0;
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
    // A new first connection, also where libcurl replaces a kept one it found dead.
    if (self->m_sockets.empty())
        self->m_prepared = false;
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
    if (!self->m_sockets.empty() && socket == self->m_sockets.front()) {
        if (self->m_hearing)
            self->m_lastWords += lastWords(socket, *self->m_hearing);
        self->m_prepared = false;
    }
    std::erase(self->m_sockets, socket);
    if (socket == self->m_connected)
        self->m_connected = CURL_SOCKET_BAD;
    return ::close(socket);
}
