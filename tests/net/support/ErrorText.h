#pragma once

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"

#include <string>

// The sentence a call fails with, "<cancelled>" for a cancellation and
// "<no error>" when it succeeds, for comparing in one expectation.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const DescribedError& e) {
        return e.description().toStdString();
    } catch (const CancellationError&) {
        return "<cancelled>";
    }
    return "<no error>";
}
