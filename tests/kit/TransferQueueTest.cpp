/*
 * Drives TransferQueue through starting, pausing, cancelling, retrying, clearing and showing rows,
 * with runners whose end the test decides. Most tests use a Fixture: add enqueues a job with its
 * own Controlled runner, release hands that runner an outcome, and settle waits until the row
 * shows the expected state. The runner works on another thread and shares its state with the test
 * through a mutex, a condition variable and atomics. A row's state can change before its run has
 * ended, so several tests wait for isIdle or for another row to start instead.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/TransferMath.h"
#include "kit/TransferQueue.h"
#include "support/RunTask.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using State = TransferRecord::State;

enum class Outcome { succeed, fail };

// A runner the test steers: each run announces 100 bytes, moves 40, then waits
// for an outcome the test releases, or for its stop.
class Controlled {
public:
    Controlled()
        : m_state(std::make_shared<Shared>())
    {
    }

    TransferRunner runner() const
    {
        // The state is captured as a shared_ptr by value, so it lives as long as the runner does,
        // even when the Controlled handle has been moved, replaced or destroyed.
        return [s = m_state](const TransferJob&, TransferProgress& progress, std::stop_token stop) {
            s->runs++;
            s->threadIsMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            progress.setTotal(100);
            progress.add(40);
            std::unique_lock lock(s->mutex);
            s->active = true;
            // Returns the predicate's result: true when an outcome is pending, even if a stop was
            // requested too, and false only when the stop came with nothing pending. An outcome
            // released early thus wins over a stop.
            bool released = s->cv.wait(lock, stop, [&] { return !s->pending.empty(); });
            // This second wait takes no stop token, so nothing but a release ends it. The run then
            // holds its slot for as long as the test wants.
            if (!released && s->completeAfterStop)
                s->cv.wait(lock, [&] { return !s->pending.empty(); }), released = true;
            s->active = false;
            if (!released)
                throw CancellationError();
            const Outcome outcome = s->pending.front();
            s->pending.pop_front();
            if (outcome == Outcome::fail)
                throw FileSystemError(QStringLiteral("The disk is full."));
        };
    }

    // Outcomes pile up in the deque and each run takes one from the front, so a release may come
    // before the runner has reached its wait.
    void release(Outcome outcome = Outcome::succeed) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.push_back(outcome);
        m_state->cv.notify_all();
    }
    // The runner goes on after a stop, as one that completes anyway.
    void completeAfterStop() const { m_state->completeAfterStop = true; }
    int runs() const { return m_state->runs; }
    bool ranOnMainThread() const { return m_state->threadIsMain; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::deque<Outcome> pending;
        // The atomics are read and written without the mutex, from the test's thread and the
        // runner's; `pending` needs the lock.
        std::atomic<bool> completeAfterStop {false};
        std::atomic<bool> active {false};
        std::atomic<bool> threadIsMain {false};
        std::atomic<int> runs {0};
    };
    std::shared_ptr<Shared> m_state;
};

TransferJob job(int n)
{
    return TransferJob {TransferDirection::upload, QStringLiteral("/l/%1").arg(n), QStringLiteral("/r/%1").arg(n),
        false, false, true};
}

// An unknown id fails the test but still returns a state, so the caller can go on.
State stateOf(const TransferQueue& q, const QUuid& id)
{
    for (const auto& r : q.records())
        if (r.id == id)
            return r.state;
    ADD_FAILURE() << "no record";
    return State::failed;
}

// Gives null for an unknown id. Callers dereference the result at once, so pass only the id of a
// row still in the queue.
const TransferRecord* recordOf(const TransferQueue& q, const QUuid& id)
{
    for (const auto& r : q.records())
        if (r.id == id)
            return &r;
    return nullptr;
}

QList<State> states(const TransferQueue& q)
{
    QList<State> out;
    for (const auto& r : q.records())
        out << r.state;
    return out;
}

// Releases every controlled runner and lets the queue settle, so no runner
// outlives its test.
struct Fixture {
    // Members are destroyed in reverse order, so `finished` goes before the queue whose onFinish
    // writes to it. The destructor therefore waits for the queue to be idle first.
    TransferQueue queue;
    std::vector<Controlled> runners;
    QList<TransferRecord> finished;

    // The callback holds `this`, so a Fixture must stay where it was built.
    Fixture() { queue.onFinish = [this](const TransferRecord& r) { finished << r; }; }
    ~Fixture()
    {
        // A run uses up one outcome, and a row may run more than once or start only when another
        // frees its slot. Several outcomes per runner cover those runs too.
        for (const auto& c : runners)
            for (int i = 0; i < 4; ++i)
                c.release();
        waitUntil([&] { return queue.isIdle(); });
    }
    // Runners are stored in the order of the calls, so `runners[i]` belongs to the i-th row added,
    // counted from 0.
    QUuid add(int n)
    {
        runners.emplace_back();
        return queue.enqueue(job(n), runners.back().runner());
    }
    bool settle(const QUuid& id, State state)
    {
        return waitUntil([&] { return stateOf(queue, id) == state; });
    }
};

} // namespace

TEST(TransferQueue, StartsInListOrderUpToTheLimit)
{
    Fixture f;
    EXPECT_EQ(f.queue.maxParallel(), 2);
    QList<QUuid> ids;
    for (int i = 0; i < 5; ++i)
        ids << f.add(i);
    EXPECT_EQ(states(f.queue),
        (QList<State> {State::running, State::running, State::queued, State::queued, State::queued}));
    EXPECT_EQ(f.queue.records()[0].job, job(0));
    EXPECT_TRUE(f.queue.records()[0].startedAt);

    f.runners[1].release();
    ASSERT_TRUE(f.settle(ids[1], State::done));
    // The slot freed by row 1 goes to row 2, the first queued row in the list; rows 3 and 4 go on
    // waiting.
    EXPECT_EQ(states(f.queue),
        (QList<State> {State::running, State::done, State::running, State::queued, State::queued}));
    ASSERT_EQ(f.finished.size(), 1);
    EXPECT_EQ(f.finished[0].id, ids[1]);
    EXPECT_EQ(f.finished[0].state, State::done);
    EXPECT_EQ(f.finished[0].doneBytes, 40) << "refreshed once more at the end";
    // The runner moved 40 of its 100 bytes, and ending as done does not lift the counters to the
    // total.
    EXPECT_EQ(f.finished[0].totalBytes, 100);
    EXPECT_FALSE(f.runners[1].ranOnMainThread());
}

TEST(TransferQueue, LimitBelowOneActsAsOneAndRaisingItStartsAtOnce)
{
    Fixture f;
    f.queue.setMaxParallel(0);
    for (int i = 0; i < 4; ++i)
        f.add(i);
    EXPECT_EQ(states(f.queue), (QList<State> {State::running, State::queued, State::queued, State::queued}));
    // Still one slot, and row 0 holds it, so row 1 has to stay queued.
    f.queue.setMaxParallel(-3);
    EXPECT_EQ(f.queue.records()[1].state, State::queued);
    // Two more slots open, and rows 1 and 2 are running by the time the call returns, with no wait
    // in between.
    f.queue.setMaxParallel(3);
    EXPECT_EQ(states(f.queue), (QList<State> {State::running, State::running, State::running, State::queued}));
}

TEST(TransferQueue, PauseKeepsTheSlotUntilTheRunnerHasEnded)
{
    Fixture f;
    f.queue.setMaxParallel(1);
    const QUuid a = f.add(0);
    const QUuid b = f.add(1);
    // Has to be set before the pause, because the runner reads it as soon as the stop wakes it.
    f.runners[0].completeAfterStop();
    f.queue.pause(a);
    EXPECT_EQ(stateOf(f.queue, a), State::paused);
    // Here the wait is meant to run out: row b must not leave the queued state while the paused
    // run is still going.
    EXPECT_FALSE(waitUntil([&] { return stateOf(f.queue, b) != State::queued; }, std::chrono::milliseconds(50)))
        << "slot still taken";
    EXPECT_FALSE(f.queue.isIdle());

    // A runner that completes after all: the paused row ends done.
    f.runners[0].release();
    ASSERT_TRUE(f.settle(b, State::running));
    EXPECT_EQ(stateOf(f.queue, a), State::done);
}

TEST(TransferQueue, PausedRunThatThrowsStaysPausedAndFreesItsSlot)
{
    Fixture f;
    f.queue.setMaxParallel(1);
    const QUuid a = f.add(0);
    const QUuid b = f.add(1);
    // This runner obeys the stop and throws CancellationError, which must not turn the row into a
    // failed one or leave an error text.
    f.queue.pause(a);
    ASSERT_TRUE(f.settle(b, State::running));
    EXPECT_EQ(stateOf(f.queue, a), State::paused);
    EXPECT_FALSE(recordOf(f.queue, a)->error);
    ASSERT_EQ(f.finished.size(), 1);
    EXPECT_EQ(f.finished[0].state, State::paused) << "every run's end is reported";

    // No run is left to stop, yet the row changes from paused to cancelled at once. A pause after
    // that has no effect.
    f.queue.cancel(a);
    EXPECT_EQ(stateOf(f.queue, a), State::cancelled);
    f.queue.pause(a);
    EXPECT_EQ(stateOf(f.queue, a), State::cancelled);
}

TEST(TransferQueue, PauseAndResumeRacingTheRunner)
{
    {
        // The old run ends by its stop: the row waits queued, then runs again.
        Fixture f;
        const QUuid a = f.add(0);
        f.queue.pause(a);
        f.queue.resume(a);
        EXPECT_EQ(stateOf(f.queue, a), State::queued);
        // At most one and not exactly one: the runner's thread may not have entered it yet.
        EXPECT_LE(f.runners[0].runs(), 1);
        ASSERT_TRUE(waitUntil([&] { return f.runners[0].runs() == 2; }));
        EXPECT_EQ(stateOf(f.queue, a), State::running);
        f.runners[0].release();
        ASSERT_TRUE(f.settle(a, State::done));
    }
    {
        // The old run completes anyway: the row ends done and is not run again.
        Fixture f;
        const QUuid a = f.add(0);
        f.runners[0].completeAfterStop();
        f.queue.pause(a);
        f.queue.resume(a);
        f.runners[0].release();
        ASSERT_TRUE(f.settle(a, State::done));
        // Gives a second run, wrongly queued, the chance to start before the runs are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.runners[0].runs(), 1);
        EXPECT_TRUE(f.queue.isIdle());
    }
}

TEST(TransferQueue, FailureShowsItsSentenceUntilRetried)
{
    Fixture f;
    const QUuid a = f.add(0);
    f.runners[0].release(Outcome::fail);
    ASSERT_TRUE(f.settle(a, State::failed));
    EXPECT_EQ(recordOf(f.queue, a)->error, QStringLiteral("The disk is full."));
    EXPECT_EQ(f.finished.last().error, QStringLiteral("The disk is full."));

    f.queue.pause(a);
    EXPECT_EQ(stateOf(f.queue, a), State::failed) << "a failed row cannot be paused";
    f.queue.retry(a);
    EXPECT_EQ(stateOf(f.queue, a), State::running) << "resumed and started at once";
    EXPECT_FALSE(recordOf(f.queue, a)->error);
    EXPECT_EQ(recordOf(f.queue, a)->doneBytes, 40) << "counters stay until the first refresh";

    // The same error after a cancel is no failure.
    f.runners[0].completeAfterStop();
    f.queue.cancel(a);
    f.runners[0].release(Outcome::fail);
    // The row is cancelled from the moment of the call, so waiting for its state would return too
    // early. Idle means that the run has thrown and its error has been handled.
    ASSERT_TRUE(waitUntil([&] { return f.queue.isIdle(); }));
    EXPECT_EQ(stateOf(f.queue, a), State::cancelled);
    EXPECT_FALSE(recordOf(f.queue, a)->error);

    // No row has these ids. The calls must leave the queue working, which the run of b then shows.
    f.queue.resume(QUuid::createUuid());
    f.queue.cancel(QUuid::createUuid());
    // Replaces only the test's handle. The run of a is over, so nobody waits on the old state any
    // more.
    f.runners[0] = Controlled();
    const QUuid b = f.add(1);
    f.runners[1].release();
    ASSERT_TRUE(f.settle(b, State::done));
    // A done row takes neither a resume nor a cancel.
    f.queue.resume(b);
    f.queue.cancel(b);
    EXPECT_EQ(stateOf(f.queue, b), State::done);
}

TEST(TransferQueue, ClearFinishedKeepsUnfinishedRowsInOrder)
{
    Fixture f;
    f.queue.setMaxParallel(8);
    QList<QUuid> ids;
    for (int i = 0; i < 6; ++i)
        ids << f.add(i);
    f.runners[0].release();
    f.runners[1].release(Outcome::fail);
    f.queue.pause(ids[2]);
    f.queue.cancel(ids[3]);
    // Four ends are awaited: one done, one failed, one paused and one cancelled. Rows 4 and 5 are
    // still running.
    ASSERT_TRUE(waitUntil([&] {
        return stateOf(f.queue, ids[0]) == State::done && stateOf(f.queue, ids[1]) == State::failed
            && f.finished.size() == 4;
    }));
    // Two running rows under a limit of 5 leave slots free, so the shown row stays queued only
    // because show starts nothing. Setting the limit does start rows, so it has to come before
    // show.
    f.queue.setMaxParallel(5);
    TransferRecord shown(QUuid::createUuid(), job(9));
    shown.state = State::queued;
    f.queue.show(shown);
    EXPECT_EQ(stateOf(f.queue, shown.id), State::queued) << "show does not pump";

    int changes = 0;
    QObject::connect(&f.queue, &TransferQueue::recordsChanged, [&] { ++changes; });
    f.queue.clearFinished();
    // Two rows go, the done and the cancelled one, but the change is signalled once.
    EXPECT_EQ(changes, 1);
    QList<QUuid> left;
    for (const auto& r : f.queue.records())
        left << r.id;
    // Failed and paused rows stay, since they can still be resumed.
    EXPECT_EQ(left, (QList<QUuid> {ids[1], ids[2], ids[4], ids[5], shown.id}));
}

TEST(TransferQueue, ClearedRowWhoseRunIsStillEndingOnlyPumps)
{
    Fixture f;
    f.queue.setMaxParallel(1);
    const QUuid a = f.add(0);
    const QUuid b = f.add(1);
    // Keeps the cancelled run alive, so that its row can be cleared while the run still holds the
    // only slot.
    f.runners[0].completeAfterStop();
    f.queue.cancel(a);
    f.queue.clearFinished();
    EXPECT_EQ(f.queue.records().size(), 1);
    EXPECT_EQ(stateOf(f.queue, b), State::queued);
    f.runners[0].release();
    ASSERT_TRUE(f.settle(b, State::running));
    // The run's end frees the slot for b, but with its row gone there is no record to report.
    EXPECT_TRUE(f.finished.isEmpty());
}

TEST(TransferQueue, ShownRecordsAreNeverRun)
{
    Fixture f;
    TransferRecord queued(QUuid::createUuid(), job(1));
    TransferRecord running(QUuid::createUuid(), job(2));
    running.state = State::running;
    TransferRecord done(QUuid::createUuid(), job(3));
    done.state = State::done;
    done.totalBytes = done.doneBytes = 7;
    f.queue.show(running);
    f.queue.show(queued);
    f.queue.show(done);
    EXPECT_EQ(f.queue.records()[2], done);
    // Only the queued row keeps the queue from being idle; the shown running one does not count,
    // as the last checks prove.
    EXPECT_FALSE(f.queue.isIdle());

    // Makes the queue look for rows to start. The queued one has no runner, so it ends failed,
    // without an error text and without a call to onFinish.
    f.queue.setMaxParallel(2);
    EXPECT_EQ(states(f.queue), (QList<State> {State::running, State::failed, State::done}));
    EXPECT_FALSE(f.queue.records()[1].error);
    EXPECT_TRUE(f.queue.isIdle()) << "a shown running row has no run";
    EXPECT_TRUE(f.finished.isEmpty());
}

TEST(TransferQueue, TickerCopiesProgressWhileRunning)
{
    Fixture f;
    f.queue.setRefreshInterval(std::chrono::milliseconds(5));
    const QUuid a = f.add(0);
    // Nothing has been released, so the 40 bytes can only have come from a refresh during the run.
    ASSERT_TRUE(waitUntil([&] { return recordOf(f.queue, a)->doneBytes == 40; }));
    const TransferRecord* r = recordOf(f.queue, a);
    EXPECT_EQ(r->totalBytes, 100);
    EXPECT_EQ(r->sentBytes, 40);
    ASSERT_TRUE(r->updatedAt && r->startedAt);
    EXPECT_GE(*r->updatedAt, *r->startedAt);
}

// Stalled too while it drips: a byte now and then is no speed worth showing.
// A file that finished in the stretch is no stall.
TEST(TransferQueue, ARunThatStopsMovingOrDripsIsStalledAndItsSpeedIsThatOfTheLastStretch)
{
    TransferQueue queue;
    queue.setRefreshInterval(std::chrono::milliseconds(5));
    // Far longer than the refresh interval, so that many refreshes fall into one stretch.
    queue.setRecentStretch(std::chrono::milliseconds(250));
    // 40 KB, a stop of the server until `step` 1, 40 KB more, then a drip
    // until `step` 2, then small files finishing.
    auto step = std::make_shared<std::atomic<int>>(0);
    // The runner never returns by itself: each loop also ends on a stop, and the throw then
    // reports it as stopped.
    const QUuid id = queue.enqueue(job(0), [step](const TransferJob&, TransferProgress& progress, std::stop_token stop) {
        progress.setTotal(1000000);
        progress.add(40000);
        while (step->load() == 0 && !stop.stop_requested())
            QThread::msleep(1);
        progress.add(40000);
        for (; step->load() == 1 && !stop.stop_requested(); QThread::msleep(5))
            progress.add(1);
        for (int i = 0; !stop.stop_requested(); QThread::msleep(5))
            progress.markFinished(QStringLiteral("/f%1").arg(i++), 0);
        throw CancellationError();
    });
    // Returns a copy, read anew at each call, because refreshes change the row between the checks.
    auto record = [&] { return *recordOf(queue, id); };

    ASSERT_TRUE(waitUntil([&] { return record().stalled; }));
    EXPECT_EQ(record().sentBytes, 40000);
    EXPECT_EQ(record().bytesPerSecond(), 0.0);
    EXPECT_FALSE(record().secondsLeft());
    // What the run's average would still show.
    EXPECT_GT(TransferMath::speed(record().sentBytes, record().startedAt->msecsTo(*record().updatedAt) / 1000.0), 0.0);

    step->store(1);
    ASSERT_TRUE(waitUntil([&] { return record().sentBytes >= 80000 && !record().stalled; }));
    EXPECT_GT(record().bytesPerSecond(), 0.0);
    // More than ten single bytes have come since the jump to 80000, so sent is still growing. At
    // one byte per 5 ms or more, that is at most 200 bytes a second.
    EXPECT_TRUE(waitUntil([&] { return record().stalled && record().sentBytes > 80010; })) << "moving, but dripping";

    // The files have size 0, so it is their finishing and not any bytes that ends the stall.
    step->store(2);
    EXPECT_TRUE(waitUntil([&] { return !record().stalled; })) << "files finish";
    queue.pause(id);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    EXPECT_FALSE(record().stalled) << "only a running row waits";
}

TEST(TransferQueue, WaitUntilIdleKeepsTheMainThreadRunning)
{
    Fixture f;
    // An idle queue has nothing to wait for, so this must end without any run.
    runTask(f.queue.waitUntilIdle(), std::chrono::seconds(1));

    const QUuid a = f.add(0);
    f.queue.pause(a);
    EXPECT_FALSE(f.queue.isIdle()) << "its runner is still ending";
    ASSERT_TRUE(waitUntil([&] { return f.queue.isIdle(); }));

    const QUuid b = f.add(1);
    bool fired = false;
    // Released from the main thread: a blocking wait would never see it.
    QTimer::singleShot(30, [&] {
        fired = true;
        f.runners[1].release();
    });
    runTask(f.queue.waitUntilIdle(), std::chrono::seconds(10));
    EXPECT_TRUE(fired);
    EXPECT_EQ(stateOf(f.queue, b), State::done);
    // A paused row whose run has ended does not hold up the wait.
    EXPECT_EQ(stateOf(f.queue, a), State::paused);
}
