#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <optional>

// What a request moved over its last no-progress limit, to tell a server that
// sends almost nothing from one that is only slow: a drip of a byte every few
// seconds never lets a limit on silence run out. One thread at a time.
class DripMeter {
public:
    using Clock = std::chrono::steady_clock;

    // A request that moves less than this a second, over the whole of its
    // last no-progress limit, sends almost nothing: a real modem-grade line of
    // 20 KB/s moves twenty times as much, a drip a few dozen bytes a minute.
    static constexpr qint64 floorPerSecond = 1024;

    explicit DripMeter(std::chrono::milliseconds limit, Clock::time_point start = Clock::now());

    std::chrono::milliseconds limit() const { return m_limit; }
    // Counts again from `now`, as for a request of its own.
    void restart(Clock::time_point now = Clock::now());
    // `total`: all the bytes moved so far, never fewer than before.
    void note(qint64 total, Clock::time_point now = Clock::now());
    // The bytes of the last limit, where the request ran for all of it, they
    // stay below the floor, and some came in each half of it (a longer quiet
    // is the no-progress limit's to judge, and a burst after one no drip),
    // and all that held
    // at every look for the last sixteenth of the limit: a reply that comes
    // after a long quiet may end the request; none otherwise. Asked often
    // (looks a quarter of the limit apart count afresh) by whoever ends the
    // request.
    std::optional<qint64> drip(Clock::time_point now = Clock::now());
    // The bytes of the last limit, however many (give or take what came in
    // a thirty-second of it).
    qint64 recent(Clock::time_point now = Clock::now()) const;

private:
    std::optional<qint64> below(Clock::time_point now) const;
    // The total by `at`, as far as the samples tell.
    qint64 totalBy(Clock::time_point at) const;

    struct Sample {
        Clock::time_point at;
        qint64 total;
    };

    const std::chrono::milliseconds m_limit;
    Clock::time_point m_start;
    qint64 m_total = 0;
    std::optional<Clock::time_point> m_lastMoved;
    // Since when every look found a drip, and when the last look was.
    std::optional<Clock::time_point> m_dripSince;
    std::optional<Clock::time_point> m_lastLook;
    // Oldest first, a thirty-second of the limit apart at least, each with
    // the total at the end of its thirty-second; the first is the newest at
    // least a limit old, if any is.
    std::deque<Sample> m_samples;
};
