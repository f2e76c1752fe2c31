#pragma once

#include "kit/FileSystem.h"
#include "kit/FileSystemError.h"
#include "net/HTTPSession.h"
#include "net/RequestFailure.h"

#include <QCoreApplication>

#include <atomic>
#include <initializer_list>
#include <memory>

class SessionDelegate;

// The remote file system of a WebDAV site over HTTP or HTTPS: every operation
// is one request (a rename two) on the connection's own session.
class WebDAVFileSystem : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(WebDAVFileSystem)
public:
    // origin: "http[s]://host:port" (an IPv6 host in brackets), no trailing "/";
    // base: the decoded base folder, also the home folder; always asked for
    // as a folder, with its trailing "/".
    // A request that moves no byte for noProgressLimit ends as timed out.
    WebDAVFileSystem(QString origin, QString base, std::shared_ptr<SessionDelegate> delegate,
        std::chrono::milliseconds noProgressLimit = RemoteFileSystem::defaultNoProgressLimit);

    const QString& origin() const { return m_session.origin(); }
    const QString& base() const { return m_base; }
    HTTPSession& session() { return m_session; }
    SessionDelegate& delegate() const { return *m_delegate; }

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // Nothing when the server answers 404.
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    // The same Depth 0 PROPFIND: WebDAV knows no links, and the server shows
    // an item alone as it shows it in its folder.
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {}) override;
    bool looksAtOneItem(std::stop_token = {}) override { return true; }
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    // One DELETE: the server removes a folder with its contents.
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;

    QString homeDirectory(std::stop_token stop = {}) override;
    // Resumes from offset with a Range request; a server that sends the whole
    // file anyway has its first bytes dropped, and a part that starts
    // elsewhere is refused for the whole file. The local file is changed only
    // once the server sends the data.
    void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    // Always the whole file: WebDAV has no resumable upload. Fails when not
    // all of it was sent, and when the server answered before it was and
    // then holds another size than the file's.
    void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    // WebDAV has no permissions: these always fail and send nothing.
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {}) override;

    // A PROPPATCH of the item's getlastmodified, true once a look finds the
    // time taken. A server that refused it once is not asked again (Apache
    // and nginx keep the time of the upload).
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {}) override;

    bool canResume() const override { return true; }
    bool canResumeUploads() const override { return false; }
    // Ends the session: running requests end as cancelled, later ones fail.
    void close() override;

    // The sentence for a status outside the accepted set, naming the item of
    // url, or where a redirect points; the status is the failure's code.
    RequestFailure failure(int status, const QByteArray& url, const QByteArray& location = {}) const;

private:
    QByteArray url(const QString& path, bool folder) const;
    // The session's perform; a failure of a server that is gone also tells that the site is lost.
    HTTPReply perform(const HTTPRequest& request, std::stop_token stop);
    HTTPReply send(HTTPRequest request, std::initializer_list<int> expect, std::stop_token stop);
    // A PROPFIND whose 207 body goes to a Reader (WebDAV::FolderReader or
    // ItemReader) as it arrives; `begin` makes a fresh one for each 207 that
    // begins. Returns the reader's finish().
    template <class Reader>
    auto propfind(const QString& path, bool folder, const char* depth,
        const std::function<void(std::optional<Reader>&)>& begin, std::stop_token stop);
    struct Range {
        int status = 0;
        // Bytes before `from` that a whole-file reply did not even hold.
        qint64 unsent = 0;
        // The file's whole length, when the server told it.
        std::optional<qint64> length;
        // A 206 that does not say it starts at `from`: none of it was received.
        bool misplaced = false;
    };
    // The file's bytes from `from` (to `last`, inclusive) go to receive, also
    // from a server that ignores the range; a status other than 200, 206 and
    // 416 throws its failure.
    Range get(const QString& path, qint64 from, std::optional<qint64> last,
        const std::function<void(QByteArrayView)>& receive, std::stop_token stop);
    // Up to length bytes of the file from offset; nothing when they cannot be read.
    QByteArray sample(const QString& path, qint64 offset, qint64 length, std::stop_token stop);

    QString m_base;
    std::shared_ptr<SessionDelegate> m_delegate;
    std::atomic<bool> m_timesRefused {false};
    HTTPSession m_session;
};
