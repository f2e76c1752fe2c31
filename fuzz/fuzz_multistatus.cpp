#include "FuzzInput.h"
#include "kit/FileSystemError.h"
#include "kit/ListingParser.h"
#include "kit/WebDAV.h"

#include <cstdlib>

namespace {

const QString origin = QStringLiteral("http://127.0.0.1:8080");

// The listing of a body handed over in pieces of `piece` bytes, or nothing
// where it is refused.
std::optional<QList<FileEntry>> listing(const QByteArray& bytes, qsizetype piece)
{
    WebDAV::FolderReader reader(QStringLiteral("/d"), origin);
    for (qsizetype at = 0; at < bytes.size() && reader.add(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
         at += piece) {
    }
    try {
        return reader.finish();
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

} // namespace

// A listing names only children of its folder, each at its own path, with
// sizes a file can have, and reads alike however its body arrives; an item
// asked about keeps the path asked for; and a path read from an href, sent
// and read back, names itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QString folder = QStringLiteral("/d");
    const auto whole = listing(bytes, qMax<qsizetype>(1, bytes.size()));
    if (whole) {
        for (const FileEntry& entry : *whole) {
            if (!ListingParser::isPlainChildName(entry.name) || entry.path != RemotePath::join(folder, entry.name)
                || (entry.size && *entry.size < 0))
                std::abort();
        }
    }
    const qsizetype piece = size > 0 ? 1 + data[0] % 97 : 1;
    if (listing(bytes, piece) != whole)
        std::abort();
    try {
        if (const auto entry = WebDAV::entry(bytes, QStringLiteral("/d/f"))) {
            if (entry->path != QLatin1String("/d/f") || entry->name != QLatin1String("f") || (entry->size && *entry->size < 0))
                std::abort();
        }
    } catch (const FileSystemError&) {
        // A reply that is no whole multistatus.
    }
    const QString text = fuzzText(data, size);
    WebDAV::httpDate(text);
    WebDAV::onServer(text, origin);
    const QString path = WebDAV::pathFromHref(text);
    for (const bool asFolder : {false, true}) {
        if (WebDAV::pathFromHref(WebDAV::encodedPath(path, asFolder)) != path)
            std::abort();
    }
    return 0;
}
