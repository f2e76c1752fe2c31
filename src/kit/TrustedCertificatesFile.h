#pragma once

#include "kit/CertificateQuestion.h"

#include <QMap>
#include <QString>

#include <functional>
#include <mutex>

// The parsed trusted-certificates file: "<host>:<port>" to the fingerprint the
// user trusted for it.
struct TrustedCertificates {
    enum class Status { trusted, unknown, changed };

    QMap<QString, QString> fingerprints;

    TrustedCertificates() = default;
    // Lenient: comments, blank and one-field lines are skipped; a later line wins.
    explicit TrustedCertificates(const QString& text);
    // One "<id> <fingerprint>\n" line per entry, sorted by identifier.
    QString text() const;

    // Lower-case host, ":", decimal port; never bracketed.
    static QString serverID(const QString& host, int port);
    Status status(const QString& host, int port, const QString& fingerprint) const;
    void trust(const QString& host, int port, const QString& fingerprint);

    bool operator==(const TrustedCertificates&) const = default;
};

// Blocking question to the user; true means trust. Called on the thread that
// verifies, which is never the main thread.
using CertificateAsk = std::function<bool(const CertificateQuestion&)>;

// The one owner of the trusted-certificates file. Thread-safe: file reads and
// writes are serialised, the question to the user is asked outside the lock, so
// several verifications may wait for answers at once.
class TrustedCertificatesFile {
public:
    explicit TrustedCertificatesFile(QString path);

    const QString& path() const { return m_path; }

    // The file as it is now; a missing, unreadable or non-UTF-8 file is empty.
    TrustedCertificates load() const;

    // True without a question when the file holds this fingerprint for the
    // server; otherwise asks, and remembers a Yes (re-reading the file first).
    // A write failure is silent: the answer still counts for this connection.
    bool verify(const QString& host, int port, const CertificateSummary& certificate, const QString& reason,
        const CertificateAsk& ask);

private:
    TrustedCertificates loadLocked() const;

    QString m_path;
    mutable std::mutex m_mutex;
};
