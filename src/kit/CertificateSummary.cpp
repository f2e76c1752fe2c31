/*
 * Builds the readable summary of a certificate by walking its outer DER structure. The outer
 * SEQUENCE leads to its first child, whose fields are then taken by position. A wrong structure
 * gives nullopt, while a time that cannot be read only leaves its field empty.
 */
#include "kit/CertificateSummary.h"

#include "kit/DER.h"

#include <QCryptographicHash>

std::optional<CertificateSummary> CertificateSummary::fromDER(const QByteArray& der)
{
    const auto certificate = DER::read(der, 0);
    if (!certificate || certificate->tag != 0x30)
        return std::nullopt;
    const auto tbs = DER::read(der, certificate->contentStart);
    if (!tbs || tbs->tag != 0x30)
        return std::nullopt;
    QList<DER::Element> fields = DER::children(der, *tbs);
    // The version, tagged 0xA0, is optional. Without it serial, signature, issuer, validity,
    // subject and key stand at 0 to 5 in either case.
    if (!fields.isEmpty() && fields.first().tag == 0xA0)
        fields.removeFirst();
    if (fields.size() < 6)
        return std::nullopt;
    for (int i = 2; i <= 5; ++i) {
        if (fields[i].tag != 0x30)
            return std::nullopt;
    }

    CertificateSummary summary;
    summary.issuer = DER::name(der, fields[2]);
    const QList<DER::Element> validity = DER::children(der, fields[3]);
    if (validity.size() > 0)
        summary.notBefore = DER::time(der, validity[0]);
    if (validity.size() > 1)
        summary.notAfter = DER::time(der, validity[1]);
    summary.subject = DER::name(der, fields[4]);
    const DER::Element& key = fields[5];
    // A TLS library pins the key as it encodes it again: only the key's one
    // encoding hashes to the pin it compares.
    if (!DER::isDistinguished(der, key))
        return std::nullopt;
    // Cut from `start`, not `contentStart`, so the key's tag and length bytes are hashed too.
    summary.publicKeySHA256 = QString::fromLatin1(
        QCryptographicHash::hash(der.mid(key.start, key.end - key.start), QCryptographicHash::Sha256).toBase64());
    summary.fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
    return summary;
}
