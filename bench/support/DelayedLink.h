#pragma once

#include "support/Comparison.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Two network namespaces, each with one TAP device, joined by a relay in this
// process that holds every frame for a fixed delay each way: a link with a
// round trip of twice the delay, for kernels without netem. The names carry
// this process's id, so benchmarks running at once keep to their own links.
class DelayedLink {
public:
    // `mtu`: both devices' MTU, the largest frame the link carries.
    // `sendBufferMax`: how far TCP may grow a socket's send buffer at either
    // end (net.ipv4.tcp_wmem's maximum there); 0 keeps the system's.
    DelayedLink(QString namespaceA, QString namespaceB, QString addressA, QString addressB,
        std::chrono::microseconds delay, int mtu = 9000, qint64 sendBufferMax = 0);
    ~DelayedLink();
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    // Why the link is not up ("" when it is).
    const QString& error() const { return m_error; }
    const QString& namespaceA() const { return m_namespaceA; }
    const QString& namespaceB() const { return m_namespaceB; }
    const QString& addressA() const { return m_addressA; }
    const QString& addressB() const { return m_addressB; }
    int mtu() const { return m_mtu; }
    std::chrono::microseconds roundTrip() const { return 2 * m_delay; }

    // Moves the calling thread into namespace A or B (sockets it makes, and
    // processes it starts, live there), and back to where it was.
    bool enterA() { return enter(m_namespaceA); }
    bool enterB() { return enter(m_namespaceB); }
    void leave();

    // Seconds one TCP connection with the system's default socket options
    // (as servers and tools use them) takes to carry `bytes` from B to A, or
    // from A to B; negative when it could not. Connecting is included.
    double streamSeconds(qint64 bytes, bool fromB) const;

private:
    bool enter(const QString& space);
    // Frames read from TAP device `from` go on to the other one, each once
    // its delay is over: one thread each way.
    void forward(int from);
    bool run(const QStringList& args);

    QString m_namespaceA, m_namespaceB, m_addressA, m_addressB;
    std::chrono::microseconds m_delay;
    int m_mtu;
    QString m_error;
    int m_tap[2] = {-1, -1};
    int m_wake = -1;
    int m_home = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_relay[2];
    bool m_namespacesMade = false;
};

namespace bench {

// The delayed links a benchmark runs its long-round-trip cases over, taken
// from its arguments: --rtt-ms 50,100 --mtu 1500,9000,65000 --tcp-wmem-max
// BYTES (TCP's largest send buffer at both ends: by default that of hosts
// tuned for long fat links, as large as Debian lets a receive buffer grow;
// Debian's own 4 MiB carries at most about 4 MiB a round trip; 0 keeps it).
struct LinkOptions {
    QList<int> rttMs;
    QList<int> mtus {1500};
    qint64 sendBufferMax = 32 << 20;
};
// Takes the options out of args, leaving the rest.
LinkOptions takeLinkOptions(QStringList& args, QList<int> rttMs);

// Ours at each MTU against ours at the first, per case and round trip.
class AcrossMtus {
public:
    void note(int rttMs, const QString& caseName, int mtu, double medianSeconds);
    // For each round trip with more than one MTU: every case's line, PASS
    // when none is more than 20 % slower than at the first.
    void print(const QList<int>& mtus) const;

private:
    QMap<int, QMap<QString, QMap<int, double>>> m_medians;
};

// One plain TCP stream's time for the bytes as a reference of the row, B to A
// for a download; a stream that did not carry them all is a mismatch.
void timeStream(Comparison& row, int reference, int round, const DelayedLink& link, qint64 bytes, bool download);

// Runs `cases` over a link of each round trip and MTU in turn, each under a
// heading, with the calling thread in namespace A; a link that does not come
// up is reported and skipped.
void eachLink(const LinkOptions& options, const std::function<void(DelayedLink&)>& cases);

} // namespace bench
