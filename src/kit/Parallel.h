#pragma once

#include <QtGlobal>

#include <functional>

// CPU work on a large listing split over threads of its own, never the
// worker pool's: decoding and sorting 100,000 entries would otherwise take
// longer than the server takes to send them.
namespace Parallel {

// Threads worth running at once for such work: what the machine runs at
// once, at most 8.
int threads();

// How many parts `items` go in: one below two parts' worth, else up to threads().
int partsFor(qsizetype items, qsizetype leastPerPart);

// Calls work(p) for every part, each on a thread of its own (the first on the
// calling one), and returns once all returned; the first exception thrown is
// thrown on. A thread that cannot start leaves its part to the caller.
void eachPart(int parts, const std::function<void(int)>& work);

}
