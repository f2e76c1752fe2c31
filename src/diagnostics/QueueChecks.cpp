#include "diagnostics/QueueChecks.h"

#include "app/AppModel.h"
#include "app/Preferences.h"
#include "diagnostics/SelfTest.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/TransferQueue.h"

#include <condition_variable>

namespace {

using namespace std::chrono_literals;

// Sleeps on the worker that runs the stub; a stop ends it with the cancellation.
void sleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    checkCancelled(stop);
}

std::optional<TransferRecord> recordOf(const TransferQueue* queue, const QUuid& id)
{
    for (const TransferRecord& record : queue->records()) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

bool hasState(const std::optional<TransferRecord>& record, TransferRecord::State state)
{
    return record && record->state == state;
}

TransferJob slowJob()
{
    return { TransferDirection::download, QStringLiteral("/home/ulvo/slow.bin"), QStringLiteral("/tmp/slow.bin"), false,
        false, true };
}

} // namespace

QCoro::Task<void> SelfTest::queue(AppModel* model)
{
    TransferQueue* queue = model->queue();
    const TransferJob job { TransferDirection::upload, QStringLiteral("/tmp/missing.txt"),
        QStringLiteral("/home/ulvo/missing.txt"), false, false, true };
    auto counter = std::make_shared<Counter>();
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
    TransferQueue* queue = model->queue();
    const int limit = queue->maxParallel();
    check(QStringLiteral("S-010 the queue runs as many transfers at once as Settings says"),
        limit == Preferences::parallelTransfers() && limit >= 1 && limit <= 8);

    auto counter = std::make_shared<Counter>();
    const QUuid slow = queue->enqueue(slowJob(), [counter](const TransferJob&, TransferProgress& progress, std::stop_token stop) {
        progress.setTotal(10);
        if (counter->next() == 1)
            sleepUnlessStopped(30s, stop);
        progress.add(10);
    });
    co_await wait([queue, slow] { return hasState(recordOf(queue, slow), TransferRecord::State::running); });
    model->setQueueSelection({ slow });
    check(QStringLiteral("S-010 Queue > Pause is available for a running transfer"), model->canPauseTransfers());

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
    model->cancelTransfers();
    co_await queue->waitUntilIdle();
    const std::optional<TransferRecord> cancelled = recordOf(queue, sleeper);
    check(QStringLiteral("S-010 Cancel stops it, and it can be retried"), cancelled && cancelled->canResume());

    queue->clearFinished();
    model->setQueueSelection({});
}
