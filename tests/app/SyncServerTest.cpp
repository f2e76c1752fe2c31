// Synchronising through the model against the real test servers: OpenSSH's
// sshd for SFTP, vsftpd for FTP, and where a case asks for them ProFTPD (with
// and without MFMT), Apache's WebDAV and nginx's. Server files are written and
// read on the server's own disk.
#include "AppFixture.h"

#include "kit/TreeCopier.h"

#include "net/FTPFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/NginxDav.h"
#include "net/support/Proftpd.h"
#include "net/support/ScriptedHttpServer.h"
#include "net/support/SSHServer.h"
#include "net/support/Vsftpd.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <stop_token>

#include <sys/stat.h>
#include <unistd.h>

using harness::testUser;

namespace {

// vsftpd also as Debian ships it, listing its local time (use_localtime) in two zones.
enum class Protocol { sftp, scp, ftp, ftpWithMFMT, ftpWithoutMFMT, webdav, ftpNewYork, ftpKolkata, webdavOnNginx };

// GoogleTest appends this to each case's name and takes only letters, digits and underscores, so
// the names carry no spaces or dashes. SetUp also calls it with a hand-made info to give each
// vsftpd its own name, as in "sync-FTPInNewYork".
std::string protocolName(const ::testing::TestParamInfo<Protocol>& info)
{
    switch (info.param) {
    case Protocol::sftp: return "SFTP";
    case Protocol::scp: return "SCP";
    case Protocol::ftp: return "FTP";
    case Protocol::ftpWithMFMT: return "FTPWithMFMT";
    case Protocol::ftpWithoutMFMT: return "FTPWithoutMFMT";
    case Protocol::webdav: return "WebDAV";
    case Protocol::ftpNewYork: return "FTPInNewYork";
    case Protocol::ftpKolkata: return "FTPInKolkata";
    case Protocol::webdavOnNginx: return "WebDAVOnNginx";
    }
    // Each enumerator returns above. The switch has no default, so a compiler can warn when a new
    // protocol is added without a name.
    return "";
}

// Renders a plan as "kind path" lines, with a slash after folders, as in "deleteRemote gone/".
// They are sorted as text, so a check compares what is planned and not the order it is planned in.
QStringList texts(const QList<SyncAction>& actions)
{
    QStringList out;
    for (const SyncAction& a : actions)
        out << SyncAction::rawValue(a.kind) + ' ' + a.relative + (a.isDirectory ? "/" : "");
    out.sort();
    return out;
}

// Runs the real model against one server per parameter. The servers are static and started by the
// first case that needs them; each case gets its own remote folder and its own two local folders.
// SetUp leaves the site connected, after which a case arranges files with put and setTime, then
// calls plan and run and looks at the disks.
class SyncServer : public AppFixture, public ::testing::WithParamInterface<Protocol> {
protected:
    // The suites derived from this class inherit this and share the same pointers. Each pointer
    // must go back to null, because SetUp starts a server only when it finds null: the next suite
    // would otherwise use a deleted one. Servers that were not started are null here, which delete
    // accepts.
    static void TearDownTestSuite()
    {
        delete vsftpd;
        vsftpd = nullptr;
        delete vsftpdNewYork;
        vsftpdNewYork = nullptr;
        delete vsftpdKolkata;
        vsftpdKolkata = nullptr;
        delete proftpd;
        proftpd = nullptr;
        delete proftpdWithoutMFMT;
        proftpdWithoutMFMT = nullptr;
        delete dav;
        dav = nullptr;
        delete nginx;
        nginx = nullptr;
    }

    // Each branch picks the server and sets port, remoteRoot and diskRoot, then makes the empty
    // remote folder. The shared end stores a site for it and connects. The folder is made through
    // disk(), so both roots must be set before that call.
    void SetUp() override
    {
        AppFixture::SetUp();
        int port = 0;
        // Static, so it goes on counting through the cases of all suites built on this fixture:
        // "/sync-1", "/sync-2" and so on. Cases that share a server thus don't find each other's
        // files.
        static int counter = 0;
        if (GetParam() == Protocol::ftpWithMFMT || GetParam() == Protocol::ftpWithoutMFMT) {
            QString why;
            // A skip returns from SetUp at once, before any site is connected. GoogleTest then
            // passes over the test body but still calls TearDown.
            if (harness::Proftpd::program(&why).isEmpty())
                GTEST_SKIP() << why.toStdString();
            const bool mfmt = GetParam() == Protocol::ftpWithMFMT;
            // A reference to the static pointer, so that the server made below is kept for later
            // cases. There are two because the MFMT setting is given when the server starts.
            harness::Proftpd*& server = mfmt ? proftpd : proftpdWithoutMFMT;
            if (!server) {
                server = new harness::Proftpd;
                // The extra configuration denies MFMT, the command that sets a file's time, so
                // this server's uploads keep the time they arrived.
                ASSERT_TRUE(server->start(mfmt ? QStringLiteral("sync") : QStringLiteral("sync-no-mfmt"),
                    harness::Proftpd::Mode::plain, mfmt ? QString() : QStringLiteral("<Limit MFMT>\nDenyAll\n</Limit>\n")))
                    << server->error().toStdString();
            }
            port = server->port();
            remoteRoot = QStringLiteral("/sync-%1").arg(++counter);
            // The FTP path "/sync-3" lies at the test user's home plus "/sync-3" on the disk.
            diskRoot = testUser().home;
            harness::makeUserFolder(disk(QString()));
        } else if (GetParam() == Protocol::webdav) {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
            if (!dav) {
                dav = new DavServer;
                ASSERT_TRUE(dav->start()) << dav->error().toStdString();
            }
            port = dav->httpPort();
            remoteRoot = QStringLiteral("/sync-%1").arg(++counter);
            diskRoot = dav->dataPath();
            // The helper takes paths relative to its data folder, so the leading slash is dropped:
            // "/sync-3" becomes "sync-3".
            dav->mkdir(remoteRoot.mid(1));
        } else if (GetParam() == Protocol::webdavOnNginx) {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("nginx"), QStringLiteral("htpasswd"));
            if (!nginx) {
                nginx = new NginxDav;
                ASSERT_TRUE(nginx->start()) << nginx->error().toStdString();
            }
            port = nginx->port();
            // Served as "/dav/…", the usual `location /dav/`.
            remoteRoot = QStringLiteral("/dav/sync-%1").arg(++counter);
            // remoteRoot already has "/dav" in it, so the disk root is the parent of the data
            // folder. disk() then gives that parent followed by "/dav/sync-4".
            diskRoot = QFileInfo(nginx->dataPath()).path();
            // Putting a file makes the folder on the way, and removing the file leaves it empty.
            // If it stayed, plans that delete extras would list ".made". mid(5) cuts off "/dav/",
            // which leaves "sync-4/.made".
            nginx->put(remoteRoot.mid(5) + QStringLiteral("/.made"), {});
            QFile::remove(disk(QStringLiteral(".made")));
        } else if (GetParam() == Protocol::sftp || GetParam() == Protocol::scp) {
            VELMORA_REQUIRE_SSHD();
            port = harness::SSHServer::shared().port;
            remoteRoot = harness::SSHServer::freshFolder(QStringLiteral("sync"));
            // Over SSH the remote path is the real path on the disk, so nothing goes before it.
            diskRoot.clear();
        } else {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
            const bool inZone = GetParam() == Protocol::ftpNewYork || GetParam() == Protocol::ftpKolkata;
            // Again a reference to the static pointer. Each zone has a server of its own, since
            // the zone and use_localtime are set before the start and hold for the whole process.
            harness::Vsftpd*& server = GetParam() == Protocol::ftpNewYork ? vsftpdNewYork
                : GetParam() == Protocol::ftpKolkata                     ? vsftpdKolkata
                                                                          : vsftpd;
            if (!server) {
                server = new harness::Vsftpd;
                if (inZone)
                    server->setTimeZone(GetParam() == Protocol::ftpNewYork ? "America/New_York" : "Asia/Kolkata");
                ASSERT_TRUE(server->start(QStringLiteral("sync-%1").arg(protocolName({GetParam(), 0}).c_str()),
                    harness::Vsftpd::Mode::plain, {}, {}, 0, inZone ? QStringLiteral("use_localtime=YES") : QString()))
                    << server->error().toStdString();
            }
            port = server->port();
            remoteRoot = QStringLiteral("/sync-%1").arg(++counter);
            diskRoot = server->dataRoot();
            harness::makeUserFolder(disk(QString()));
        }
        const Protocol protocol = GetParam();
        // Several parameters share one scheme: the five FTP ones differ in the server behind them
        // and the two WebDAV ones in server and base path, not in what the site is.
        site = addSite(QStringLiteral("Server"),
            protocol == Protocol::sftp      ? "sftp"
                : protocol == Protocol::scp ? "scp"
                : protocol == Protocol::webdav || protocol == Protocol::webdavOnNginx ? "webdav"
                                                                                      : "ftp");
        site.user = testUser().name;
        if (protocol == Protocol::webdavOnNginx)
            site.basePath = QStringLiteral("/dav/");
        site.port = port;
        // The site and its password must be stored before connectSite, which hands the model only
        // the site's uid.
        store->save(site);
        secrets->set(testUser().password, SecretAccount::password(site.uid));
        connectSite();
    }

    // Over vsftpd, which lists with LIST and has no MLST, only a file
    // Velmora wrote tells the zone the server shows times in: there the user
    // uploads a file elsewhere on the server right after connecting, as a
    // pane's copy does, unless a case says otherwise.
    virtual bool uploadsAtConnect() const { return true; }
    // True for the three vsftpd parameters. ProFTPD answers MLST and is left out, so its cases
    // start without the extra upload.
    bool listsWithoutMLST() const
    {
        return GetParam() == Protocol::ftp || GetParam() == Protocol::ftpNewYork || GetParam() == Protocol::ftpKolkata;
    }

    // Connects the stored site and fails the case if it isn't ready afterwards. Cases call it
    // again after they save a changed site, and restart calls it with the new model.
    void connectSite()
    {
        auto connecting = model->connect(site.uid);
        // The connection may stop to ask whether to trust the server, and it doesn't finish until
        // that is answered. So this waits for either the question or the end of the task, and only
        // then runs the task to its end.
        ASSERT_TRUE(waitUntil([&] { return model->trustQuestion() || connecting.isReady(); }, std::chrono::seconds(30)));
        if (model->trustQuestion())
            model->answerTrust(true);
        runTask(std::move(connecting));
        ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        if (uploadsAtConnect() && listsWithoutMLST()) {
            // Static, so that each connection uploads under a new name. The file goes to the
            // server's root, beside remoteRoot, and its source lies in elsewhere: in neither place
            // does a plan see it.
            static int uploads = 0;
            const QString name = QStringLiteral("uploaded-%1.txt").arg(++uploads);
            const TransferJob job {TransferDirection::upload, elsewhere.write(name, "uploaded"), '/' + name, false, false,
                true};
            TransferProgress progress;
            TreeCopier::run(job, model->server(), progress);
            // The pane that received it lists its folder again.
            model->server()->list(QStringLiteral("/"));
        }
    }

    // Quits as the application does, with the site connected, and starts
    // again on the same store and cache; connects the site as it is stored.
    void restart()
    {
        // Pending work is settled and the old model destroyed before the new one is made. What the
        // new model knows of earlier runs can then come only from the store and the cache.
        settle();
        model.reset();
        makeModel();
        // Read back from the store, so that a case that later changes the host and saves this copy
        // starts from what is stored.
        site = *store->site(site.uid);
        connectSite();
    }

    void TearDown() override
    {
        // A skipped or failed SetUp may leave no connection, hence the check. The disconnect comes
        // first because it needs the model, which belongs to the base fixture.
        if (model && model->server())
            runTask(model->disconnect());
        AppFixture::TearDown();
    }

    // Where a path below the remote folder lies on the server's disk.
    QString disk(const QString& relative) const
    {
        // With diskRoot "/srv/x" and remoteRoot "/sync-2", "a/b.txt" gives
        // "/srv/x/sync-2/a/b.txt". An empty path gives the folder itself, without a slash at the
        // end.
        const QString folder = diskRoot + remoteRoot;
        return relative.isEmpty() ? folder : folder + '/' + relative;
    }
    // Writes a file on the server's side without going through the model, so that the model learns
    // of it only by listing. The WebDAV helpers make folders and files themselves. For the others
    // the folders and the file are given to the test user, as whom the client logs in; otherwise
    // the server could refuse to replace or delete them. The function returns void because
    // ASSERT_TRUE needs that.
    void put(const QString& relative, const QByteArray& data)
    {
        if (GetParam() == Protocol::webdav) {
            dav->put(remoteRoot.mid(1) + '/' + relative, data);
            return;
        }
        if (GetParam() == Protocol::webdavOnNginx) {
            nginx->put(remoteRoot.mid(5) + '/' + relative, data);
            return;
        }
        const QString path = disk(relative);
        QString folder = QFileInfo(path).absolutePath();
        QStringList missing;
        // Climbs until a folder exists and puts each missing one in front, so that parents are
        // made before children. For "gone/y/z.txt" in an empty remote folder the list becomes
        // gone, then gone/y.
        while (!QFileInfo::exists(folder)) {
            missing.prepend(folder);
            folder = QFileInfo(folder).absolutePath();
        }
        for (const QString& f : missing)
            harness::makeUserFolder(f);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        // Closing writes out the buffered data. Cases set the file's time after put, and data
        // written later than that would move the time to now.
        file.close();
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
    }
    QByteArray get(const QString& relative) const
    {
        QFile file(disk(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    // Follows links: a link whose target is gone counts as missing. A case that asks about the
    // link itself must use isSymLink.
    bool onServer(const QString& relative) const { return QFileInfo::exists(disk(relative)); }

    // Planning and running are separate steps, so a case can check the plan or change files in
    // between. run carries out the list it is given, also one made by hand, and leaves its outcome
    // in the model's errorMessage.
    QList<SyncAction> plan(const SyncOptions& options)
    {
        return runTask(model->planSync(local.path(), remoteRoot, options));
    }
    void run(const QList<SyncAction>& actions) { runTask(model->runSync(actions, local.path(), remoteRoot)); }

    // Null means not started. SetUp fills these and TearDownTestSuite empties them.
    static harness::Vsftpd* vsftpd;
    static harness::Vsftpd* vsftpdNewYork;
    static harness::Vsftpd* vsftpdKolkata;
    static harness::Proftpd* proftpd;
    static harness::Proftpd* proftpdWithoutMFMT;
    static DavServer* dav;
    static NginxDav* nginx;
    Site site;
    // remoteRoot is the folder as the server's clients name it; diskRoot is what goes before it on
    // this machine's disk.
    QString remoteRoot;
    QString diskRoot;
    // local is the folder that is synchronised. elsewhere holds sources and targets of copies that
    // must not show up in a plan.
    TempDir local;
    TempDir elsewhere;
};

harness::Vsftpd* SyncServer::vsftpd = nullptr;
harness::Vsftpd* SyncServer::vsftpdNewYork = nullptr;
harness::Vsftpd* SyncServer::vsftpdKolkata = nullptr;
harness::Proftpd* SyncServer::proftpd = nullptr;
harness::Proftpd* SyncServer::proftpdWithoutMFMT = nullptr;
DavServer* SyncServer::dav = nullptr;
NginxDav* SyncServer::nginx = nullptr;

// Cases for servers that keep or refuse the times they are given.
class SyncEveryServer : public SyncServer { };

// Servers that keep the time of an upload, not the file's.
class SyncKeepingUploadTimes : public SyncServer { };

// vsftpd lists times without seconds, and old files with only their day;
// ProFTPD's machine listing gives them whole.
class SyncOfFTPTimes : public SyncServer { };

// Setting a time needs an open file. ReadWrite opens it without emptying it, as WriteOnly alone
// would. Call this after the last write, which would set the time to now.
void setTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Counts back from now: 3600 makes the file one hour old.
void setModified(const QString& path, qint64 secondsAgo)
{
    setTime(path, QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
}

// Makes a new QFileInfo each time, so the time is read from the disk and not from an earlier look.
// UTC lets times of both sides be compared and printed alike.
QDateTime modified(const QString& path)
{
    return QFileInfo(path).lastModified().toUTC();
}

} // namespace

TEST_P(SyncServer, OneWayUpWithDeleteExtraAndExcludes)
{
    local.write("a.txt", "alpha");
    local.write("sub/deep/b.txt", "bravo");
    local.write("skip.tmp", "x");
    local.write(".git/config", "c");
    put("old.txt", "old");
    put("gone/x.txt", "x");
    put("gone/y/z.txt", "z");
    put(".git/HEAD", "server's own");
    // The excludes hold on both sides: skip.tmp isn't uploaded, and the server's .git isn't
    // deleted although deleting extras is on. The local .git/config isn't sent either.
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::timeAndSize, true, { "*.tmp", ".git" } };
    const QList<SyncAction> actions = plan(options);
    // A folder that is only on the server is one deletion at its top: "gone/" stands for
    // gone/x.txt and gone/y/z.txt too. A new local folder has no action of its own; it is made on
    // the way to its file.
    ASSERT_EQ(texts(actions), (QStringList { "deleteRemote gone/", "deleteRemote old.txt", "upload a.txt", "upload sub/deep/b.txt" }))
        << texts(actions).join(", ").toStdString();
    run(actions);
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or("").toStdString();
    EXPECT_EQ(get("a.txt"), QByteArray("alpha"));
    EXPECT_EQ(get("sub/deep/b.txt"), QByteArray("bravo")) << "the missing folders were made first";
    EXPECT_FALSE(onServer("old.txt"));
    EXPECT_FALSE(onServer("gone"));
    EXPECT_FALSE(onServer("skip.tmp"));
    EXPECT_EQ(get(".git/HEAD"), QByteArray("server's own"));
    // Compares by size alone, so this asks whether both sides hold the same files whatever times
    // the server gave the uploads.
    EXPECT_TRUE(plan(SyncOptions { SyncDirection::localToRemote, SyncCompare::size, true, { "*.tmp", ".git" } }).isEmpty());
}

TEST_P(SyncServer, OneWayDownWithDeleteExtra)
{
    put("r.txt", "remote");
    put("rsub/r2.txt", "remote two");
    local.write("only-here.txt", "l");
    local.write("here/inside.txt", "l");
    const SyncOptions options { SyncDirection::remoteToLocal, SyncCompare::size, true };
    const QList<SyncAction> actions = plan(options);
    // The mirror image of the upload case: what exists only here goes, with the folder "here" as
    // one deletion, and what exists only there comes.
    ASSERT_EQ(texts(actions), (QStringList { "deleteLocal here/", "deleteLocal only-here.txt", "download r.txt", "download rsub/r2.txt" }))
        << texts(actions).join(", ").toStdString();
    run(actions);
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or("").toStdString();
    EXPECT_EQ(local.read("r.txt"), QByteArray("remote"));
    EXPECT_EQ(local.read("rsub/r2.txt"), QByteArray("remote two"));
    EXPECT_FALSE(QFileInfo::exists(local.file("only-here.txt")));
    EXPECT_FALSE(QFileInfo::exists(local.file("here")));
    EXPECT_TRUE(plan(options).isEmpty());
}

TEST_P(SyncServer, BothWaysByTimeTheNewerSideWins)
{
    local.write("mine.txt", "local, newer");
    put("mine.txt", "server, older");
    // Only the older side is set back; the other keeps the time it was written. The hour between
    // them is far more than the minute to which a listing may round.
    setModified(disk("mine.txt"), 3600);
    local.write("theirs.txt", "local, older");
    setModified(local.file("theirs.txt"), 3600);
    put("theirs.txt", "server, newer");
    put("new/on-server.txt", "s");
    local.write("new-here.txt", "l");
    // Deleting extras is on, yet with both directions a file on one side alone is copied to the
    // other. The expected plan therefore has no deletions.
    const QList<SyncAction> actions = plan(SyncOptions { SyncDirection::both, SyncCompare::time, true });
    ASSERT_EQ(texts(actions),
        (QStringList { "download new/on-server.txt", "download theirs.txt", "upload mine.txt", "upload new-here.txt" }))
        << texts(actions).join(", ").toStdString();
    run(actions);
    EXPECT_EQ(get("mine.txt"), QByteArray("local, newer"));
    EXPECT_EQ(local.read("theirs.txt"), QByteArray("server, newer"));
    EXPECT_EQ(local.read("new/on-server.txt"), QByteArray("s"));
    EXPECT_EQ(get("new-here.txt"), QByteArray("l"));
}

// The sync deletes only after every copy of the run is known to have finished. Three ways of
// missing that are tried in turn, and old.txt, which is only on the server, must survive each.
// Each part first undoes what the part before left, so the order of the parts matters.
TEST_P(SyncServer, CopiesThatDoNotFinishStopTheDeletions)
{
    local.write("a.txt", "a");
    local.write("b.txt", "b");
    local.write("locked/new.txt", "n");
    put("old.txt", "old");
    // The file goes in before the folder loses its write permission below. With mode 0555 the
    // server can still list the folder but can't create locked/new.txt in it.
    put("locked/keep.txt", "k");
    ::chmod(QFile::encodeName(disk("locked")).constData(), 0555);
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::size, true };
    const QString someFilesFailed = QStringLiteral(
        "Some files didn’t copy, so Velmora didn’t delete anything. Retry them in the queue, then synchronize again.");

    // A copy the server refuses.
    QList<SyncAction> actions = plan(options);
    // a.txt and b.txt can be copied and only locked/new.txt is refused: one failure is enough to
    // hold back the deletions.
    run(actions);
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));
    ::chmod(QFile::encodeName(disk("locked")).constData(), 0755);
    QFile::remove(disk("locked/keep.txt"));
    // Without the local folder, the plans that follow hold just two copies, a.txt and b.txt, on
    // which the row positions below rely.
    QDir(local.file("locked")).removeRecursively();
    // Cleared because the next part expects the same message; the old one would let that check
    // pass by itself.
    model->setErrorMessage(std::nullopt);

    // A copy paused before it started.
    QFile::remove(disk("a.txt"));
    QFile::remove(disk("b.txt"));
    // With one transfer at a time the second copy waits behind the first, so it can be paused
    // before it starts.
    model->queue()->setMaxParallel(1);
    actions = plan(options);
    // The queue keeps the rows of earlier runs, so this run's rows begin at base: a.txt at base,
    // b.txt at base + 1. The check below relies on runSync adding both before it returns.
    qsizetype base = model->queue()->records().size();
    auto running = model->runSync(actions, local.path(), remoteRoot);
    ASSERT_EQ(model->queue()->records().size(), base + 2);
    model->pauseTransfer(model->queue()->records().at(base + 1).id);
    runTask(std::move(running));
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));

    // A finished copy whose row is cleared before the check. A held row behind
    // the paused one keeps the queue busy, so the check cannot come before the
    // resume (a paused row alone lets the queue fall idle).
    model->setErrorMessage(std::nullopt);
    // The copy paused above is cancelled, so it can't run beside the new copy of the same file.
    // Rows may change with that, and base is taken anew below.
    model->cancelTransfer(model->queue()->records().at(base + 1).id);
    QFile::remove(disk("a.txt"));
    QFile::remove(disk("b.txt"));
    actions = plan(options);
    base = model->queue()->records().size();
    running = model->runSync(actions, local.path(), remoteRoot);
    // Ids are kept because clearing the finished rows moves the positions of those after them.
    const QUuid first = model->queue()->records().at(base).id;
    const QUuid last = model->queue()->records().at(base + 1).id;
    model->pauseTransfer(last);
    // Shared with the job and its callback, which run in the queue and could outlast this function
    // if a check below returns early.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto release = [released] {
        released->store(true);
        released->notify_all();
    };
    // This row blocks until released. If the queue is told to stop it, the stop callback releases
    // it as well, at once if the stop came first. A failed check therefore doesn't leave a worker
    // waiting for good.
    model->queue()->enqueue(TransferJob { TransferDirection::upload, local.file("held"), remoteRoot + "/held" },
        [released, release](const TransferJob&, TransferProgress&, std::stop_token stop) {
            const std::stop_callback onStop(stop, release);
            released->wait(false);
        });
    // The first copy must be done before clearing, since only finished rows are cleared.
    ASSERT_TRUE(waitUntil([&] { return model->queue()->records().at(base).state == TransferRecord::State::done; }));
    model->clearFinishedTransfers();
    ASSERT_FALSE(std::any_of(model->queue()->records().begin(), model->queue()->records().end(),
        [&](const TransferRecord& r) { return r.id == first; }));
    // Resumed while the held row still blocks the queue, so there is no idle moment between the
    // two at which the sync could make its check.
    model->resumeTransfer(last);
    release();
    runTask(std::move(running));
    // Both files did arrive, but the row that would prove the first one is gone. A copy that can't
    // be confirmed counts as one that failed.
    EXPECT_EQ(model->errorMessage(), someFilesFailed);
    EXPECT_TRUE(onServer("old.txt"));
    EXPECT_EQ(get("b.txt"), QByteArray("b")) << "the resumed copy ran";
}

TEST_P(SyncServer, DeletionsStopAtTheFirstFailureAndPassOverVanishedItems)
{
    put("locked/inner.txt", "i");
    put("z.txt", "z");
    put("y.txt", "y");
    ::chmod(QFile::encodeName(disk("locked")).constData(), 0555);
    auto deletion = [](const QString& relative) { return SyncAction { SyncAction::Kind::deleteRemote, relative }; };
    // The list is made by hand because the order is the point: vanished.txt doesn't exist and is
    // passed over, y.txt goes, locked/inner.txt is refused in its read-only folder, and z.txt is
    // no longer reached.
    run({ deletion("vanished.txt"), deletion("y.txt"), deletion("locked/inner.txt"), deletion("z.txt") });
    ::chmod(QFile::encodeName(disk("locked")).constData(), 0755);
    ASSERT_TRUE(model->errorMessage());
    // Only the start is compared, as the reason after it depends on the server.
    EXPECT_TRUE(model->errorMessage()->startsWith("Velmora couldn’t delete “locked/inner.txt”. "))
        << model->errorMessage()->toStdString();
    EXPECT_FALSE(onServer("y.txt"));
    EXPECT_TRUE(onServer("locked/inner.txt"));
    EXPECT_TRUE(onServer("z.txt"));
}

TEST_P(SyncServer, AFolderReplacedByALinkBeforeTheDeletionsLosesOnlyTheLink)
{
    put("gone/inner.txt", "i");
    put("precious/keep.txt", "k");
    // precious is excluded so that it isn't itself planned for deletion. If it loses a file, that
    // happened through the link.
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::size, true, { "precious" } };
    const QList<SyncAction> actions = plan(options);
    ASSERT_EQ(texts(actions), (QStringList { "deleteRemote gone/" }));
    ASSERT_TRUE(QDir(disk("gone")).removeRecursively());
    // The plan already says that gone is a folder. The relative target resolves beside the link,
    // to the precious folder in the same remote folder, so a deletion that trusts the plan and
    // goes into gone would empty precious.
    ASSERT_EQ(::symlink("precious", QFile::encodeName(disk("gone")).constData()), 0);
    ::lchown(QFile::encodeName(disk("gone")).constData(), testUser().uid, testUser().gid);
    run(actions);
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage().value_or("").toStdString();
    EXPECT_EQ(get("precious/keep.txt"), QByteArray("k"));
    // isSymLink looks at the link itself. A check that follows links would also call it missing if
    // the link stayed and its target were gone.
    EXPECT_FALSE(QFileInfo(disk("gone")).isSymLink()) << "the link itself is removed";
}

TEST_P(SyncEveryServer, BothWaysSettleOnceCopiesCarryTheirSourcesTime)
{
    local.write("here.txt", "made here");
    setModified(local.file("here.txt"), 3600);
    put("there.txt", "made there");
    setModified(disk("there.txt"), 7200);
    local.write("changed.txt", "newer here");
    put("changed.txt", "older there");
    setModified(disk("changed.txt"), 3600);
    const SyncOptions options { SyncDirection::both, SyncCompare::timeAndSize };
    QStringList plans;
    // Plans and runs until a plan is empty, four rounds at most, and keeps each plan for the
    // message. Settling at once makes two plans: one with the work and an empty one. A sync that
    // copies back and forth would fill all four.
    for (int round = 0; round < 4; ++round) {
        const QList<SyncAction> actions = plan(options);
        plans << texts(actions).join(", ");
        if (actions.isEmpty())
            break;
        run(actions);
        ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    }
    // Every server settles at once: one that keeps the time of the upload
    // has it stand for the file's while neither side changes.
    EXPECT_EQ(plans.size(), 2) << plans.join(" | ").toStdString();
    EXPECT_EQ(plans.first(), "download there.txt, upload changed.txt, upload here.txt");
    EXPECT_EQ(plans.last(), "");
    EXPECT_EQ(local.read("there.txt"), QByteArray("made there"));
    EXPECT_EQ(get("here.txt"), QByteArray("made here"));
    EXPECT_EQ(get("changed.txt"), QByteArray("newer here"));
}

// A server that keeps the time of the upload (WebDAV on Apache and nginx, FTP without
// MFMT) still settles: what the sync uploaded, unchanged since on either
// side, plans nothing, also after a restart; a change on either side is seen
// again.
TEST_P(SyncEveryServer, OneWayUploadsSettleWhateverTheServerKeepsAsTheirTime)
{
    for (const char* name : {"a.txt", "b/c.txt", "b/d.txt"}) {
        local.write(name, QByteArray("made here ") + name);
        setModified(local.file(name), 7200);
    }
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::timeAndSize };
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "upload a.txt, upload b/c.txt, upload b/d.txt");
    // Planned afresh; the plan printed by the check above was not run, so both must list the same
    // files.
    run(plan(options));
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "");
    restart();
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "") << "after a restart";

    local.write("a.txt", "edited here a.txt");
    // The new text has the length of the old, so only the time shows the change: it is set to a
    // minute ago, which is neither the source's two hours nor the moment of the upload. b/d.txt is
    // left alone and must stay out of the plan.
    put("b/c.txt", "MADE HERE b/c.txt");
    setModified(disk("b/c.txt"), 60);
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "upload a.txt, upload b/c.txt");
}

// The server's times of what the sync uploaded describe that server alone: a
// site since pointed at another host (here the same server by another name)
// counts on none of them.
TEST_P(SyncKeepingUploadTimes, ASiteOfAnotherHostUsesNoneOfTheServersTimes)
{
    for (const char* name : {"a.txt", "b/c.txt"}) {
        local.write(name, QByteArray("made here ") + name);
        setModified(local.file(name), 7200);
    }
    const SyncOptions options { SyncDirection::localToRemote, SyncCompare::timeAndSize };
    run(plan(options));
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    ASSERT_EQ(texts(plan(options)).join(", ").toStdString(), "");
    // The model connects by uid from the store, so the new host must be saved first. The local
    // files are two hours old and the server's copies only as old as their upload. Without the
    // remembered times both pairs differ, and both are planned again.
    site.host = QStringLiteral("localhost");
    store->save(site);
    connectSite();
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "upload a.txt, upload b/c.txt");
}

TEST_P(SyncOfFTPTimes, IdenticalFilesStayAndCopiesSettleInOneRun)
{
    // Times with seconds on both sides; vsftpd's listing leaves them out.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addDays(-2).addSecs(-37);
    // The quarter of a second is a trap: FTP times go to the second, so an identical pair must not
    // look different for the fraction.
    const QDateTime old(QDate(2021, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    const QDateTime minute = QDateTime::currentDateTimeUtc().addDays(-1);
    // Cuts the time down to its minute, so that adding 5 and 50 seconds stays within it at
    // whatever moment the test runs: 12:34:56 becomes 12:34:00, which gives 12:34:05 and 12:34:50.
    const QDateTime minuteStart(minute.date(), QTime(minute.time().hour(), minute.time().minute()), Qt::UTC);
    // A side without a time doesn't have the file: new-here.txt is only local and new-there.txt
    // only on the server.
    const struct {
        const char* relative;
        QByteArray localData;
        std::optional<QDateTime> localTime;
        QByteArray serverData;
        std::optional<QDateTime> serverTime;
    } files[] = {
        {"same.txt", "same", recent, "same", recent},
        {"old/same.txt", "old", old, "old", old},
        // Within one minute, and of one size: only the seconds tell.
        {"edited.txt", "newer here", minuteStart.addSecs(50), "older here", minuteStart.addSecs(5)},
        {"new-here.txt", "n", recent.addSecs(-3600), {}, {}},
        {"new-there.txt", {}, {}, "t", recent.addSecs(-7200)},
    };
    for (const auto& f : files) {
        if (f.localTime) {
            local.write(f.relative, f.localData);
            setTime(local.file(f.relative), *f.localTime);
        }
        if (f.serverTime) {
            put(f.relative, f.serverData);
            setTime(disk(f.relative), *f.serverTime);
        }
    }
    // Read back from the disk before any sync, fraction included, for the check at the end that
    // syncing left the local files' times as they were.
    QHash<QString, QDateTime> localTimes;
    for (const auto& f : files) {
        if (f.localTime)
            localTimes.insert(f.relative, modified(local.file(f.relative)));
    }

    const SyncOptions oneWay { SyncDirection::localToRemote, SyncCompare::timeAndSize };
    QList<SyncAction> actions = plan(oneWay);
    // new-there.txt isn't mentioned, since one way up without deleting extras ignores what is only
    // on the server. It remains for the plan in both directions.
    EXPECT_EQ(texts(actions).join(", ").toStdString(), "upload edited.txt, upload new-here.txt");
    run(actions);
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(get("edited.txt"), QByteArray("newer here"));
    EXPECT_EQ(texts(plan(oneWay)).join(", ").toStdString(), "") << "the uploads took their sources' times";

    const SyncOptions bothWays { SyncDirection::both, SyncCompare::timeAndSize };
    actions = plan(bothWays);
    EXPECT_EQ(texts(actions).join(", ").toStdString(), "download new-there.txt");
    run(actions);
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(texts(plan(bothWays)).join(", ").toStdString(), "");
    EXPECT_EQ(texts(plan(SyncOptions { SyncDirection::both, SyncCompare::time })).join(", ").toStdString(), "");

    for (auto it = localTimes.cbegin(); it != localTimes.cend(); ++it)
        EXPECT_EQ(modified(local.file(it.key())).toString(Qt::ISODateWithMs).toStdString(),
            it.value().toString(Qt::ISODateWithMs).toStdString())
            << it.key().toStdString();
    // The download has the server's time to the second, not to the minute.
    EXPECT_EQ(modified(local.file("new-there.txt")).toSecsSinceEpoch(), modified(disk("new-there.txt")).toSecsSinceEpoch());
    // The upload carries its source's seconds to the server: 50, not the 5 of the file it
    // replaced.
    EXPECT_EQ(modified(disk("edited.txt")).toSecsSinceEpoch(), minuteStart.addSecs(50).toSecsSinceEpoch());
}

namespace {

// vsftpd, which lists minutes and answers MDTM with seconds, in UTC and in
// its local time.
class SyncOfListedMinutes : public SyncServer {
protected:
    // SetUp has started the server that the parameter names, so the pointer is set while a test
    // runs. The suite must be given only these two parameters.
    harness::Vsftpd& server() const { return GetParam() == Protocol::ftpNewYork ? *vsftpdNewYork : *vsftpd; }
    // How often the server was asked the exact time of each of the files.
    QMap<QString, int> asked(const QStringList& names) const
    {
        QMap<QString, int> counts;
        // Each name starts at zero, so a file the server wasn't asked about still has an entry and
        // the whole map can be compared.
        for (const QString& name : names)
            counts.insert(name, 0);
        for (const QString& command : server().commands()) {
            // Takes what follows the remote folder: "MDTM /sync-7/sub/c.txt" gives "sub/c.txt",
            // and a command without the folder gives an empty text, which isn't counted. The slash
            // keeps "/sync-7" apart from "/sync-70". The counts run on through restarts and
            // reconnects within a case.
            const QString name = command.section(remoteRoot + '/', 1);
            if (command.startsWith("MDTM ") && counts.contains(name))
                ++counts[name];
        }
        return counts;
    }
};

} // namespace

// What the server answered of unchanged files is asked no more after a
// restart, only where the listing changed; a site since pointed at another
// host (here the same server by another name) asks it all again.
TEST_P(SyncOfListedMinutes, ARestartAsksOnlyWhereTheListingChanged)
{
    const QStringList names {"a.txt", "b.txt", "sub/c.txt"};
    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    // Second 5 of a minute yesterday. Adding 40 seconds later on gives second 45 of the same
    // minute, so the listed time stays and only the size changes.
    const QDateTime day(yesterday.date(), QTime(yesterday.time().hour(), yesterday.time().minute(), 5), Qt::UTC);
    for (const QString& name : names) {
        local.write(name, name.toUtf8());
        setTime(local.file(name), day);
        put(name, name.toUtf8());
        setTime(disk(name), day);
    }
    const auto times = [&](int a, int b, int c) { return QMap<QString, int> {{names[0], a}, {names[1], b}, {names[2], c}}; };
    const SyncOptions options { SyncDirection::both, SyncCompare::timeAndSize };
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "");
    // Each pair has one size and one listed minute, which leaves the seconds open, so each file is
    // asked about once.
    EXPECT_EQ(asked(names), times(1, 1, 1));

    restart();
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "");
    EXPECT_EQ(asked(names), times(1, 1, 1)) << "nothing asked again";

    // Another size in the same minute: only the exact times tell the newer side.
    put("b.txt", "b.txt, edited there");
    setTime(disk("b.txt"), day.addSecs(40));
    restart();
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "download b.txt");
    // The counts add up over the case: b.txt was asked about a second time and the others were
    // not.
    EXPECT_EQ(asked(names), times(1, 2, 1));

    site.host = QStringLiteral("localhost");
    store->save(site);
    connectSite();
    // Only the questions matter here, so the plan itself isn't looked at.
    plan(options);
    EXPECT_EQ(asked(names), times(2, 3, 2));
}

namespace {

// Servers that list their local time.
class SyncInTheServersZone : public SyncServer {
protected:
    // Any parameter but New York gets Kolkata's server, so the suite must be given only these two.
    harness::Vsftpd& server() const { return GetParam() == Protocol::ftpNewYork ? *vsftpdNewYork : *vsftpdKolkata; }

    // An hour between the two sides' edits, each side newer once, beside a
    // pair left as it was: read as UTC, New York's times made the sync upload
    // the older edit and Kolkata's download it.
    void putPairs()
    {
        // Taken once, so that the gaps are exact. New York is four or five hours behind UTC and
        // Kolkata five and a half ahead, far more than the hour between the edits: a time read in
        // the wrong zone turns one of the pairs round. The 17 seconds keep same.txt off round
        // hours.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const struct {
            const char* relative;
            QByteArray localData;
            qint64 localAgo;
            QByteArray serverData;
            qint64 serverAgo;
        } pairs[] = {
            {"newer-there.txt", "edited here", 7200, "edited there", 3600},
            {"newer-here.txt", "edited here", 3600, "edited there", 7200},
            {"same.txt", "same", 3 * 3600 + 17, "same", 3 * 3600 + 17},
        };
        for (const auto& p : pairs) {
            local.write(p.relative, p.localData);
            setTime(local.file(p.relative), now.addSecs(-p.localAgo));
            put(p.relative, p.serverData);
            setTime(disk(p.relative), now.addSecs(-p.serverAgo));
        }
    }
};

} // namespace

TEST_P(SyncInTheServersZone, NoCopyGoesOverANewerFileAndAnUnchangedPairStays)
{
    putPairs();
    const SyncOptions options { SyncDirection::both, SyncCompare::timeAndSize };
    const QList<SyncAction> actions = plan(options);
    EXPECT_EQ(texts(actions).join(", ").toStdString(), "download newer-there.txt, upload newer-here.txt");
    run(actions);
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(local.read("newer-there.txt"), QByteArray("edited there"));
    EXPECT_EQ(get("newer-here.txt"), QByteArray("edited here"));
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "");
}

namespace {

// The same servers before the user uploaded anything.
class SyncInTheServersZoneBeforeAnUpload : public SyncInTheServersZone {
protected:
    // The zone therefore stays unknown after connecting, until a case uploads a file itself.
    bool uploadsAtConnect() const override { return false; }

    // The commands since the `from`th that write to the server.
    QStringList writesSince(qsizetype from) const
    {
        QStringList writes;
        // Looks only at what the server recorded after the caller's mark. A time in MDTM has 14
        // digits, as in "MDTM 20240102030405 /a.txt". A path of 14 characters doesn't read as a
        // number, so a plain question isn't taken for a write.
        for (const QString& command : server().commands().mid(from)) {
            for (const char* verb : {"STOR", "APPE", "STOU", "DELE", "RNFR", "RNTO", "MKD", "RMD", "SITE", "MFMT"})
                if (command.startsWith(QLatin1String(verb)))
                    writes.append(command);
            // MDTM with a time would set one.
            if (command.startsWith(QLatin1String("MDTM ")) && command.section(' ', 1, 1).size() == 14
                && command.section(' ', 1, 1).toLongLong() > 0)
                writes.append(command);
        }
        return writes;
    }
};

// The relative paths a plan copies, whichever way.
QStringList copied(const QList<SyncAction>& actions)
{
    // The kind is left out, so plans that copy the same paths in different directions compare
    // equal.
    QStringList out;
    for (const SyncAction& a : actions)
        out << a.relative;
    out.sort();
    return out;
}

} // namespace

// Until a file of the user's upload tells the zone, the user decides what
// only the zone could tell; nothing the planning or a download does writes to
// the server, a read-only folder plans as any other, and the first upload
// tells the zone.
TEST_P(SyncInTheServersZoneBeforeAnUpload, TheUserDecidesAndNothingIsWrittenToFindTheZone)
{
    putPairs();
    // Marks the place in the server's record after the login and before the planning. The folder
    // is read-only while planning, so an attempt to write there would also be refused.
    const qsizetype before = server().commands().size();
    ::chmod(QFile::encodeName(disk(QString())).constData(), 0555);
    const SyncOptions options { SyncDirection::both, SyncCompare::timeAndSize };
    QList<SyncAction> actions = plan(options);
    ::chmod(QFile::encodeName(disk(QString())).constData(), 0755);
    for (const SyncAction& a : actions)
        EXPECT_TRUE(a.isConflict) << a.relative.toStdString();
    // same.txt is listed too: without the zone its listed time can't be matched to the local one.
    // All three are marked as conflicts, so the upload shown is a proposal for the user and not a
    // decision.
    EXPECT_EQ(texts(actions).join(", ").toStdString(), "upload newer-here.txt, upload newer-there.txt, upload same.txt");

    TransferProgress progress;
    // The download goes to elsewhere, so the local files and their times stay as they were for the
    // plan at the end.
    const TransferJob down {TransferDirection::download, remoteRoot, elsewhere.file(QStringLiteral("copy")), true, false,
        true};
    TreeCopier::run(down, model->server(), progress, {}, 2);
    EXPECT_EQ(elsewhere.read(QStringLiteral("copy/newer-there.txt")), QByteArray("edited there"));
    EXPECT_EQ(writesSince(before), QStringList());
    // Hidden entries are included, so a file left behind under a dotted name would show as well.
    EXPECT_EQ(QDir(disk(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList {"newer-here.txt", "newer-there.txt", "same.txt"}));

    // The user's upload, through a pane, tells the zone: from then on the
    // times decide.
    const TransferJob up {TransferDirection::upload, local.write("new-here.txt", "new"), remoteRoot + "/new-here.txt",
        false, false, true};
    TreeCopier::run(up, model->server(), progress);
    model->server()->list(remoteRoot);
    EXPECT_EQ(get("new-here.txt"), QByteArray("new"));
    // same.txt drops out, the two edited pairs go the way of the newer side, and new-here.txt, now
    // on both sides, isn't planned again.
    EXPECT_EQ(texts(plan(options)).join(", ").toStdString(), "download newer-there.txt, upload newer-here.txt");
}

// A download whose copies could not take the server's times, its zone not
// known, leaves pairs that plan nothing either way while neither side
// changes: also after a restart, and once an upload told the zone. A change
// on either side is planned. The download and the plans write nothing.
TEST_P(SyncInTheServersZoneBeforeAnUpload, ADownloadsCopiesPlanNothingWhileNeitherSideChanges)
{
    for (const char* name : {"there/a.txt", "there/sub/b.txt", "there/sub/c.txt", "one.txt"}) {
        put(name, name);
        setModified(disk(name), 3 * 3600 + 17);
    }
    const qsizetype before = server().commands().size();
    TransferProgress progress;
    const TransferJob folder {TransferDirection::download, remoteRoot + "/there", local.file("there"), true, false,
        true};
    TreeCopier::run(folder, model->server(), progress, {}, 2);
    const TransferJob file {TransferDirection::download, remoteRoot + "/one.txt", local.file("one.txt"), false, false,
        true};
    TreeCopier::run(file, model->server(), progress);
    ASSERT_EQ(local.read("there/sub/c.txt"), QByteArray("there/sub/c.txt"));
    // The condition for this case: had the copy taken the server's time, the plans below would be
    // empty for that reason alone.
    ASSERT_NE(modified(local.file("one.txt")).toSecsSinceEpoch(), modified(disk("one.txt")).toSecsSinceEpoch())
        << "the copy keeps its own time";

    const SyncOptions oneWay {SyncDirection::localToRemote, SyncCompare::timeAndSize};
    const SyncOptions bothWays {SyncDirection::both, SyncCompare::timeAndSize};
    EXPECT_EQ(texts(plan(oneWay)).join(", ").toStdString(), "");
    EXPECT_EQ(texts(plan(bothWays)).join(", ").toStdString(), "");
    EXPECT_EQ(writesSince(before), QStringList());
    restart();
    EXPECT_EQ(texts(plan(bothWays)).join(", ").toStdString(), "") << "after a restart";

    // "edited here" has the 11 bytes of "there/a.txt", so only the local time shows this change.
    // The server's edit below differs in size as well. The files left alone must stay out of the
    // plans.
    local.write("there/a.txt", "edited here");
    put("there/sub/b.txt", "edited there, longer");
    setModified(disk("there/sub/b.txt"), 60);
    const std::string changed = "there/a.txt, there/sub/b.txt";
    EXPECT_EQ(copied(plan(oneWay)).join(", ").toStdString(), changed);
    EXPECT_EQ(copied(plan(bothWays)).join(", ").toStdString(), changed);

    // An upload beside the folder tells the zone.
    const TransferJob up {TransferDirection::upload, elsewhere.write("told.txt", "told"), remoteRoot + "-told.txt",
        false, false, true};
    TreeCopier::run(up, model->server(), progress);
    model->server()->list(QStringLiteral("/"));
    // Makes sure that the zone is known by now; otherwise the two checks below would only repeat
    // the earlier ones.
    ASSERT_TRUE(std::dynamic_pointer_cast<FTPFileSystem>(model->server())->listingZone());
    EXPECT_EQ(copied(plan(oneWay)).join(", ").toStdString(), changed) << "once the zone is known";
    EXPECT_EQ(copied(plan(bothWays)).join(", ").toStdString(), changed) << "once the zone is known";
}

namespace {

// Copies made through the panes, without a sync.
class SyncAfterACopy : public SyncServer {
protected:
    // Goes through the steps a user takes in a pane: open the folder, select by full path, copy,
    // confirm. The active side must be set before copySelection, which has no pane given to it and
    // copies from that side.
    void copy(PaneModel* pane, const QString& folder, const QStringList& names)
    {
        runTask(model->navigate(pane, folder));
        QSet<QString> paths;
        for (const QString& name : names)
            paths.insert(folder + '/' + name);
        pane->setSelection(paths);
        model->setActiveSide(pane == model->local() ? PaneSide::local : PaneSide::remote);
        model->copySelection(false);
        // copySelection only puts the question; the copy begins with confirm.
        ASSERT_TRUE(model->confirmation());
        runTask(model->confirm());
        // The end of confirm isn't the end of the transfers, so this waits for the queue. A queue
        // with failed rows falls idle too, hence the look at each record.
        ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }, std::chrono::seconds(60)));
        for (const TransferRecord& record : model->queue()->records())
            ASSERT_EQ(record.state, TransferRecord::State::done) << record.error.value_or("").toStdString();
    }
};

} // namespace

// A folder and a file copied each way take their sources' times (to the
// second, also where the listing gives minutes), so a sync right after plans
// nothing. WebDAV servers take no time: there only the downloads.
TEST_P(SyncAfterACopy, ASyncRightAfterPlansNothing)
{
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3).addSecs(-37);
    const struct {
        const char* relative;
        bool onServer;
        qint64 ago;
    } files[] = {
        {"there/a.txt", true, 0}, {"there/sub/b.txt", true, 3600}, {"one.txt", true, 7200},
        {"here/c.txt", false, 0}, {"here/sub/d.txt", false, 3600}, {"two.txt", false, 7200},
    };
    // Without uploads the local files of the second row aren't even written; they would stand in
    // the final plan as missing on the server.
    const bool up = GetParam() != Protocol::webdav;
    for (const auto& f : files) {
        if (f.onServer) {
            put(f.relative, f.relative);
            setTime(disk(f.relative), old.addSecs(-f.ago));
        } else if (up) {
            local.write(f.relative, f.relative);
            setTime(local.file(f.relative), old.addSecs(-f.ago));
        }
    }
    runTask(model->local()->load(local.path()));
    copy(model->remote(), remoteRoot, {"there", "one.txt"});
    if (up)
        copy(model->local(), local.path(), {"here", "two.txt"});

    for (const auto& f : files) {
        if (!f.onServer && !up)
            continue;
        SCOPED_TRACE(f.relative);
        // Holds for both directions: a download took the server's time, and an upload left its
        // source as it was.
        EXPECT_EQ(modified(local.file(f.relative)).toSecsSinceEpoch(), old.addSecs(-f.ago).toSecsSinceEpoch());
        if (GetParam() != Protocol::webdav) {
            EXPECT_EQ(modified(disk(f.relative)).toSecsSinceEpoch(), old.addSecs(-f.ago).toSecsSinceEpoch());
        }
    }
    EXPECT_EQ(texts(plan(SyncOptions { SyncDirection::both, SyncCompare::timeAndSize })).join(", ").toStdString(), "");
}

TEST_P(SyncServer, ADecomposedNameOnTheServerKeepsItsSpelling)
{
    // Both names read the same, but one has é as a single character and the other as e followed by
    // a combining accent, so they differ as file names on the server's disk.
    const QString composed = QStringLiteral("r\u00e9sum\u00e9.txt");
    const QString decomposed = QStringLiteral("re\u0301sume\u0301.txt");
    local.write(composed, "new text");
    put(decomposed, "old");
    const QList<SyncAction> actions = plan(SyncOptions { SyncDirection::localToRemote, SyncCompare::size });
    // The plan pairs the two spellings and names the local one, while the upload must write to the
    // name the server has. Otherwise the server would end up with two files that look alike.
    ASSERT_EQ(texts(actions), (QStringList { "upload " + composed }));
    run(actions);
    EXPECT_EQ(get(decomposed), QByteArray("new text"));
    EXPECT_FALSE(onServer(composed));
}

// A class of its own gives the suite its name. It builds on AppFixture directly, as the scripted
// server below needs none of the servers above.
class SyncOfABrokenListing : public AppFixture { };

// A server whose listing of the folder breaks off after three of its ten
// files: a sync that deletes what the server lacks deletes nothing.
TEST_F(SyncOfABrokenListing, DeletesNothing)
{
    TempDir local;
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response>"
                      "<D:href>/d/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    qsizetype cut = 0;
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        local.write(name, "x");
        // The cut falls 30 bytes into the entry of the fourth file, just after
        // "<D:response><D:href>/d/f3.txt<". f0, f1 and f2 are whole, so a lenient reader would see
        // three files and take the other seven for extras.
        if (i == 3)
            cut = body.size() + 30;
        body += "<D:response><D:href>/d/" + name.toUtf8() + "</D:href><D:propstat><D:prop><D:getcontentlength>1"
                "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    }
    // The lambda reads body and cut by reference, so both are declared before the server and
    // outlive it. Requests for other paths get a complete listing of the root.
    ScriptedHttpServer server([&](const QByteArray& head) -> QByteArray {
        // No length is sent and the connection closes, which is a regular end of an HTTP body.
        // Only the unfinished XML shows that something is missing.
        if (head.startsWith("PROPFIND /d/ "))
            return "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + body.first(cut);
        const QByteArray home = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/</D:href><D:propstat><D:prop>"
                                "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
                                "</D:multistatus>";
        return "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(home.size()) + "\r\n\r\n" + home;
    });
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
        QStringLiteral("p"));
    // Connects with a ready-made file system instead of logging in as the other cases do.
    connectTo(addSite(QStringLiteral("Broken"), QStringLiteral("webdav")),
        std::make_shared<WebDAVFileSystem>(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QStringLiteral("/"),
            delegate));

    QString error;
    try {
        // Planning and running are both inside the try. If the broken listing were accepted, the
        // sync would go on to its deletions and the files checked at the end would be gone.
        const SyncOptions options { SyncDirection::remoteToLocal, SyncCompare::size, true };
        const QList<SyncAction> plan = runTask(model->planSync(local.path(), QStringLiteral("/d"), options));
        runTask(model->runSync(plan, local.path(), QStringLiteral("/d")));
    } catch (const DescribedError& e) {
        error = e.description();
    }
    EXPECT_EQ(error, "The server’s listing of “/d” is broken off or malformed, so Velmora didn’t use it.");
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(QFile::exists(local.file(QStringLiteral("f%1.txt").arg(i)))) << i;
}

// ProFTPD (here the one that takes times) answers MLST; SCP looks with ls.
INSTANTIATE_TEST_SUITE_P(Servers, SyncServer,
    ::testing::Values(Protocol::sftp, Protocol::scp, Protocol::ftp, Protocol::ftpWithMFMT), protocolName);

// One server that lists without MLST and one with it, so both ways of learning exact times are
// covered.
INSTANTIATE_TEST_SUITE_P(Servers, SyncOfFTPTimes, ::testing::Values(Protocol::ftp, Protocol::ftpWithMFMT), protocolName);

INSTANTIATE_TEST_SUITE_P(Servers, SyncAfterACopy,
    ::testing::Values(Protocol::sftp, Protocol::scp, Protocol::ftp, Protocol::ftpWithMFMT, Protocol::ftpNewYork,
        Protocol::webdav),
    protocolName);

// The servers that don't take a file's time. On the others the copies match by their own times,
// and the case would expect the wrong plan.
INSTANTIATE_TEST_SUITE_P(Servers, SyncKeepingUploadTimes,
    ::testing::Values(Protocol::ftpWithoutMFMT, Protocol::webdav, Protocol::webdavOnNginx), protocolName);

INSTANTIATE_TEST_SUITE_P(Servers, SyncOfListedMinutes, ::testing::Values(Protocol::ftp, Protocol::ftpNewYork), protocolName);

INSTANTIATE_TEST_SUITE_P(Servers, SyncInTheServersZone, ::testing::Values(Protocol::ftpNewYork, Protocol::ftpKolkata),
    protocolName);

// Both servers list local time without MLST. A server with exact UTC times would leave nothing for
// the user to decide.
INSTANTIATE_TEST_SUITE_P(Servers, SyncInTheServersZoneBeforeAnUpload,
    ::testing::Values(Protocol::ftpNewYork, Protocol::ftpKolkata), protocolName);

INSTANTIATE_TEST_SUITE_P(Servers, SyncEveryServer,
    ::testing::Values(Protocol::sftp, Protocol::ftp, Protocol::ftpWithMFMT, Protocol::ftpWithoutMFMT, Protocol::webdav,
        Protocol::webdavOnNginx),
    protocolName);
