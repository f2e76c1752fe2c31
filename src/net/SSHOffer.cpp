/*
 * Reads the algorithm lists from a server's first bytes and finds the first kind on which client
 * and server can't agree. parse() keeps no state: the caller passes all bytes so far, again after
 * each read, until the result is complete. Its lists then go to mismatch(), which follows the
 * client's order of preference.
 */
#include "net/SSHOffer.h"

#include <QtEndian>

namespace SSHOffer {

namespace {

constexpr quint8 kexInit = 20;
constexpr qsizetype cookieSize = 16;
// Longer than any real identification and first packet.
constexpr qsizetype largest = 256 * 1024;

// Names a side lists to say what it can do, not an algorithm to agree on.
bool isPseudo(const QString& name)
{
    return name.startsWith(QLatin1String("ext-info-")) || name.startsWith(QLatin1String("kex-strict-"));
}

// These ciphers authenticate the data themselves, so the MAC lists don't matter with them.
bool isAEAD(const QString& cipher)
{
    return cipher.contains(QLatin1String("-gcm@")) || cipher.startsWith(QLatin1String("chacha20-poly1305"));
}

// The client's order decides, as in the SSH negotiation: client a,b and server b,a give a.
std::optional<QString> common(const QStringList& client, const QStringList& server)
{
    for (const QString& name : client)
        if (!isPseudo(name) && server.contains(name))
            return name;
    return std::nullopt;
}

QStringList real(const QStringList& names)
{
    QStringList kept;
    for (const QString& name : names)
        if (!isPseudo(name))
            kept << name;
    return kept;
}

} // namespace

Parsed parse(QByteArrayView bytes)
{
    Parsed incomplete;
    // Once this many bytes hold no full offer, the result counts as complete without one, which
    // ends the caller's reading.
    incomplete.complete = bytes.size() >= largest;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return incomplete;
        const bool identification = bytes.sliced(at, end - at).startsWith("SSH-");
        at = end + 1;
        if (identification)
            break;
    }
    // Four bytes of packet length and one of padding length.
    if (bytes.size() - at < 5)
        return incomplete;
    const quint32 length = qFromBigEndian<quint32>(bytes.data() + at);
    const quint8 padding = quint8(bytes[at + 4]);
    // The length counts the padding byte, the payload and the padding. This test keeps the
    // subtraction below from wrapping: length 20 with padding 6 leaves a payload of 13.
    if (length > largest || padding + 1u > length)
        return {true, std::nullopt};
    // The four length bytes are not part of the length.
    if (bytes.size() - at - 4 < qsizetype(length))
        return incomplete;
    QByteArrayView payload = bytes.sliced(at + 5, length - padding - 1);
    if (payload.isEmpty() || quint8(payload[0]) != kexInit || payload.size() < 1 + cookieSize)
        return {true, std::nullopt};
    payload = payload.sliced(1 + cookieSize);
    // The message's first six lists, in its order: key exchange, host key, then ciphers and MACs,
    // each for both directions. What follows them is not read.
    QStringList lists[6];
    for (QStringList& list : lists) {
        if (payload.size() < 4)
            return {true, std::nullopt};
        const quint32 n = qFromBigEndian<quint32>(payload.data());
        // A list that claims more than the payload holds makes the whole offer unusable.
        if (payload.size() - 4 < qsizetype(n))
            return {true, std::nullopt};
        const QString names = QString::fromLatin1(payload.sliced(4, n));
        list = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
        payload = payload.sliced(4 + n);
    }
    return {true, Lists {lists[0], lists[1], {lists[2], lists[3]}, {lists[4], lists[5]}}};
}

std::optional<Mismatch> mismatch(const Lists& server, const Lists& client)
{
    if (!common(client.keyExchange, server.keyExchange))
        return Mismatch {Kind::keyExchange, real(server.keyExchange)};
    if (!common(client.hostKey, server.hostKey))
        return Mismatch {Kind::hostKey, server.hostKey};
    // Each direction is negotiated separately, so a cipher may match one way and fail the other.
    for (int direction = 0; direction < 2; ++direction) {
        const auto cipher = common(client.ciphers[direction], server.ciphers[direction]);
        if (!cipher)
            return Mismatch {Kind::cipher, server.ciphers[direction]};
        if (!isAEAD(*cipher) && !common(client.macs[direction], server.macs[direction]))
            return Mismatch {Kind::mac, server.macs[direction]};
    }
    return std::nullopt;
}

}
