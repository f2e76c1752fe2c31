#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The shared pool for blocking work: file-system calls of the panes and the
// transfer runners. Sized for eight transfers plus the panes' own calls, never
// by the core count, so a full queue cannot starve a listing.
QThreadPool& workerPool();

// Awaits of onWorker that have not resumed their coroutine yet. Zero means no
// coroutine waits for the pool (tests settle on it before tearing down).
int pendingWorkerCalls();

namespace detail {

void workerCallStarted();
// Resumes the coroutine from the main thread's event loop.
void resumeOnMainThread(std::coroutine_handle<> handle);
// The same for a call counted by workerCallStarted, which it ends.
void resumeWorkerCall(std::coroutine_handle<> handle);

template <typename T>
struct WorkerResult {
    std::optional<T> value;
    T take() { return std::move(*value); }
    template <typename F>
    void run(F& fn) { value.emplace(fn()); }
};

template <>
struct WorkerResult<void> {
    void take() {}
    template <typename F>
    void run(F& fn) { fn(); }
};

template <typename F>
class WorkerAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    explicit WorkerAwaiter(F fn)
        : m_fn(std::move(fn))
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        workerCallStarted();
        workerPool().start([this, handle] {
            try {
                m_result.run(m_fn);
            } catch (...) {
                m_error = std::current_exception();
            }
            resumeWorkerCall(handle);
        });
    }

    Result await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return m_result.take();
    }

private:
    F m_fn;
    WorkerResult<Result> m_result;
    std::exception_ptr m_error;
};

} // namespace detail

// co_await onWorker(fn): runs the blocking fn on the worker pool and resumes the
// awaiting coroutine on the main thread with its result or its exception.
// fn must own what it touches (copy shared_ptrs in, not references).
// Name a capturing lambda before the co_await and move it in
// (`auto work = [fs] {...}; co_await onWorker(std::move(work));`): g++ 12
// destroys a lambda temporary inside a co_await operand twice, which frees
// captured shared_ptrs and QStrings too early.
template <typename F>
auto onWorker(F fn)
{
    return detail::WorkerAwaiter<F>(std::move(fn));
}
