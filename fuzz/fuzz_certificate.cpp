#include "FuzzInput.h"
#include "kit/CertificateSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CertificateSummary::fromDER(fuzzBytes(data, size));
    return 0;
}
