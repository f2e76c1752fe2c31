#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Drives a QCoro::Task to completion from a plain test: runs an event loop until
// the task ends and rethrows its exception (QCoro::waitFor hangs on a throwing task).
namespace testing_support {

template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
};

template <>
struct TaskOutcome<void> {
    std::exception_ptr error;
    bool finished = false;
};

template <typename T>
QCoro::Task<void> driveTask(QCoro::Task<T> task, TaskOutcome<T>* outcome, QEventLoop* loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    loop->quit();
}

// Runs the event loop until the predicate holds or the timeout passes.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    tick.start();
    if (!predicate())
        loop.exec();
    return predicate();
}

} // namespace testing_support

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    using namespace testing_support;
    QEventLoop loop;
    TaskOutcome<T> outcome;
    auto driver = driveTask<T>(std::move(task), &outcome, &loop);
    if (!outcome.finished) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome.finished)
        throw std::runtime_error("task did not finish in time");
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

using testing_support::waitUntil;
