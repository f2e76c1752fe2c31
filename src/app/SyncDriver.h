#pragma once

#include "kit/SyncAction.h"
#include "kit/SyncOptions.h"
#include "kit/SyncTree.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <stop_token>

class AppModel;
class ConnectionRegistry;
class ObjectStore;
class ServerTimes;
class TransferQueue;

// One comparison as the sync sheet keeps it: the site, folders and options it
// was made for, and its actions in plan order.
struct SyncPlan {
    QUuid site;
    QString local;
    QString remote;
    SyncOptions options;
    QList<SyncAction> actions;
};

// Folder synchronisation on the model: opens the sheet on the panes' folders,
// saves rules, scans a folder pair and plans it, and runs the kept actions
// through the queue with the deletions after every copy. Main thread only,
// owned by the model; the copy runners it enqueues run on the worker pool and
// reach the site only through the connection registry.
class SyncDriver {
    Q_DECLARE_TR_FUNCTIONS(SyncDriver)
public:
    // The store must outlive the driver.
    SyncDriver(AppModel& model, ObjectStore* store, TransferQueue* queue, std::shared_ptr<ConnectionRegistry> connections);
    // Stops the deletions still running.
    ~SyncDriver();

    // Opens the sheet when a site is connected and both panes are ready.
    void show();
    // Updates the options of the site's rule for exactly these two folders, or
    // adds one; a failed save is dropped.
    void saveRule(const QUuid& site, const QString& local, const QString& remote, const SyncOptions& options);
    // Scans both folders at once (the local one on the local pane's file
    // system, the remote one on the server) and plans them. Empty without
    // either file system; fails with the first scanning error.
    QCoro::Task<QList<SyncAction>> plan(QString local, QString remote, SyncOptions options);
    // Runs the actions against the site connected now.
    QCoro::Task<void> run(QList<SyncAction> actions, QString local, QString remote);
    // Runs the plan's actions against the plan's site and folders. Copies go
    // through the queue, each making its folders first; once the queue is idle
    // and every copy is done, the deletions run in plan order while that site
    // is still (or again) connected, up to the first failure. Reports through
    // the model's errorMessage; never fails.
    QCoro::Task<void> run(SyncPlan plan);

private:
    struct Untimed;
    // Looks up, one listing per folder, the server's time of the uploads
    // that could not take their file's; keeps those of the done rows, with
    // the file's time and size then, among the site's times. While both
    // sides still show exactly these, the pair counts as equal.
    QCoro::Task<void> keepServerTimes(QUuid site, std::shared_ptr<ServerTimes> times, std::shared_ptr<Untimed> untimed,
        QHash<QUuid, QString> rows);
    // The server's times this computer's uploads produced stand for the
    // files' own, and a download left with a time of its own stands for its
    // file as listed then, where neither side changed since.
    static void applyServerTimes(ServerTimes& times, const QString& remote, const SyncTree& localTree, SyncTree& remoteTree);

    AppModel& m_model;
    ObjectStore* m_store;
    TransferQueue* m_queue;
    std::shared_ptr<ConnectionRegistry> m_connections;
    // The runs' deletions, which outlive nothing of the driver.
    std::stop_source m_stop;
};
