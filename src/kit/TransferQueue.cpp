/*
 * Starts queued rows in order on the worker pool, up to the limit, and mirrors each run's progress
 * into its row. Enqueueing, resuming, setting the limit and the end of a run all lead to pump,
 * which hands free slots to start. While the runner works, a timer calls update; the outcome is
 * posted back to the main thread, where complete frees the slot and pumps again. A row's state and
 * its entry in m_running are separate: pausing changes the state at once, but the entry stays
 * until the runner has ended.
 */
#include "kit/TransferQueue.h"

#include "kit/DripMeter.h"
#include "kit/FileSystemError.h"
#include "kit/Worker.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

TransferQueue::TransferQueue(QObject* parent)
    : QObject(parent)
{
}

TransferQueue::~TransferQueue()
{
    // Workers share ownership of their runner and progress, so both can outlive the queue; the
    // posted completion then finds its QPointer null and does nothing.
    for (const Run& run : std::as_const(m_running))
        run.stop->request_stop();
}

void TransferQueue::setMaxParallel(int maxParallel)
{
    if (m_maxParallel != maxParallel) {
        m_maxParallel = maxParallel;
        Q_EMIT maxParallelChanged();
    }
    pump();
}

QUuid TransferQueue::enqueue(const TransferJob& job, TransferRunner runner)
{
    const QUuid id = QUuid::createUuid();
    append(TransferRecord(id, job));
    m_runners.insert(id, std::make_shared<TransferRunner>(std::move(runner)));
    m_progress.insert(id, std::make_shared<TransferProgress>());
    Q_EMIT recordsChanged();
    pump();
    return id;
}

void TransferQueue::pause(const QUuid& id)
{
    stop(id, TransferRecord::State::paused);
}

void TransferQueue::cancel(const QUuid& id)
{
    stop(id, TransferRecord::State::cancelled);
}

void TransferQueue::resume(const QUuid& id)
{
    const qsizetype row = indexOf(id);
    if (row < 0 || !m_records[row].canResume())
        return;
    m_records[row].state = TransferRecord::State::queued;
    m_records[row].error.reset();
    // The pump never looks before m_firstQueued, so it has to move back to this row: with it at 5,
    // resuming row 2 sets it to 2.
    m_firstQueued = std::min(m_firstQueued, row);
    Q_EMIT recordsChanged();
    pump();
}

void TransferQueue::clearFinished()
{
    const qsizetype before = m_records.size();
    m_records.removeIf([this](const TransferRecord& r) {
        if (r.state != TransferRecord::State::done && r.state != TransferRecord::State::cancelled)
            return false;
        // A cancelled row may go while its run is still ending. The run keeps its slot in
        // m_running, and complete, finding no row, only frees it and pumps, without calling
        // onFinish.
        m_runners.remove(r.id);
        m_progress.remove(r.id);
        return true;
    });
    if (m_records.size() == before)
        return;
    m_rows.clear();
    for (qsizetype i = 0; i < m_records.size(); ++i)
        m_rows.insert(m_records[i].id, i);
    m_firstQueued = 0;
    Q_EMIT recordsChanged();
}

void TransferQueue::show(const TransferRecord& record)
{
    append(record);
    Q_EMIT recordsChanged();
}

void TransferQueue::append(const TransferRecord& record)
{
    m_rows.insert(record.id, m_records.size());
    if (record.state == TransferRecord::State::queued)
        m_firstQueued = std::min(m_firstQueued, m_records.size());
    m_records.append(record);
}

bool TransferQueue::isIdle() const
{
    if (!m_running.isEmpty())
        return false;
    for (qsizetype i = m_firstQueued; i < m_records.size(); ++i)
        if (m_records[i].state == TransferRecord::State::queued)
            return false;
    return true;
}

QCoro::Task<void> TransferQueue::waitUntilIdle()
{
    // The queue may be destroyed during a sleep; the QPointer then ends the loop before the queue
    // is touched again.
    QPointer<TransferQueue> self(this);
    while (self && !self->isIdle())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

qsizetype TransferQueue::indexOf(const QUuid& id) const
{
    return m_rows.value(id, -1);
}

void TransferQueue::pump()
{
    // Each pass starts one row and looks everything up afresh, since start emits recordsChanged
    // and its receivers may change the rows.
    for (;;) {
        const qsizetype limit = m_maxParallel > 0 ? m_maxParallel : 1;
        if (m_running.size() >= limit)
            return;
        qsizetype next = -1;
        bool waiting = false;
        for (qsizetype i = m_firstQueued; i < m_records.size(); ++i) {
            const TransferRecord& r = m_records[i];
            if (r.state != TransferRecord::State::queued) {
                // With row 0 done, row 1 resumed but still ending, row 2 done and row 3 queued,
                // m_firstQueued stops at 1 and row 3 starts; moving it past 1 would lose that row.
                if (!waiting)
                    m_firstQueued = i + 1;
                continue;
            }
            // Resumed while its earlier run is still ending: it waits its turn.
            if (m_running.contains(r.id)) {
                waiting = true;
                continue;
            }
            next = i;
            break;
        }
        if (next < 0)
            return;
        start(next);
    }
}

void TransferQueue::start(qsizetype row)
{
    TransferRecord& record = m_records[row];
    const QUuid id = record.id;
    const std::shared_ptr<TransferRunner> runner = m_runners.value(id);
    const std::shared_ptr<TransferProgress> progress = m_progress.value(id);
    if (!runner || !progress) {
        // Rows added by show have no runner. The state must leave queued here, or the pump would
        // pick the same row forever.
        record.state = TransferRecord::State::failed;
        Q_EMIT recordsChanged();
        return;
    }
    progress->restart();
    record.note.clear();
    record.state = TransferRecord::State::running;
    record.startedAt = QDateTime::currentDateTimeUtc();
    record.recentSince.reset();
    record.sentBefore = 0;
    record.stalled = false;
    // The worker gets its own copy, as the row may move or vanish while it runs.
    const TransferJob job = record.job;

    Run run;
    run.samples.push_back({*record.startedAt, 0, progress->finishedCount()});
    run.stop = std::make_shared<std::stop_source>();
    run.ticker = new QTimer(this);
    run.ticker->setSingleShot(true);
    connect(run.ticker, &QTimer::timeout, this, [this, id, progress] {
        update(id, *progress);
        auto it = m_running.constFind(id);
        if (it != m_running.constEnd() && it->ticker)
            it->ticker->start(m_refreshInterval);
    });
    run.ticker->start(m_refreshInterval);
    m_running.insert(id, run);

    QPointer<TransferQueue> self(this);
    workerPool().start([runner, progress, job, token = run.stop->get_token(), self, id] {
        std::exception_ptr error;
        try {
            (*runner)(job, *progress, token);
        } catch (...) {
            error = std::current_exception();
        }
        // Posted to the application object, as the queue may be gone by then; self is tested only
        // on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, progress, error] {
                if (self)
                    self->complete(id, progress, error);
            },
            Qt::QueuedConnection);
    });
    Q_EMIT recordsChanged();
}

void TransferQueue::update(const QUuid& id, const TransferProgress& progress)
{
    const qsizetype row = indexOf(id);
    if (row < 0)
        return;
    const TransferProgress::Snapshot s = progress.snapshot();
    TransferRecord& record = m_records[row];
    record.totalBytes = s.total;
    record.doneBytes = s.done;
    record.sentBytes = s.sent;
    record.keptBytes = progress.atDestination();
    record.note = progress.note();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    record.updatedAt = now;
    auto it = m_running.find(id);
    if (it != m_running.end()) {
        std::deque<Sample>& samples = it->samples;
        const qsizetype finished = progress.finishedCount();
        samples.push_back({now, s.sent, finished});
        // Samples are dropped until the first is the newest one at least a stretch old. With ticks
        // at exact 250 ms steps and a 5000 ms stretch, at 6000 ms the sample from 1000 ms becomes
        // the first, as the next, from 1250 ms, is too young.
        const QDateTime stretchStart = now.addMSecs(-m_recentStretch.count());
        while (samples.size() > 1 && samples[1].at <= stretchStart)
            samples.pop_front();
        record.recentSince = samples.front().at;
        record.sentBefore = samples.front().sent;
        // A server that drips a byte now and then waits as much as a silent
        // one; many small files are no drip.
        const qint64 floor = DripMeter::floorPerSecond * m_recentStretch.count() / 1000;
        // A run younger than the stretch never counts as stalled: its first sample, taken at the
        // start, is still too recent.
        record.stalled = samples.front().at <= stretchStart && s.sent - samples.front().sent < floor
            && finished == samples.front().finished;
    }
    Q_EMIT recordsChanged();
}

void TransferQueue::complete(const QUuid& id, const std::shared_ptr<TransferProgress>& progress, std::exception_ptr error)
{
    auto it = m_running.find(id);
    if (it != m_running.end()) {
        delete it->ticker;
        m_running.erase(it);
    }
    const qsizetype row = indexOf(id);
    if (row < 0) {
        pump();
        return;
    }
    TransferRecord& record = m_records[row];
    const TransferProgress::Snapshot s = progress->snapshot();
    record.totalBytes = s.total;
    record.doneBytes = s.done;
    record.sentBytes = s.sent;
    record.keptBytes = progress->atDestination();
    record.note = progress->note();
    record.updatedAt = QDateTime::currentDateTimeUtc();
    record.stalled = false;
    // A run that ends without error makes the row done even if it was paused, cancelled or resumed
    // meanwhile. With an error, a row resumed in the meantime stays queued, so the pump can start
    // it again.
    if (!error) {
        record.state = TransferRecord::State::done;
    } else if (record.state == TransferRecord::State::running) {
        // A paused or cancelled row keeps its state: its stop is no failure.
        record.state = TransferRecord::State::failed;
        record.error = DescribedError::textOf(error);
    }
    // A copy, because receivers of the signal may add or remove rows and leave the reference
    // dangling.
    const TransferRecord finished = record;
    Q_EMIT recordsChanged();
    if (onFinish)
        onFinish(finished);
    pump();
}

void TransferQueue::stop(const QUuid& id, TransferRecord::State target)
{
    const qsizetype row = indexOf(id);
    if (row < 0)
        return;
    TransferRecord& record = m_records[row];
    const bool allowed = target == TransferRecord::State::paused ? record.canPause() : record.canCancel();
    if (!allowed)
        return;
    // Set before the stop is requested: complete tells a wanted stop from a failure by the state
    // no longer being running.
    record.state = target;
    // The slot stays taken until the runner has really ended.
    auto it = m_running.constFind(id);
    if (it != m_running.constEnd())
        it->stop->request_stop();
    Q_EMIT recordsChanged();
}
