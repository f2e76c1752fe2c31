/*
 * Decides whether a host key is accepted, from the stored keys first and the user's answer second.
 * Nothing is cached: load and both locked steps of verify read the file anew. They do so through
 * read, which takes no lock itself, so its caller must hold m_mutex.
 */
#include "kit/KnownHostsFile.h"

#include "kit/PrivateData.h"

KnownHostsFile::KnownHostsFile(QString path)
    : m_path(std::move(path))
{
}

KnownHosts KnownHostsFile::read() const
{
    return KnownHosts(PrivateData::readText(m_path).value_or(QString()));
}

KnownHosts KnownHostsFile::load() const
{
    std::lock_guard lock(m_mutex);
    return read();
}

bool KnownHostsFile::verify(const QString& host, int port, const QString& key, const Ask& ask)
{
    if (!KnownHosts::isUsableHost(host))
        return false;
    const QString id = KnownHosts::hostID(host, port);
    bool changed = false;
    {
        // This block ends the lock before the question; m_mutex is not recursive, so an ask that
        // called load() would otherwise block itself.
        std::lock_guard lock(m_mutex);
        const KnownHosts stored = read();
        const auto it = stored.keys.constFind(id);
        if (it != stored.keys.cend()) {
            if (*it == KnownHosts::normalized(key))
                return true;
            changed = true;
        }
    }

    const HostKeyQuestion question {host, port, KnownHosts::keyType(key),
        KnownHosts::fingerprint(key).value_or(QStringLiteral("unknown")), changed};
    // With no callback to ask, an unknown or changed key is refused.
    if (!ask || !ask(question))
        return false;

    std::lock_guard lock(m_mutex);
    KnownHosts current = read();
    current.trust(host, port, key);
    // A failed save is not reported: the answer stands for this connection.
    PrivateData::write(m_path, current.text().toUtf8());
    return true;
}
