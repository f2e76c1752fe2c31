#pragma once

#include <sys/socket.h>

#include <mutex>

// A connection begun while other work runs (a certificate check), so that
// the server's set-up of the session overlaps it. The socket belongs to this
// object until take() hands it on; what is not taken closes with it.
class EarlySocket {
public:
    EarlySocket() = default;
    ~EarlySocket();
    EarlySocket(const EarlySocket&) = delete;
    EarlySocket& operator=(const EarlySocket&) = delete;

    // Starts connecting to the address, without waiting; one begun before
    // is closed (its attempt was refused).
    void begin(const sockaddr* address, socklen_t length);
    // The socket, connected and still open at the far end, when it goes to
    // this address; else -1 and it is closed. The caller then owns it.
    int take(const sockaddr* address, socklen_t length);
    // Closes a socket not taken (the wait before using it may be long).
    void drop();
    bool waiting() const;

private:
    mutable std::mutex m_mutex;
    int m_socket = -1;
    sockaddr_storage m_address {};
    socklen_t m_length = 0;
};
