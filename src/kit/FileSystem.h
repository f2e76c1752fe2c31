#pragma once

#include "kit/FileEntry.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class FolderListings;

// Receives byte deltas, never running totals; a negative delta takes back bytes
// counted earlier. Called from whatever thread moves the data.
using ProgressCallback = std::function<void(qint64)>;

// What a pane needs of a file system. Implementations are blocking and
// thread-safe: the panes call them through the worker pool while transfer jobs
// use the same object. A requested stop ends a call with CancellationError.
class FileBrowsing {
public:
    virtual ~FileBrowsing() = default;

    // Entries of the folder in listing order, without "." and "..".
    virtual QList<FileEntry> list(const QString& path, std::stop_token stop = {}) = 0;
    // The entry at path, or nothing when nothing is there.
    virtual std::optional<FileEntry> stat(const QString& path, std::stop_token stop = {}) = 0;
    // The same without following a link there: a link is reported as the
    // link. Here from the parent folder's listing, which never follows one;
    // a protocol that can ask about the one item alone does so.
    virtual std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop = {});
    // Whether statUnfollowed asks about the item alone rather than reading
    // its parent's listing (see UnfollowedLooks for many items).
    virtual bool looksAtOneItem(std::stop_token stop = {});
    virtual void rename(const QString& from, const QString& to, std::stop_token stop = {}) = 0;
    // Creates exactly one folder; its parent must exist.
    virtual void makeDirectory(const QString& path, std::stop_token stop = {}) = 0;
    // Removes the item; a folder with everything in it.
    virtual void deleteItem(const FileEntry& entry, std::stop_token stop = {}) = 0;
    // Many folders listed at once for a walk through a tree: here `threads`
    // list() calls at a time; a protocol that pipelines listings on one
    // connection keeps as many in flight as it serves well instead.
    virtual std::unique_ptr<FolderListings> folderListings(int threads, std::stop_token stop = {});
};

// A server connection: browsing plus transfers, removal and permissions.
class RemoteFileSystem : public FileBrowsing {
public:
    virtual QString homeDirectory(std::stop_token stop = {}) = 0;

    // Transfers end with the destination holding the source's bytes. Offset 0
    // replaces the destination. A larger offset claims that the destination
    // already holds the source's first `offset` bytes, and the transfer
    // continues from there, trusting only what is really there:
    // - a destination part shorter than the offset (or none) continues from
    //   its real end; the bytes of the gap are taken back (negative delta);
    // - a download cuts a longer local file at the offset; an upload onto a
    //   longer remote file starts over, as not every protocol can cut one;
    // - before continuing, the kept part's first 64 KiB and the 64 KiB before
    //   the continuation point (all an interrupted upload through several
    //   handles may have left a gap in, where it did) are compared with the
    //   source's bytes (and once more after a resumed upload); a difference,
    //   or a source shorter than the kept part, starts over from 0 and takes
    //   back what was counted; so does a direction the file system cannot
    //   resume (canResume…).
    // The local file is changed only once the remote side delivers (a missing
    // remote file leaves it as it was); a failed or cancelled transfer keeps
    // what it wrote, so a later call can resume it. kit/LocalFile holds the
    // local half of these rules for every protocol.
    virtual void download(const QString& remotePath, const QString& localPath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) = 0;
    virtual void upload(const QString& localPath, const QString& remotePath, qint64 offset,
        const ProgressCallback& progress, std::stop_token stop = {}) = 0;

    // The entries of each folder, in the order given, each as list() gives
    // them; one exchange for several where the protocol can (SCP: one shell
    // command), else one list() after another. A folder that cannot be listed
    // fails the call with list()'s error for it.
    virtual QList<QList<FileEntry>> listEach(const QStringList& paths, std::stop_token stop = {});

    // Makes sure a folder stands at each path, in the order given, where a
    // folder's parent stands already or comes before it; answers, for each,
    // whether it was made now. Fails as makeDirectory does, or with
    // FileSystemError::exists where something else stands. Here one look and
    // one make after another, no look into a folder made now; a protocol
    // that pipelines requests sends many at once.
    virtual QList<bool> makeFolders(const QStringList& paths, std::stop_token stop = {});

    // Every folder's listing in the tree under root, root's own included,
    // each as list() gives it and keyed by the path list() would be asked for
    // (root as given, the others as their entries' paths), in one exchange
    // where the protocol can (SCP: one recursive ls). Nothing where it cannot,
    // or could not this time: the caller then lists the tree level by level,
    // which also names what failed.
    virtual std::optional<QHash<QString, QList<FileEntry>>> listTree(const QString& root, std::stop_token stop = {});

    // Several whole files down together where the protocol can overlap them
    // (SCP: one command streams all back to back; SFTP: many files in flight
    // on one channel). In order, `begin(i)` gives file i's progress before
    // its local file is touched, possibly while files before it still move,
    // and `end(i)` follows once file i is complete, in any order; the first
    // failure ends the call once the files moving beside it ended, and every
    // file begun and not ended is unfinished. False, with nothing done, where
    // there is no such way: the caller then moves them one by one. With no
    // files it only answers.
    struct WholeDownload {
        QString remotePath;
        QString localPath;
        // As the folder's listing gave it; the file may have changed since.
        std::optional<qint64> listedSize;
    };
    virtual bool downloadWhole(const QList<WholeDownload>& files,
        const std::function<ProgressCallback(qsizetype)>& begin, const std::function<void(qsizetype)>& end,
        std::stop_token stop = {});

    // Several files up, each from its start and replacing what stands there,
    // where the protocol can overlap them (SFTP: many files in flight on one
    // channel; FTP: one listing checks many). In order, `begin(i)` gives file
    // i's progress before its remote file is touched, possibly while files
    // before it still move, and `end(i)` follows once file i is complete, in
    // any order; the first failure ends the call once the files moving
    // beside it ended, and every file begun and not ended is unfinished.
    // False, with nothing done, where there is no such way: the caller then
    // moves them one by one. With no files it only answers.
    struct WholeUpload {
        QString localPath;
        QString remotePath;
    };
    virtual bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop = {});

    // One file or symbolic link.
    virtual void removeFile(const QString& path, std::stop_token stop = {}) = 0;
    // One empty folder.
    virtual void removeDirectory(const QString& path, std::stop_token stop = {}) = 0;
    virtual void setPermissions(const QString& path, quint32 mode, std::stop_token stop = {}) = 0;
    // The same bits on the item and, for a folder, on everything in it except links.
    virtual void setPermissionsRecursively(const FileEntry& entry, quint32 mode, std::stop_token stop = {});
    // Gives the file this modification time where the server can set one.
    // False where it cannot, or refused it; the file is unchanged then.
    virtual bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop = {});
    // The same for many files, each as far as the server takes it; in one
    // exchange where the protocol can (SFTP: the requests pipelined).
    struct Dated {
        QString path;
        QDateTime time;
    };
    virtual void setModificationTimes(const QList<Dated>& files, std::stop_token stop = {});
    // Whether each of those times, given or asked (modificationTimes), costs
    // a round trip of its own (FTP), so a folder's are better given or asked
    // while its files still travel.
    virtual bool setsTimesOneByOne() const { return false; }
    // The modification times to the second, in UTC and keyed by path, of
    // files as a listing gave them, where it gave them only to the minute or
    // the day (or in a zone not known) and the server can say more; a file it
    // cannot date is left out. Empty where the server has no such command.
    // A file listed as it was when the server last answered for it may get
    // that answer again without a request.
    virtual QHash<QString, QDateTime> modificationTimes(const QList<FileEntry>& files, std::stop_token stop = {});
    // Lets the times the server gives count in UTC before they decide
    // anything, where it can: a server that writes them in a zone of its own
    // not known yet is asked what it says of a file in `folder`; nothing is
    // ever written to find it out. Answers whether the times are known to be
    // UTC; entries whose zone is not known say so (FileEntry::
    // modifiedZoneKnown). True where times are UTC anyway.
    virtual bool findTimeZone(const QString& folder, std::stop_token stop = {});
    // A download left `copy` with a time of its own, where the time of the
    // file `listed` describes is in a zone not known. A file system that
    // keeps what its server showed of its times keeps the pair, so that a
    // comparison finds the two alike while neither changes. Here nothing.
    virtual void keptOwnTime(const FileEntry& listed, const FileEntry& copy);

    // Recursive delete built on list, removeFile and removeDirectory.
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override;

    virtual bool canResume() const { return true; }
    virtual bool canResumeUploads() const { return canResume(); }

    // Ends the connection; the file system is not used afterwards.
    virtual void close() = 0;

    // Called once, on the thread whose request found out, when a request
    // failed because the connection is gone (ended by the server, broken, or
    // no fresh one could be made), with the sentence that says how: the site
    // then counts as disconnected. At once when that happened before.
    void setOnLost(std::function<void(const QString& cause)> lost);

    // How long a transfer or request may go without a sign of the server
    // before it fails with "<host> didn’t answer.", where a site's connection
    // is given no other limit: on FTP and WebDAV no byte moved either way, on
    // SSH no byte came, not even the answer to a keepalive.
    // One that moves less than DripMeter's floor over all of that time fails
    // too, with "<host> sends almost nothing (<size> in the last minute).".
    static constexpr std::chrono::milliseconds defaultNoProgressLimit {60000};

protected:
    // For implementations: the connection is gone for good, as `cause` says.
    void connectionLost(const QString& cause);

private:
    std::mutex m_lostMutex;
    std::function<void(const QString&)> m_onLost;
    bool m_lost = false;
    QString m_lostCause;
};

using FileBrowsingPtr = std::shared_ptr<FileBrowsing>;
using RemoteFileSystemPtr = std::shared_ptr<RemoteFileSystem>;
