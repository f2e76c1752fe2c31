#include "net/OpenSSHKey.h"

#include <QtEndian>

namespace OpenSSHKey {

namespace {

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    std::optional<QByteArray> string()
    {
        if (m_pos + 4 > m_bytes.size())
            return std::nullopt;
        const quint32 n = qFromBigEndian<quint32>(m_bytes.constData() + m_pos);
        m_pos += 4;
        if (n > quint32(m_bytes.size() - m_pos))
            return std::nullopt;
        const QByteArray value = m_bytes.mid(m_pos, n);
        m_pos += n;
        return value;
    }
    std::optional<quint32> u32()
    {
        if (m_pos + 4 > m_bytes.size())
            return std::nullopt;
        const quint32 v = qFromBigEndian<quint32>(m_bytes.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    bool skip(qsizetype n)
    {
        if (m_pos + n > m_bytes.size())
            return false;
        m_pos += n;
        return true;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<Header> readHeader(const QByteArray& text)
{
    static const QByteArray begin("-----BEGIN OPENSSH PRIVATE KEY-----");
    static const QByteArray end("-----END OPENSSH PRIVATE KEY-----");
    const QByteArray trimmed = text.trimmed();
    if (!trimmed.startsWith(begin))
        return std::nullopt;
    const qsizetype endAt = trimmed.indexOf(end, begin.size());
    if (endAt < 0)
        return std::nullopt;
    QByteArray body = trimmed.mid(begin.size(), endAt - begin.size());
    body.replace('\n', "").replace('\r', "").replace(' ', "").replace('\t', "");
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& bytes = *decoded;
    static const QByteArray magic("openssh-key-v1", 15); // with its terminating NUL
    if (!bytes.startsWith(magic))
        return std::nullopt;
    Reader r(bytes);
    r.skip(magic.size());
    const auto cipher = r.string();
    const auto kdf = r.string();
    const auto kdfOptions = r.string();
    const auto count = r.u32();
    if (!cipher || !kdf || !kdfOptions || !count || *count != 1)
        return std::nullopt;
    const auto publicKey = r.string();
    if (!publicKey)
        return std::nullopt;
    Reader pub(*publicKey);
    const auto type = pub.string();
    if (!type)
        return std::nullopt;
    return Header {QString::fromLatin1(*type), *cipher != "none"};
}

} // namespace OpenSSHKey
