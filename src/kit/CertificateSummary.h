#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The readable form of a server certificate and its two identities: the
// fingerprint of the whole certificate (what the trust store remembers and the
// user compares) and the hash of its public key (what a connection is pinned to).
struct CertificateSummary {
    QString subject;
    QString issuer;
    std::optional<QDateTime> notBefore;
    std::optional<QDateTime> notAfter;
    // SHA-256 of the whole DER, 32 upper-case hex pairs joined by ":".
    QString fingerprint;
    // SHA-256 of the complete SubjectPublicKeyInfo element, base64 with padding.
    QString publicKeySHA256;

    // Nothing when the bytes are not an X.509 certificate's outer structure.
    static std::optional<CertificateSummary> fromDER(const QByteArray& der);

    bool operator==(const CertificateSummary&) const = default;
};
