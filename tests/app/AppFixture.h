#pragma once

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "kit/EditSessions.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TransferQueue.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/Worker.h"

#include "ScriptedFileSystem.h"
#include "SignalCounter.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QCoroTimer>
#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fixture {

inline const QDateTime when(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC);

inline QCoro::Task<RemoteFileSystemPtr> immediately(RemoteFileSystemPtr fs)
{
    co_return fs;
}

inline QCoro::Task<RemoteFileSystemPtr> failing(QString message)
{
    throw FileSystemError(message);
    co_return RemoteFileSystemPtr();
}

// A connection that arrives (or fails) only when the test says so.
struct Gate {
    bool open = false;
    std::optional<QString> failure;
};

inline QCoro::Task<RemoteFileSystemPtr> whenOpened(std::shared_ptr<Gate> gate, RemoteFileSystemPtr fs)
{
    while (!gate->open)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    if (gate->failure)
        throw FileSystemError(*gate->failure);
    co_return fs;
}

// A transfer runner that runs until its stop comes.
inline void untilStopped(const TransferJob&, TransferProgress&, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    throw CancellationError();
}

// A server with a home folder, a few files and folders.
inline std::shared_ptr<ScriptedFileSystem> makeServer()
{
    auto fs = std::make_shared<ScriptedFileSystem>(QStringLiteral("/home/user"));
    fs->addFile(QStringLiteral("/home/user/a.txt"), "alpha", when);
    fs->addFile(QStringLiteral("/home/user/b.txt"), "bravo!", when);
    fs->addDirectory(QStringLiteral("/home/user/docs"), when);
    fs->addFile(QStringLiteral("/home/user/docs/c.txt"), "charlie", when);
    return fs;
}

} // namespace fixture

// A model on a temporary store with in-memory secrets; connections go to
// in-memory servers through the replaceable connector.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearDefaults();
        store = ObjectStore::open(dir.file(QStringLiteral("test.store")));
        secrets = std::make_shared<MemorySecretStore>();
        knownHosts = std::make_shared<KnownHostsFile>(dir.file(QStringLiteral("test.store-known_hosts")));
        certificates = std::make_shared<TrustedCertificatesFile>(dir.file(QStringLiteral("test.store-certificates")));
        makeModel();
    }

    void TearDown() override
    {
        settle();
        model.reset();
        store.reset();
        clearDefaults();
    }

    static void clearDefaults()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void makeModel()
    {
        model = std::make_unique<AppModel>(store.get(), secrets, knownHosts, certificates);
        // The start-up load of the home folder.
        EXPECT_TRUE(waitUntil([&] { return !model->local()->path().isEmpty(); }));
    }

    // Lets detached tasks and queued resumptions run; a queue or a worker call
    // that never ends fails the test.
    void settle()
    {
        if (model) {
            EXPECT_TRUE(waitUntil([&] { return model->queue()->isIdle(); })) << "the transfer queue never became idle";
            EXPECT_TRUE(waitUntil([&] { return model->edits()->isIdle(); })) << "an edit session never came to rest";
        }
        // Reloads started by finished transfers may still wait for the pool, and
        // a detached task (a synchronization after its copies) may still run.
        EXPECT_TRUE(waitUntil([] { return pendingWorkerCalls() == 0 && runningDetachedTasks() == 0; }))
            << "worker calls still pending: " << pendingWorkerCalls()
            << ", detached tasks still running: " << runningDetachedTasks();
        QCoreApplication::processEvents();
    }

    Site addSite(const QString& name, const QString& protocol = QStringLiteral("sftp"))
    {
        Site site;
        site.name = name;
        site.protocolID = protocol;
        // Nothing listens on port 1 of the loopback: a real connect is refused at once.
        site.host = QStringLiteral("127.0.0.1");
        site.port = 1;
        site.user = QStringLiteral("ulvo");
        store->save(site);
        return site;
    }

    void useServer(const RemoteFileSystemPtr& fs)
    {
        model->connector = [fs](Site) { return fixture::immediately(fs); };
    }

    // Connects the site to the server and waits until the remote pane is ready.
    void connectTo(const Site& site, const RemoteFileSystemPtr& fs)
    {
        useServer(fs);
        runTask(model->connect(site.uid));
        ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    }

    TempDir dir;
    std::unique_ptr<ObjectStore> store;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<KnownHostsFile> knownHosts;
    std::shared_ptr<TrustedCertificatesFile> certificates;
    std::unique_ptr<AppModel> model;
};
