#pragma once

#include "kit/FileStamp.h"
#include "kit/FileSystem.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FileWatcher;
class TransferQueue;

// Editing remote files in another application: each file is downloaded
// through the transfer queue into a working copy below this run's folder,
// opened through the `open` hook and watched; every save that changed the copy
// goes back to the server through the same queue, after asking through
// `askOverwrite` when the server copy changed since this system last saw it.
// Changes the server has not received are never deleted: ending a session
// moves such a copy to the unsent folder. Main thread only; not observed.
//
// Several runs share `root`; each keeps its copies in a folder of its own,
// <root>/<run>, held by an open-file-description lock on <root>/<run>.lock
// while the run lives. Beside its copies the run records the stamp at which
// the server last had each one ("sent"), so that a later start can tell the
// copies of a run that ended without quitting that hold unsent changes.
class EditSessions : public QObject {
    Q_OBJECT

public:
    using UploadAction = std::function<QCoro::Task<void>()>;

    EditSessions(TransferQueue* queue, QString root, std::chrono::milliseconds debounce, QObject* parent = nullptr);
    // Releases the sessions; their files stay where they are.
    ~EditSessions() override;

    const QString& root() const { return m_root; }
    // This run's folder below the root, made at the first edit.
    const QString& folder() const { return m_folder; }
    std::chrono::milliseconds debounce() const { return m_debounce; }

    // Where working copies with unsent changes go when their session ends:
    // <folder>/<site id>/<remote path>. Empty (the default): they stay in place.
    const QString& unsentFolder() const { return m_unsentFolder; }
    void setUnsentFolder(QString folder) { m_unsentFolder = std::move(folder); }

    // Called once at start, on the worker pool: for every run that ended
    // without quitting (a logout, a kill, a crash), holding that run's lock,
    // moves its copies that hold changes its records do not show the server
    // received to the unsent folder at the same place below their site's
    // folder, nothing replaced, and removes the rest. Folders an earlier
    // version left in the root itself are kept whole, once no run of that
    // version is left. Answers where the kept copies are now, in no
    // particular order. Edits may start meanwhile.
    QCoro::Task<QStringList> keepLeftovers();

    // Opens a working copy (its local path) in the editor and answers whether
    // an editor started; by default nothing, and none did.
    std::function<bool(const QString& path)> open;
    // Asks whether to overwrite a server file that changed, given its name;
    // returns at once and later runs the upload, on the main thread, if the
    // user agrees. By default nothing (and nothing is uploaded).
    std::function<void(const QString& name, UploadAction upload)> askOverwrite;
    // Hears where an edit moved copies with changes the server lacks, which an
    // ended session left, before it fetched their file again.
    std::function<void(const QStringList& kept)> movedAside;

    // Opens the remote file for editing: the running session of its working
    // copy is opened again; otherwise the file is downloaded and, once its
    // queue row is done, watched and opened. Throws for a path that is not a
    // file on the server, a stat failure, an unsafe root or a working-copy
    // folder that cannot be made; a download that does not complete ends
    // quietly (its row says why), and so does one whose site stopped meanwhile.
    QCoro::Task<void> edit(QString remotePath, QUuid site, RemoteFileSystemPtr server);

    // Ends the site's sessions and removes its working copies, except those
    // with changes the server has not received, which go to the unsent folder,
    // and those an editor may still hold: these stay, with their records, for
    // a later save to land in, until the next start keeps what changed
    // (keepLeftovers) or an edit of the same file moves it aside
    // (`movedAside`). Answers where unsent copies are now, in no particular
    // order.
    QStringList stop(const QUuid& site);
    // The same for every site, as the application quits: the copies it keeps
    // aside are recorded for the next start to name. This run's folder goes
    // when nothing of it stays, and the root with it when no other run has a
    // folder there.
    QStringList stopAll();

    // Opens the running session's working copy again, as an edit of its file does.
    void openAgain(const QString& local);

    // The copies of the running sessions (of one site, or of all) that hold
    // changes the server lacks, as they stand now; in creation order.
    QStringList unsentCopies(const std::optional<QUuid>& site = std::nullopt) const;
    // The working copies of the running sessions an editor was started on
    // (of one site, or of all), in creation order.
    QStringList workingCopies(const std::optional<QUuid>& site = std::nullopt) const;
    // No edit, save or upload of these sessions is on its way (tests settle on it).
    bool isIdle() const { return m_running == 0; }

private:
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;
    class Running;
    // An edit waiting for its download; stop() drops it.
    struct Download {
        quint64 ticket = 0;
        QUuid site;
        QString local;
        QUuid record;
    };

    static QCoro::Task<QStringList> keepLeftoversOf(QPointer<EditSessions> self);
    static QCoro::Task<void> runEdit(QPointer<EditSessions> self, QString remotePath, QUuid site,
        RemoteFileSystemPtr server);
    static QCoro::Task<void> saved(QPointer<EditSessions> self, std::weak_ptr<Session> session);
    static QCoro::Task<void> upload(QPointer<EditSessions> self, SessionPtr session);
    static QCoro::Task<void> agreedUpload(QPointer<EditSessions> self, std::weak_ptr<Session> session);
    static QCoro::Task<bool> finish(QPointer<TransferQueue> queue, QUuid record);
    static QCoro::Task<void> learnRemote(SessionPtr session);
    // A failed upload retried from the queue and done since counts as sent.
    void retried();

    bool holds(const SessionPtr& session) const;
    // Makes the root and this run's folder and takes its lock, once; throws
    // when the root is not safely ours or a folder cannot be made.
    void join();
    // Records that the server has the copy as `sent` says; none: a download
    // that was never opened. Throws when the record cannot be written.
    void remember(const QString& local, const std::optional<FileStamp>& sent);
    // Records the copy as its session last sent it, if the session still runs.
    static void rememberSent(QPointer<EditSessions> self, const SessionPtr& session);
    // Moves a copy an ended session left at `local` aside when it holds what
    // the server may lack, to the unsent folder; answers where it went, none
    // when nothing was moved. Throws when it cannot be moved.
    std::optional<QString> keepLater(const QString& local);
    void writeRecords() const;
    // Whether the server has the copy as it stands now.
    bool isSent(const Session& session, const FileStamp& now) const;
    bool downloading(quint64 ticket) const;
    void dropDownload(quint64 ticket);
    void watch(const SessionPtr& session);
    // Stops and drops the sessions `which` selects; cancels their site's downloads.
    QList<SessionPtr> take(const std::function<bool(const QUuid& site)>& which);
    // Moves the taken copies with unsent changes aside, then removes `folder`
    // without following links, except the copies an editor may hold and the
    // folders such a moved copy was in. Answers where kept copies are.
    QStringList clearAway(const QList<SessionPtr>& sessions, const QString& folder);

    QPointer<TransferQueue> m_queue;
    const QString m_root;
    const std::chrono::milliseconds m_debounce;
    QString m_unsentFolder;
    QList<SessionPtr> m_sessions;
    QList<Download> m_downloads;
    quint64 m_nextTicket = 1;
    int m_running = 0;
    const QString m_folder;
    // "<root>.lock", held shared from keepLeftovers() on, so that a run of an
    // earlier version never takes the root for its own.
    int m_rootLock = -1;
    // "<folder>.lock": an open-file-description write lock while this run has a folder.
    int m_folderLock = -1;
    // The stamp at which the server last had each copy, by its path below the
    // folder; none for a download not yet opened.
    QHash<QString, std::optional<FileStamp>> m_sent;
    // The copies stopAll() kept aside, for the next start to name.
    QStringList m_keptAside;
};
