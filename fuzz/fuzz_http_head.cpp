#include "FuzzInput.h"
#include "net/HTTPHead.h"

#include <cstdlib>

// Every line of a reply head reads as a status, a field or neither; a
// status is three digits at most, a field's name and value have no white
// space around them, and a range sent lies inside the whole it names.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    for (const QByteArray& line : bytes.split('\n')) {
        if (const auto status = HTTPHead::statusLine(line)) {
            if (status->status < 0 || status->status > 999)
                std::abort();
        }
        if (const auto field = HTTPHead::field(line)) {
            const auto spaced = [](QByteArrayView text) {
                const auto space = [](char c) { return c == ' ' || c == '\t'; };
                return !text.isEmpty() && (space(text.front()) || space(text.back()));
            };
            if (field->first.isEmpty() || spaced(field->first) || spaced(field->second))
                std::abort();
        }
        if (const auto range = HTTPHead::contentRange(line)) {
            if (!range->bytes && !range->length)
                std::abort();
            if (range->bytes
                && (range->bytes->first < 0 || range->bytes->first > range->bytes->second
                    || (range->length && range->bytes->second >= *range->length)))
                std::abort();
            if (range->length && *range->length < 0)
                std::abort();
        }
    }
    return 0;
}
