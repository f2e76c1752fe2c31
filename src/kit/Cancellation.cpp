/*
 * Turns stop requests into CancellationError and builds waits and deadlines on stop tokens.
 * pauseUnlessStopped() ends in checkCancelled(), so a stop during the wait surfaces as the
 * exception. StopAfter requests a stop from its own timer thread, and StopMoment notes when a stop
 * came, so later deadlines can count from it.
 */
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
    // An exception_ptr does not show its type; rethrowing it is how to find out.
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

StopAfter::StopAfter(std::chrono::milliseconds limit)
    : StopAfter(std::chrono::steady_clock::now() + limit)
{
}

StopAfter::StopAfter(std::chrono::steady_clock::time_point until)
    : m_timer([source = m_source, until](std::stop_token ended) mutable {
        // The predicate stays false, so the wait ends at `until` or when the jthread's destructor
        // requests its stop; in that case the source is left alone. `source` shares its stop state
        // with m_source.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (!wake.wait_until(lock, ended, until, [] { return false; }) && !ended.stop_requested())
            source.request_stop();
    })
{
    // A time already past is over before the first wait on the token.
    if (until <= std::chrono::steady_clock::now())
        m_source.request_stop();
}

namespace {

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// With a stop already requested the callback runs inside this constructor, so m_at must stay
// declared before m_onStop. Zero in m_at means no stop yet.
StopMoment::StopMoment(const std::stop_token& stop)
    : m_onStop(stop, [this] {
        std::int64_t none = 0;
        m_at.compare_exchange_strong(none, steadyNanoseconds());
    })
{
}

std::chrono::steady_clock::time_point StopMoment::after(std::chrono::milliseconds limit) const
{
    const std::int64_t at = m_at.load();
    const std::chrono::steady_clock::time_point from
        = at == 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
    return from + limit;
}

void pauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds length)
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, length, [] { return false; });
    checkCancelled(stop);
}
