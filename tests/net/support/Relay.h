#pragma once

// A TCP relay on 127.0.0.1 between the client and a server, for links that
// stall, drip, drop or are far away: it can stop passing the server's bytes
// after a given count while both connections stay open (or pass one now and
// then), hold every byte for a while
// each way, and pass the server's bytes on piecemeal. A side that closes
// closes the other at once, also while stalled (a server stopped
// mid-transfer). Thread-safe: one thread of its own serves every connection.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class Relay {
public:
    explicit Relay(int targetPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return m_port; }
    // Where connections accepted from now on go.
    void setTarget(int targetPort);
    // Passes at most this many more bytes from the server to the client, over
    // all connections; the rest waits until release().
    void stallAfter(qint64 bytes);
    // The same, but from then on one byte every `every` goes on, until
    // release(): a server that drips.
    void dripAfter(qint64 bytes, std::chrono::milliseconds every);
    // The server's bytes on the connections open now wait from here;
    // connections accepted later pass (a fresh login gets through).
    void holdOpenConnections();
    // Every client's bytes wait from here, on every connection: what the
    // client says (a window it grants, a request) never reaches the server.
    // Returns once the relay's loop holds them.
    void holdClientBytes();
    // Lifts the count and the holds.
    void release();
    // Whether the count was reached: the server's bytes wait from here.
    bool stalled() const { return m_budget.load() == 0; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

    // Bytes read from now on wait this long in each direction before they
    // go on: half the round trip of a distant server.
    void setDelay(std::chrono::milliseconds oneWay);
    // For connections accepted from now on: each piece the server sends goes
    // on to the client in two sends, its first 4 bytes and the rest, on a
    // socket with Nagle's algorithm on, as servers that write a reply in
    // pieces do. The second waits until the client acknowledged the first.
    void splitServerSends();

private:
    void run();
    void wake();

    int m_listener = -1;
    int m_port = 0;
    int m_wake = -1;
    std::atomic<int> m_target;
    std::atomic<qint64> m_budget {-1};
    std::atomic<int> m_accepted {0};
    // Connections accepted before this many are held.
    std::atomic<int> m_heldBelow {0};
    std::atomic<bool> m_clientHeld {false};
    // The hold as the relay's loop last took it up: bytes pass on only by
    // that, so a hold is in force once this shows it.
    std::atomic<bool> m_clientHeldSeen {false};
    std::atomic<qint64> m_delayMs {0};
    std::atomic<qint64> m_dripMs {0};
    std::atomic<bool> m_split {false};
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};
