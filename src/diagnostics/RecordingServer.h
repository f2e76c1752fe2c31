#pragma once

#include "kit/FileSystem.h"

#include <QSet>
#include <QStringList>

#include <mutex>

// A server in front of another that writes down, in the order they happen,
// each upload that ended ("copied <path>") and each removal as it starts
// ("removing <path>"), and refuses the uploads it is told to refuse: the
// self-test reads from it what came before what, which the server's final
// state cannot show. Everything else is the server behind it. Thread-safe.
class RecordingServer : public RemoteFileSystem {
public:
    explicit RecordingServer(RemoteFileSystemPtr server);

    // The events since the last call, oldest first; the record starts afresh.
    QStringList takeEvents();
    // Uploads to exactly these paths fail with a FileSystemError from now on.
    void refuseUploads(const QSet<QString>& paths);

    QString homeDirectory(std::stop_token stop = {}) override;
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    // No way to move several at once: each upload goes through upload() and is recorded.
    bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {}) override;
    bool canResume() const override;
    bool canResumeUploads() const override;
    void close() override;

private:
    void record(const QString& event);

    const RemoteFileSystemPtr m_server;
    std::mutex m_mutex;
    QStringList m_events;
    QSet<QString> m_refused;
};
