/*
 * Drives the model's transfer queue with stub runners that only wait, throw or report progress,
 * and judges the queue by the record it keeps for each job. Each step queues a job, waits until
 * the record reaches a state or the queue is idle, then looks the record up again by its id. The
 * stubs run on the queue's worker threads, so what they share with the checks is held by shared
 * pointer and, in Gate, guarded by a mutex. The queue belongs to the running model, which is why
 * changed settings, finished rows and the selection are put back or cleared.
 */
#include "diagnostics/QueueChecks.h"

#include "app/AppModel.h"
#include "app/Preferences.h"
#include "app/UserDefaults.h"
#include "diagnostics/SelfTest.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/TransferQueue.h"

#include <algorithm>
#include <condition_variable>

namespace {

using namespace std::chrono_literals;

// Sleeps on the worker that runs the stub; a stop ends it with the cancellation.
void sleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop)
{
    // Mutex and condition are local and nobody notifies them, and the predicate stays false, so
    // the wait ends only when the time is up or a stop is requested. After the full time without a
    // stop the function returns normally.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    checkCancelled(stop);
}

// Gives a copy, so a result read before a retry still shows the old state afterwards. A job whose
// row is gone gives nothing.
std::optional<TransferRecord> recordOf(const TransferQueue* queue, const QUuid& id)
{
    for (const TransferRecord& record : queue->records()) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

// A missing record counts as not being in the state, so a lost row fails its check instead of
// dereferencing an empty optional.
bool hasState(const std::optional<TransferRecord>& record, TransferRecord::State state)
{
    return record && record->state == state;
}

TransferJob slowJob()
{
    return { TransferDirection::download, QStringLiteral("/home/ulvo/slow.bin"), QStringLiteral("/tmp/slow.bin"), false,
        false, true };
}

// Stub transfers that hold their worker until opened, counting how many run at once.
// Shared with the queue's worker threads.
struct Gate {
    std::mutex mutex;
    std::condition_variable_any opened;
    bool open = false;
    int running = 0;
    // The highest value `running` has reached; it never goes down.
    int peak = 0;

    void pass(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex);
        // The increment comes first, so the third runner to arrive sees 3 and raises the peak to
        // 3.
        peak = std::max(peak, ++running);
        // The wait releases the mutex, which lets the other runners in to be counted. It ends on
        // opening or on a stop, and the count goes down either way before the cancellation can be
        // thrown.
        opened.wait(lock, stop, [this] { return open; });
        --running;
        lock.unlock();
        checkCancelled(stop);
    }
    void openAll()
    {
        const std::lock_guard lock(mutex);
        // The gate stays open, so a job that starts after this call passes straight through but is
        // still counted in the peak.
        open = true;
        opened.notify_all();
    }
    int peakSoFar()
    {
        const std::lock_guard lock(mutex);
        return peak;
    }
};

const QString parallelKey = QStringLiteral("parallelTransfers");

// Puts back the user's own stored value exactly as it was (or its absence),
// and gives the queue the limit it stands for.
void restoreParallel(AppModel* model, const QVariant& saved)
{
    UserDefaults& defaults = UserDefaults::shared();
    const auto put = [&defaults, &saved] {
        // An invalid variant means that nothing was stored, and writing it back would not be the
        // same as having no entry.
        if (saved.isValid())
            defaults.setValue(parallelKey, saved);
        else
            defaults.remove(parallelKey);
    };
    // Must come before the next line, which reads the preference: otherwise the queue would be
    // given the limit of the test.
    put();
    model->setParallelTransfers(Preferences::parallelTransfers());
    // The call above stores the value it was given; the user's own form comes back.
    put();
}

// Sets a limit that is neither the default nor the one in force, fills the
// queue with one transfer more than that and reads how many ran at once.
QCoro::Task<void> parallelLimit(AppModel* model)
{
    TransferQueue* queue = model->queue();
    const QVariant saved = UserDefaults::shared().value(parallelKey);
    // With 3 in force the test uses 4 and queues five jobs; with any other limit it uses 3 and
    // queues four.
    const int limit = queue->maxParallel() == 3 ? 4 : 3;
    model->setParallelTransfers(limit);

    auto gate = std::make_shared<Gate>();
    QList<QUuid> ids;
    for (int i = 0; i <= limit; ++i) {
        const TransferJob job { TransferDirection::download, QStringLiteral("/home/ulvo/parallel-%1.bin").arg(i),
            QStringLiteral("/tmp/parallel-%1.bin").arg(i), false, false, true };
        ids.append(queue->enqueue(job, [gate](const TransferJob&, TransferProgress&, std::stop_token stop) { gate->pass(stop); }));
    }
    const auto count = [queue, ids](TransferRecord::State state) {
        return std::count_if(ids.begin(), ids.end(), [queue, state](const QUuid& id) { return hasState(recordOf(queue, id), state); });
    };
    // Named before the co_await: g++ 12 destroys a temporary in its operand twice.
    auto started = [gate, limit] { return gate->peakSoFar() >= limit; };
    // The wait gives up quietly after about two seconds, so a queue that starts too few jobs shows
    // in the check below as a low peak.
    co_await SelfTest::wait(started);
    // Read while the gate is shut, so no stub can finish in between: with a limit of 3, three are
    // running and one is queued.
    const qsizetype running = count(TransferRecord::State::running);
    const qsizetype waiting = count(TransferRecord::State::queued);
    const int peak = gate->peakSoFar();
    const int applied = queue->maxParallel();
    gate->openAll();
    co_await queue->waitUntilIdle();
    // Read again once every job has passed, to catch a job started beyond the limit after the
    // first reading.
    const int finalPeak = gate->peakSoFar();
    restoreParallel(model, saved);
    queue->clearFinished();

    SelfTest::check(QStringLiteral("S-010 the queue runs as many transfers at once as Settings says"),
        applied == limit && peak == limit && finalPeak == limit && running == limit && waiting == 1,
        QStringLiteral("Settings %1, queue limit %2, at once %3 (at most %4), running %5, waiting %6")
            .arg(limit)
            .arg(applied)
            .arg(peak)
            .arg(finalPeak)
            .arg(running)
            .arg(waiting));
}

} // namespace

QCoro::Task<void> SelfTest::queue(AppModel* model)
{
    TransferQueue* queue = model->queue();
    const TransferJob job { TransferDirection::upload, QStringLiteral("/tmp/missing.txt"),
        QStringLiteral("/home/ulvo/missing.txt"), false, false, true };
    auto counter = std::make_shared<Counter>();
    // The shared counter outlives a single run: the first run gets 1 and throws, the retry gets 2
    // and adds 4 of 4, which makes the fraction exactly 1.0.
    const QUuid id = queue->enqueue(job, [counter](const TransferJob&, TransferProgress& progress, std::stop_token) {
        progress.setTotal(4);
        if (counter->next() == 1)
            throw FileSystemError(QStringLiteral("Permission denied"));
        progress.add(4);
    });

    co_await queue->waitUntilIdle();
    const std::optional<TransferRecord> failed = recordOf(queue, id);
    check(QStringLiteral("S-006 a failed transfer shows its error"),
        hasState(failed, TransferRecord::State::failed) && failed->error == QStringLiteral("Permission denied"));

    queue->resume(id);
    co_await queue->waitUntilIdle();
    const std::optional<TransferRecord> retried = recordOf(queue, id);
    check(QStringLiteral("S-006 Retry runs it again"),
        hasState(retried, TransferRecord::State::done) && retried->fraction() == 1.0);
}

QCoro::Task<void> SelfTest::queueControls(AppModel* model)
{
    co_await parallelLimit(model);
    TransferQueue* queue = model->queue();

    auto counter = std::make_shared<Counter>();
    // Only the first run sleeps. The run after Resume gets 2 from the counter and goes straight to
    // its full progress.
    const QUuid slow = queue->enqueue(slowJob(), [counter](const TransferJob&, TransferProgress& progress, std::stop_token stop) {
        progress.setTotal(10);
        if (counter->next() == 1)
            sleepUnlessStopped(30s, stop);
        progress.add(10);
    });
    // The job must have left the queued state first, because the next check is about pausing a
    // running transfer.
    co_await wait([queue, slow] { return hasState(recordOf(queue, slow), TransferRecord::State::running); });
    model->setQueueSelection({ slow });
    check(QStringLiteral("S-010 Queue > Pause is available for a running transfer"), model->canPauseTransfers());

    // Pause acts on the selection set above. Its stop wakes the sleeping stub, so the queue falls
    // idle long before the 30 seconds are over.
    model->pauseTransfers();
    co_await queue->waitUntilIdle();
    check(QStringLiteral("S-010 Pause stops the transfer and keeps the row"),
        hasState(recordOf(queue, slow), TransferRecord::State::paused));

    model->resumeTransfers();
    co_await queue->waitUntilIdle();
    check(QStringLiteral("S-010 Resume runs it to the end"), hasState(recordOf(queue, slow), TransferRecord::State::done));

    const QUuid sleeper = queue->enqueue(slowJob(), [](const TransferJob&, TransferProgress&, std::stop_token stop) {
        sleepUnlessStopped(30s, stop);
    });
    model->setQueueSelection({ sleeper });
    // There is no wait for the running state here, so the cancel may meet the job either queued or
    // running; both must leave a row that can be resumed.
    model->cancelTransfers();
    co_await queue->waitUntilIdle();
    const std::optional<TransferRecord> cancelled = recordOf(queue, sleeper);
    check(QStringLiteral("S-010 Cancel stops it, and it can be retried"), cancelled && cancelled->canResume());

    queue->clearFinished();
    model->setQueueSelection({});
}
