#pragma once

#include "kit/FileEntry.h"

#include <QDateTime>

#include <chrono>
#include <mutex>
#include <optional>

// The zone a server writes one kind of its times in (an FTP server's LIST
// lines, its MDTM answers), as an offset from UTC found from a time the
// server must agree with: one Velmora knows the true moment of. Zones are
// whole quarter hours, from 12 hours behind UTC to 14 ahead. Thread-safe.
class ServerZone {
public:
    // What a time in a zone not known may stand for: its true moment lies
    // from this much before its face value...
    static constexpr std::chrono::seconds mostAhead {14 * 3600};
    // ...to this much after it.
    static constexpr std::chrono::seconds mostBehind {12 * 3600};
    // How far the server's clock may be from this computer's for a look at
    // "now" to tell the zone.
    static constexpr std::chrono::seconds clockSlack {180};

    // Seconds east of UTC, once known.
    std::optional<int> offset() const;
    void setOffset(int seconds);

    // Learns the zone from a time the server showed (at `precision`, as its
    // listings give them) for a moment that lay between `earliest` and
    // `latest` (by this computer's clock, give or take clockSlack). Answers
    // whether the zone is known now; an observation that fits no zone, or
    // more than one, teaches nothing.
    bool learn(const QDateTime& shown, FileEntry::Precision precision, const QDateTime& earliest,
        const QDateTime& latest);

    // The true moment of a time the server showed, once the zone is known.
    std::optional<QDateTime> toUTC(const QDateTime& shown) const;
    // The server's face value for a true moment, once the zone is known.
    std::optional<QDateTime> fromUTC(const QDateTime& utc) const;

    // The one zone whose offset lies within [low, high] seconds; nothing when none or several do.
    static std::optional<int> quarterHourWithin(qint64 low, qint64 high);

private:
    mutable std::mutex m_mutex;
    std::optional<int> m_offset;
};
