#pragma once

#include "kit/TransferJob.h"

#include <QDateTime>
#include <QMetaType>
#include <QUuid>

#include <optional>

// One row of the transfer queue. Only the queue writes its state and counters.
struct TransferRecord {
    enum class State { queued, running, paused, cancelled, done, failed };

    QUuid id;
    TransferJob job;
    State state = State::queued;
    // As the runner last announced it; 0 until it does.
    qint64 totalBytes = 0;
    // Accounted for, including bytes already at the target and skipped.
    qint64 doneBytes = 0;
    // Moved in the current run; the speed comes from this one.
    qint64 sentBytes = 0;
    // At the destination by this job's own writing, as far as it knows: the
    // files it finished and the parts an interruption left.
    qint64 keptBytes = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> updatedAt;
    // Where the last few seconds began, and sentBytes then: the speed is that
    // of this stretch, so a stop shows at once. None until the queue measured
    // one; the speed is then the run's average.
    std::optional<QDateTime> recentSince;
    qint64 sentBefore = 0;
    // Running, and almost nothing moved over the whole stretch (less than
    // DripMeter's floor, and no file finished).
    bool stalled = false;
    // Display text of the last run's failure.
    std::optional<QString> error;
    // What the run said beside its progress (TransferProgress::note).
    QString note;

    TransferRecord() = default;
    TransferRecord(const QUuid& id, const TransferJob& job);

    // 0 to 1; 1 once done whatever the counters say.
    double fraction() const;
    double bytesPerSecond() const;
    std::optional<double> secondsLeft() const;

    // The only gates of pause, resume/retry and cancel.
    bool canPause() const { return state == State::queued || state == State::running; }
    bool canResume() const { return state == State::paused || state == State::cancelled || state == State::failed; }
    bool canCancel() const { return state == State::queued || state == State::running || state == State::paused; }

    bool operator==(const TransferRecord& other) const = default;

    static QString rawValue(State state);
    static std::optional<State> stateFromRaw(const QString& raw);
};

Q_DECLARE_METATYPE(TransferRecord)
