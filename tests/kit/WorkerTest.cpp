/*
 * Runs small coroutines through onWorker and checks what their awaiter sees: the thread the job
 * ran on, the thread the coroutine resumes on, and the exceptions that come back. Each test drives
 * its coroutine with runTask from the test's own thread, which stands for the main thread. The
 * later tests hold jobs in a loop on an atomic flag, so pool and counter can be examined while
 * work is unfinished.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/Worker.h"
#include "support/RunTask.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

QCoro::Task<int> addOnWorker(int a, int b, QThread** ranOn)
{
    const int sum = co_await onWorker([a, b, ranOn] {
        *ranOn = QThread::currentThread();
        return a + b;
    });
    co_return sum;
}

QCoro::Task<QThread*> resumedOn()
{
    co_await onWorker([] { });
    co_return QThread::currentThread();
}

QCoro::Task<void> failOnWorker()
{
    co_await onWorker([] { throw FileSystemError(QStringLiteral("nope")); });
}

QCoro::Task<void> cancelOnWorker()
{
    co_await onWorker([] {
        // The stop is requested before the check, so the exception rises inside the job without
        // any outside timing.
        std::stop_source s;
        s.request_stop();
        checkCancelled(s.get_token());
    });
}

} // namespace

TEST(Worker, RunsOffTheMainThreadAndResumesOnIt)
{
    QThread* ranOn = nullptr;
    EXPECT_EQ(runTask(addOnWorker(2, 3, &ranOn)), 5);
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_EQ(runTask(resumedOn()), QThread::currentThread());
}

TEST(Worker, ExceptionsReachTheAwaiter)
{
    try {
        runTask(failOnWorker());
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("nope"));
    }
    EXPECT_THROW(runTask(cancelOnWorker()), CancellationError);
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError())));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(FileSystemError(QStringLiteral("x")))));
}

TEST(Worker, PoolDoesNotStarveBehindLongJobs)
{
    // Ten blocked jobs (a full queue) must leave room for one more call.
    std::atomic<bool> release {false};
    for (int i = 0; i < 10; ++i)
        workerPool().start([&release] {
            while (!release)
                QThread::msleep(5);
        });
    QThread* ranOn = nullptr;
    EXPECT_EQ(runTask(addOnWorker(1, 1, &ranOn), std::chrono::seconds(5)), 2);
    // Set only after the sum has arrived, so the call had to finish while the ten jobs were
    // unreleased. They hold a reference to this local flag, so the pool must drain before the test
    // returns.
    release = true;
    workerPool().waitForDone();
}

TEST(Worker, PendingCallsCountUntilTheCoroutineResumed)
{
    std::atomic<bool> release {false};
    auto wait = [](std::atomic<bool>* release) -> QCoro::Task<void> {
        co_await onWorker([release] {
            while (!*release)
                QThread::msleep(2);
        });
    };
    const int before = pendingWorkerCalls();
    auto task = wait(&release);
    // The task has run up to its co_await already, and the job cannot end while release is false,
    // so exactly one more call is pending here.
    EXPECT_EQ(pendingWorkerCalls(), before + 1);
    release = true;
    runTask(std::move(task));
    EXPECT_EQ(pendingWorkerCalls(), before);

    // A coroutine resumed on the main thread for another reason (an answered
    // question) was never counted, so its resumption takes nothing off.
    struct Posted {
        bool await_ready() const noexcept { return false; }
        // Hands the handle over directly, bypassing onWorker and so its count.
        void await_suspend(std::coroutine_handle<> handle) { detail::resumeOnMainThread(handle); }
        void await_resume() const noexcept { }
    };
    auto posted = []() -> QCoro::Task<void> { co_await Posted {}; };
    runTask(posted());
    EXPECT_EQ(pendingWorkerCalls(), before);
}
