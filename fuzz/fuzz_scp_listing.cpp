#include "FuzzInput.h"
#include "net/SCPListing.h"

#include <QStringList>

#include <cstdlib>

// The SCP listing reader on any output, as the listing script's shell and ls
// would write it or not: it reads the same however the output is cut into
// pieces as it arrives (the first byte picks the size of the pieces), a
// folder's names come from lines no longer than the reader keeps, and an
// output counts as whole only where the script's last field ended.
namespace {

struct Read {
    QStringList folders;
    bool added = true;
    bool ended = false;
    bool finished = false;
    bool overlong = false;

    bool operator==(const Read&) const = default;
};

Read read(const QByteArray& output, qsizetype piece)
{
    Read result;
    SCPListing::Reader reader(fuzzNow(), [&](SCPListing::Reader::Folder folder) {
        QString text = folder.path + (folder.inexact ? QStringLiteral(" inexact") : QString()) + QLatin1Char('=');
        if (!folder.items)
            text += QStringLiteral("none");
        for (const RawListingItem& item : folder.items.value_or(QList<RawListingItem>())) {
            if (item.filename.size() > SCPListing::Reader::longestLine)
                std::abort();
            text += item.filename + QLatin1Char('\0');
        }
        result.folders << text;
    });
    for (qsizetype at = 0; at < output.size(); at += piece)
        result.added = reader.add(QByteArrayView(output).sliced(at, std::min(piece, output.size() - at))) && result.added;
    result.ended = reader.ended();
    result.overlong = reader.overlong();
    result.finished = reader.finish();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray output = fuzzBytes(data + 1, size - 1);
    const Read whole = read(output, std::max<qsizetype>(output.size(), 1));
    const Read pieces = read(output, 1 + data[0] % 64);
    if (!(whole == pieces))
        std::abort();
    // Whole only with the script's own end: a status, or no folder at all.
    if (whole.finished && !output.endsWith('\0'))
        std::abort();
    return 0;
}
