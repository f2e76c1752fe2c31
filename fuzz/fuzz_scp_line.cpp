#include "FuzzInput.h"
#include "kit/Shell.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto line = SCPMessage::parseFileLine(fuzzText(data, size));
    if (!line)
        return 0;
    // A line read is one that could be written: sizes are never negative.
    if (line->size < 0)
        std::abort();
    return 0;
}
