#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

// A connection's socket read by a thread of its own as fast as the kernel
// fills it, and passed on both ways through one end of a local socket pair
// (inner()), which the caller reads and writes in its own time.
//
// libssh takes 4 KiB from its socket a wake-up and decrypts it before the
// next. Bursts then fill the socket's receive buffer, the kernel closes the
// window and the server waits a round trip for it to open again; with large
// frames (loopback's 64 KB) a frame costs the buffer about twice its payload,
// so that happens all the time and a download ran at a fifth of the link.
// Here the bytes wait in our memory instead, up to a bound.
//
// The relay uses the socket but does not own it: the caller closes it after
// the relay is gone. The thread owns the relay's end of the pair and a stop
// descriptor; the destructor stops it and waits for it.
class SocketRelay {
public:
    // What a watch of the far end's first bytes says of what it was handed:
    // hand it more, it has seen enough, or end the connection there.
    enum class Look { more, enough, end };
    using Watch = std::function<Look(const char* data, size_t size)>;

    // Throws std::system_error when no socket pair or thread can be had. The
    // watch is handed what comes from the far end, on the relay's thread,
    // before it is passed on, until it has seen enough; where it ends the
    // connection, the inner side reads an end of file after what came.
    explicit SocketRelay(int socket, Watch watch = {});
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // The end to speak through, non-blocking and close-on-exec; the caller
    // owns it from the first call on. A far end that ended shows on it as an
    // end of file once all it sent has been read.
    int inner();
    // errno of the failure that ended the connection (a reset, a timeout), 0
    // while it runs or where it ended cleanly.
    int failure() const { return m_failure.load(); }

    // What the relay keeps at most, each way, before it waits for the other
    // side to take some.
    static constexpr long fromFarEndLimit = 16L * 1024 * 1024;
    static constexpr long toFarEndLimit = 1L * 1024 * 1024;

private:
    void run();

    int m_socket;
    Watch m_watch;
    int m_inner = -1;
    int m_ours = -1;
    int m_stop = -1;
    std::atomic<int> m_failure {0};
    std::thread m_thread;
};
