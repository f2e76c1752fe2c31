#include "kit/UnfollowedLooks.h"

#include "kit/FileSystemError.h"

UnfollowedLooks::UnfollowedLooks(FileBrowsing& fileSystem)
    : m_fileSystem(fileSystem)
{
}

std::optional<FileEntry> UnfollowedLooks::at(const QString& path, std::stop_token stop)
{
    if (!m_oneItem)
        m_oneItem = m_fileSystem.looksAtOneItem(stop);
    return *m_oneItem ? m_fileSystem.statUnfollowed(path, stop) : listed(path, stop);
}

std::optional<FileEntry> UnfollowedLooks::listed(const QString& path, std::stop_token stop)
{
    const QString parent = RemotePath::parent(path);
    if (parent == path)
        return m_fileSystem.stat(path, stop);
    const QString name = RemotePath::name(path);
    const bool reused = m_listings.contains(parent);
    std::optional<FileEntry> found = named(parent, name, stop);
    // A folder is removed with all it holds: it is taken only from a listing
    // read now, so a link that replaced it since is never followed.
    if (reused && found && found->isDirectory()) {
        m_listings.remove(parent);
        found = named(parent, name, stop);
    }
    return found;
}

std::optional<FileEntry> UnfollowedLooks::named(const QString& parent, const QString& name, std::stop_token stop)
{
    auto listing = m_listings.find(parent);
    if (listing == m_listings.end()) {
        std::optional<QList<FileEntry>> entries;
        try {
            entries = m_fileSystem.list(parent, stop);
        } catch (const DescribedError&) {
            // Gone with its folder is gone.
            if (m_fileSystem.stat(parent, stop))
                throw;
        }
        listing = m_listings.insert(parent, std::move(entries));
    }
    if (!*listing)
        return std::nullopt;
    for (const FileEntry& entry : std::as_const(**listing)) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}
