#include "FuzzInput.h"
#include "kit/FTPListing.h"
#include "kit/ListingParser.h"

#include <cstdlib>

namespace {

// A name that stands for a child of the folder and that an FTP command line
// can carry.
bool isChildName(const QString& name)
{
    return ListingParser::isPlainChildName(name) && !name.contains(QLatin1Char('\r'))
        && !name.contains(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QString folder = QStringLiteral("/d");
    for (const QList<FileEntry>& entries : {FTPListing::mlsd(text, folder), FTPListing::list(text, folder, fuzzNow())}) {
        // A listing only ever names children of its folder, each at its own
        // path, with sizes a file can have, from lines no longer than a line may be.
        for (const FileEntry& entry : entries) {
            if (!isChildName(entry.name) || entry.path != RemotePath::join(folder, entry.name)
                || (entry.size && *entry.size < 0) || entry.name.size() > FTPListing::longestLine)
                std::abort();
        }
    }
    // An item asked about with MLST is the item at the path asked for.
    if (const auto entry = FTPListing::mlst(text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("/d/f"))) {
        if (entry->path != QLatin1String("/d/f") || entry->name != QLatin1String("f") || (entry->size && *entry->size < 0))
            std::abort();
    }
    FTPListing::timeval(text);
    return 0;
}
