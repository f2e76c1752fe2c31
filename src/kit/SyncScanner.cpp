#include "kit/SyncScanner.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/SyncOptions.h"

#include <QCoreApplication>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace SyncScanner {

namespace {

// A name like ".." or "a/b" would make paths that leave the folder.
void checkName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        throw FileSystemError(QCoreApplication::translate("SyncScanner",
            "The server listed an item with a name Velmora can’t use: “%1”.").arg(name));
    }
}

// The listings of a scan with several in flight: threads take folders from a
// shared stack, most recently found first, and keep what each folder listed;
// the first failure (a stop included) ends them all.
class ParallelListing {
public:
    ParallelListing(const QString& root, FileBrowsing& fileSystem, const SyncExcludes& excluded, std::stop_token stop)
        : m_root(root)
        , m_fileSystem(fileSystem)
        , m_excluded(excluded)
        , m_stopLink(std::move(stop), [this] { m_stop.request_stop(); })
    {
    }

    QHash<QString, QList<FileEntry>> run(int inFlight)
    {
        {
            std::vector<std::jthread> helpers;
            helpers.reserve(size_t(inFlight - 1));
            for (int i = 1; i < inFlight; ++i)
                helpers.emplace_back([this] { work(); });
            work();
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(m_listed);
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_failure || !m_pending.empty() || m_busy == 0; });
            if (m_failure || m_pending.empty())
                return;
            const QString folder = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_busy;
            lock.unlock();
            std::vector<QString> found;
            QList<FileEntry> entries;
            std::exception_ptr failure;
            try {
                checkCancelled(m_stop.get_token());
                entries = m_fileSystem.list(folder.isEmpty() ? m_root : RemotePath::join(m_root, folder), m_stop.get_token());
                found = folders(folder, entries);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --m_busy;
            if (failure) {
                // Only a failure or the caller's stop stops the others, so
                // the first one kept is the cause.
                if (!m_failure)
                    m_failure = failure;
                m_stop.request_stop();
            } else {
                m_listed.insert(folder, std::move(entries));
                for (QString& child : found)
                    m_pending.push_back(std::move(child));
            }
            m_changed.notify_all();
        }
    }

    // The folders below this one to list next; throws for a name that is no usable name.
    std::vector<QString> folders(const QString& folder, const QList<FileEntry>& entries) const
    {
        std::vector<QString> found;
        for (const FileEntry& entry : entries) {
            checkName(entry.name);
            if (entry.isDirectory() && !m_excluded.matchesName(entry.name))
                found.push_back(folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name);
        }
        return found;
    }

    const QString& m_root;
    FileBrowsing& m_fileSystem;
    const SyncExcludes& m_excluded;
    std::stop_source m_stop;
    std::stop_callback<std::function<void()>> m_stopLink;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QString> m_pending { QString() };
    int m_busy = 0;
    std::exception_ptr m_failure;
    QHash<QString, QList<FileEntry>> m_listed;
};

} // namespace

SyncTree scan(const QString& root, FileBrowsing& fileSystem, const QStringList& excludes, std::stop_token stop,
    int inFlight)
{
    const SyncExcludes excluded(excludes);
    // Listed first, several at a time; then walked as one listing after the
    // other would have, so the tree comes out the same either way.
    QHash<QString, QList<FileEntry>> listed;
    if (inFlight > 1)
        listed = ParallelListing(root, fileSystem, excluded, stop).run(inFlight);
    SyncTree tree;
    std::vector<QString> stack { QString() };
    while (!stack.empty()) {
        const QString folder = std::move(stack.back());
        stack.pop_back();
        QList<FileEntry> entries;
        if (inFlight > 1) {
            entries = listed.take(folder);
        } else {
            checkCancelled(stop);
            const QString path = folder.isEmpty() ? root : RemotePath::join(root, folder);
            entries = fileSystem.list(path, stop);
        }
        for (const FileEntry& entry : std::as_const(entries)) {
            checkName(entry.name);
            QString relative = folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name;
            // The folder itself passed, so only the new component can match.
            if (excluded.matchesName(entry.name))
                continue;
            if (entry.kind == FileEntry::Kind::symlink) {
                tree.links.insert(relative);
                continue;
            }
            if (entry.isDirectory())
                stack.push_back(relative);
            tree.entries.insert(std::move(relative), entry);
        }
    }
    return tree;
}

void makeFolders(const QString& path, FileBrowsing& fileSystem, std::stop_token stop)
{
    if (fileSystem.stat(path, stop))
        return;
    const QString parent = RemotePath::parent(path);
    if (parent != path)
        makeFolders(parent, fileSystem, stop);
    fileSystem.makeDirectory(path, stop);
}

} // namespace SyncScanner
