// The relay between a connection's socket and the end libssh speaks through
// loses nothing either way, keeps the order, tells a reset from a close and
// passes on the last words written before it stops.

#include "net/SocketRelay.h"

#include "net/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connected pair of loopback TCP sockets: ours (the relay's) and the far end.
struct TCPPair {
    int ours = -1;
    int far = -1;
    TCPPair()
    {
        int port = 0;
        const int listener = listenOnLoopback(port);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        far = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~TCPPair()
    {
        if (ours >= 0)
            ::close(ours);
        if (far >= 0)
            ::close(far);
    }
};

uint8_t patternAt(uint64_t i, uint8_t seed)
{
    return uint8_t((i * 2654435761u >> 13) + seed);
}

// Writes `bytes` of the pattern to a blocking or non-blocking descriptor.
bool writePattern(int fd, uint64_t bytes, uint8_t seed)
{
    std::vector<char> block(100'003);
    for (uint64_t at = 0; at < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), bytes - at));
        for (size_t i = 0; i < n; ++i)
            block[i] = char(patternAt(at + i, seed));
        for (size_t done = 0; done < n;) {
            pollfd writable {fd, POLLOUT, 0};
            if (::poll(&writable, 1, 30'000) != 1)
                return false;
            const ssize_t w = ::send(fd, block.data() + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && errno != EAGAIN)
                return false;
            done += size_t(std::max<ssize_t>(w, 0));
        }
        at += n;
    }
    return true;
}

// Reads up to an end of file in pieces of `piece`; the bytes read, or -1 on a
// failure, a wrong byte or 30 s without any.
int64_t readPattern(int fd, size_t piece, uint8_t seed)
{
    std::vector<char> block(piece);
    uint64_t at = 0;
    for (;;) {
        pollfd readable {fd, POLLIN, 0};
        if (::poll(&readable, 1, 30'000) != 1)
            return -1;
        const ssize_t n = ::recv(fd, block.data(), block.size(), MSG_DONTWAIT);
        if (n == 0)
            return int64_t(at);
        if (n < 0) {
            if (errno == EAGAIN)
                continue;
            return -1;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (uint8_t(block[size_t(i)]) != patternAt(at + uint64_t(i), seed))
                return -1;
        at += uint64_t(n);
    }
}

// Waits for an end of file or failure on `fd`, skipping bytes; false after 30 s.
bool endsWithin(int fd)
{
    char block[4096];
    for (;;) {
        pollfd readable {fd, POLLIN, 0};
        if (::poll(&readable, 1, 30'000) != 1)
            return false;
        const ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            return true;
    }
}

} // namespace

// More than the relay keeps each way, both ways at once, the inner side
// reading in libssh's 4 KiB pieces: every byte arrives, in order, and the far
// end's close reaches the inner side only after the last of them.
TEST(SocketRelay, CarriesBothWaysAtOnceInOrderWhileTheInnerSideReadsSlowly)
{
    TCPPair tcp;
    SocketRelay relay(tcp.ours);
    const int inner = relay.inner();
    constexpr uint64_t down = 3 * SocketRelay::fromFarEndLimit + 12'345;
    constexpr uint64_t up = 5 * SocketRelay::toFarEndLimit + 777;

    bool farWrote = false;
    int64_t farRead = -1;
    std::thread farEnd([&] {
        std::thread reader([&] { farRead = readPattern(tcp.far, 65536, 7); });
        farWrote = writePattern(tcp.far, down, 3);
        ::shutdown(tcp.far, SHUT_WR);
        reader.join();
    });
    bool innerWrote = false;
    std::thread innerWriter([&] {
        innerWrote = writePattern(inner, up, 7);
        ::shutdown(inner, SHUT_WR);
    });
    const int64_t innerRead = readPattern(inner, 4096, 3);
    innerWriter.join();
    farEnd.join();
    ::close(inner);

    EXPECT_TRUE(farWrote);
    EXPECT_TRUE(innerWrote);
    EXPECT_EQ(innerRead, int64_t(down));
    EXPECT_EQ(farRead, int64_t(up));
    EXPECT_EQ(relay.failure(), 0);
}

// A far end that ends cleanly still reads: what the inner side writes after
// the far end's data and its end (libssh's last words, a reply to a server
// that closed its sending side first) reaches it whole, then its own end.
TEST(SocketRelay, TheInnerSideWritesOnAfterTheFarEndHasEnded)
{
    TCPPair tcp;
    SocketRelay relay(tcp.ours);
    const int inner = relay.inner();
    constexpr uint64_t down = 100'000;
    constexpr uint64_t up = 2 * SocketRelay::toFarEndLimit + 99;
    ASSERT_TRUE(writePattern(tcp.far, down, 5));
    ::shutdown(tcp.far, SHUT_WR);
    EXPECT_EQ(readPattern(inner, 4096, 5), int64_t(down));

    int64_t farRead = -1;
    std::thread farReader([&] { farRead = readPattern(tcp.far, 65536, 9); });
    EXPECT_TRUE(writePattern(inner, up, 9));
    ::shutdown(inner, SHUT_WR);
    farReader.join();
    ::close(inner);
    EXPECT_EQ(farRead, int64_t(up));
    EXPECT_EQ(relay.failure(), 0);
}

// A far end that resets the connection: the inner side reads an end after
// what arrived before, and the relay tells it was a reset.
TEST(SocketRelay, AResetEndsTheInnerSideAndIsToldApartFromAClose)
{
    TCPPair tcp;
    SocketRelay relay(tcp.ours);
    const int inner = relay.inner();
    ASSERT_EQ(::send(tcp.far, "last", 4, MSG_NOSIGNAL), 4);
    char got[4] = {};
    pollfd readable {inner, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 30'000), 1);
    ASSERT_EQ(::recv(inner, got, sizeof got, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "last");
    // Unread bytes at the far end make its close a reset.
    ASSERT_EQ(::send(inner, "unread", 6, MSG_NOSIGNAL), 6);
    pollfd farReadable {tcp.far, POLLIN, 0};
    ASSERT_EQ(::poll(&farReadable, 1, 30'000), 1);
    linger abortive {1, 0};
    ASSERT_EQ(::setsockopt(tcp.far, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    ::close(tcp.far);
    tcp.far = -1;

    EXPECT_TRUE(endsWithin(inner));
    EXPECT_EQ(relay.failure(), ECONNRESET);
    ::close(inner);
}

// What the inner side writes just before it closes and the relay is stopped
// (libssh's goodbye to the server) still reaches the far end.
TEST(SocketRelay, TheLastWordsBeforeAStopReachTheFarEnd)
{
    for (int round = 0; round < 20; ++round) {
        TCPPair tcp;
        {
            SocketRelay relay(tcp.ours);
            const int inner = relay.inner();
            ASSERT_EQ(::send(inner, "goodbye", 7, MSG_NOSIGNAL), 7);
            ::close(inner);
        }
        ::close(tcp.ours);
        tcp.ours = -1;
        std::string got;
        char block[64];
        for (;;) {
            pollfd readable {tcp.far, POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 30'000), 1);
            const ssize_t n = ::recv(tcp.far, block, sizeof block, 0);
            if (n <= 0)
                break;
            got.append(block, size_t(n));
        }
        EXPECT_EQ(got, "goodbye") << "round " << round;
    }
}
