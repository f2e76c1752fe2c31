#pragma once

#include "kit/FileSystem.h"
#include "net/SSHExec.h"
#include "net/SSHSession.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DownloadTarget;
class SCPReader;
class UploadSource;

// The remote file system of an SCP site: every browsing call is one quoted
// shell command on an exec channel; files travel with the SCP protocol, and an
// interrupted transfer resumes with tail and head where the server's shell can.
class SCPFileSystem : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(SCPFileSystem)
public:
    // host and user only word error messages.
    SCPFileSystem(std::shared_ptr<SSHSession> session, QString host, QString user);
    ~SCPFileSystem() override;

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    // Folders listed one after another in one shell command.
    QList<QList<FileEntry>> listEach(const QStringList& paths, std::stop_token stop = {}) override;
    // One recursive GNU ls; nothing where the server's ls is another.
    std::optional<QHash<QString, QList<FileEntry>>> listTree(const QString& root, std::stop_token stop = {}) override;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    // "ls -ld": a link as the link.
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {}) override;
    bool looksAtOneItem(std::stop_token = {}) override { return true; }
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;
    QString homeDirectory(std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    // One "scp -f" for many files: a process and a channel for all of them.
    bool downloadWhole(const QList<WholeDownload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {}) override;
    // touch; many files in one command.
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {}) override;
    void setModificationTimes(const QList<Dated>& files, std::stop_token stop = {}) override;
    void close() override;

    // Whether the server's shell can resume transfers: unknown until the first
    // resume attempt on this connection.
    std::optional<bool> shellResume() const;

    // The pieces of the command lines, public for tests.
    static QString listCommand(const QString& flags, const QString& quotedPath);
    static QString octal(quint32 mode);
    // The shell line that gives the file the time (UTC, to the second);
    // nothing for a time touch cannot write.
    static std::optional<QString> touchLine(const QString& path, const QDateTime& time);
    // The last line of a command's standard error without its command prefix.
    static QString readableError(const QString& text);

    // The most bytes moved per channel write or local write.
    static constexpr qint64 chunkSize = 262144;

private:
    // The command line that runs a sh script whatever the login shell, its
    // output marked where the script's own begins.
    QString command(const QString& script) const;
    // "scp <arguments>" as a command, in folder when given.
    QString scpCommand(const QString& arguments, const QString& folder = {}) const;
    QString run(const QString& script, std::stop_token stop);
    std::optional<FileEntry> entryAt(const QString& path, bool followLinks, std::stop_token stop);
    // A script's standard output as it came, and its standard error when asked;
    // output past `most` (or what a short command prints) fails.
    QByteArray output(const QString& script, std::stop_token stop, QByteArray* errors = nullptr, qsizetype most = 0);
    // With `endedBadly`, a command that began and ended with another status
    // than 0, a signal or none (the server's doing: our scripts end well)
    // sets it and returns.
    void stream(const QString& script, const std::function<void(QByteArrayView)>& each, std::stop_token stop,
        QByteArray* errors = nullptr, bool* endedBadly = nullptr);
    using Body = std::function<void(SCPReader&, SSHExec&)>;
    void exec(const QString& command, const Body& body, std::stop_token stop);
    [[noreturn]] void fail(std::exception_ptr error) const;
    // Whether a failed command never ran because the login shell ran none.
    bool refusal(const std::optional<SSHExec>& exec) const;
    [[noreturn]] void refused(const SSHExec& exec, std::exception_ptr error, std::stop_token stop) const;
    // Throws the sentence for a server without scp when its errors say so.
    void checkScp(const QString& errors) const;
    // Several folders in one command; nothing when its output was not whole.
    std::optional<QList<QList<FileEntry>>> listBatch(const QStringList& paths, std::stop_token stop);
    void setShellResume(bool value);

    QByteArray remoteRange(const QString& path, qint64 offset, qint64 length, std::stop_token stop);
    std::optional<qint64> remoteSize(const QString& path, std::stop_token stop);
    bool appendUpload(UploadSource& source, const QString& path, std::stop_token stop);
    void wholeUpload(UploadSource& source, quint32 mode, const QString& path, std::stop_token stop);
    bool tailDownload(const QString& path, DownloadTarget& target, std::optional<qint64> size, std::stop_token stop);
    void wholeDownload(const QString& path, DownloadTarget& target, std::stop_token stop);
    // Receives one file of an "scp -f" into target, its line already asked
    // for; answered: the source has its answers for this file already.
    static void receiveFile(SCPReader& reader, SSHExec& channel, DownloadTarget& target, std::stop_token stop,
        bool answered = false);

    std::shared_ptr<SSHSession> m_session;
    QString m_host;
    QString m_user;
    // Random per connection: what a login shell prints never holds it.
    const QByteArray m_marker;
    mutable std::mutex m_mutex;
    std::optional<bool> m_shellResume;
};
