#include "FuzzInput.h"
#include "kit/WebDAV.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    for (const FileEntry& entry : WebDAV::entries(bytes, QStringLiteral("/d"))) {
        if (entry.name.contains(QLatin1Char('/')) || entry.name.contains(QChar(0)) || (entry.size && *entry.size < 0))
            std::abort();
    }
    WebDAV::entry(bytes, QStringLiteral("/d/f"));
    const QString text = fuzzText(data, size);
    WebDAV::httpDate(text);
    WebDAV::pathFromHref(text);
    return 0;
}
