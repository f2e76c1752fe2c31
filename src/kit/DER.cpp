/*
 * Reads DER as elements that hold offsets into the caller's bytes. read() checks one header and
 * that its content fits the array; children() and isDistinguished() step from element to element
 * with it, and name() and time() render what was found. An element must be used with the array it
 * was read from. Bad input gives nullopt or false, or a list that ends early.
 */
#include "kit/DER.h"

#include "kit/FTPListing.h"

namespace DER {

namespace {

QString attributeLabel(const QByteArray& oid)
{
    static const QHash<QByteArray, QString> labels {
        {QByteArray::fromHex("550403"), QStringLiteral("CN")},
        {QByteArray::fromHex("550406"), QStringLiteral("C")},
        {QByteArray::fromHex("550407"), QStringLiteral("L")},
        {QByteArray::fromHex("550408"), QStringLiteral("ST")},
        {QByteArray::fromHex("55040A"), QStringLiteral("O")},
        {QByteArray::fromHex("55040B"), QStringLiteral("OU")},
        {QByteArray::fromHex("2A864886F70D010901"), QStringLiteral("E")},
    };
    if (auto it = labels.find(oid); it != labels.end())
        return *it;
    // Unknown types show their content bytes in decimal, not the decoded arcs.
    QStringList bytes;
    for (char c : oid)
        bytes.append(QString::number(quint8(c)));
    return bytes.join(QLatin1Char('.'));
}

QByteArray content(const QByteArray& bytes, const Element& element)
{
    return bytes.mid(element.contentStart, element.end - element.contentStart);
}

} // namespace

std::optional<Element> read(const QByteArray& bytes, qsizetype offset)
{
    const qsizetype n = bytes.size();
    if (offset < 0 || offset + 2 > n)
        return std::nullopt;
    const auto at = [&](qsizetype i) { return quint8(bytes[i]); };
    Element element;
    element.tag = at(offset);
    element.start = offset;
    const quint8 first = at(offset + 1);
    quint64 length = 0;
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow. For 82 01 0A that is two bytes, (1 << 8) | 10 = 266, with the content at
    // offset + 4.
    if (!(first & 0x80)) {
        length = first;
        element.contentStart = offset + 2;
    } else {
        const int count = first & 0x7F;
        // A count of 0 is the indefinite form, which DER forbids. With at most four bytes the
        // length stays below 2^32, so the sum checked below cannot wrap.
        if (count == 0 || count > 4 || offset + 2 + count > n)
            return std::nullopt;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | at(offset + 2 + i);
        element.contentStart = offset + 2 + count;
    }
    if (quint64(element.contentStart) + length > quint64(n))
        return std::nullopt;
    element.end = element.contentStart + qsizetype(length);
    return element;
}

// Expects an element that read() returned for these same bytes, as its offsets are used without
// another bounds check.
bool isDistinguished(const QByteArray& bytes, const Element& element)
{
    const auto at = [&](qsizetype i) { return quint8(bytes[i]); };
    const quint8 tag = element.tag;
    const qsizetype length = element.end - element.contentStart;
    // Five set low bits announce a tag of several bytes, which read() does not decode.
    if ((tag & 0x1F) == 0x1F)
        return false;
    // Zero for the short form. 81 7F fails because 127 fits the short form, and 82 00 80 because
    // of its leading zero byte.
    const qsizetype lengthBytes = element.contentStart - element.start - 2;
    if (lengthBytes > 0 && (at(element.start + 2) == 0 || length < 0x80))
        return false;
    const bool universal = (tag & 0xC0) == 0;
    if (tag & 0x20) {
        if (universal && tag != 0x30 && tag != 0x31)
            return false;
        // The loop can only end exactly at element.end, since a child that overruns it fails;
        // empty content passes.
        qsizetype position = element.contentStart;
        while (position < element.end) {
            const auto child = read(bytes, position);
            if (!child || child->end > element.end || !isDistinguished(bytes, *child))
                return false;
            position = child->end;
        }
        return true;
    }
    if (!universal)
        return true;
    const qsizetype first = element.contentStart;
    switch (tag) {
    case 0x01: // BOOLEAN
        return length == 1 && (at(first) == 0x00 || at(first) == 0xFF);
    case 0x02: // INTEGER
    case 0x0A: // ENUMERATED
        // 00 7F fails because 7F alone says the same, but 00 80 passes, since 80 alone would be
        // negative. FF 80 fails likewise.
        return length == 1
            || (length > 1 && !(at(first) == 0x00 && at(first + 1) < 0x80) && !(at(first) == 0xFF && at(first + 1) >= 0x80));
    case 0x03: // BIT STRING: the unused bits of the last byte are zero
        // The first content byte counts the unused bits: 3 gives the mask (1 << 3) - 1 = 7, so the
        // last byte's low three bits must be zero. Without further bytes the count must be 0.
        return length >= 1 && at(first) <= 7 && (length > 1 || at(first) == 0)
            && (length == 1 || (at(element.end - 1) & ((1u << at(first)) - 1)) == 0);
    case 0x05: // NULL
        return length == 0;
    case 0x10: // SEQUENCE and SET are always constructed
    case 0x11:
        return false;
    // Other primitive types pass without a look at their content.
    default:
        return true;
    }
}

QList<Element> children(const QByteArray& bytes, const Element& parent)
{
    QList<Element> result;
    qsizetype position = parent.contentStart;
    // Each child takes at least its two header bytes, so the position always advances.
    while (position < parent.end) {
        const auto child = read(bytes, position);
        if (!child || child->end > parent.end)
            break;
        result.append(*child);
        position = child->end;
    }
    return result;
}

QString name(const QByteArray& bytes, const Element& element)
{
    QStringList parts;
    for (const Element& rdn : children(bytes, element)) {
        // One RDN may hold several attributes; they join the same flat list as the others.
        for (const Element& attribute : children(bytes, rdn)) {
            const QList<Element> pair = children(bytes, attribute);
            // A malformed attribute is left out and the rest of the name is still rendered.
            if (pair.size() != 2 || pair[0].tag != 0x06)
                continue;
            parts.append(attributeLabel(content(bytes, pair[0])) + QLatin1Char('=')
                + QString::fromUtf8(content(bytes, pair[1])));
        }
    }
    return parts.join(QStringLiteral(", "));
}

std::optional<QDateTime> time(const QByteArray& bytes, const Element& element)
{
    const QByteArray raw = content(bytes, element);
    for (char c : raw) {
        if (quint8(c) > 127)
            return std::nullopt;
    }
    QString text = QString::fromLatin1(raw);
    if (!text.endsWith(QLatin1Char('Z')))
        return std::nullopt;
    text.chop(1);
    if (element.tag == 0x17) {
        bool ok = false;
        const int yy = text.left(2).toInt(&ok, 10);
        if (!ok || text.size() < 2)
            return std::nullopt;
        // A UTCTime has a two-digit year: 49 becomes 2049 and 50 becomes 1950, which gives both
        // tags a four-digit year.
        text.prepend(yy < 50 ? QStringLiteral("20") : QStringLiteral("19"));
    } else if (element.tag != 0x18) {
        return std::nullopt;
    }
    // Fourteen characters reach to the seconds; a fraction after them is cut off.
    return FTPListing::timeval(text.left(14));
}

} // namespace DER
