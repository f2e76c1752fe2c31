#pragma once

#include "kit/FileSystem.h"
#include "net/SSHSession.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class SFTPClient;
class UploadSource;

// The remote file system of an SFTP site: every browsing call is one SFTP
// request; transfers keep many requests in flight per open remote file.
// Large files spread over several SFTP channels of the connection, each with
// a handle of its own; a server that refuses a file's writes through more
// than one handle gets every upload through one, in order.
class SFTPFileSystem : public RemoteFileSystem {
    Q_DECLARE_TR_FUNCTIONS(SFTPFileSystem)
public:
    // Takes over the connection and its SFTP channel. host and user only word
    // error messages. No session: the client runs over a stand-in channel and
    // transfers use it alone.
    SFTPFileSystem(std::shared_ptr<SSHSession> session, std::unique_ptr<SFTPClient> sftp, QString host, QString user);
    ~SFTPFileSystem() override;

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override;
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) override;
    // LSTAT.
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {}) override;
    bool looksAtOneItem(std::stop_token = {}) override { return true; }
    // Pipelined on the one SFTP channel, `listingsInFlight` folders at once
    // whatever the threads asked for.
    std::unique_ptr<FolderListings> folderListings(int threads, std::stop_token stop = {}) override;
    void rename(const QString& from, const QString& to, std::stop_token stop = {}) override;
    void makeDirectory(const QString& path, std::stop_token stop = {}) override;
    // Every folder's listing in flight at once.
    QList<QList<FileEntry>> listEach(const QStringList& paths, std::stop_token stop = {}) override;
    // Every look at once, then the makes a level at a time.
    QList<bool> makeFolders(const QStringList& paths, std::stop_token stop = {}) override;
    QString homeDirectory(std::stop_token stop = {}) override;
    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop = {}) override;
    // File after file, each sized by its listing: no size asked for again.
    bool downloadWhole(const QList<WholeDownload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    // The next file's open goes out with the writes of the one before: a
    // round trip a file.
    bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {}) override;
    void removeFile(const QString& path, std::stop_token stop = {}) override;
    void removeDirectory(const QString& path, std::stop_token stop = {}) override;
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) override;
    // Until the server refused a write where a resumed upload continues.
    bool canResumeUploads() const override { return m_offsetWrites != OffsetWrites::refused; }
    // SETSTAT; the access time is set to the same.
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {}) override;
    // Every request sent before the first answer is awaited.
    void setModificationTimes(const QList<Dated>& files, std::stop_token stop = {}) override;
    void close() override;

    // Folders a walk through a tree lists at once. Each holds a handle on
    // the server, which OpenSSH's limits only by its open files.
    static constexpr int listingsInFlight = 128;
    // A download keeps this many bytes of reads in flight, shared by its
    // channels (a fast link at a 100 ms round trip carries about as much),
    // and at most maxReadsInFlight on each.
    static constexpr qint64 readBytesInFlight = 32 * 1024 * 1024;
    static constexpr int maxReadsInFlight = 128;
    // The reads' size, and a larger one for servers that say they take it.
    static constexpr quint32 readSize = 32768;
    static constexpr quint32 largeReadSize = 131072;
    // Each handle of an upload keeps this many bytes of writes in flight: the
    // 2 MB channel window OpenSSH's server gives, so a long round trip still
    // fills it.
    static constexpr qint64 writeBytesInFlight = 2'048'000;
    // The writes' size, and a larger one for servers that say they take it
    // (fewer requests for the same bytes: faster over a short round trip).
    static constexpr quint32 writeSize = 32000;
    static constexpr quint32 largeWriteSize = 128000;
    // What an upload has in flight at first while its other channels join;
    // it grows by what is answered, doubling each round trip as TCP's window
    // does on a new connection.
    static constexpr qint64 joiningBytesInFlight = 2 * writeSize;
    // Files that move together keep this many handles open at once on the
    // first channel, shared by all transfers: the next files' opens go out
    // while earlier ones move.
    static constexpr int filesInFlight = 64;
    // Files at least this large spread over up to `lanes` SFTP channels:
    // the server's window on each caps an upload's writes in flight. Ten is
    // OpenSSH's default MaxSessions; nothing else opens a channel on this
    // connection, and a server that allows fewer refuses the rest.
    static constexpr qint64 spreadThreshold = 4 * 1024 * 1024;
    static constexpr int lanes = 10;
    // Where an upload through several handles may have a gap when the
    // connection is lost: within this much before the end of what arrived,
    // since its writes go out in order and no more are in flight.
    static constexpr qint64 spreadGap = lanes * writeBytesInFlight + largeWriteSize;
    // How long a stopped upload through several handles waits for the writes
    // they have in flight: within the copier's look at the partial copy.
    static constexpr std::chrono::milliseconds stopDrain {400};

private:
    class Listings;
    class Flight;
    // The handles of files moving together; lowered to what was open when
    // the server refused an open for want of handles. Thread-safe.
    class HandleBudget {
    public:
        bool tryTake();
        // Waits while every handle is taken.
        void take(std::stop_token stop);
        void give();
        // No more than are taken now, from here on (at least one).
        void lower();

    private:
        std::mutex m_mutex;
        std::condition_variable_any m_changed;
        int m_taken = 0;
        int m_limit = filesInFlight;
    };
    // What a request was for, to word a status reply that gives no reason.
    enum class Doing { other, reading, writing, listing, renaming, makingFolder, removing, removingFolder,
        changingPermissions, lookingUp };
    // Throws the error as the user reads it; a failure of a connection that
    // is gone (and was not closed by us) also tells that the site is lost. A
    // status reply without words of its own says what failed on `path`.
    [[noreturn]] void fail(std::exception_ptr error, Doing doing = Doing::other, const QString& path = {});
    static QString unexplained(Doing doing, const QString& name);
    std::optional<FileEntry> entryAt(const QString& path, bool followLinks, std::stop_token stop);
    // A download; the size is asked of the server unless listed.
    void fetch(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::optional<qint64> listedSize, std::stop_token stop);
    std::vector<std::shared_ptr<SFTPClient>> transferClients(qint64 bytes, std::stop_token stop);
    // Writes the local file from source.start() on to the remote file.
    void send(UploadSource& source, const QString& remotePath, std::stop_token stop);
    // The same through a handle already open, which it closes; a large file
    // also through handles of its own on the other channels, where `spread`.
    // Spread over several handles: false, having taken back what it counted,
    // when the server refused a write, as one that writes a file only through
    // one handle, in order, does.
    bool write(UploadSource& source, QByteArray handle, const QString& remotePath, bool spread, std::stop_token stop);
    static quint32 openFlags(qint64 from);

    std::shared_ptr<SSHSession> m_session;
    std::shared_ptr<SFTPClient> m_sftp;
    QString m_host;
    QString m_user;

    std::atomic<bool> m_closed {false};
    std::mutex m_extraMutex;
    std::vector<std::shared_ptr<SFTPClient>> m_extra;
    bool m_extraTried = false;
    // The server took a file again through one handle after refusing its
    // writes through several: uploads keep to one.
    std::atomic<bool> m_oneHandleWrites {false};
    // Whether the server writes where a resumed upload continues.
    enum class OffsetWrites { unknown, taken, refused };
    std::atomic<OffsetWrites> m_offsetWrites {OffsetWrites::unknown};
    HandleBudget m_handles;
};
