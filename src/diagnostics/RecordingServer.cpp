/*
 * Passes calls on to the wrapped server, while uploads and removals also go through an event log
 * and a set of refused paths. One mutex guards both, and it is never held during a call to the
 * wrapped server, so a slow transfer doesn't block takeEvents() or refuseUploads(). The log and
 * the set can therefore be used from one thread while transfers run on others.
 */
#include "diagnostics/RecordingServer.h"

#include "kit/FileSystemError.h"

#include <utility>

RecordingServer::RecordingServer(RemoteFileSystemPtr server)
    : m_server(std::move(server))
{
}

QStringList RecordingServer::takeEvents()
{
    const std::lock_guard lock(m_mutex);
    // Taking the list and leaving an empty one happens under one lock, so an event recorded
    // meanwhile lands in this result or the next, never in both or neither.
    return std::exchange(m_events, {});
}

void RecordingServer::refuseUploads(const QSet<QString>& paths)
{
    const std::lock_guard lock(m_mutex);
    // Replaces the earlier set instead of adding to it; an empty set ends the refusals.
    m_refused = paths;
}

void RecordingServer::record(const QString& event)
{
    const std::lock_guard lock(m_mutex);
    m_events.append(event);
}

QString RecordingServer::homeDirectory(std::stop_token stop)
{
    return m_server->homeDirectory(stop);
}

QList<FileEntry> RecordingServer::list(const QString& path, std::stop_token stop)
{
    return m_server->list(path, stop);
}

std::optional<FileEntry> RecordingServer::stat(const QString& path, std::stop_token stop)
{
    return m_server->stat(path, stop);
}

void RecordingServer::rename(const QString& from, const QString& to, std::stop_token stop)
{
    m_server->rename(from, to, stop);
}

void RecordingServer::makeDirectory(const QString& path, std::stop_token stop)
{
    m_server->makeDirectory(path, stop);
}

void RecordingServer::download(
    const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress, std::stop_token stop)
{
    m_server->download(remotePath, localPath, offset, progress, stop);
}

void RecordingServer::upload(
    const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress, std::stop_token stop)
{
    // The answer is carried out of the locked block because record() takes the same mutex, which
    // is not recursive, and the upload itself may take long.
    bool refused = false;
    {
        const std::lock_guard lock(m_mutex);
        refused = m_refused.contains(remotePath);
    }
    if (refused)
        throw FileSystemError(QStringLiteral("The self-test server refused this upload."));
    m_server->upload(localPath, remotePath, offset, progress, stop);
    // Reached only when the upload returned without throwing, so a refused, failed or cancelled
    // upload leaves no "copied" event.
    record(QStringLiteral("copied ") + remotePath);
}

bool RecordingServer::uploadWhole(const QList<WholeUpload>&, const std::function<ProgressCallback(qsizetype)>&,
    const std::function<void(qsizetype)>&, std::stop_token)
{
    // Neither callback has run and no file has been moved when this returns.
    return false;
}

void RecordingServer::removeFile(const QString& path, std::stop_token stop)
{
    // Recorded before the call, so a removal that then fails is in the log as well.
    record(QStringLiteral("removing ") + path);
    m_server->removeFile(path, stop);
}

void RecordingServer::removeDirectory(const QString& path, std::stop_token stop)
{
    // One event stands for the whole call: whatever the wrapped server removes inside the
    // directory is not listed separately.
    record(QStringLiteral("removing ") + path);
    m_server->removeDirectory(path, stop);
}

void RecordingServer::setPermissions(const QString& path, quint32 mode, std::stop_token stop)
{
    m_server->setPermissions(path, mode, stop);
}

void RecordingServer::setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop)
{
    m_server->setPermissionsRecursively(entry, mode, stop);
}

bool RecordingServer::canResume() const
{
    return m_server->canResume();
}

bool RecordingServer::canResumeUploads() const
{
    return m_server->canResumeUploads();
}

void RecordingServer::close()
{
    m_server->close();
}
