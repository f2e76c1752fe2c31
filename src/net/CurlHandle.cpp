#include "net/CurlHandle.h"

#include "kit/FileSystemError.h"
#include "net/CurlShim.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

#include <cctype>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <linux/tcp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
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

// The kernel's numbers of the TCP states after the peer ended the connection.
constexpr int tcpClose = 7;
constexpr int tcpCloseWait = 8;

// Whether the server ended the connection after reading what was sent to
// it, without sending anything back.
bool endedUnanswered(curl_socket_t socket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent)
        return false;
    return (info.tcpi_state == tcpClose || info.tcpi_state == tcpCloseWait) && info.tcpi_bytes_sent > 0
        && info.tcpi_bytes_received == 0;
}

// The server's answer to a transfer command says its data connection is
// there, so the connect is over or nearly so.
constexpr int releaseLimitMs = 5000;

// A listening socket on the loopback address of the family, its address in `address`.
int loopbackListener(int family, curl_sockaddr& address)
{
    sockaddr_storage local {};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&local);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        return -1;
    }
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), length) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0
        || length > sizeof address.addr) {
        ::close(listener);
        return -1;
    }
    std::memcpy(&address.addr, &local, length);
    address.addrlen = length;
    return listener;
}

bool sendAll(int socket, const char* data, qsizetype size)
{
    while (size > 0) {
        pollfd writable {socket, POLLOUT, 0};
        if (::poll(&writable, 1, releaseLimitMs) != 1)
            return false;
        const ssize_t n = ::send(socket, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (n > 0) {
            data += n;
            size -= n;
        }
    }
    return true;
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
    for (HeldConnection& connection : m_held)
        closeHeld(connection);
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
    m_holdData = false;
    m_dataUnanswered = false;
    watchSockets();
}

int CurlHandle::holdConnection(curl_sockaddr& address)
{
    HeldConnection held;
    held.server = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (held.server < 0)
        return -1;
    // libcurl is sent to a listener of ours, as its option lets it be; a
    // connect to the server that fails at once is left to libcurl, which words it.
    curl_sockaddr local = address;
    if ((::connect(held.server, &address.addr, address.addrlen) != 0 && errno != EINPROGRESS)
        || (held.listener = loopbackListener(address.family, local)) < 0
        || (held.standIn = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol)) < 0) {
        closeHeld(held);
        return -1;
    }
    address = local;
    m_held.push_back(held);
    return held.standIn;
}

void CurlHandle::releaseDataConnections()
{
    for (HeldConnection& connection : m_held)
        release(connection);
    m_held.clear();
}

void CurlHandle::release(HeldConnection& connection)
{
    pollfd connected {connection.server, POLLOUT, 0};
    pollfd arrived {connection.listener, POLLIN, 0};
    int error = 0;
    socklen_t length = sizeof error;
    bool made = ::poll(&connected, 1, releaseLimitMs) == 1
        && ::getsockopt(connection.server, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
        && ::poll(&arrived, 1, releaseLimitMs) == 1;
    const int held = made ? ::accept4(connection.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    // What libcurl sent meanwhile (its TLS hello) goes first; the server
    // sent nothing before it.
    char buffer[16384];
    made = held >= 0;
    while (made) {
        const ssize_t n = ::recv(held, buffer, sizeof buffer, 0);
        if (n <= 0) {
            made = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        made = sendAll(connection.server, buffer, n);
    }
    // From here on libcurl's number is the server's connection itself. A
    // connection that failed leaves libcurl one whose other end is closed,
    // which it finds ended.
    if (made && ::dup3(connection.server, connection.standIn, O_CLOEXEC) >= 0) {
        const int on = 1;
        ::setsockopt(connection.standIn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (held >= 0)
        ::close(held);
    closeHeld(connection);
}

void CurlHandle::closeHeld(HeldConnection& connection)
{
    // The stand-in is libcurl's to close.
    for (int* fd : {&connection.listener, &connection.server}) {
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    }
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
    if (self->m_holdData && !self->m_sockets.empty() && purpose == CURLSOCKTYPE_IPCXN
        && address->socktype == SOCK_STREAM) {
        const int standIn = self->holdConnection(*address);
        if (standIn >= 0) {
            self->m_sockets.push_back(standIn);
            return standIn;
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
    } else if (endedUnanswered(socket)) {
        self->m_dataUnanswered = true;
    }
    for (auto held = self->m_held.begin(); held != self->m_held.end(); ++held) {
        if (held->standIn == socket) {
            closeHeld(*held);
            self->m_held.erase(held);
            break;
        }
    }
    std::erase(self->m_sockets, socket);
    if (socket == self->m_connected)
        self->m_connected = CURL_SOCKET_BAD;
    return ::close(socket);
}
