#include "app/SyncDriver.h"

#include "app/AppModel.h"
#include "app/Connections.h"
#include "app/SiteTimes.h"
#include "app/Transfers.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/ServerTimes.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "kit/TransferQueue.h"
#include "kit/UnfollowedLooks.h"
#include "kit/Worker.h"

#include <QDir>
#include <QPointer>
#include <QSet>

#include <mutex>

namespace {

// The path below folder, when it stays inside folder once "." and ".." are
// resolved; a plan from any source must not reach beyond its folders.
std::optional<QString> inside(const QString& folder, const QString& relative)
{
    const QString path = RemotePath::join(folder, relative);
    const QString base = QDir::cleanPath(folder);
    const QString clean = QDir::cleanPath(path);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || !clean.startsWith(prefix))
        return std::nullopt;
    return path;
}

FileSystemError outsideFolder()
{
    return FileSystemError(QCoreApplication::translate("SyncDriver", "The path leads outside the synchronized folder."));
}

// A failed scan stops the other one at once: the plan fails either way.
QCoro::Task<SyncTree> scanOn(FileBrowsingPtr fileSystem, QString root, QStringList excludes, std::stop_source stop)
{
    auto work = [fileSystem, root, excludes, stop]() mutable {
        try {
            return SyncScanner::scan(root, *fileSystem, excludes, stop.get_token(), SyncScanner::listingsInFlight);
        } catch (...) {
            stop.request_stop();
            throw;
        }
    };
    co_return co_await onWorker(std::move(work));
}

// The scan's tree, or its failure, without throwing.
QCoro::Task<void> settle(QCoro::Task<SyncTree>& scan, SyncTree& tree, std::exception_ptr& failure)
{
    try {
        tree = co_await scan;
    } catch (...) {
        failure = std::current_exception();
    }
}

// Whether the item is there, as far as a fresh look tells.
bool stillThere(FileBrowsing& fileSystem, const QString& path, std::stop_token stop)
{
    try {
        return fileSystem.statUnfollowed(path, stop).has_value();
    } catch (const DescribedError&) {
        // Unknown: counted as there, so the deletion's own failure is reported.
        return true;
    }
}

} // namespace

// The sync uploads whose file's time the server would not take, noted by
// their runners on the worker pool.
struct SyncDriver::Untimed {
    struct Upload {
        QString remotePath;
        QDateTime local;
        qint64 size = 0;
    };
    std::mutex mutex;
    QList<Upload> uploads;

    void add(Upload upload)
    {
        std::lock_guard lock(mutex);
        uploads.append(std::move(upload));
    }
};

SyncDriver::SyncDriver(AppModel& model, ObjectStore* store, TransferQueue* queue,
    std::shared_ptr<ConnectionRegistry> connections)
    : m_model(model)
    , m_store(store)
    , m_queue(queue)
    , m_connections(std::move(connections))
{
}

SyncDriver::~SyncDriver()
{
    m_stop.request_stop();
}

void SyncDriver::show()
{
    const std::optional<QUuid> site = m_model.connectedSite();
    if (!site || !m_model.server() || !m_model.remote()->isReady() || !m_model.local()->isReady())
        return;
    m_model.setSync(SyncRequest::make(*site, m_model.local()->path(), m_model.remote()->path()));
}

void SyncDriver::saveRule(const QUuid& site, const QString& local, const QString& remote, const SyncOptions& options)
{
    if (!m_store)
        return;
    std::optional<SyncRule> rule;
    for (const SyncRule& saved : m_store->syncRules(site)) {
        if (saved.localFolder == local && saved.remoteFolder == remote) {
            rule = saved;
            break;
        }
    }
    if (!rule) {
        rule.emplace();
        rule->siteUID = site;
        rule->localFolder = local;
        rule->remoteFolder = remote;
    }
    rule->setOptions(options);
    try {
        m_store->save(*rule);
    } catch (const StoreError&) {
        // Saving a rule is a convenience: the sheet goes on without it.
    }
}

QCoro::Task<QList<SyncAction>> SyncDriver::plan(QString local, QString remote, SyncOptions options)
{
    const FileBrowsingPtr localFs = m_model.local()->fileSystem();
    const RemoteFileSystemPtr server = m_model.server();
    if (!localFs || !server)
        co_return QList<SyncAction>();
    // Listed times decide nothing before they are known to be UTC.
    auto findZone = [server, remote] { server->findTimeZone(remote); };
    co_await onWorker(std::move(findZone));
    // Both scans start before either is awaited, so they run at the same time.
    std::stop_source stop;
    QCoro::Task<SyncTree> localScan = scanOn(localFs, local, options.excludes, stop);
    QCoro::Task<SyncTree> remoteScan = scanOn(server, remote, options.excludes, stop);
    SyncTree localTree;
    SyncTree remoteTree;
    std::exception_ptr localFailure;
    std::exception_ptr remoteFailure;
    co_await settle(localScan, localTree, localFailure);
    co_await settle(remoteScan, remoteTree, remoteFailure);
    // The failure that stopped the other scan, not the stop it caused there.
    for (const std::exception_ptr& failure : { localFailure, remoteFailure }) {
        if (failure && !isCancellation(failure))
            std::rethrow_exception(failure);
    }
    for (const std::exception_ptr& failure : { localFailure, remoteFailure }) {
        if (failure)
            std::rethrow_exception(failure);
    }
    const std::optional<QUuid> site = m_model.connectedSite();
    const std::shared_ptr<ServerTimes> times = site ? m_model.siteTimes()->of(*site) : nullptr;
    // Long for large trees: off the main thread, and the trees are freed
    // there too. Files whose listed times match only to the minute or the day
    // are planned again with the server's exact times.
    auto work = [localTree = std::move(localTree), remoteTree = std::move(remoteTree), options, server, remote, times,
                    stop = stop.get_token()]() mutable {
        const SyncTree localSide = std::exchange(localTree, {});
        SyncTree remoteSide = std::exchange(remoteTree, {});
        if (times)
            applyServerTimes(*times, remote, localSide, remoteSide);
        QStringList unsettled;
        QList<SyncAction> actions = SyncPlanner::plan(localSide, remoteSide, options, &unsettled);
        if (unsettled.isEmpty())
            return actions;
        SyncScanner::settleTimes(remoteSide, unsettled, *server, stop);
        return SyncPlanner::plan(localSide, remoteSide, options);
    };
    QPointer<AppModel> self(&m_model);
    QList<SyncAction> actions = co_await onWorker(std::move(work));
    // The exact times the server answered, for the next start.
    if (self && site)
        co_await m_model.siteTimes()->save(*site);
    co_return actions;
}

QCoro::Task<void> SyncDriver::run(QList<SyncAction> actions, QString local, QString remote)
{
    const std::optional<QUuid> site = m_model.connectedSite();
    if (!site || !m_model.server())
        co_return;
    // Named first: g++ 12 destroys a temporary inside a co_await operand twice.
    SyncPlan plan { *site, std::move(local), std::move(remote), SyncOptions(), std::move(actions) };
    co_await run(std::move(plan));
}

QCoro::Task<void> SyncDriver::run(SyncPlan plan)
{
    const RemoteFileSystemPtr server = m_model.server();
    if (!server)
        co_return;
    const QUuid site = plan.site;
    const QString local = plan.local;
    const QString remote = plan.remote;
    QPointer<AppModel> self(&m_model);

    QList<QUuid> copies;
    QList<SyncAction> deletions;
    const std::shared_ptr<ServerTimes> times = m_model.siteTimes()->of(site);
    auto untimed = std::make_shared<Untimed>();
    QHash<QUuid, QString> uploadRows;
    for (const SyncAction& action : std::as_const(plan.actions)) {
        if (action.group() == SyncAction::Group::deletion) {
            deletions.append(action);
            continue;
        }
        const bool upload = action.kind == SyncAction::Kind::upload;
        TransferJob job;
        job.direction = upload ? TransferDirection::upload : TransferDirection::download;
        const QString localPath = RemotePath::join(local, action.localRelative());
        const QString remotePath = RemotePath::join(remote, action.remoteRelative());
        job.source = upload ? localPath : remotePath;
        job.destination = upload ? remotePath : localPath;
        job.canResume = server->canResume();
        const bool confined = inside(local, action.localRelative()) && inside(remote, action.remoteRelative());
        auto prepare = [upload, confined](const TransferJob& job, const RemoteFileSystemPtr& fileSystem, std::stop_token stop) {
            if (!confined)
                throw outsideFolder();
            if (upload) {
                SyncScanner::makeFolders(RemotePath::parent(job.destination), *fileSystem, stop);
            } else {
                LocalFileSystem disk;
                SyncScanner::makeFolders(RemotePath::parent(job.destination), disk, stop);
            }
        };
        TransferRunner copy = Transfers::runner(m_connections, site, std::move(prepare));
        // The copy takes its source's time where the target takes one
        // (TreeCopier), so the next comparison finds the pair equal; an
        // upload whose server would not take it is noted, and the time the
        // server gave it stands in for the file's.
        auto runner = [copy = std::move(copy), connections = m_connections, site, upload, size = action.size, untimed](
                          const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
            copy(job, progress, stop);
            if (!upload)
                return;
            const std::optional<FileEntry> source = LocalFileSystem::entry(job.source, true);
            const RemoteFileSystemPtr fileSystem = connections->fileSystem(site);
            if (source && source->modified && fileSystem
                && !fileSystem->setModificationTime(job.destination, *source->modified, stop))
                untimed->add({job.destination, *source->modified, size});
        };
        copies.append(m_queue->enqueue(job, std::move(runner)));
        if (upload)
            uploadRows.insert(copies.last(), job.destination);
    }

    co_await m_queue->waitUntilIdle();
    if (!self)
        co_return;
    if (times)
        co_await keepServerTimes(site, times, untimed, uploadRows);
    if (self)
        co_await m_model.siteTimes()->save(site);
    if (!self || deletions.isEmpty())
        co_return;
    for (const QUuid& id : std::as_const(copies)) {
        const QList<TransferRecord>& records = m_queue->records();
        const auto record = std::find_if(records.begin(), records.end(), [&](const TransferRecord& r) { return r.id == id; });
        if (record == records.end() || record->state != TransferRecord::State::done) {
            m_model.setErrorMessage(tr("Some files didn’t copy, so Velmora didn’t delete anything. Retry them in the "
                                       "queue, then synchronize again."));
            co_return;
        }
    }

    const QString siteGone = tr("The site of this synchronization isn’t connected any more, so Velmora didn’t delete "
                                "anything. Connect to it, then synchronize again.");
    // Deletions belong to the server the plan was made on: another site, or
    // none, connected meanwhile must not lose files to it.
    if (!m_connections->fileSystem(site)) {
        m_model.setErrorMessage(siteGone);
        co_return;
    }
    const std::stop_token stop = m_stop.get_token();
    const FileBrowsingPtr disk = std::make_shared<LocalFileSystem>();
    // The looks of each side across the deletions, so a side that can only
    // list reads each folder once however many of its items go.
    std::shared_ptr<UnfollowedLooks> localLooks = std::make_shared<UnfollowedLooks>(*disk);
    RemoteFileSystemPtr siteFileSystem;
    std::shared_ptr<UnfollowedLooks> siteLooks;
    for (const SyncAction& action : std::as_const(deletions)) {
        const bool onServer = action.kind == SyncAction::Kind::deleteRemote;
        FileBrowsingPtr fileSystem = disk;
        std::shared_ptr<UnfollowedLooks> looks = localLooks;
        if (onServer) {
            const RemoteFileSystemPtr connected = m_connections->fileSystem(site);
            if (!connected) {
                m_model.setErrorMessage(siteGone);
                break;
            }
            // The same site connected again is a new connection: fresh looks.
            if (connected != siteFileSystem) {
                siteFileSystem = connected;
                siteLooks = std::make_shared<UnfollowedLooks>(*siteFileSystem);
            }
            fileSystem = siteFileSystem;
            looks = siteLooks;
        }
        const std::optional<QString> path = onServer ? inside(remote, action.remoteRelative())
                                                     : inside(local, action.localRelative());
        std::exception_ptr failure;
        try {
            if (!path)
                throw outsideFolder();
            auto work = [fileSystem, looks, path = *path, stop] {
                // Already gone is fine: the plan wanted it gone. A link found
                // where the plan saw a folder is removed as the link it is.
                const std::optional<FileEntry> entry = looks->at(path, stop);
                if (!entry)
                    return;
                try {
                    fileSystem->deleteItem(*entry, stop);
                } catch (const DescribedError&) {
                    // The look may have read a listing from before the item went.
                    if (!stillThere(*fileSystem, path, stop))
                        return;
                    throw;
                }
            };
            co_await onWorker(std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        // A stop comes only with the driver going.
        if (!self || isCancellation(failure))
            co_return;
        if (failure) {
            m_model.setErrorMessage(
                tr("Velmora couldn’t delete “%1”. %2").arg(action.relative, DescribedError::textOf(failure)));
            break;
        }
    }
    PaneModel* localPane = m_model.local();
    PaneModel* remotePane = m_model.remote();
    co_await localPane->reload();
    if (self)
        co_await remotePane->reload();
}

QCoro::Task<void> SyncDriver::keepServerTimes(QUuid site, std::shared_ptr<ServerTimes> times,
    std::shared_ptr<Untimed> untimed, QHash<QUuid, QString> rows)
{
    QSet<QString> done;
    for (const TransferRecord& record : m_queue->records()) {
        if (record.state == TransferRecord::State::done && rows.contains(record.id))
            done.insert(rows.value(record.id));
    }
    QHash<QString, QList<Untimed::Upload>> byFolder;
    {
        std::lock_guard lock(untimed->mutex);
        for (const Untimed::Upload& upload : std::as_const(untimed->uploads)) {
            if (done.contains(upload.remotePath))
                byFolder[RemotePath::parent(upload.remotePath)].append(upload);
        }
    }
    const RemoteFileSystemPtr server = m_connections->fileSystem(site);
    // Connected again meanwhile, maybe to another server: those times are not these uploads'.
    if (byFolder.isEmpty() || !server || m_model.siteTimes()->of(site) != times)
        co_return;
    auto work = [server, times, byFolder, stop = m_stop.get_token()] {
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
            QHash<QString, FileEntry> listed;
            try {
                for (const FileEntry& entry : server->list(it.key(), stop))
                    listed.insert(entry.path, entry);
            } catch (const DescribedError&) {
                // Not known, so not kept: the next plan compares as before.
                continue;
            }
            for (const Untimed::Upload& upload : it.value()) {
                const auto entry = listed.constFind(upload.remotePath);
                if (entry != listed.cend() && entry->modified && entry->size == upload.size)
                    times->keepUpload(upload.remotePath, {upload.local, upload.size, *entry->modified});
            }
        }
    };
    try {
        co_await onWorker(std::move(work));
    } catch (...) {
        // A stop with the driver going: the uploads not kept by then are planned again next time.
    }
}

void SyncDriver::applyServerTimes(ServerTimes& times, const QString& remote, const SyncTree& localTree,
    SyncTree& remoteTree)
{
    for (auto it = remoteTree.entries.begin(); it != remoteTree.entries.end(); ++it) {
        if (it->isDirectory())
            continue;
        const auto here = localTree.entries.constFind(it.key());
        if (here == localTree.entries.cend() || here->isDirectory())
            continue;
        const QString path = RemotePath::join(remote, it.key());
        if (const std::optional<ServerTimes::Upload> uploaded = times.upload(path)) {
            if (here->modified == uploaded->local && here->size == uploaded->size && it->modified == uploaded->server
                && it->size == uploaded->size) {
                it->modified = here->modified;
                it->modifiedPrecision = here->modifiedPrecision;
                continue;
            }
        }
        const std::optional<ServerTimes::Copy> copied = times.copy(path);
        if (copied && here->modified == copied->local && here->size == copied->size && it->modified == copied->listed
            && it->modifiedPrecision == copied->precision && it->modifiedZoneKnown == copied->listedZoneKnown
            && it->size == copied->size && QDir::cleanPath(here->path) == QDir::cleanPath(copied->localPath)) {
            it->modified = here->modified;
            it->modifiedPrecision = here->modifiedPrecision;
            it->modifiedZoneKnown = true;
        }
    }
}
