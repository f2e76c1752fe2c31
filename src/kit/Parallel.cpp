/*
 * Splits numbered parts of a job over short-lived threads and waits for them, so the work may
 * refer to the caller's local variables.
 */
#include "kit/Parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Parallel {

int threads()
{
    // hardware_concurrency() may report 0 when it cannot tell; the lower bound makes that 1.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

int partsFor(qsizetype items, qsizetype leastPerPart)
{
    // With 8 threads, 2,500 items at 1,000 per part give 2 parts, and 500 items give 1.
    return int(std::clamp<qsizetype>(items / std::max<qsizetype>(1, leastPerPart), 1, threads()));
}

void eachPart(int parts, const std::function<void(int)>& work)
{
    std::mutex mutex;
    std::exception_ptr first;
    const auto run = [&](int part) {
        try {
            work(part);
        } catch (...) {
            std::lock_guard lock(mutex);
            // An exception leaving a thread's function would end the process, so it is kept here;
            // later ones are dropped.
            if (!first)
                first = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<int> left;
    for (int part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(run, part);
        } catch (const std::system_error&) {
            left.push_back(part);
        }
    }
    run(0);
    for (const int part : left)
        run(part);
    for (std::thread& helper : helpers)
        helper.join();
    if (first)
        std::rethrow_exception(first);
}

} // namespace Parallel
