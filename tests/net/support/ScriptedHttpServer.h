#pragma once

// A one-thread HTTP server on 127.0.0.1 that answers each request with bytes a
// test chooses: for replies a real server will not give (a reply that is not
// HTTP, a redirect, a server error, a request that never gets an answer).

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class ScriptedHttpServer {
public:
    // Returns the raw reply for a request head; an empty reply keeps the
    // connection open without answering until the server stops.
    using Script = std::function<QByteArray(const QByteArray& head)>;

    explicit ScriptedHttpServer(Script script);
    ~ScriptedHttpServer();

    int port() const { return m_port; }
    QList<QByteArray> heads() const;
    // The body bytes read of each request (with readBodiesUpTo).
    QList<QByteArray> bodies() const;
    // Reads up to this many bytes of each request's body before the reply
    // (answering "Expect: 100-continue" when there are any to read), and
    // the rest of it after the reply; by default the reply follows the head.
    // `thenClose`: the connection closes after the reply, the rest unread.
    void readBodiesUpTo(qint64 bytes, bool thenClose = false)
    {
        m_bodyBytes = bytes;
        m_closeEarly = thenClose;
    }

    // Each reply goes out with this many of its bytes at once, then a byte
    // every `every` until it ends or the client hangs up (-1: all at once).
    void dripAfter(qint64 bytes, std::chrono::milliseconds every = std::chrono::milliseconds(100))
    {
        m_dripEvery = every.count();
        m_dripAfter = bytes;
    }

private:
    void serve();

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::atomic<qint64> m_bodyBytes {-1};
    std::atomic<bool> m_closeEarly {false};
    std::atomic<qint64> m_dripAfter {-1};
    std::atomic<qint64> m_dripEvery {100};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_bodies;
    std::thread m_thread;
};
