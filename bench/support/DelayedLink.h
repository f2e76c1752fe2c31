#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// Two network namespaces, each with one TAP device, joined by a relay in this
// process that holds every frame for a fixed delay each way: a link with a
// round trip of twice the delay, for kernels without netem.
class DelayedLink {
public:
    DelayedLink(QString namespaceA, QString namespaceB, QString addressA, QString addressB,
        std::chrono::microseconds delay);
    ~DelayedLink();
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    // Why the link is not up ("" when it is).
    const QString& error() const { return m_error; }
    const QString& namespaceA() const { return m_namespaceA; }
    const QString& namespaceB() const { return m_namespaceB; }

    // Moves the calling thread into namespace A (sockets it makes, and
    // processes it starts, live there), and back.
    bool enterA();
    void leave();

private:
    void relay();
    bool run(const QStringList& args);

    QString m_namespaceA, m_namespaceB, m_addressA, m_addressB;
    std::chrono::microseconds m_delay;
    QString m_error;
    int m_tap[2] = {-1, -1};
    int m_wake = -1;
    int m_home = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_relay;
    bool m_namespacesMade = false;
};
