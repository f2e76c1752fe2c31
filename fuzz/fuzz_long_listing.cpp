#include "FuzzInput.h"
#include "kit/ListingParser.h"
#include "kit/LongListing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    ListingParser::entries(QStringLiteral("/d"), LongListing::items(text, fuzzNow()));
    ListingParser::entries(QStringLiteral("/d"), LongListing::items(text, fuzzNow()), ListingParser::Names::stat);
    return 0;
}
