#pragma once

#include "kit/KnownHosts.h"

#include <QString>

#include <functional>
#include <mutex>

// The known-hosts file of the application. Thread-safe; file access is
// serialised, but no lock is held while the user is asked, so other checks go
// on meanwhile. The file is written only when the user trusts a key.
class KnownHostsFile {
public:
    // Blocking question to the user; true trusts the key.
    using Ask = std::function<bool(const HostKeyQuestion&)>;

    explicit KnownHostsFile(QString path);

    const QString& path() const { return m_path; }

    // The stored keys; a missing or unreadable file (or one that is not
    // UTF-8) is an empty store.
    KnownHosts load() const;

    // True at once for the stored key of host and port; otherwise asks, and
    // stores the key when the user trusts it (re-reading the file first, so
    // keys trusted meanwhile survive). A host that cannot stand in the file is
    // never trusted.
    bool verify(const QString& host, int port, const QString& key, const Ask& ask);

private:
    KnownHosts read() const;

    QString m_path;
    mutable std::mutex m_mutex;
};
