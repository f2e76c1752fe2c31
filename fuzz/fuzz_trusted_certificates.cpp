#include "FuzzInput.h"
#include "kit/TrustedCertificatesFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TrustedCertificates trusted(fuzzText(data, size));
    // What is written reads back the same.
    if (TrustedCertificates(trusted.text()) != trusted)
        std::abort();
    return 0;
}
