/*
 * Cuts the byte stream of a control connection into whole replies. add() appends to a buffer and
 * next() takes lines from it, so a caller drains next() until it answers partial, then adds more.
 * The lines of an unfinished reply stay in the members between calls. A first line without a code,
 * or a passed bound, ends reading for good.
 */
#include "net/FTPReplyReader.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace {

// The code a line starts with, as sent: a line within a reply that begins
// with digits is padded in front (RFC 959), so it ends nothing.
std::optional<int> codeOf(QByteArrayView line)
{
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

} // namespace

QString FTPReply::words() const
{
    return lines.isEmpty() ? QString() : lines.last().mid(4).trimmed();
}

void FTPReplyReader::add(QByteArrayView bytes)
{
    if (m_spent)
        return;
    // What was read goes once it is most of what is held, so each byte moves about once.
    if (m_from > 0 && m_from >= m_input.size() / 2) {
        m_input.remove(0, m_from);
        m_from = 0;
    }
    m_input.append(bytes);
}

FTPReplyReader::Status FTPReplyReader::spend(Status status)
{
    m_spent = status;
    m_input = QByteArray();
    m_from = 0;
    m_reply = {};
    return status;
}

FTPReplyReader::Status FTPReplyReader::next(FTPReply& reply)
{
    if (m_spent)
        return *m_spent;
    for (;;) {
        const qsizetype end = m_input.indexOf('\n', m_from);
        // The unfinished line counts too, so a server that never sends a line end still runs into
        // the bound.
        if (end < 0)
            return m_replyBytes + (m_input.size() - m_from) > longestReply ? spend(Status::tooLong) : Status::partial;
        m_replyBytes += end + 1 - m_from;
        if (m_replyBytes > longestReply)
            return spend(Status::tooLong);
        QByteArrayView raw = QByteArrayView(m_input).sliced(m_from, end - m_from);
        m_from = end + 1;
        while (!raw.isEmpty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (m_reply.lines.isEmpty() && line.isEmpty())
            continue;
        if (m_reply.lines.size() == mostReplyLines)
            return spend(Status::tooLong);
        // Read from raw, as the trimmed line has lost the padding that marks an inner line.
        const std::optional<int> code = codeOf(raw);
        if (m_reply.lines.isEmpty()) {
            if (!code) {
                reply = FTPReply {0, {line}};
                return spend(Status::notAReply);
            }
            m_reply.code = *code;
        }
        m_reply.lines.append(line);
        // After "230-Hello", both "230-more" and "226 x" go on, and "230 Done" ends the reply. A
        // "230 " without words was chopped to three characters above, so the size is tested before
        // raw[3] is read.
        if (code == m_reply.code && (raw.size() == 3 || raw[3] == ' ')) {
            reply = std::exchange(m_reply, {});
            m_replyBytes = 0;
            return Status::whole;
        }
    }
}

OverlongReply::OverlongReply(const QString& host)
    : RequestFailure(CURLE_WEIRD_SERVER_REPLY,
        tr("%1 sent a reply far longer than any FTP reply; Velmora stopped reading it.").arg(host))
{
}
