#include "FuzzInput.h"
#include "kit/ListingParser.h"
#include "kit/LongListing.h"

#include <cstdlib>

// Whether a server sent the lines or our own SCP command printed them, a
// listing names only children of its folder, each at its own path, with sizes
// a file can have; read as a stat answer, every item has a name and such a size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QString folder = QStringLiteral("/d");
    for (const LongListing::Origin origin : {LongListing::Origin::server, LongListing::Origin::ownCommand}) {
        const QList<RawListingItem> items = LongListing::items(text, fuzzNow(), origin);
        for (const FileEntry& entry : ListingParser::entries(folder, items)) {
            if (!ListingParser::isPlainChildName(entry.name) || entry.path != RemotePath::join(folder, entry.name)
                || (entry.size && *entry.size < 0))
                std::abort();
        }
        for (const FileEntry& entry : ListingParser::entries(folder, items, ListingParser::Names::stat)) {
            if (entry.name.isEmpty() || entry.path.isEmpty() || (entry.size && *entry.size < 0))
                std::abort();
        }
    }
    return 0;
}
