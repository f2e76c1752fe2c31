#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The trusted host keys, one per host and port, and the text of the
// known-hosts file: "<host id> <key type> <base64 key>" lines.
struct KnownHosts {
    enum class Status { trusted, unknown, changed };

    // Host id -> "<key type> <base64 key>".
    QMap<QString, QString> keys;

    KnownHosts() = default;
    // Lenient: lines of another shape are skipped; a later line for the same
    // host id wins.
    explicit KnownHosts(const QString& text);

    // One line per entry, sorted by host id, each ending in a line feed.
    QString text() const;

    // "host" for port 22, else "[host]:port"; the host lower-cased.
    static QString hostID(const QString& host, int port);
    // "SHA256:" and the unpadded base64 SHA-256 of the key blob; nothing when
    // the key text has no blob or the blob is no base64.
    static std::optional<QString> fingerprint(const QString& key);
    static QString keyType(const QString& key);
    // Key type and blob joined by one space: the form stored and compared.
    static QString normalized(const QString& key);
    // A host that can stand in a known-hosts line and reach the resolver: not
    // empty, no white space, no control characters.
    static bool isUsableHost(const QString& host);

    Status status(const QString& host, int port, const QString& key) const;
    void trust(const QString& host, int port, const QString& key);

    bool operator==(const KnownHosts&) const = default;
};

// An unknown or changed host key put to the user.
struct HostKeyQuestion {
    QString host;
    int port = 22;
    QString keyType;
    QString fingerprint;
    bool changed = false;

    bool operator==(const HostKeyQuestion&) const = default;
};
