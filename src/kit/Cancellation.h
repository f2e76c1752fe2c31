#pragma once

#include <exception>
#include <stop_token>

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
