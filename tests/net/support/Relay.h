#pragma once

// A TCP relay on 127.0.0.1 between the client and a server, for links that
// stall or drop: it can stop passing the server's bytes after a given count
// while both connections stay open. A side that closes closes the other at
// once, also while stalled (a server stopped mid-transfer).
// Thread-safe: one thread of its own serves every connection.

#include <QtGlobal>

#include <atomic>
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
    void release();
    // Whether the count was reached: the server's bytes wait from here.
    bool stalled() const { return m_budget.load() == 0; }
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

private:
    void run();
    void wake();

    int m_listener = -1;
    int m_port = 0;
    int m_wake = -1;
    std::atomic<int> m_target;
    std::atomic<qint64> m_budget {-1};
    std::atomic<int> m_accepted {0};
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};
