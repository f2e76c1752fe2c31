#include "FuzzInput.h"
#include "net/FTPReplyReader.h"

#include <cstdlib>

namespace {

struct Read {
    QList<FTPReply> replies;
    FTPReplyReader::Status status = FTPReplyReader::Status::partial;
};

// The replies of the bytes fed in pieces of `piece` bytes.
Read readInPieces(const QByteArray& bytes, qsizetype piece)
{
    FTPReplyReader reader;
    Read read;
    for (qsizetype at = 0; at < bytes.size() && read.status == FTPReplyReader::Status::partial; at += piece) {
        reader.add(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        FTPReply reply;
        while ((read.status = reader.next(reply)) == FTPReplyReader::Status::whole)
            read.replies.append(std::exchange(reply, {}));
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the pieces the rest arrives in.
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);
    const Read whole = readInPieces(bytes, std::max<qsizetype>(bytes.size(), 1));
    const Read pieces = readInPieces(bytes, 1 + data[0] % 64);
    // How the bytes arrive changes nothing.
    if (whole.status != pieces.status || whole.replies.size() != pieces.replies.size())
        std::abort();
    for (qsizetype i = 0; i < whole.replies.size(); ++i) {
        const FTPReply& reply = whole.replies[i];
        if (reply.lines != pieces.replies[i].lines || reply.code != pieces.replies[i].code)
            std::abort();
        // A reply is its code's, within the bounds.
        qsizetype characters = 0;
        for (const QString& line : reply.lines)
            characters += line.size();
        if (reply.code < 0 || reply.code > 999 || reply.lines.isEmpty()
            || reply.lines.size() > FTPReplyReader::mostReplyLines || characters > FTPReplyReader::longestReply
            || !reply.lines.first().startsWith(QString::number(reply.code).rightJustified(3, QLatin1Char('0')))
            || !reply.lines.last().startsWith(QString::number(reply.code).rightJustified(3, QLatin1Char('0'))))
            std::abort();
    }
    return 0;
}
