#pragma once

#include "kit/FileSystem.h"
#include "kit/FileSystemError.h"
#include "net/HttpSession.h"

#include <QCoreApplication>

#include <initializer_list>
#include <memory>

class SessionDelegate;

// A reply whose status was not among those the request accepts.
class HTTPFailure : public DescribedError {
public:
    HTTPFailure(int status, QString message);

    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    QString description() const override { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_status;
    QString m_message;
    QByteArray m_utf8;
};

// The remote file system of a WebDAV site over HTTP or HTTPS: every operation
// is one request (a rename two) on the connection's own session.
class WebDAVFileSystem : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(WebDAVFileSystem)
public:
    // origin: "http[s]://host:port" (an IPv6 host in brackets), no trailing "/";
    // base: the decoded base folder, also the home folder.
    WebDAVFileSystem(QString origin, QString base, std::shared_ptr<SessionDelegate> delegate);

    const QString& origin() const { return m_session.origin(); }
    const QString& base() const { return m_base; }
    HttpSession& session() { return m_session; }
    SessionDelegate& delegate() const { return *m_delegate; }

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // Nothing when the server answers 404.
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    // One DELETE: the server removes a folder with its contents.
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;

    QString homeDirectory(std::stop_token stop = {}) override;
    // Resumes from offset with a Range request; a server that sends the whole
    // file anyway has its first bytes dropped. The local file is changed only
    // once the server sends the data.
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    // Always the whole file: WebDAV has no resumable upload.
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    // WebDAV has no permissions: these always fail and send nothing.
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {}) override;

    bool canResume() const override { return true; }
    bool canResumeUploads() const override { return false; }
    // Ends the session: running requests end as cancelled, later ones fail.
    void close() override;

    // The sentence for a status outside the accepted set, naming the item of url.
    HTTPFailure failure(int status, const QByteArray& url) const;

private:
    QByteArray url(const QString& path, bool folder) const;
    HttpReply send(HttpRequest request, std::initializer_list<int> expect, std::stop_token stop);
    HttpReply propfind(const QString& path, bool folder, const char* depth, std::stop_token stop);

    QString m_base;
    std::shared_ptr<SessionDelegate> m_delegate;
    HttpSession m_session;
};
