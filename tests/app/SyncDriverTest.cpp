/*
 * Tests folder synchronization from the comparison to the last deletion, with a real temporary
 * folder on one side and a scripted server on the other. planSync scans both sides and returns a
 * list of actions; runSync puts the copies in the transfer queue, waits for them and then deletes.
 * Deletions depend on two conditions: each copy of the run is done, and the site the run started
 * with is connected. Held uploads, gates and special servers stop the work at a chosen point, so
 * that a test can change something in between.
 */
#include "AppFixture.h"

#include "app/SyncDriver.h"
#include "kit/Cancellation.h"
#include "kit/LocalFileSystem.h"
#include "kit/SyncScanner.h"
#include "support/QtPrinters.h"

#include <condition_variable>

#include <QFile>
#include <QFileInfo>

using namespace fixture;

namespace {

const QString remoteRoot = QStringLiteral("/home/user/site");
// These texts are compared whole with the messages of the model and the queue, so a change of
// wording there has to be made here too.
const QString someFilesFailed = QStringLiteral(
    "Some files didn’t copy, so Velmora didn’t delete anything. Retry them in the queue, then synchronize again.");
const QString siteGone = QStringLiteral("The site of this synchronization isn’t connected any more, so Velmora didn’t "
                                        "delete anything. Connect to it, then synchronize again.");
const QString notConnected = QStringLiteral("The site of this transfer isn’t connected. Connect to it, then retry the transfer.");

// Builds an action without a scan, with only the kind and the path set. Tests can so run plans
// that planSync would not return, such as one for a path that starts with "..".
SyncAction action(SyncAction::Kind kind, const QString& relative)
{
    SyncAction a;
    a.kind = kind;
    a.relative = relative;
    return a;
}

// Gives one line per action, such as "upload a.txt", in sorted order. Comparisons check what is
// planned but not the order of the plan.
QStringList texts(const QList<SyncAction>& actions)
{
    QStringList out;
    for (const SyncAction& a : actions)
        out << SyncAction::rawValue(a.kind) + ' ' + a.relative;
    out.sort();
    return out;
}

// Uploads what the server lacks, deletes there what the local folder lacks, and passes over names
// that match *.tmp.
const SyncOptions mirror { SyncDirection::localToRemote, SyncCompare::timeAndSize, true, { "*.tmp" } };

// A local folder and a server folder to synchronise on a connected site.
class Syncing : public AppFixture {
protected:
    // The base class has to be set up first, since addSite and connectTo work on what it provides.
    // The two sides differ so that a mirror plan has three actions: two uploads, one of them into
    // a folder the server lacks, and one deletion. skip.tmp is there to be ignored.
    void SetUp() override
    {
        AppFixture::SetUp();
        site = addSite(QStringLiteral("Server"));
        server = std::make_shared<ScriptedFileSystem>(QStringLiteral("/home/user"));
        server->addDirectory(remoteRoot, when);
        server->addFile(remoteRoot + "/old.txt", "old", when);
        local.write("a.txt", "a");
        local.write("sub/b.txt", "bb");
        local.write("skip.tmp", "x");
        connectTo(site, server);
    }

    QString remote(const QString& relative) const { return remoteRoot + '/' + relative; }
    bool onServer(const QString& relative) const { return server->exists(remote(relative)); }

    // Runs the plan of the connected site's folder pair with these actions.
    void run(const QList<SyncAction>& actions)
    {
        runTask(model->runSync(actions, local.path(), remoteRoot));
    }

    // Starts a run and waits until its held upload is in progress.
    QCoro::Task<void> runHeld(const QList<SyncAction>& actions, const QString& held)
    {
        // The hold has to be in place before the run starts, or the upload could be over before
        // the test looks. The returned task is still running: the caller has to release or stop
        // the upload and then finish the task with runTask.
        server->hold(remote(held));
        QCoro::Task<void> running = model->runSync(actions, local.path(), remoteRoot);
        EXPECT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
        return running;
    }

    // Returns the first record with this file name, whatever its folder, or null when there is
    // none. The pointer leads into the queue's own list, so fetch it again after a step that may
    // change the list.
    const TransferRecord* record(const QString& name) const
    {
        for (const TransferRecord& r : model->queue()->records())
            if (r.job.name() == name)
                return &r;
        return nullptr;
    }

    Site site;
    std::shared_ptr<ScriptedFileSystem> server;
    TempDir local;
};

// A server that slips one more entry into a folder's listing.
class OddNames : public ScriptedFileSystem {
public:
    QString folder;
    QString name;
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        QList<FileEntry> entries = ScriptedFileSystem::list(path, stop);
        // Other folders are listed unchanged. The path is joined from the parts as they are, so
        // the name ".." gives /home/user/site/.. as the path.
        if (path == folder)
            entries.append(FileEntry { name, path + '/' + name, FileEntry::Kind::file, 1, when, {} });
        return entries;
    }
};

// A server where a second client changes things right after one item is
// deleted, between a look at its folder and the next deletion.
class Meddled : public ScriptedFileSystem {
public:
    QString trigger;
    std::function<void()> meddle;
    void deleteItem(const FileEntry& entry, std::stop_token stop = {}) override
    {
        // The item is deleted before meddle runs, and both happen within the same call, so the
        // change is complete before the next deletion starts. Set meddle whenever trigger is set,
        // because calling an empty std::function throws.
        ScriptedFileSystem::deleteItem(entry, stop);
        if (entry.path == trigger)
            meddle();
    }
};

} // namespace

TEST_F(Syncing, TheSheetOpensOnThePanesFoldersOfAConnectedSite)
{
    runTask(model->local()->load(local.path()));
    runTask(model->navigate(model->remote(), remoteRoot));
    // The status is set by hand, so that the panes already show their folders while the site still
    // counts as connecting.
    model->remote()->setStatus(PaneModel::Status::connecting());
    model->showSync();
    EXPECT_FALSE(model->sync()) << "still connecting";

    model->remote()->setStatus(PaneModel::Status::ready());
    model->showSync();
    ASSERT_TRUE(model->sync());
    EXPECT_EQ(model->sync()->site, site.uid);
    EXPECT_EQ(model->sync()->local, local.path());
    EXPECT_EQ(model->sync()->remote, remoteRoot);
    EXPECT_FALSE(model->sync()->preset);

    // Closes the sheet first, so the last check can't be looking at the one opened above.
    model->setSync(std::nullopt);
    runTask(model->disconnect());
    model->showSync();
    EXPECT_FALSE(model->sync());
}

TEST_F(Syncing, ComparesCopiesThenDeletes)
{
    // Opens the pane on the folder before the run. Its entries then show below whether the run
    // reloaded it.
    runTask(model->navigate(model->remote(), remoteRoot));
    const QList<SyncAction> plan = runTask(model->planSync(local.path(), remoteRoot, mirror));
    // The deletion stands first because texts sorts the lines; this says nothing about when it
    // runs.
    EXPECT_EQ(texts(plan), (QStringList { "deleteRemote old.txt", "upload a.txt", "upload sub/b.txt" }));

    run(plan);
    EXPECT_EQ(server->contents(remote("a.txt")), QByteArray("a"));
    EXPECT_EQ(server->contents(remote("sub/b.txt")), QByteArray("bb")) << "the missing folder was made first";
    EXPECT_FALSE(onServer("old.txt"));
    EXPECT_FALSE(onServer("skip.tmp"));
    EXPECT_FALSE(model->errorMessage());
    ASSERT_EQ(model->queue()->records().size(), 2);
    for (const TransferRecord& r : model->queue()->records())
        EXPECT_EQ(r.state, TransferRecord::State::done);
    QStringList shown;
    for (const FileEntry& e : model->remote()->entries())
        shown << e.name;
    shown.sort();
    EXPECT_EQ(shown, (QStringList { "a.txt", "sub" })) << "the remote pane was reloaded";

    // Nothing left to do; the other way round everything comes back down.
    EXPECT_TRUE(runTask(model->planSync(local.path(), remoteRoot, mirror)).isEmpty());
    TempDir back;
    const SyncOptions down { SyncDirection::remoteToLocal };
    // The target folder is empty, so the plan has to bring down what the run above put on the
    // server, including the folder sub.
    runTask(model->runSync(runTask(model->planSync(back.path(), remoteRoot, down)), back.path(), remoteRoot));
    EXPECT_EQ(back.read("sub/b.txt"), QByteArray("bb"));
}

TEST_F(Syncing, NothingHappensWithoutAServer)
{
    runTask(model->disconnect());
    EXPECT_TRUE(runTask(model->planSync(local.path(), remoteRoot, mirror)).isEmpty());
    // The empty plan comes from the missing connection and not from a scan: the server's folder
    // was never listed.
    EXPECT_EQ(server->listCount(remoteRoot), 0);
    // The plan is written by hand, since planSync returns none without a connection. The run ends
    // without an error and queues nothing, and the deletion is left out as well.
    run({ action(SyncAction::Kind::upload, "a.txt"), action(SyncAction::Kind::deleteRemote, "old.txt") });
    EXPECT_TRUE(model->queue()->records().isEmpty());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(onServer("old.txt"));
}

TEST_F(Syncing, AScanningErrorFailsThePlan)
{
    server->failList(remoteRoot);
    try {
        runTask(model->planSync(local.path(), remoteRoot, mirror));
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), "Listing /home/user/site failed.");
    }
    // A missing local folder has to be an error and not count as empty. A mirror plan would
    // otherwise take everything on the server as surplus and delete it.
    EXPECT_THROW(runTask(model->planSync(local.file("missing"), remoteRoot, {})), DescribedError);
}

// This computer's disk, with one folder whose listing lasts until it is stopped.
class HeldLocalFolder : public LocalFileSystem {
public:
    QString held;
    // Atomic, so that the test can read it whichever thread the listing ran on.
    std::atomic<bool> waitedOut { false };
    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        if (path == held) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            // Nothing notifies this variable, and the condition passed to wait_for is never true.
            // The wait therefore ends through the stop token or the time limit, and stop_requested
            // tells the two apart. A stop requested before the wait begins ends it at once.
            std::condition_variable_any stopped;
            // The bound only keeps a broken build from hanging.
            if (!stopped.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) && !stop.stop_requested())
                waitedOut = true;
            checkCancelled(stop);
        }
        return LocalFileSystem::list(path, stop);
    }
};

TEST_F(Syncing, AFailedScanStopsTheOtherOne)
{
    auto disk = std::make_shared<HeldLocalFolder>();
    // The local scan is held in sub, below the root, while the listing of the server's root fails.
    // The plan can end early only if that failure stops the local scan too, whether it has reached
    // sub by then or not.
    disk->held = local.file("sub");
    model->local()->setFileSystem(disk);
    server->failList(remoteRoot);
    try {
        runTask(model->planSync(local.path(), remoteRoot, mirror));
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), "Listing /home/user/site failed.") << "the server's failure, not the stop it caused";
    }
    EXPECT_FALSE(disk->waitedOut) << "the local scan went on after the server's failed";
}

// A server whose listings below the root wait at a gate until `wanted` of
// them are inside at once, and that notes the most it held together.
class GatedServer : public ScriptedFileSystem {
public:
    // Set this before the scan starts. With 0 the gate holds nobody, since any number inside is
    // enough.
    int wanted = 0;
    // Changed under the gate's mutex; the test reads it once the plan is finished.
    int mostInside = 0;

    QList<FileEntry> list(const QString& path, std::stop_token stop = {}) override
    {
        // The root is listed without waiting. Its subfolders are known only after that listing, so
        // at the gate it would stand alone until the time limit.
        if (path.startsWith(remoteRoot + '/')) {
            std::unique_lock lock(m_gateMutex);
            mostInside = std::max(mostInside, ++m_inside);
            m_changed.notify_all();
            // The bound only keeps a scan that never overlaps from hanging the test.
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_inside >= wanted || m_open; });
            // The gate stays open after the first group. A listing that wakes after another has
            // left finds m_inside below wanted again, and the last folders may be too few to reach
            // it; both pass because of m_open. With wanted at 4 and 6 folders, the first 4 fill
            // the gate and the other 2 walk through.
            m_open = true;
            --m_inside;
        }
        // The mutex is released by now, so the listings themselves don't wait for each other here.
        // mostInside counts those at the gate, not those in this call.
        return ScriptedFileSystem::list(path, stop);
    }

private:
    std::mutex m_gateMutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_open = false;
};

TEST_F(Syncing, TheServersFoldersAreListedSeveralAtOnce)
{
    auto gated = std::make_shared<GatedServer>();
    gated->wanted = SyncScanner::listingsInFlight;
    gated->addDirectory(remoteRoot, when);
    QStringList expected { "upload a.txt", "upload sub/b.txt" };
    // Two folders more than the limit give the scan the chance to exceed it, which the last check
    // would notice.
    for (int i = 0; i < SyncScanner::listingsInFlight + 2; ++i) {
        const QString folder = QStringLiteral("d%1").arg(i);
        gated->addDirectory(remote(folder), when);
        gated->addFile(remote(folder + "/f.txt"), "x", when);
        // A folder that only the server has becomes one deletion of the whole folder, with no
        // action of its own for f.txt.
        expected << "deleteRemote " + folder;
    }
    connectTo(site, gated);
    expected.sort();
    EXPECT_EQ(texts(runTask(model->planSync(local.path(), remoteRoot, mirror))), expected);
    EXPECT_EQ(gated->mostInside, SyncScanner::listingsInFlight);
}

TEST_F(Syncing, SavingARuleTwiceKeepsOneRulePerFolderPair)
{
    const Site other = addSite(QStringLiteral("Other"));
    model->saveSyncRule(site.uid, "/data/site", "/var/www", SyncOptions {});
    const QList<SyncRule> first = model->syncRules(site.uid);
    ASSERT_EQ(first.size(), 1);
    // The same site and folders again: the rule keeps its uid and creation time and takes the new
    // options.
    model->saveSyncRule(site.uid, "/data/site", "/var/www", mirror);
    // The slash at the end makes this a different pair, since the paths are told apart as they are
    // written. Three saves for this site so leave two rules.
    model->saveSyncRule(site.uid, "/data/site/", "/var/www", SyncOptions {});
    model->saveSyncRule(other.uid, "/data/site", "/var/www", SyncOptions {});
    const QList<SyncRule> rules = model->syncRules(site.uid);
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].uid, first[0].uid);
    EXPECT_EQ(rules[0].createdAt, first[0].createdAt);
    EXPECT_EQ(rules[0].options(), mirror);
    EXPECT_EQ(rules[1].localFolder, "/data/site/");
    EXPECT_EQ(model->syncRules(other.uid).size(), 1);
}

TEST_F(Syncing, NoDeletionUnlessEveryCopyIsDone)
{
    // The deletion stands between the two uploads, so the run can't simply work down the list: it
    // has to finish the copies first, wherever the deletions stand.
    const QList<SyncAction> plan { action(SyncAction::Kind::upload, "a.txt"), action(SyncAction::Kind::deleteRemote, "old.txt"),
        action(SyncAction::Kind::upload, "sub/b.txt") };

    // A copy that fails.
    server->failUpload(remote("a.txt"));
    run(plan);
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));
    EXPECT_TRUE(onServer("sub/b.txt")) << "the other copies still ran";

    // A copy paused while the run waits: the queue is idle, the copy not done.
    model->setErrorMessage(std::nullopt);
    model->clearFinishedTransfers();
    auto paused = runHeld({ action(SyncAction::Kind::upload, "sub/b.txt"), action(SyncAction::Kind::deleteRemote, "old.txt") },
        "sub/b.txt");
    // Pausing is what ends the held upload here; the server isn't opened. The run then goes on to
    // its check with a copy that is neither done nor failed.
    model->pauseTransfer(record("b.txt")->id);
    runTask(std::move(paused));
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));

    // A done copy whose row was cleared before the check counts as not done.
    model->setErrorMessage(std::nullopt);
    // record finds rows by file name alone, so the paused b.txt is cancelled and cleared before
    // the next run queues another one.
    model->queue()->cancel(record("b.txt")->id);
    model->clearFinishedTransfers();
    local.write("c.txt", "c");
    auto cleared = runHeld({ action(SyncAction::Kind::upload, "c.txt"), action(SyncAction::Kind::upload, "sub/b.txt"),
                               action(SyncAction::Kind::deleteRemote, "old.txt") },
        "sub/b.txt");
    // The held b.txt keeps the run waiting while the row of the finished c.txt is cleared. By the
    // time the run checks its copies, nothing shows that c.txt was done.
    ASSERT_TRUE(waitUntil([&] { return record("c.txt") && record("c.txt")->state == TransferRecord::State::done; }));
    model->clearFinishedTransfers();
    server->open();
    runTask(std::move(cleared));
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));
}

TEST_F(Syncing, DeletionsRunInOrderAndStopAtTheFirstFailure)
{
    server->addDirectory(remote("sub"), when);
    server->addFile(remote("sub/old.txt"), "o", when);
    server->addFile(remote("z.txt"), "z", when);
    // The pane has to show this folder for the check of its entries after the deletions to mean
    // anything.
    runTask(model->navigate(model->remote(), remoteRoot));

    // Only deletions: they run at once; an item gone meanwhile is passed over.
    run({ action(SyncAction::Kind::deleteRemote, "vanished.txt"), action(SyncAction::Kind::deleteRemote, "old.txt") });
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(onServer("old.txt"));
    QStringList shown;
    for (const FileEntry& e : model->remote()->entries())
        shown << e.name;
    EXPECT_FALSE(shown.contains("old.txt")) << "both panes reload after the deletions";

    // The deletion that fails comes first, so z.txt survives only if the run stops there instead
    // of going on.
    server->failDelete(remote("sub/old.txt"));
    run({ action(SyncAction::Kind::deleteRemote, "sub/old.txt"), action(SyncAction::Kind::deleteRemote, "z.txt") });
    EXPECT_EQ(model->errorMessage(), "Velmora couldn’t delete “sub/old.txt”. The server refused.");
    EXPECT_TRUE(onServer("z.txt"));

    // A local deletion moves the item to the Trash, a folder with what is in it.
    model->setErrorMessage(std::nullopt);
    run({ action(SyncAction::Kind::deleteLocal, "sub") });
    EXPECT_FALSE(QFileInfo::exists(local.file("sub")));
    EXPECT_FALSE(model->errorMessage());
}

// A server that can only show an item in its folder's listing has each
// folder listed once for all of the files deleted in it.
TEST_F(Syncing, DeletionsListEachFolderOnce)
{
    auto meddled = std::make_shared<Meddled>();
    meddled->addDirectory(remoteRoot, when);
    meddled->addDirectory(remote("sub"), when);
    const QStringList files { "a.txt", "b.txt", "c.txt", "sub/x.txt", "sub/y.txt" };
    for (const QString& name : files)
        meddled->addFile(remote(name), "x", when);
    connectTo(site, meddled);
    // The counts below depend on this: a server that can look at a single item would not need a
    // listing before a deletion.
    ASSERT_FALSE(meddled->looksAtOneItem());

    QList<SyncAction> deletions;
    // The folders alternate, so remembering only the last listing is not enough: that would list
    // the root three times and sub twice. One listing each means that both are kept for the whole
    // run.
    for (const char* name : { "a.txt", "sub/x.txt", "b.txt", "sub/y.txt", "c.txt" })
        deletions << action(SyncAction::Kind::deleteRemote, name);
    run(deletions);
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or("").toStdString();
    EXPECT_EQ(meddled->listCount(remoteRoot), 1);
    EXPECT_EQ(meddled->listCount(remote("sub")), 1);
    for (const QString& name : files)
        EXPECT_FALSE(meddled->exists(remote(name))) << name.toStdString();
}

// What changed after the folder was read: an item gone meanwhile is passed
// over, and a folder replaced by a link loses only the link, its target
// untouched.
TEST_F(Syncing, DeletionsLookAgainWhereTheFolderReadMayBeOld)
{
    auto meddled = std::make_shared<Meddled>();
    meddled->addDirectory(remoteRoot, when);
    meddled->addFile(remote("a.txt"), "a", when);
    meddled->addFile(remote("b.txt"), "b", when);
    meddled->addDirectory(remote("old"), when);
    meddled->addFile(remote("old/inner.txt"), "i", when);
    meddled->addDirectory(remote("precious"), when);
    meddled->addFile(remote("precious/keep.txt"), "k", when);
    // a.txt is the first deletion. A listing of the root read for it still shows b.txt as a file
    // and old as a folder when their turn comes.
    meddled->trigger = remote("a.txt");
    // Captures by reference, because the function is stored in the server itself: a copy of the
    // shared pointer would make the server own itself, and it would never be freed.
    meddled->meddle = [&] {
        meddled->removeFile(remote("b.txt"));
        meddled->removeFile(remote("old/inner.txt"));
        meddled->removeDirectory(remote("old"));
        // The name old now leads to precious. Deleting it as the folder it was, contents first,
        // would reach through the link and delete precious/keep.txt.
        meddled->addLink(remote("old"), remote("precious"), when);
    };
    connectTo(site, meddled);
    run({ action(SyncAction::Kind::deleteRemote, "a.txt"), action(SyncAction::Kind::deleteRemote, "b.txt"),
        action(SyncAction::Kind::deleteRemote, "old") });
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or("").toStdString();
    EXPECT_FALSE(meddled->exists(remote("old")));
    EXPECT_EQ(meddled->contents(remote("precious/keep.txt")), QByteArray("k"));
}

// The deletions hear the stop of the model that runs them: a folder half way
// through its deletion is left as it is when the application quits.
TEST_F(Syncing, ADeletionInProgressStopsWhenTheModelGoes)
{
    server->addDirectory(remote("big"), when);
    server->addFile(remote("big/inner.txt"), "i", when);
    server->hold(remote("big"));
    // Calls runSync directly, because run waits for the end and this deletion is held.
    auto running = model->runSync({ action(SyncAction::Kind::deleteRemote, "big") }, local.path(), remoteRoot);
    ASSERT_TRUE(waitUntil([&] { return server->waiting() == 1; }));
    model.reset();
    // The result is taken before the server is opened, since opening also lets the waiting
    // deletion go and would hide one that ignored the stop.
    const bool stopped = waitUntil([&] { return server->waiting() == 0; });
    // Lets a deletion that did not hear the stop end, so the test can.
    server->open();
    EXPECT_TRUE(stopped) << "the deletion went on after the model was gone";
    // The run outlives the model here, so its remaining steps have to end without it.
    runTask(std::move(running));
    EXPECT_TRUE(server->exists(remote("big/inner.txt")));
}

TEST_F(Syncing, DeletionsNeedTheRunsOwnSiteConnected)
{
    const QList<SyncAction> plan { action(SyncAction::Kind::upload, "a.txt"), action(SyncAction::Kind::deleteRemote, "old.txt") };
    const Site other = addSite(QStringLiteral("Other"));
    // Holds a file at the very path the run wants to delete, so a deletion sent to whichever site
    // is connected would show up as its loss.
    auto otherServer = makeServer();
    otherServer->addDirectory(remoteRoot, when);
    otherServer->addFile(remote("old.txt"), "another site's file", when);

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool deletes;
    };
    // The run is bound to its site and not to one connection: after a reconnect to the same site
    // the deletion goes ahead, and with no site or another one it doesn't.
    const Case cases[] = {
        { "none connected", [&] { runTask(model->disconnect()); }, false },
        { "another site connected", [&] { connectTo(other, otherServer); }, false },
        { "the same site connected again", [&] { connectTo(site, server); }, true },
    };
    for (const Case& c : cases) {
        // The case before may have left no site or the other one connected, and each run has to
        // start on its own site.
        if (model->connectedSite() != site.uid)
            connectTo(site, server);
        server->addFile(remote("old.txt"), "old", when);
        model->setErrorMessage(std::nullopt);
        auto running = runHeld(plan, "a.txt");
        // The upload of a.txt is still held, so the connection changes after the start of the run
        // and before its deletions.
        c.meanwhile();
        server->open();
        runTask(std::move(running));
        EXPECT_EQ(onServer("old.txt"), !c.deletes) << c.name;
        EXPECT_TRUE(otherServer->exists(remote("old.txt"))) << c.name;
        // The message has to be siteGone and not someFilesFailed: the held copy itself counts as
        // done, and only the connection stands in the way of the deletion.
        EXPECT_EQ(model->errorMessage(), c.deletes ? std::nullopt : std::optional(siteGone)) << c.name;
    }
}

TEST_F(Syncing, ACopyRetriedAfterAReconnectUsesTheNewConnection)
{
    // With one transfer at a time c.txt can't start while a.txt is held. It is therefore still
    // waiting when the site is disconnected, and fails once its turn comes.
    model->queue()->setMaxParallel(1);
    local.write("c.txt", "c");
    auto running = runHeld({ action(SyncAction::Kind::upload, "a.txt"), action(SyncAction::Kind::upload, "c.txt") }, "a.txt");
    runTask(model->disconnect());
    server->open();
    runTask(std::move(running));
    ASSERT_TRUE(record("c.txt"));
    EXPECT_EQ(record("c.txt")->state, TransferRecord::State::failed);
    EXPECT_EQ(record("c.txt")->error, notConnected);

    // A new server object, so that finding c.txt in it proves that the retry used this connection
    // and not the one from the start of the run.
    auto fresh = makeServer();
    fresh->addDirectory(remoteRoot, when);
    connectTo(site, fresh);
    // The record has failed rather than paused; resuming it starts the copy again.
    model->resumeTransfer(record("c.txt")->id);
    ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
    EXPECT_EQ(record("c.txt")->state, TransferRecord::State::done);
    EXPECT_EQ(fresh->contents(remote("c.txt")), QByteArray("c"));
}

TEST_F(Syncing, NamesHeldAsLinksAreLeftAloneOnTheOtherSide)
{
    TempDir elsewhere;
    // The name docs is a link to another folder here and a real folder on the server. The mirror
    // plan must not take docs as missing on this side and delete the server's folder.
    ASSERT_TRUE(QFile::link(elsewhere.path(), local.file("docs")));
    server->addDirectory(remote("docs"), when);
    server->addFile(remote("docs/x"), "x", when);
    const QStringList mirrored = texts(runTask(model->planSync(local.path(), remoteRoot, mirror)));
    EXPECT_FALSE(mirrored.contains("deleteRemote docs")) << mirrored.join(", ").toStdString();
    // With both directions, docs/x is a file this side seems to lack. A download would follow the
    // link and write it into elsewhere.
    const QStringList down = texts(runTask(model->planSync(local.path(), remoteRoot, SyncOptions { SyncDirection::both })));
    EXPECT_FALSE(down.contains("download docs/x")) << "nothing lands outside the folder through the link";
}

TEST_F(Syncing, NamesAndPathsThatWouldLeaveTheFolder)
{
    // A listed name has to be a single part of a path. The first of these leads to the parent
    // folder and the second into another folder, and the whole plan fails on either.
    for (const QString& name : { QStringLiteral(".."), QStringLiteral("a/b") }) {
        auto odd = std::make_shared<OddNames>();
        odd->addDirectory(remoteRoot, when);
        odd->folder = remoteRoot;
        odd->name = name;
        connectTo(site, odd);
        try {
            runTask(model->planSync(local.path(), remoteRoot, mirror));
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.message(), "The server listed an item with a name Velmora can’t use: “" + name + "”.");
        }
    }

    // Goes back to the ordinary server, since the loop left the last odd one connected.
    connectTo(site, server);
    server->addFile("/home/user/keep.txt", "keep", when);
    // The file lies beside the temporary folder, so its name takes in the name of that folder to
    // keep test runs from sharing one file.
    local.write("../escape-" + QFileInfo(local.path()).fileName(), "e");
    run({ action(SyncAction::Kind::upload, "../escape-" + QFileInfo(local.path()).fileName()),
        action(SyncAction::Kind::deleteRemote, "../keep.txt") });
    // The path is refused in the queue, as the error of that record. The failed copy also holds
    // back the deletion of ../keep.txt, which is why that one is tried again below without a copy.
    EXPECT_EQ(model->queue()->records().first().error, "The path leads outside the synchronized folder.");
    EXPECT_EQ(model->queue()->records().first().state, TransferRecord::State::failed);
    EXPECT_FALSE(server->exists("/home/user/escape-" + QFileInfo(local.path()).fileName()));

    model->setErrorMessage(std::nullopt);
    run({ action(SyncAction::Kind::deleteRemote, "../keep.txt") });
    EXPECT_EQ(model->errorMessage(), "Velmora couldn’t delete “../keep.txt”. The path leads outside the synchronized folder.");
    EXPECT_TRUE(server->exists("/home/user/keep.txt"));
    // Removed by hand, because the file is outside the folder that local stands for.
    QFile::remove(local.file("../escape-" + QFileInfo(local.path()).fileName()));
}

TEST_F(Syncing, EachSideKeepsItsOwnSpellingOfAName)
{
    // The same word in two spellings: the first has é as one character, the second as an e
    // followed by the accent U+0301. They look alike but differ as strings, with 6 and 8 UTF-16
    // units.
    const QString composed = QStringLiteral("r\u00e9sum\u00e9");
    const QString decomposed = QStringLiteral("re\u0301sume\u0301");
    local.write(composed + ".txt", "new text");
    local.mkdir(composed);
    server->addFile(remote(decomposed + ".txt"), "old", when);
    server->addDirectory(remote(decomposed), when);
    server->addFile(remote(decomposed + "/notes.txt"), "notes", when);

    QList<SyncAction> plan = runTask(model->planSync(local.path(), remoteRoot, SyncOptions { SyncDirection::both }));
    // Drops the fixture's own files from the plan and leaves the names under test.
    plan.removeIf([&](const SyncAction& a) { return !a.relative.contains(composed) && !a.relative.contains(decomposed); });
    // Each action has the spelling of the side it reads from: the download has the server's and
    // the upload has the local one. The run has to find the matching name on the side it writes
    // to.
    ASSERT_EQ(texts(plan), (QStringList { "download " + decomposed + "/notes.txt", "upload " + composed + ".txt" }))
        << texts(plan).join(", ").toStdString();
    run(plan);
    EXPECT_EQ(server->contents(remote(decomposed + ".txt")), QByteArray("new text")) << "the server's own file replaced";
    EXPECT_FALSE(onServer(composed + ".txt")) << "no second file beside it";
    EXPECT_EQ(local.read(composed + "/notes.txt"), QByteArray("notes")) << "into the folder as this computer spells it";
    EXPECT_FALSE(QFileInfo::exists(local.file(decomposed)));

    // A new file in a folder that both sides hold, each in its own spelling:
    // it joins that folder on the other side rather than making a second one.
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");
    // The spellings are crossed: the first folder is composed here and decomposed on the server,
    // and the one ending in -down is the other way round. The upload and the download then each
    // have to change the folder's spelling.
    local.write(nfc + "/up.txt", "up");
    server->addDirectory(remote(nfd), when);
    local.mkdir(nfd + "-down");
    server->addDirectory(remote(nfc + "-down"), when);
    server->addFile(remote(nfc + "-down/down.txt"), "down", when);
    plan = runTask(model->planSync(local.path(), remoteRoot, SyncOptions { SyncDirection::both }));
    plan.removeIf([&](const SyncAction& a) { return !a.relative.endsWith("up.txt") && !a.relative.endsWith("down.txt"); });
    ASSERT_EQ(texts(plan), (QStringList { "download " + nfc + "-down/down.txt", "upload " + nfc + "/up.txt" }));
    run(plan);
    // Planned as an upload of the composed path, the file arrives in the decomposed folder: the
    // part of the path that exists on the server takes the server's spelling.
    EXPECT_EQ(server->contents(remote(nfd + "/up.txt")), QByteArray("up"));
    EXPECT_FALSE(onServer(nfc)) << "no second folder on the server";
    EXPECT_EQ(local.read(nfd + "-down/down.txt"), QByteArray("down"));
    EXPECT_FALSE(QFileInfo::exists(local.file(nfc + "-down"))) << "no second folder here";
}
