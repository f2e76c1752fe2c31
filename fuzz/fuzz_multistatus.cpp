#include "FuzzInput.h"
#include "kit/ListingParser.h"
#include "kit/WebDAV.h"

#include <cstdlib>

// A listing names only children of its folder, each at its own path, with
// sizes a file can have; an item asked about keeps the path asked for; and a
// path read from an href, sent and read back, names itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QString folder = QStringLiteral("/d");
    for (const FileEntry& entry : WebDAV::entries(bytes, folder)) {
        if (!ListingParser::isPlainChildName(entry.name) || entry.path != RemotePath::join(folder, entry.name)
            || (entry.size && *entry.size < 0))
            std::abort();
    }
    if (const auto entry = WebDAV::entry(bytes, QStringLiteral("/d/f"))) {
        if (entry->path != QLatin1String("/d/f") || entry->name != QLatin1String("f") || (entry->size && *entry->size < 0))
            std::abort();
    }
    const QString text = fuzzText(data, size);
    WebDAV::httpDate(text);
    const QString path = WebDAV::pathFromHref(text);
    for (const bool asFolder : {false, true}) {
        if (WebDAV::pathFromHref(WebDAV::encodedPath(path, asFolder)) != path)
            std::abort();
    }
    return 0;
}
