/*
 * Sizes and time windows of written files are held by path, to work out a server's zone from its
 * listings. wrote() sets a record, dated() narrows its window to one moment and forget() drops it.
 * teach() then matches listed files against the records until the zone is known.
 */
#include "kit/ServerWrites.h"

void ServerWrites::forget(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_writes.remove(path);
}

void ServerWrites::wrote(const QString& path, qint64 size, const QDateTime& earliest, const QDateTime& latest)
{
    std::lock_guard lock(m_mutex);
    // At the bound only new paths are turned away; a known one is still replaced, so its record
    // does not go stale.
    if (m_writes.size() < most || m_writes.contains(path))
        m_writes.insert(path, {size, earliest, latest});
}

void ServerWrites::dated(const QString& path, const QDateTime& time)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_writes.find(path);
    if (it != m_writes.end())
        it->earliest = it->latest = time;
}

std::optional<ServerWrites::Write> ServerWrites::of(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_writes.constFind(path);
    if (it == m_writes.cend())
        return std::nullopt;
    return *it;
}

void ServerWrites::clear()
{
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

bool ServerWrites::teach(ServerZone& zone, const QList<FileEntry>& entries) const
{
    if (zone.offset())
        return true;
    for (const FileEntry& entry : entries) {
        if (entry.kind != FileEntry::Kind::file || !entry.modified)
            continue;
        // of() returns a copy and releases m_mutex, so the zone's own lock is never taken under
        // it.
        const std::optional<Write> write = of(entry.path);
        // Another size: someone else wrote it since.
        if (!write || entry.size != write->size)
            continue;
        if (zone.learn(*entry.modified, entry.modifiedPrecision, write->earliest, write->latest))
            return true;
    }
    return false;
}
