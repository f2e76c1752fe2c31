#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>

// Cancellation of an operation or transfer. It is never a failure: callers that
// catch errors for the user let this one pass, and the queue keeps a paused or
// cancelled row as it is.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override;
};

// Throws CancellationError when a stop was requested.
void checkCancelled(const std::stop_token& stop);

bool isCancellation(const std::exception_ptr& error);

// Waits `length`, or throws CancellationError as soon as a stop comes.
void pauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds length);

// A stop token that is requested by itself once `limit` has passed, for
// bookkeeping that must not outlast an interruption whatever a server does.
// Its timer runs on a thread of its own until the object ends; a limit already
// past is requested at once.
class StopAfter {
public:
    explicit StopAfter(std::chrono::milliseconds limit);
    explicit StopAfter(std::chrono::steady_clock::time_point until);
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    std::jthread m_timer;
};

// When a stop was requested, taken by the stop itself: bookkeeping after an
// interruption counts its time from the user's stop, not from when the
// transfer got round to ending.
class StopMoment {
public:
    explicit StopMoment(const std::stop_token& stop);
    StopMoment(const StopMoment&) = delete;
    StopMoment& operator=(const StopMoment&) = delete;
    // `limit` after the stop; after now when no stop came.
    std::chrono::steady_clock::time_point after(std::chrono::milliseconds limit) const;

private:
    std::atomic<std::int64_t> m_at {0};
    std::stop_callback<std::function<void()>> m_onStop;
};
