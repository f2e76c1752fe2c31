// Names as servers hold them, byte for byte: a folder whose names are partly
// Latin-1 and partly UTF-8, listed and downloaded over SFTP and SCP from
// sshd, over FTP from vsftpd (LIST) and from ProFTPD (MLSD).
#include "SSHTestSupport.h"

#include "kit/SyncScanner.h"
#include "kit/TreeCopier.h"
#include "net/FTPFileSystem.h"
#include "net/support/Proftpd.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using harness::testUser;

namespace {

// Selects what SetUp builds for a test. sftp and scp share the sshd branch and differ in the
// protocol asked for; the other two each bring their own FTP server behind the same
// FTPFileSystemclass.
enum class Server { sftp, scp, vsftpd, proftpd };

// Gives each parameterized test its readable suffix, so a failure reads
// ServerNames.AnUnreadableFolderIsNamed/SCP instead of ending in a bare index. GoogleTest wants
// these suffixes unique within a suite and made of letters, digits and underscores.
std::string serverName(const testing::TestParamInfo<Server>& info)
{
    switch (info.param) {
    case Server::sftp: return "SFTP";
    case Server::scp: return "SCP";
    case Server::vsftpd: return "vsftpd";
    case Server::proftpd: return "ProFTPD";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a server added to the enum but not here.
    return "?";
}

const QString replaced(QChar::ReplacementCharacter);

FTPFileSystem::Options ftpOptions(int port)
{
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.user = testUser().name;
    options.password = testUser().password;
    return options;
}

// A server as another program sees it too: once the first listing of a
// folder job came back, or its folders were made, `meanwhile` runs once.
class Meanwhile : public RemoteFileSystem {
public:
    // Takes the callback by value, but the lambdas the tests pass capture locals by reference, so
    // those locals have to outlive the last call through this object.
    Meanwhile(RemoteFileSystemPtr inner, std::function<void()> meanwhile)
        : m_inner(std::move(inner))
        , m_meanwhile(std::move(meanwhile))
    {
    }

    QList<FileEntry> list(const QString& path, std::stop_token stop) override
    {
        // The inner listing is complete before the callback runs, so the caller gets a list that
        // still holds what the callback has just removed.
        return after(m_inner->list(path, stop));
    }
    QList<QList<FileEntry>> listEach(const QStringList& paths, std::stop_token stop) override
    {
        return after(m_inner->listEach(paths, stop));
    }
    std::optional<QHash<QString, QList<FileEntry>>> listTree(const QString& root, std::stop_token stop) override
    {
        auto tree = m_inner->listTree(root, stop);
        // An empty optional carries no listing, so it is passed on without using up the single
        // run; a later list, listEach or makeFolders call can still set it off.
        return tree ? after(std::move(tree)) : tree;
    }
    QList<bool> makeFolders(const QStringList& paths, std::stop_token stop) override
    {
        // Lets an upload set off the callback as well: the folders exist by then, and the caller
        // learns of it once the callback has finished.
        return after(m_inner->makeFolders(paths, stop));
    }
    // From here to close the calls are handed on unchanged and never set off the callback, so
    // looking at one item or moving a file does not use up the single run.
    std::optional<FileEntry> stat(const QString& path, std::stop_token stop) override { return m_inner->stat(path, stop); }
    std::optional<FileEntry> statUnfollowed(const QString& path, std::stop_token stop) override
    {
        return m_inner->statUnfollowed(path, stop);
    }
    bool looksAtOneItem(std::stop_token stop) override { return m_inner->looksAtOneItem(stop); }
    void rename(const QString& from, const QString& to, std::stop_token stop) override { m_inner->rename(from, to, stop); }
    void makeDirectory(const QString& path, std::stop_token stop) override { m_inner->makeDirectory(path, stop); }
    void deleteItem(const FileEntry& entry, std::stop_token stop) override { m_inner->deleteItem(entry, stop); }
    QString homeDirectory(std::stop_token stop) override { return m_inner->homeDirectory(stop); }
    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        m_inner->download(remotePath, localPath, offset, progress, stop);
    }
    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        m_inner->upload(localPath, remotePath, offset, progress, stop);
    }
    bool downloadWhole(const QList<WholeDownload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop) override
    {
        return m_inner->downloadWhole(files, begin, end, stop);
    }
    bool uploadWhole(const QList<WholeUpload>& files, const std::function<ProgressCallback(qsizetype)>& begin,
        const std::function<void(qsizetype)>& end, std::stop_token stop) override
    {
        return m_inner->uploadWhole(files, begin, end, stop);
    }
    void removeFile(const QString& path, std::stop_token stop) override { m_inner->removeFile(path, stop); }
    void removeDirectory(const QString& path, std::stop_token stop) override { m_inner->removeDirectory(path, stop); }
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop) override
    {
        m_inner->setPermissions(path, mode, stop);
    }
    bool setModificationTime(const QString& path, const QDateTime& time, std::stop_token stop) override
    {
        return m_inner->setModificationTime(path, time, stop);
    }
    void setModificationTimes(const QList<Dated>& files, std::stop_token stop) override
    {
        m_inner->setModificationTimes(files, stop);
    }
    bool setsTimesOneByOne() const override { return m_inner->setsTimesOneByOne(); }
    QHash<QString, QDateTime> modificationTimes(const QList<FileEntry>& files, std::stop_token stop) override
    {
        return m_inner->modificationTimes(files, stop);
    }
    bool findTimeZone(const QString& folder, std::stop_token stop) override { return m_inner->findTimeZone(folder, stop); }
    bool canResume() const override { return m_inner->canResume(); }
    bool canResumeUploads() const override { return m_inner->canResumeUploads(); }
    void close() override { m_inner->close(); }

private:
    template <typename T>
    T after(T result)
    {
        // call_once also makes other threads that arrive here wait until the callback has
        // returned. No result that passes through here is therefore handed out while the change is
        // half done, which makes the tests deterministic instead of a race.
        std::call_once(m_once, m_meanwhile);
        return result;
    }

    RemoteFileSystemPtr m_inner;
    std::function<void()> m_meanwhile;
    // One flag for all the calls that go through after(), so the callback runs once per object,
    // not once per kind of call.
    std::once_flag m_once;
};

// Gives each test an empty folder on the server under test and two ways to it: `fs` goes through
// the protocol, while put, mkdir and existsOnDisk go straight to the disk. Files can so be given
// names in exact bytes that no client had to encode.
class ServerNames : public testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        // Counts through the whole process, so tests that share one running server get names-1,
        // names-2 and so on, and none sees another's files.
        static int counter = 0;
        const QString name = QStringLiteral("names-%1").arg(++counter);
        switch (GetParam()) {
        case Server::sftp:
        case Server::scp:
            VELMORA_REQUIRE_SSHD();
            fs = connection.connect(GetParam() == Server::scp ? SSHConnectRequest::Protocol::scp
                                                              : SSHConnectRequest::Protocol::sftp);
            folder = harness::SSHServer::freshFolder(name);
            // Over SSH the server's path is the disk path, so the prefix is empty and onDisk
            // yields the folder itself plus the name. Returning here also skips the folder setup
            // at the end, which is for the FTP servers.
            diskRoot.clear();
            return;
        case Server::vsftpd: {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
            // One server serves every vsftpd test in the process: the first one starts it, later
            // ones find the pointer set. The error is checked outside that block, so each test
            // looks at it, not just the one that started the server.
            static std::unique_ptr<harness::Vsftpd> vsftpd;
            if (!vsftpd) {
                vsftpd = std::make_unique<harness::Vsftpd>();
                vsftpd->start(QStringLiteral("names"), harness::Vsftpd::Mode::plain);
            }
            ASSERT_TRUE(vsftpd->error().isEmpty()) << vsftpd->error().toStdString();
            fs = std::make_shared<FTPFileSystem>(ftpOptions(vsftpd->port()));
            // The directory the FTP client sees as “/”. The server's /names-3 is then dataRoot
            // followed by /names-3 on disk.
            diskRoot = vsftpd->dataRoot();
            break;
        }
        case Server::proftpd: {
            QString why;
            // Asked before the static server is made, so a machine without the program skips the
            // test with the reason and starts nothing.
            if (harness::Proftpd::program(&why).isEmpty())
                GTEST_SKIP() << why.toStdString();
            static std::unique_ptr<harness::Proftpd> proftpd;
            if (!proftpd) {
                proftpd = std::make_unique<harness::Proftpd>();
                proftpd->start(QStringLiteral("names"), harness::Proftpd::Mode::plain);
            }
            ASSERT_TRUE(proftpd->error().isEmpty()) << proftpd->error().toStdString();
            fs = std::make_shared<FTPFileSystem>(ftpOptions(proftpd->port()));
            // ProFTPD shows the test user's home as “/”, so the disk prefix is that home and not a
            // data folder of the server's.
            diskRoot = testUser().home;
            break;
        }
        }
        folder = QLatin1Char('/') + name;
        // The counter starts again at 1 in each process, so a folder of the same name may be left
        // from an earlier run. Its files would upset the exact counts and lists the tests expect.
        QDir(diskRoot + folder).removeRecursively();
        harness::makeUserFolder(diskRoot + folder);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, and then `fs` may never
        // have been set.
        if (fs)
            fs->close();
    }

    bool isFTP() const { return GetParam() == Server::vsftpd || GetParam() == Server::proftpd; }

    // The server's disk path of a name below the folder, as raw bytes.
    QByteArray onDisk(const QByteArray& relative) const
    {
        // Only the folder goes through Qt's encoding. The relative name is appended as bytes and
        // never becomes a QString, so a lone e9 reaches the disk as it is.
        return QFile::encodeName(diskRoot + folder) + '/' + relative;
    }
    // Uses the system calls with the raw path and then gives the file to the test user, as whom
    // the servers are logged in to. The parent folder must exist already. A failed ASSERT leaves
    // only this helper, not the test that called it.
    void put(const QByteArray& relative, const QByteArray& data) const
    {
        const int fd = ::open(onDisk(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative.constData();
        ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::fchown(fd, testUser().uid, testUser().gid);
        ::close(fd);
    }
    void mkdir(const QByteArray& relative) const
    {
        // Fails if the folder is already there, so a test makes each folder once, and before it
        // puts files into it.
        ASSERT_EQ(::mkdir(onDisk(relative).constData(), 0755), 0) << relative.constData();
        ::chown(onDisk(relative).constData(), testUser().uid, testUser().gid);
    }
    bool existsOnDisk(const QByteArray& relative) const
    {
        struct stat st {};
        // lstat looks at the name itself and does not follow a link, so a dangling link would
        // count as existing.
        return ::lstat(onDisk(relative).constData(), &st) == 0;
    }

    TransferJob download(const QString& destination, bool move = false) const
    {
        TransferJob job;
        job.direction = TransferDirection::download;
        job.source = folder;
        job.destination = destination;
        job.isDirectory = true;
        job.deleteSource = move;
        return job;
    }

    // How a failed folder job into `destination` begins: what it tried.
    QString tried(const QString& destination, bool move = false) const
    {
        // Passing the three texts to one arg() call fills the places in one go, so a percent sign
        // in a name is not taken for another place. The sentence names the parent of
        // `destination`, since the last part of that path is the copy itself.
        return QStringLiteral("Velmora couldn’t %1 “%2” to “%3”: ")
            .arg(move ? QStringLiteral("move") : QStringLiteral("download"), RemotePath::name(folder),
                RemotePath::parent(destination));
    }

    // Used by the FTP tests too, for its `dir`, where downloads land and upload sources are made.
    SSHTestConnection connection;
    RemoteFileSystemPtr fs;
    QString folder;
    // What stands before `folder` on the local disk: empty over SSH, the FTP server's root
    // otherwise. The helpers that touch the disk depend on it, so SetUp must set it before they
    // are used.
    QString diskRoot;
};

// One Latin-1 name changes no other name, and two that read the same stay two.
TEST_P(ServerNames, ALatin1NameLeavesTheOthersAsTheServerWroteThem)
{
    // c3 a9 is é in UTF-8, while e9 and e8 are é and è in Latin-1. A hex escape runs on over every
    // hex digit after it; here a dot or a j ends it, but a letter from a to f would need the
    // literal split. Each file's content tells which one was fetched.
    put("caf\xc3\xa9.txt", "utf-8");
    put("caf\xe9.txt", "latin-1 e9");
    put("caf\xe8.txt", "latin-1 e8");
    put("plain.txt", "plain");

    const QList<FileEntry> entries = fs->list(folder);
    // Four and not three: the two Latin-1 names decode to the same text, and merging entries by
    // name would lose one.
    ASSERT_EQ(entries.size(), 4);
    QStringList names;
    for (const FileEntry& entry : entries) {
        names.append(entry.name);
        // Checks both directions: a name with a replaced byte must be marked as not addressable,
        // and the names that decoded whole must stay addressable.
        EXPECT_EQ(entry.addressable, !entry.name.contains(replaced)) << entry.name.toStdString();
    }
    // Servers may list in different orders. Sorted, é (U+00E9) comes before U+FFFD, and “caf”
    // before “plain”.
    names.sort();
    EXPECT_EQ(names, (QStringList {QStringLiteral("café.txt"), QStringLiteral("caf") + replaced + QStringLiteral(".txt"),
                         QStringLiteral("caf") + replaced + QStringLiteral(".txt"), QStringLiteral("plain.txt")}));

    // Asks for the name as decoded. Getting “utf-8” back, and not “latin-1 e9”, shows that é was
    // sent as c3 a9 even though the same folder holds Latin-1 names.
    const QString local = connection.dir.file(QStringLiteral("café"));
    fs->download(folder + QStringLiteral("/café.txt"), local, 0, {});
    EXPECT_EQ(readFile(local), QByteArray("utf-8"));
}

// A folder job copies every item it can name, then fails naming what it left
// out; a move then deletes nothing.
TEST_P(ServerNames, AFolderJobCopiesTheRestAndNamesWhatItLeftOut)
{
    put("caf\xc3\xa9.txt", "utf-8");
    put("caf\xe9.txt", "latin-1");
    put("plain.txt", "plain");
    // The folder's own name can't be sent back, so inside.txt can't be reached either, plain as
    // its name is. Ordner is the opposite case: a usable folder with one unusable name in it.
    mkdir("d\xe9j\xe0");
    put("d\xe9j\xe0/inside.txt", "inside");
    mkdir("Ordner");
    put("Ordner/ok.txt", "ok");
    put("Ordner/caf\xe8.txt", "latin-1 too");

    const QString destination = connection.dir.file(QStringLiteral("copy"));
    TransferProgress progress;
    // Runs as a move, so the checks below also cover what happens to the sources when the job ends
    // in a failure.
    const QString failure = sentenceOf([&] { TreeCopier::run(download(destination, true), fs, progress, {}, 2); });
    EXPECT_EQ(failure,
        tried(destination, true) + QStringLiteral("“d") + replaced + QStringLiteral("j") + replaced
            + QStringLiteral("” and other items were left out: Velmora can’t send their names back to the server as "
                             "the server wrote them."));
    EXPECT_EQ(readFile(destination + QStringLiteral("/café.txt")), QByteArray("utf-8"));
    EXPECT_EQ(readFile(destination + QStringLiteral("/plain.txt")), QByteArray("plain"));
    EXPECT_EQ(readFile(destination + QStringLiteral("/Ordner/ok.txt")), QByteArray("ok"));
    QStringList copied;
    for (const QString& name : QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        copied.append(name);
    // QDir sorts by name ignoring case by default, which puts Ordner between café.txt and
    // plain.txt. The exact list also shows that no local item was made under a name with U+FFFD.
    EXPECT_EQ(copied, (QStringList {QStringLiteral("café.txt"), QStringLiteral("Ordner"), QStringLiteral("plain.txt")}));
    // Covers items that were copied as well as ones left out: café.txt and Ordner/ok.txt arrived,
    // yet their sources stay because the move was not complete.
    for (const QByteArray& kept : {QByteArray("caf\xe9.txt"), QByteArray("caf\xc3\xa9.txt"),
             QByteArray("d\xe9j\xe0/inside.txt"), QByteArray("Ordner/ok.txt")})
        EXPECT_TRUE(existsOnDisk(kept)) << kept.constData();
}

// A folder that cannot be listed fails the job with a sentence naming it.
TEST_P(ServerNames, AnUnreadableFolderIsNamed)
{
    put("a.txt", "a");
    mkdir("locked");
    put("locked/b.txt", "b");
    ::chmod(onDisk("locked").constData(), 0);
    TransferProgress progress;
    const QString copy = connection.dir.file(QStringLiteral("copy"));
    // The sentence is kept and judged only after the folder has its mode back, so a failing check
    // doesn't leave a folder behind that the test user can't open.
    const QString failure = sentenceOf([&] { TreeCopier::run(download(copy), fs, progress, {}, 2); });
    ::chmod(onDisk("locked").constData(), 0755);
    // Only the beginning is compared, as the reason after the colon is left open for each server's
    // own. The item named is the subfolder, and `copy` is the place it would have gone into, not
    // the parent of the whole job's destination.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Velmora couldn’t download “locked” to “%1”: ").arg(copy)))
        << failure.toStdString();
}

// Files another program deleted while a folder job ran, small ones that go
// in runs and a large one that goes alone, are passed over and named at the
// job's end; everything else arrives.
TEST_P(ServerNames, FilesGoneWhileAFolderJobRunsArePassedOverAndNamed)
{
    const QByteArray large(1536 * 1024, 'L');
    // One file of each kind, so both the path for runs of small files and the one for a single
    // large file meet a missing source.
    const QStringList gone {QStringLiteral("f2"), QStringLiteral("big")};
    // Derives the bytes from the name, so f2 holds “f2 holds this” and a file that arrived under
    // another's name would be noticed.
    const auto contents = [&](const QString& name) {
        return name == QLatin1String("big") ? large : name.toUtf8() + " holds this";
    };
    QStringList names {QStringLiteral("big")};
    for (int i = 0; i < 6; ++i)
        names.append(QStringLiteral("f%1").arg(i));

    SCOPED_TRACE("down");
    for (const QString& name : names)
        put(name.toUtf8(), contents(name));
    const QString destination = connection.dir.file(QStringLiteral("copy"));
    // The unlinks happen after the listing was read and before the job receives it. The job thus
    // knows of f2 and big, but finds them gone whenever it gets round to them.
    auto down = std::make_shared<Meanwhile>(fs, [&] {
        for (const QString& name : gone)
            ::unlink(onDisk(name.toUtf8()).constData());
    });
    TransferProgress progress;
    EXPECT_EQ(sentenceOf([&] { TreeCopier::run(download(destination), down, progress, {}, 2); }),
        tried(destination) + QStringLiteral("2 files were no longer on the server, “big” among them."));
    for (const QString& name : names) {
        // A file that was gone must not leave an empty or partial one behind under its name.
        if (gone.contains(name))
            EXPECT_FALSE(QFileInfo::exists(destination + QLatin1Char('/') + name)) << name.toStdString();
        else
            EXPECT_EQ(readFile(destination + QLatin1Char('/') + name), contents(name)) << name.toStdString();
    }

    SCOPED_TRACE("up");
    const QString source = connection.dir.file(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(source));
    for (const QString& name : names)
        writeFile(source + QLatin1Char('/') + name, contents(name));
    const QString target = folder + QStringLiteral("/mine");
    // Here the local sources vanish, once the server's folders were made or a first listing came
    // back, whichever is first. The wrapper sits on the server side only because that is where the
    // moment can be caught.
    auto up = std::make_shared<Meanwhile>(fs, [&] {
        for (const QString& name : gone)
            QFile::remove(source + QLatin1Char('/') + name);
    });
    TransferProgress upward;
    EXPECT_EQ(sentenceOf([&] {
        TreeCopier::run({TransferDirection::upload, source, target, true, false, true}, up, upward, {}, 2);
    }),
        QStringLiteral("Velmora couldn’t upload “mine” to “%1”: 2 files were no longer on this computer, “big” among "
                       "them.")
            .arg(folder));
    for (const QString& name : names) {
        const QByteArray relative = "mine/" + name.toUtf8();
        if (gone.contains(name)) {
            // Looks at the disk and not through `fs`, so a file the server had opened but never
            // received would show up.
            EXPECT_FALSE(existsOnDisk(relative)) << name.toStdString();
        } else {
            QFile file(QFile::decodeName(onDisk(relative)));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.readAll(), contents(name)) << name.toStdString();
        }
    }
}

// A sync cannot compare or copy an item it cannot name: the scan says which,
// unless the user excluded it.
TEST_P(ServerNames, ASyncScanNamesAnItemItCannotReach)
{
    put("caf\xc3\xa9.txt", "utf-8");
    put("caf\xe9.txt", "latin-1");
    put("caf\xe8.txt", "latin-1 too");
    const QString name = QStringLiteral("caf") + replaced + QStringLiteral(".txt");
    // Two items can't be reached, but they read the same, so the sentence is the same whichever of
    // them the scan meets first.
    EXPECT_EQ(sentenceOf([&] { SyncScanner::scan(folder, *fs, {}, {}, SyncScanner::listingsInFlight); }),
        QStringLiteral("The server listed an item with a name Velmora can’t use: “%1”.").arg(name));
    // Exclusions go by the decoded name, so this one entry covers both Latin-1 files and the scan
    // gets through with the single name left.
    const SyncTree tree = SyncScanner::scan(folder, *fs, {name}, {}, SyncScanner::listingsInFlight);
    EXPECT_EQ(tree.entries.keys(), QStringList {QStringLiteral("café.txt")});
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerNames,
    testing::Values(Server::sftp, Server::scp, Server::vsftpd, Server::proftpd), serverName);

// A suite of its own, because a TEST_P runs for every server its suite is instantiated with. The
// tests of ServerNames are not run again here; just its SetUp and helpers are inherited.
class FTPServerNames : public ServerNames { };

// libcurl takes no control character into a request's path: FTP leaves such
// an item out of a folder job by name, and says why when asked for it.
TEST_P(FTPServerNames, ANameWithATabIsNamedNotBlamedOnTheConnection)
{
    put("a\tb.txt", "tab");
    put("c.txt", "c");
    const auto entries = fs->list(folder);
    ASSERT_EQ(entries.size(), 2);
    // Entries are read by position without sorting, so the name with the tab has to be listed
    // before c.txt.
    EXPECT_EQ(entries[0].name, QStringLiteral("a\tb.txt"));
    // The name decoded whole and holds no U+FFFD, so here the control character alone makes it
    // unaddressable.
    EXPECT_FALSE(entries[0].addressable);
    EXPECT_TRUE(entries[1].addressable);

    const QString destination = connection.dir.file(QStringLiteral("copy"));
    TransferProgress progress;
    EXPECT_EQ(sentenceOf([&] { TreeCopier::run(download(destination), fs, progress); }),
        tried(destination)
            + QStringLiteral("“a\tb.txt” was left out: Velmora can’t send its name back to the server as the server wrote it."));
    EXPECT_EQ(readFile(destination + QStringLiteral("/c.txt")), QByteArray("c"));

    const QString local = connection.dir.file(QStringLiteral("single"));
    // Asks for the file directly, past the check a folder job makes, so the file system itself has
    // to refuse, with a sentence about the name and not about the connection.
    EXPECT_EQ(sentenceOf([&] { fs->download(folder + QStringLiteral("/a\tb.txt"), local, 0, {}); }),
        QStringLiteral("FTP can’t carry the name “a\tb.txt”, because it holds a control character such as a tab."));
    EXPECT_FALSE(QFileInfo::exists(local));
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPServerNames, testing::Values(Server::vsftpd, Server::proftpd), serverName);

} // namespace
