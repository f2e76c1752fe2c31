#include "FuzzInput.h"
#include "kit/FTPListing.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QString folder = QStringLiteral("/d");
    for (const QList<FileEntry>& entries : {FTPListing::mlsd(text, folder), FTPListing::list(text, folder, fuzzNow())}) {
        // A listing only ever names children of its folder, with sizes a file can have.
        for (const FileEntry& entry : entries) {
            if (entry.name.contains(QLatin1Char('/')) || entry.name.contains(QLatin1Char('\n'))
                || entry.name.contains(QChar(0)) || (entry.size && *entry.size < 0))
                std::abort();
        }
    }
    FTPListing::timeval(text);
    return 0;
}
