#pragma once

#include <chrono>
#include <exception>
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

// A stop token that is requested by itself once `limit` has passed, for
// bookkeeping that must not outlast an interruption whatever a server does.
// Its timer runs on a thread of its own until the object ends.
class StopAfter {
public:
    explicit StopAfter(std::chrono::milliseconds limit);
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    std::jthread m_timer;
};
