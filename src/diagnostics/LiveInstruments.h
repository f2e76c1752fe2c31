#pragma once

#include "kit/FileSystem.h"
#include "kit/KnownHosts.h"
#include "kit/Site.h"
#include "kit/TransferRecord.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class AppModel;
class ObjectStore;
class SecretStore;

// The measuring and connecting tools of the live checks, shared by the SFTP run
// and the FTP, FTPS and WebDAV runs. Main thread only, except the plain file
// functions (writeRandom, sha256, footprint, snapshot, fileSize), which any
// thread may call.
namespace LiveTest {

// Files are written and digested in chunks of this size, never whole.
inline constexpr qint64 chunkSize = 4'194'304;

// Replaces the file with `size` random bytes; their SHA-256, or nothing when
// the file cannot be opened or a write fails.
std::optional<QByteArray> writeRandom(const QString& path, qint64 size);
// The SHA-256 of the file (of what could be read, when a read fails), or
// nothing when it cannot be opened.
std::optional<QByteArray> sha256(const QString& path);
// The same two on the worker pool, so the main thread stays free meanwhile.
QCoro::Task<std::optional<QByteArray>> writeRandomOnWorker(QString path, qint64 size);
QCoro::Task<std::optional<QByteArray>> sha256OnWorker(QString path);

// The process's own anonymous memory (RssAnon + VmSwap) in bytes; 0 when it
// cannot be read.
qint64 footprint();

// Copies (or moves) the active pane's selection to the other pane through the
// model's confirmation and waits for the queue to become idle, sampling the
// footprint every 50 ms: the seconds taken and the peak growth in bytes.
QCoro::Task<std::pair<double, qint64>> copyTimed(AppModel* model, bool move);

// Every item below the folder by its path relative to it (composed to NFC),
// with a file's bytes, none for a folder. Empty when the folder can't be read.
using Snapshot = QMap<QString, std::optional<QByteArray>>;
Snapshot snapshot(const QString& folder);

// Polls the condition every 20 ms until it holds or the seconds have passed.
QCoro::Task<void> waitFor(double seconds, std::function<bool()> condition);

// "INFO [title ]upload 210 MB in 1.2 s = 174.8 MB/s, peak memory +12 MB" for
// `megabytes` moved in `seconds` with a peak growth of `peak` bytes, in the C
// locale whatever the user's.
QString throughputLine(const QString& title, const QString& direction, double megabytes, double seconds, qint64 peak);

// The size of a local file, 0 when it cannot be read.
qint64 fileSize(const QString& path);

// The queue row with that id, as it stands now.
std::optional<TransferRecord> record(AppModel* model, const QUuid& id);

// What a connect showed of host-key questions while it ran.
struct TrustWatch {
    // A question was shown at all.
    bool asked = false;
    // The first one, when it came within the window.
    std::optional<HostKeyQuestion> first;
};
// Connects the site through the model and answers every host-key question
// with `answer` until the connect has ended; a question later than `window`
// after the start is answered but not kept as the first.
QCoro::Task<TrustWatch> connectAnswering(AppModel* model, QUuid site, bool answer, double window = 20);
// The same, for whether any question came.
QCoro::Task<bool> connectWatchingTrust(AppModel* model, QUuid site, bool answer);

// The SHA-256 of a server file, fetched into a scratch file of the local
// folder that is removed again; nothing when the download fails or there is
// no file system.
QCoro::Task<std::optional<QByteArray>> remoteSHA(RemoteFileSystemPtr fileSystem, QString path, QString localFolder);

// One blocking file-system call on the worker pool, judged apart: what it
// found, or the sentence of its failure.
struct Found {
    std::optional<FileEntry> entry;
    std::optional<QString> error;
    // Only a stat that found nothing proves absence; a failure proves nothing.
    bool absent() const { return !entry && !error; }
};
QCoro::Task<Found> statRemote(std::shared_ptr<FileBrowsing> fileSystem, QString path);
struct Listed {
    QList<FileEntry> entries;
    std::optional<QString> error;
};
QCoro::Task<Listed> listRemote(std::shared_ptr<FileBrowsing> fileSystem, QString path);
// Runs the work on the worker pool; the failure's sentence, nothing on success.
QCoro::Task<std::optional<QString>> attempt(std::function<void()> work);

// Names and paths as Unicode text: canonically equal spellings are one, and
// the order is that of the composed form's code points.
QStringList sortedNames(const QList<FileEntry>& entries);
QStringList sortedText(QStringList texts);
bool containsName(const QStringList& names, const QString& name);
bool sameText(const QString& a, const QString& b);

// "LIVE <subject>", or "LIVE <title>: <subject>" in a protocol run.
class Names {
public:
    explicit Names(QString title = {})
        : m_title(std::move(title))
    {
    }
    QString operator()(const QString& subject) const;
    bool isProtocol() const { return !m_title.isEmpty(); }
    const QString& title() const { return m_title; }

private:
    QString m_title;
};

// The sites a run saved in the store; all of them, with their passwords, go
// again at its end, and nothing else of the catalogue is touched.
class MadeSites {
public:
    void save(ObjectStore& store, Site& site);
    void removeAll(ObjectStore& store, SecretStore* secrets);

private:
    QList<Site> m_sites;
};

// The run's local work folder "/tmp/velmora-live-local-<id>" with "up", "down"
// and "moved": always a new folder of ours, mode 0700. The id is drawn again
// while the path is taken. Nothing when no folder can be made.
struct WorkFolder {
    QString id;
    QString path;
    QString up() const { return path + QStringLiteral("/up"); }
    QString down() const { return path + QStringLiteral("/down"); }
    QString moved() const { return path + QStringLiteral("/moved"); }
};
std::optional<WorkFolder> makeWorkFolder();
// Removes it with everything in it, never through a link.
void removeWorkFolder(const WorkFolder& folder);

// Removes what a run made locally and in the store, on every way out.
struct RunCleanup {
    AppModel* model;
    ObjectStore& store;
    MadeSites& made;
    WorkFolder folder;
    ~RunCleanup();
};

// The first 8 characters of a fresh UUID, lower case.
QString runID();
// Replaces the file's text atomically, as UTF-8; false on failure.
bool writeText(const QString& path, const QString& text);
// The file's text as UTF-8; empty when it can't be read.
QString readText(const QString& path);

}
