#pragma once

#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TransferRecord.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

class QTimer;

// Performs one job on a worker thread: returns when the job is complete, throws
// when it failed, and throws CancellationError once it noticed the stop.
using TransferRunner = std::function<void(const TransferJob& job, TransferProgress& progress, std::stop_token stop)>;

// The application's one list of transfers. Main thread only: every operation,
// the pump, the ticker and the completion step run there; runners run on the
// worker pool and reach back only through their progress and their outcome.
class TransferQueue : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TransferRecord> records READ records NOTIFY recordsChanged)
    Q_PROPERTY(int maxParallel READ maxParallel WRITE setMaxParallel NOTIFY maxParallelChanged)

public:
    explicit TransferQueue(QObject* parent = nullptr);
    // Requests a stop of every run still going; nothing waits for them.
    ~TransferQueue() override;

    // In enqueue order, which is the display and the start order.
    const QList<TransferRecord>& records() const { return m_records; }

    int maxParallel() const { return m_maxParallel; }
    // Every assignment pumps, also of the same value; 0 or less acts as 1.
    void setMaxParallel(int maxParallel);

    // Called after each run of a record ends, with the record as it then stands.
    std::function<void(const TransferRecord&)> onFinish;

    std::chrono::milliseconds refreshInterval() const { return m_refreshInterval; }
    void setRefreshInterval(std::chrono::milliseconds interval) { m_refreshInterval = interval; }
    // The stretch a row's speed is measured over; a running row that moved
    // less than DripMeter's floor over it, finishing no file, counts as
    // stalled.
    std::chrono::milliseconds recentStretch() const { return m_recentStretch; }
    void setRecentStretch(std::chrono::milliseconds stretch) { m_recentStretch = stretch; }

    QUuid enqueue(const TransferJob& job, TransferRunner runner);
    void pause(const QUuid& id);
    void cancel(const QUuid& id);
    void resume(const QUuid& id);
    void retry(const QUuid& id) { resume(id); }
    // Drops done and cancelled rows.
    void clearFinished();
    // Appends a record as it is, without runner; it is never run.
    void show(const TransferRecord& record);

    // No run still ending and no queued row.
    bool isIdle() const;
    // Returns once idle, checking every 20 ms without blocking the main thread.
    QCoro::Task<void> waitUntilIdle();

Q_SIGNALS:
    void recordsChanged();
    void maxParallelChanged();

private:
    struct Sample {
        QDateTime at;
        qint64 sent = 0;
        qsizetype finished = 0;
    };
    struct Run {
        std::shared_ptr<std::stop_source> stop;
        QTimer* ticker = nullptr;
        // Oldest first; the first is the newest one at least a stretch old, if any is.
        std::deque<Sample> samples;
    };

    void pump();
    void start(qsizetype row);
    void update(const QUuid& id, const TransferProgress& progress);
    void complete(const QUuid& id, const std::shared_ptr<TransferProgress>& progress, std::exception_ptr error);
    void stop(const QUuid& id, TransferRecord::State target);
    qsizetype indexOf(const QUuid& id) const;
    void append(const TransferRecord& record);

    QList<TransferRecord> m_records;
    // Row of every id; rows move only when clearFinished removes some.
    QHash<QUuid, qsizetype> m_rows;
    // No row above this one is queued, so the pump starts looking here.
    qsizetype m_firstQueued = 0;
    int m_maxParallel = 2;
    std::chrono::milliseconds m_refreshInterval {250};
    std::chrono::milliseconds m_recentStretch {5000};
    QHash<QUuid, std::shared_ptr<TransferRunner>> m_runners;
    QHash<QUuid, std::shared_ptr<TransferProgress>> m_progress;
    QHash<QUuid, Run> m_running;
};
