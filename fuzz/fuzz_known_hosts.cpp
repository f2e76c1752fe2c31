#include "FuzzInput.h"
#include "kit/KnownHosts.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const KnownHosts hosts(fuzzText(data, size));
    // What is written reads back the same.
    if (KnownHosts(hosts.text()) != hosts)
        std::abort();
    for (const QString& key : hosts.keys)
        KnownHosts::fingerprint(key);
    return 0;
}
