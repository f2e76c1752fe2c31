/*
 * Turns known-hosts text into a map from host id to key and back, and judges an offered key
 * against that map. Loading, status and trust meet only in the map, so they must spell ids and
 * keys alike: hostID gives the spelling of the id, normalized that of the key. Nothing here
 * touches a file.
 */
#include "kit/KnownHosts.h"

#include "kit/TextLines.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Fields are separated by runs of U+0020 alone.
QStringList fields(QStringView line)
{
    QStringList result;
    for (QStringView piece : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        result.append(piece.toString());
    return result;
}

} // namespace

KnownHosts::KnownHosts(const QString& text)
{
    for (const QStringView line : TextLines::split(text)) {
        const QStringList f = fields(line);
        // Fields after the third, such as a trailing remark, are dropped and do not come back from
        // text().
        if (f.size() < 3 || f.at(0).startsWith(QLatin1Char('#')))
            continue;
        keys.insert(f.at(0), f.at(1) + QLatin1Char(' ') + f.at(2));
    }
}

QString KnownHosts::text() const
{
    // QMap iterates in ascending code-point order of its keys.
    QString result;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        result += it.key() + QLatin1Char(' ') + it.value() + QLatin1Char('\n');
    return result;
}

QString KnownHosts::hostID(const QString& host, int port)
{
    const QString lower = host.toLower();
    if (port == 22)
        return lower;
    // Host Example.org on port 2222 becomes [example.org]:2222, so one host can hold a different
    // key on each port.
    return QLatin1Char('[') + lower + QStringLiteral("]:") + QString::number(port);
}

std::optional<QString> KnownHosts::fingerprint(const QString& key)
{
    const QStringList f = fields(key);
    if (f.size() < 2)
        return std::nullopt;
    const QByteArray encoded = f.at(1).toLatin1();
    // Base64 text comes in groups of four characters, so a blob that lost its padding is refused
    // here.
    if (f.at(1).size() % 4 != 0 || encoded.size() != f.at(1).size())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QString digest = QString::fromLatin1(QCryptographicHash::hash(*decoded, QCryptographicHash::Sha256).toBase64());
    // The 32 bytes of the digest encode to 44 characters, the last one '=', so 43 remain.
    digest.remove(QLatin1Char('='));
    return QStringLiteral("SHA256:") + digest;
}

QString KnownHosts::keyType(const QString& key)
{
    return fields(key).value(0);
}

QString KnownHosts::normalized(const QString& key)
{
    return fields(key).mid(0, 2).join(QLatin1Char(' '));
}

bool KnownHosts::isUsableHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    // A space would shift the fields of the stored line, and a line break would split the entry in
    // two when it is read back.
    for (QChar c : host) {
        if (c.isSpace() || TextLines::isBreak(c) || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

KnownHosts::Status KnownHosts::status(const QString& host, int port, const QString& key) const
{
    const auto it = keys.constFind(hostID(host, port));
    if (it == keys.cend())
        return Status::unknown;
    return *it == normalized(key) ? Status::trusted : Status::changed;
}

void KnownHosts::trust(const QString& host, int port, const QString& key)
{
    keys.insert(hostID(host, port), normalized(key));
}
