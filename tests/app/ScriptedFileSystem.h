/*
 * Adds a script to the in-memory file system: tests mark paths to fail or wait while the pane's or
 * model's calls run on other threads. An overridden list, upload, stat or deleteItem first
 * consults the script under m_mutex and may throw there; then it releases the lock and lets the
 * base class do the work. list and upload can also be parked on m_gate, which open(),
 * dropConnection() or the call's stop token ends. Tests read waiting() to learn that a call has
 * arrived before they go on.
 */
#pragma once

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <mutex>

// An in-memory server whose calls a test can hold, fail and count. Held calls
// wait on a gate until the test opens it or the call's stop is requested.
class ScriptedFileSystem : public InMemoryFileSystem {
public:
    explicit ScriptedFileSystem(QString home = QStringLiteral("/home/user"))
        : InMemoryFileSystem(std::move(home))
    {
    }

    // Paths whose listing (or stat) fails with a FileSystemError.
    void failList(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_failList.insert(path);
    }
    // A marked path stays marked for the life of the object, as for the other fail methods.
    void failStat(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_failStat.insert(path);
    }
    void failUpload(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_failUpload.insert(path);
    }
    void failDelete(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_failDelete.insert(path);
    }
    // Listings of, and uploads to, these paths wait until open() or their stop.
    void hold(const QString& path)
    {
        // Affects calls that arrive from now on; one that has already passed the check is not
        // caught.
        std::lock_guard lock(m_mutex);
        m_held.insert(path);
    }
    void open()
    {
        {
            // Lifts the holds on all paths at once. The lock is released before the notification,
            // so woken calls can take it straight away.
            std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_gate.notify_all();
    }
    int waiting() const
    {
        // Counts calls parked at this moment, not all that ever waited.
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    int listCount(const QString& path) const
    {
        // Includes listings that were held or failed, since list counts on entry; a path not yet
        // listed gives 0.
        std::lock_guard lock(m_mutex);
        return m_listCount.value(path);
    }
    int closeCount() const { return m_closed; }
    // The connection breaks: the site hears it is lost, then every call (held
    // ones too) fails as a broken SSH connection's do.
    void dropConnection(const QString& cause = QStringLiteral("The server ended the connection."))
    {
        // Called without the lock, so that whoever reacts may call back into this object without a
        // deadlock.
        connectionLost(cause);
        {
            std::lock_guard lock(m_mutex);
            m_dropped = true;
        }
        m_gate.notify_all();
    }

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        {
            // A unique_lock, because the wait has to release it while the call is parked.
            std::unique_lock lock(m_mutex);
            ++m_listCount[path];
            waitWhileHeld(lock, path, stop);
            // Checked after the wait, since a drop is one of the things that end it.
            failIfDropped();
            if (m_failList.contains(path))
                throw FileSystemError(QStringLiteral("Listing %1 failed.").arg(path));
        }
        return InMemoryFileSystem::list(path, stop);
    }

    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override
    {
        {
            std::unique_lock lock(m_mutex);
            waitWhileHeld(lock, remotePath, stop);
            failIfDropped();
            if (m_failUpload.contains(remotePath))
                throw FileSystemError(QStringLiteral("The disk is full."));
        }
        InMemoryFileSystem::upload(localPath, remotePath, offset, progress, stop);
    }

    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override
    {
        {
            // stat does not look at the holds, so a held path can still be looked up.
            std::lock_guard lock(m_mutex);
            failIfDropped();
            if (m_failStat.contains(path))
                throw FileSystemError(QStringLiteral("Stat %1 failed.").arg(path));
        }
        return InMemoryFileSystem::stat(path, stop);
    }

    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_failDelete.contains(entry.path))
                throw FileSystemError(QStringLiteral("The server refused."));
        }
        InMemoryFileSystem::deleteItem(entry, stop);
    }

    void close() override
    {
        // Atomic, because this count is kept outside the lock.
        ++m_closed;
        InMemoryFileSystem::close();
    }

private:
    void failIfDropped() const
    {
        if (m_dropped)
            throw FileSystemError(QStringLiteral("The connection to server failed (Socket error: disconnected)."));
    }

    // The caller must hold the lock; the wait gives it up while parked and has it again on return.
    void waitWhileHeld(std::unique_lock<std::mutex>& lock, const QString& path, const std::stop_token& stop)
    {
        if (!m_held.contains(path))
            return;
        ++m_waiting;
        // Yields the last value of the condition: false means the stop came while the path was
        // still held and the connection stood. A call that is both released and stopped therefore
        // goes on.
        const bool released = m_gate.wait(lock, stop, [&] { return m_dropped || !m_held.contains(path); });
        --m_waiting;
        if (!released)
            throw CancellationError();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    // The plain condition_variable has no wait that takes a stop token.
    std::condition_variable_any m_gate;
    QSet<QString> m_failList;
    QSet<QString> m_failStat;
    QSet<QString> m_failDelete;
    QSet<QString> m_failUpload;
    QSet<QString> m_held;
    QHash<QString, int> m_listCount;
    int m_waiting = 0;
    bool m_dropped = false;
    std::atomic<int> m_closed { 0 };
};
