#pragma once

#include "kit/FileSystem.h"

#include <QByteArray>

#include <map>
#include <mutex>

// A complete file system whose files live in memory: the stand-in server of the
// self-test, the demo data and the screenshot mode. Every call, a whole
// transfer included, runs under one lock, so callers go through the worker pool.
// Its transfers take an offset as given (the destination cut or padded to it,
// nothing compared), so tests of the callers see exactly which offset came.
class InMemoryFileSystem : public RemoteFileSystem {
public:
    explicit InMemoryFileSystem(QString home, int chunkSize = 65536);

    // Seeding and inspection. None checks parents; each replaces what stands at the path.
    void addDirectory(const QString& path, const QDateTime& modified, quint32 mode = 0755);
    void addFile(const QString& path, const QByteArray& data, const QDateTime& modified, quint32 mode = 0644);
    void addLink(const QString& path, const QString& target, const QDateTime& modified);
    std::optional<QByteArray> contents(const QString& path) const;
    bool exists(const QString& path) const;

    QString homeDirectory(std::stop_token stop = {}) override;
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {}) override;
    void close() override;

    int chunkSize() const { return m_chunkSize; }

private:
    struct Node {
        bool isDirectory = false;
        QByteArray data;
        QDateTime modified;
        quint32 mode = 0;
        std::optional<QString> linkTarget;
    };

    const Node* find(const QString& path) const;
    bool hasDescendant(const QString& path) const;

    mutable std::mutex m_mutex;
    std::map<QString, Node> m_nodes;
    const QString m_home;
    const int m_chunkSize;
};
