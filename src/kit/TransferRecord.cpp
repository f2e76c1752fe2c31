/*
 * Derives a row's fraction, speed and time left from the counters last written to it, and turns
 * states into text and back.
 */
#include "kit/TransferRecord.h"

#include "kit/TransferMath.h"

#include <algorithm>

TransferRecord::TransferRecord(const QUuid& id, const TransferJob& job)
    : id(id)
    , job(job)
{
}

double TransferRecord::fraction() const
{
    if (state == State::done)
        return 1.0;
    if (totalBytes < 1)
        return 0.0;
    return std::min(double(doneBytes) / double(totalBytes), 1.0);
}

double TransferRecord::bytesPerSecond() const
{
    const std::optional<QDateTime>& since = recentSince ? recentSince : startedAt;
    if (!since || !updatedAt)
        return 0;
    const double seconds = double(since->msecsTo(*updatedAt)) / 1000.0;
    // With 9000 bytes sent, 4000 of them before the stretch, and 5 seconds from its start to the
    // last update, this passes 5000 bytes over 5 seconds.
    return TransferMath::speed(sentBytes - (recentSince ? sentBefore : 0), seconds);
}

std::optional<double> TransferRecord::secondsLeft() const
{
    return TransferMath::secondsLeft(totalBytes, doneBytes, bytesPerSecond());
}

QString TransferRecord::rawValue(State state)
{
    switch (state) {
    case State::queued: return QStringLiteral("queued");
    case State::running: return QStringLiteral("running");
    case State::paused: return QStringLiteral("paused");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::done: return QStringLiteral("done");
    case State::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<TransferRecord::State> TransferRecord::stateFromRaw(const QString& raw)
{
    // Searching through rawValue keeps both directions in step; a new state must join this list as
    // well as the switch, or its text reads back as none.
    for (State s : {State::queued, State::running, State::paused, State::cancelled, State::done, State::failed})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}
