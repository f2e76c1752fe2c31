#include "kit/Cancellation.h"

#include <condition_variable>
#include <mutex>

const char* CancellationError::what() const noexcept
{
    return "cancelled";
}

void checkCancelled(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

StopAfter::StopAfter(std::chrono::milliseconds limit)
    : m_timer([source = m_source, limit](std::stop_token ended) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, ended, limit, [] { return false; }) && !ended.stop_requested())
            source.request_stop();
    })
{
}
