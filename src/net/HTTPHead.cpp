/*
 * Parses single lines of an HTTP reply head and the value of a Content-Range header, keeping no
 * state between calls. A head line first loses its line end and is then split at its first space
 * or colon; numbers go through one strict digit parser. Input that doesn't fit gives nothing, but
 * a status line with an unreadable code still counts as one. The views field() returns point into
 * the caller's buffer and last only as long as it does.
 */
#include "net/HTTPHead.h"

namespace HTTPHead {

namespace {

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return line;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

// Digits only, and a value a file offset can have.
std::optional<qint64> number(QByteArrayView digits)
{
    // Eighteen digits stay below 10^18, so the sum can't overflow a qint64; nineteen could.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<StatusLine> statusLine(QByteArrayView line)
{
    line = withoutLineEnd(line);
    if (!line.startsWith("HTTP/"))
        return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    const QByteArrayView rest = space < 0 ? QByteArrayView() : line.sliced(space + 1);
    const qsizetype reasonStart = rest.indexOf(' ');
    StatusLine status;
    const auto code = number(reasonStart < 0 ? rest : rest.first(reasonStart));
    // A code that isn't all digits, or is 1000 or more, becomes 0, so the caller still sees that a
    // new reply begins.
    status.status = code && *code < 1000 ? int(*code) : 0;
    status.reason = reasonStart < 0 ? QByteArray() : trimmed(rest.sliced(reasonStart + 1)).toByteArray();
    return status;
}

std::optional<std::pair<QByteArrayView, QByteArrayView>> field(QByteArrayView line)
{
    line = withoutLineEnd(line);
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon < 0 ? QByteArrayView() : trimmed(line.first(colon));
    if (name.isEmpty())
        return std::nullopt;
    return std::pair {name, trimmed(line.sliced(colon + 1))};
}

std::optional<ContentRange> contentRange(QByteArrayView value)
{
    value = trimmed(value);
    if (value.size() < 6 || QByteArrayView(value.first(5)).compare("bytes", Qt::CaseInsensitive) != 0 || !isSpace(value[5]))
        return std::nullopt;
    value = trimmed(value.sliced(6));
    const qsizetype slash = value.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArrayView sent = value.first(slash);
    const QByteArrayView whole = value.sliced(slash + 1);
    ContentRange range;
    if (whole != "*") {
        range.length = number(whole);
        if (!range.length)
            return std::nullopt;
    }
    if (sent == "*")
        return range.length ? std::optional(range) : std::nullopt;
    const qsizetype dash = sent.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const auto first = number(sent.first(dash));
    const auto last = number(sent.sliced(dash + 1));
    // Both ends are inclusive: 0-99/100 passes, 0-100/100 doesn't.
    if (!first || !last || *first > *last || (range.length && *last >= *range.length))
        return std::nullopt;
    range.bytes = std::pair {*first, *last};
    return range;
}

} // namespace HTTPHead
