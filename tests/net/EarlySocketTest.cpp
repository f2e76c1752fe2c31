// A connection begun early is used only by the connection it was begun for.

#include "net/EarlySocket.h"

#include "net/support/Loopback.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    return address;
}

const sockaddr* asAddress(const sockaddr_in& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Whether the far end of an accepted connection was closed (a reset when it
// left bytes unread), waiting up to 10 s.
bool closedByClient(int accepted)
{
    pollfd readable {accepted, POLLIN, 0};
    char byte = 0;
    return ::poll(&readable, 1, 10'000) == 1 && ::recv(accepted, &byte, 1, 0) <= 0;
}

} // namespace

// Taken for another address (the server's other address, another port) or
// after the server refused it in its greeting, the socket closes and a fresh
// one takes its place; for its own address and a greeting that welcomes, it is
// handed on.
TEST(EarlySocket, IsHandedOnOnlyToItsOwnAddressAndAWelcome)
{
    int port = 0;
    const int listener = listenOnLoopback(port);
    int otherPort = 0;
    const int other = listenOnLoopback(otherPort);
    const struct {
        const char* what;
        int takenFor;
        QByteArray greeting;
        bool handedOn;
    } cases[] = {
        {"its address, nothing said yet", port, {}, true},
        {"its address, welcomed", port, "220 Welcome\r\n", true},
        {"its address, refused", port, "421 Too many connections\r\n", false},
        {"another port", otherPort, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EarlySocket early;
        const sockaddr_in address = loopback(port);
        early.begin(asAddress(address), sizeof address);
        const int accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        if (!c.greeting.isEmpty()) {
            ASSERT_EQ(::send(accepted, c.greeting.constData(), size_t(c.greeting.size()), 0), c.greeting.size());
            // Acknowledged: it waits at the early socket before the look.
            ASSERT_TRUE(waitUntil([&] {
                int unacknowledged = 0;
                return ::ioctl(accepted, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
            }));
        }
        ASSERT_TRUE(early.waiting());
        const sockaddr_in wanted = loopback(c.takenFor);
        const int taken = early.take(asAddress(wanted), sizeof wanted);
        EXPECT_EQ(taken >= 0, c.handedOn);
        EXPECT_FALSE(early.waiting());
        if (taken >= 0)
            ::close(taken);
        EXPECT_TRUE(closedByClient(accepted));
        ::close(accepted);
    }
    ::close(listener);
    ::close(other);
}
