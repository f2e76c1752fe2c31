#include "net/FTPReplyReader.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The replies the bytes make, fed in pieces of `piece` bytes, and how the
// reading ended.
std::pair<QList<FTPReply>, FTPReplyReader::Status> read(const QByteArray& bytes, qsizetype piece)
{
    FTPReplyReader reader;
    QList<FTPReply> replies;
    FTPReplyReader::Status status = FTPReplyReader::Status::partial;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        reader.add(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        FTPReply reply;
        while ((status = reader.next(reply)) == FTPReplyReader::Status::whole)
            replies.append(std::exchange(reply, {}));
        if (status != FTPReplyReader::Status::partial)
            break;
    }
    return {replies, status};
}

} // namespace

// A reply ends with a line of its own code and a space; lines between may
// carry other codes. Blank lines before a reply are no part of it, and
// bytes after it wait for the next, whatever pieces they come in.
TEST(FTPReplyReader, CutsRepliesAtTheLineOfTheirCode)
{
    const QByteArray bytes = "220 Ready.\r\n\r\n211-Features:\r\n 211 stands in here\r\n MLST size*;\r\n200 x\r\n211 End\r\n"
                             "230\r\n150-Here\nit comes\n";
    const QList<FTPReply> expected {
        {220, {"220 Ready."}},
        {211, {"211-Features:", "211 stands in here", "MLST size*;", "200 x", "211 End"}},
        {230, {"230"}},
    };
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), bytes.size()}) {
        SCOPED_TRACE(piece);
        const auto [replies, status] = read(bytes, piece);
        EXPECT_EQ(status, FTPReplyReader::Status::partial);
        ASSERT_EQ(replies.size(), expected.size());
        for (qsizetype i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].code, expected[i].code);
            EXPECT_EQ(replies[i].lines, expected[i].lines);
        }
    }
    EXPECT_EQ(read("220 Ready.\r\n", 100).first.value(0).words(), QStringLiteral("Ready."));
}

// Whatever the server sends, a reply stays within the bounds: past them (one
// endless line, endless continuation lines or blank lines, or more lines
// than any reply has) the reader stops and keeps nothing. A first line
// without a code is no reply.
TEST(FTPReplyReader, StopsAtTheBoundsOfAReply)
{
    using Status = FTPReplyReader::Status;
    const QByteArray endless = QByteArray(FTPReplyReader::longestReply + 1, 'x');
    QByteArray continued;
    while (continued.size() <= FTPReplyReader::longestReply)
        continued += "220-Welcome to a greeting that never ends.\r\n";
    QByteArray manyLines;
    for (qsizetype i = 0; i < FTPReplyReader::mostReplyLines; ++i)
        manyLines += "211-\r\n";
    const struct {
        const char* what;
        QByteArray bytes;
        Status status;
        qsizetype replies;
    } cases[] = {
        {"one endless line", "220-" + endless, Status::tooLong, 0},
        {"endless continuation lines", "230 In.\r\n" + continued + "220 End\r\n", Status::tooLong, 1},
        {"endless blank lines", QByteArray(FTPReplyReader::longestReply + 2, '\n') + "220 Ready.\r\n", Status::tooLong, 0},
        {"one line too many", manyLines + "211 End\r\n", Status::tooLong, 0},
        {"as many lines as a reply may have", manyLines.sliced(6) + "211 End\r\n", Status::partial, 1},
        {"no code", "SSH-2.0-OpenSSH_9.2\r\n220 Ready.\r\n", Status::notAReply, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [replies, status] = read(c.bytes, 4096);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(replies.size(), c.replies);
    }
    FTPReplyReader reader;
    reader.add("SSH-2.0-OpenSSH_9.2\r\n220 Ready.\r\n");
    FTPReply reply;
    EXPECT_EQ(reader.next(reply), Status::notAReply);
    EXPECT_EQ(reply.lines, QStringList {QStringLiteral("SSH-2.0-OpenSSH_9.2")});
    EXPECT_EQ(reader.next(reply), Status::notAReply);
}
