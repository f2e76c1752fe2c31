/*
 * Keeps the certificate fingerprint the user accepted for each server and decides whether a
 * connection needs a question. One type parses, compares and formats entries in memory; the other
 * reads and writes the text on disk under a mutex. Nothing is cached between calls, so each check
 * parses the file again. An accepted answer goes through a second load, an insert and a write of
 * the whole text.
 */
#include "kit/TrustedCertificatesFile.h"

#include "kit/TextLines.h"

#include "kit/PrivateData.h"

TrustedCertificates::TrustedCertificates(const QString& text)
{
    for (const QStringView line : TextLines::split(text)) {
        // Runs of spaces count as one separator, and fields after the second are ignored: "a:1  F
        // note" stores F under "a:1".
        const QList<QStringView> pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The size test comes first because a blank line yields no pieces to index.
        if (pieces.size() < 2 || pieces[0].startsWith(QLatin1Char('#')))
            continue;
        fingerprints.insert(pieces[0].toString(), pieces[1].toString());
    }
}

QString TrustedCertificates::text() const
{
    // QMap orders keys by UTF-16 code units, which is code-point order for these texts.
    QString result;
    for (auto it = fingerprints.cbegin(); it != fingerprints.cend(); ++it)
        result += it.key() + QLatin1Char(' ') + it.value() + QLatin1Char('\n');
    return result;
}

QString TrustedCertificates::serverID(const QString& host, int port)
{
    // Lookup and insertion share this key, so "Example.ORG" with port 990 finds "example.org:990".
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

TrustedCertificates::Status TrustedCertificates::status(const QString& host, int port, const QString& fingerprint) const
{
    const auto it = fingerprints.constFind(serverID(host, port));
    if (it == fingerprints.cend())
        return Status::unknown;
    // The comparison is exact, including letter case.
    return *it == fingerprint ? Status::trusted : Status::changed;
}

void TrustedCertificates::trust(const QString& host, int port, const QString& fingerprint)
{
    fingerprints.insert(serverID(host, port), fingerprint);
}

TrustedCertificatesFile::TrustedCertificatesFile(QString path)
    : m_path(std::move(path))
{
}

TrustedCertificates TrustedCertificatesFile::load() const
{
    std::lock_guard lock(m_mutex);
    return loadLocked();
}

// The caller must hold m_mutex, which is not recursive, so code already holding it calls this and
// not load().
TrustedCertificates TrustedCertificatesFile::loadLocked() const
{
    return TrustedCertificates(PrivateData::readText(m_path).value_or(QString()));
}

bool TrustedCertificatesFile::verify(const QString& host, int port, const CertificateSummary& certificate,
    const QString& reason, const CertificateAsk& ask)
{
    TrustedCertificates::Status status;
    {
        std::lock_guard lock(m_mutex);
        status = loadLocked().status(host, port, certificate.fingerprint);
    }
    if (status == TrustedCertificates::Status::trusted)
        return true;

    const CertificateQuestion question {host, port, certificate, reason, status == TrustedCertificates::Status::changed};
    // An empty callback counts as a refusal, and a refusal leaves the file untouched.
    if (!ask || !ask(question))
        return false;

    std::lock_guard lock(m_mutex);
    // Entries trusted by other verifications while the user read the question stay.
    TrustedCertificates trusted = loadLocked();
    trusted.trust(host, port, certificate.fingerprint);
    PrivateData::write(m_path, trusted.text().toUtf8());
    return true;
}
