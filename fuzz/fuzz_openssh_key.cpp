#include "FuzzInput.h"
#include "net/OpenSSHKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OpenSSHKey::readHeader(fuzzBytes(data, size));
    return 0;
}
