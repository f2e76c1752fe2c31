#pragma once

#include "app/PaneModel.h"
#include "kit/FileEntry.h"
#include "kit/FileSystem.h"
#include "kit/TransferQueue.h"
#include "kit/TransferRecord.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

class AppModel;
class ConnectionRegistry;

// Copying between the panes through the transfer queue, and the queue
// commands. Main thread only, owned by the model; the runners it enqueues run
// on the worker pool and reach the connection only through the registry.
class Transfers {
    Q_DECLARE_TR_FUNCTIONS(Transfers)
public:
    Transfers(AppModel& model, TransferQueue* queue, std::shared_ptr<ConnectionRegistry> connections);

    // Asks to copy (or move) the entries to the other pane's folder.
    void copy(const QList<FileEntry>& entries, PaneSide from, bool move);
    // Makes a job of each entry, asks about existing targets and queues the
    // kept jobs against the connected site.
    QCoro::Task<void> enqueue(QList<FileEntry> entries, PaneSide from, bool move);

    // The runner of every copy against a site: it takes the site's file system
    // when it runs, so a retry after a reconnect uses the new connection, and
    // fails with a sentence while the site is not connected. `prepare` runs
    // first, on the same worker, with that file system. A folder job keeps as
    // many files in flight as `inFlight` holds when it starts (one when absent).
    using Preparation = std::function<void(const TransferJob&, const RemoteFileSystemPtr&, std::stop_token)>;
    using InFlight = std::shared_ptr<const std::atomic<int>>;
    static TransferRunner runner(std::shared_ptr<ConnectionRegistry> connections, QUuid site, Preparation prepare = {},
        InFlight inFlight = {});

    // The commands act on the selected rows, or on every row when none is selected.
    bool canPause() const;
    bool canResume() const;
    bool canCancel() const;
    void pause();
    void resume();
    void cancel();
    // Stores the limit and hands the queue the value every reader gets (1 to
    // 8); queued transfers start at once up to it, running ones keep running.
    void setParallel(int count);

private:
    QList<TransferRecord> targets() const;

    AppModel& m_model;
    TransferQueue* m_queue;
    std::shared_ptr<ConnectionRegistry> m_connections;
    // The parallel-transfers limit as the runners on the pool read it.
    std::shared_ptr<std::atomic<int>> m_inFlight;
};
