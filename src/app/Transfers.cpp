/*
 * Turns a copy or move between the panes into queued jobs, and applies the queue commands to the
 * chosen rows. A request passes a confirmation, becomes one job per entry, goes through the
 * conflict questions and then enters the queue with a runner. The main thread does the asking and
 * queueing, while file system checks and the runners work on other threads. What they share is
 * held by shared pointers, so it outlives the call that made it.
 */
#include "app/Transfers.h"

#include "app/AppModel.h"
#include "app/Connections.h"
#include "app/Preferences.h"
#include "app/Reach.h"
#include "app/UserDefaults.h"
#include "kit/ConflictPolicy.h"
#include "kit/FileSystemError.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "kit/Worker.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <mutex>

Transfers::Transfers(AppModel& model, TransferQueue* queue, std::shared_ptr<ConnectionRegistry> connections)
    : m_model(model)
    , m_queue(queue)
    , m_connections(std::move(connections))
    , m_inFlight(std::make_shared<std::atomic<int>>(Preferences::parallelTransfers()))
{
}

void Transfers::copy(const QList<FileEntry>& entries, PaneSide from, bool move)
{
    // The refusal check comes last, so it is reached only with entries, a server and two ready
    // panes.
    if (entries.isEmpty() || !m_model.server() || !m_model.remote()->isReady() || !m_model.local()->isReady()
        || Reach::refuse(m_model, entries))
        return;
    PaneModel* target = m_model.pane(PaneSides::other(from));
    QString title;
    if (entries.size() == 1)
        title = move ? tr("Move “%1”?").arg(entries.first().name) : tr("Copy “%1”?").arg(entries.first().name);
    else
        title = move ? tr("Move %1 items?").arg(entries.size()) : tr("Copy %1 items?").arg(entries.size());
    // The entries are captured by value, so the answer applies to what was asked about even if the
    // selection has changed since.
    m_model.setConfirmation(Confirmation::make(title, tr("To %1").arg(target->path()), move ? tr("Move") : tr("Copy"),
        false, [this, entries, from, move] { return enqueue(entries, from, move); }));
}

// Parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<void> Transfers::enqueue(QList<FileEntry> entries, PaneSide from, bool move)
{
    // Checked again because the connection or the panes may have changed while the question was
    // open. Folder, site and file systems are then fixed before the first await, so browsing
    // elsewhere meanwhile doesn't redirect the jobs.
    const RemoteFileSystemPtr server = m_model.server();
    const FileBrowsingPtr sourceFs = m_model.pane(from)->fileSystem();
    PaneModel* destination = m_model.pane(PaneSides::other(from));
    const FileBrowsingPtr destinationFs = destination->fileSystem();
    if (!server || !sourceFs || !destinationFs || !m_model.connectedSite())
        co_return;
    const QString folder = destination->path();
    const QUuid site = *m_model.connectedSite();
    // The model owns this object, so after each await no member may be touched until this pointer
    // has been checked.
    QPointer<AppModel> self(&m_model);

    QList<TransferJob> jobs;
    // What the question shows of the item being copied, by its path.
    QHash<QString, FileEntry> copying;
    for (const FileEntry& entry : std::as_const(entries)) {
        copying.insert(entry.path, entry);
        TransferJob job;
        job.direction = from == PaneSide::local ? TransferDirection::upload : TransferDirection::download;
        job.source = entry.path;
        job.destination = RemotePath::join(folder, entry.name);
        job.isDirectory = entry.isDirectory();
        // A link's own kind doesn't tell whether it leads to a folder, so its target is looked up
        // on a worker. If it is a folder the job becomes a folder job, and the question shows the
        // target's entry instead of the link's.
        if (entry.kind == FileEntry::Kind::symlink) {
            try {
                auto work = [sourceFs, path = entry.path] { return sourceFs->stat(path); };
                const std::optional<FileEntry> found = co_await onWorker(std::move(work));
                job.isDirectory = found && found->isDirectory();
                if (found)
                    copying.insert(entry.path, *found);
            } catch (...) {
                // A link that cannot be followed goes as a file; its transfer then says why it fails.
            }
            if (!self)
                co_return;
        }
        job.deleteSource = move;
        job.canResume = server->canResume();
        jobs.append(job);
    }

    const bool askBeforeReplacing = Preferences::askBeforeReplacing();
    // A target that cannot be checked counts as present, so it is asked about
    // (or, with asking off, replaced as every existing target is).
    // Each target found is kept for the question about it (found on a worker,
    // asked on the main thread).
    struct Found {
        std::mutex lock;
        QHash<QString, FileEntry> targets;
    };
    auto found = std::make_shared<Found>();
    // When the check throws, the target counts as present but no entry is stored, so the question
    // goes without details of the existing file.
    auto exists = [destinationFs, found](const TransferJob& job) {
        try {
            const std::optional<FileEntry> target = destinationFs->stat(job.destination);
            if (target) {
                std::lock_guard hold(found->lock);
                found->targets.insert(job.destination, *target);
            }
            return target.has_value();
        } catch (...) {
            return true;
        }
    };
    auto ask = [self, found, copying](const TransferJob& job) {
        ConflictFiles files;
        if (const auto source = copying.constFind(job.source); source != copying.constEnd())
            files.copying = *source;
        {
            // The inner scope releases the lock before the question is put, so a check on a worker
            // is not held up by it.
            std::lock_guard hold(found->lock);
            if (const auto target = found->targets.constFind(job.destination); target != found->targets.constEnd())
                files.existing = *target;
        }
        return AppModel::askConflictOf(self, job.name(), std::move(files));
    };
    // Nothing is queued until the whole batch is settled, so no transfer of this batch starts
    // while its questions are open.
    const QList<TransferJob> kept = co_await ConflictPolicy::resolve<TransferJob>(jobs, askBeforeReplacing, exists, ask);
    if (!self)
        co_return;

    for (const TransferJob& job : kept)
        m_queue->enqueue(job, runner(m_connections, site, {}, m_inFlight));
}

// The runner holds the registry and the site's id, not the model or this object, so it can run on
// the pool without touching main-thread state.
TransferRunner Transfers::runner(std::shared_ptr<ConnectionRegistry> connections, QUuid site, Preparation prepare,
    InFlight inFlight)
{
    return [connections = std::move(connections), site, prepare = std::move(prepare), inFlight = std::move(inFlight)](
               const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
        // The site's file system of now: a retry after a reconnect uses the new connection.
        const RemoteFileSystemPtr fileSystem = connections->fileSystem(site);
        if (!fileSystem)
            throw FileSystemError(tr("The site of this transfer isn’t connected. Connect to it, then retry the transfer."));
        // An empty preparation is allowed, and calling an empty std::function would throw.
        if (prepare)
            prepare(job, fileSystem, stop);
        // The limit is loaded once per run, so a later setParallel() reaches only runs that start
        // after it.
        TreeCopier::run(job, fileSystem, progress, stop, inFlight ? inFlight->load() : 1);
    };
}

QList<TransferRecord> Transfers::targets() const
{
    const QSet<QUuid>& chosen = m_model.queueSelection();
    QList<TransferRecord> selected;
    for (const TransferRecord& record : m_queue->records()) {
        if (chosen.contains(record.id))
            selected.append(record);
    }
    // Falls back to every row also when the selected ids match no record, for example after the
    // selected rows have left the queue.
    return selected.isEmpty() ? m_queue->records() : selected;
}

bool Transfers::canPause() const
{
    const QList<TransferRecord> all = targets();
    // One suitable row is enough to enable the command; in a mixed selection pause() skips the
    // others. Resume and cancel work alike.
    return std::any_of(all.begin(), all.end(), [](const TransferRecord& r) { return r.canPause(); });
}

bool Transfers::canResume() const
{
    const QList<TransferRecord> all = targets();
    return std::any_of(all.begin(), all.end(), [](const TransferRecord& r) { return r.canResume(); });
}

bool Transfers::canCancel() const
{
    const QList<TransferRecord> all = targets();
    return std::any_of(all.begin(), all.end(), [](const TransferRecord& r) { return r.canCancel(); });
}

void Transfers::pause()
{
    // targets() returns a copy, so a pause that changes the queue's records doesn't disturb this
    // loop.
    for (const TransferRecord& record : targets()) {
        if (record.canPause())
            m_queue->pause(record.id);
    }
}

void Transfers::resume()
{
    for (const TransferRecord& record : targets()) {
        if (record.canResume())
            m_queue->resume(record.id);
    }
}

void Transfers::cancel()
{
    for (const TransferRecord& record : targets()) {
        if (record.canCancel())
            m_queue->cancel(record.id);
    }
}

void Transfers::setParallel(int count)
{
    // The write must come first: both reads below go through Preferences, which gives the queue
    // and the runners the same value within the allowed range.
    UserDefaults::shared().setValue(QStringLiteral("parallelTransfers"), count);
    m_queue->setMaxParallel(Preferences::parallelTransfers());
    // Atomic because runners load it on pool threads while this runs on the main thread.
    m_inFlight->store(Preferences::parallelTransfers());
}
