#include "SSHTestSupport.h"

#include "kit/LocalFileSystem.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "kit/TreeCopier.h"
#include "net/SCPFileSystem.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

TEST(SCPCommands, ListingCommandAndModes)
{
    EXPECT_EQ(SCPFileSystem::listCommand(QStringLiteral("-la"), QStringLiteral("'/'")),
        QStringLiteral("LC_ALL=C TZ=UTC0 ls -la --time-style=+%s --quoting-style=c -- '/' 2>/dev/null || LC_ALL=C TZ=UTC0 "
                       "ls -la -- '/'"));
    const std::pair<quint32, const char*> modes[] = {
        {0644, "644"}, {07, "007"}, {0100644, "644"}, {01777, "1777"}, {04755, "4755"}, {0, "000"}, {077777, "7777"}};
    for (const auto& [mode, text] : modes)
        EXPECT_EQ(SCPFileSystem::octal(mode), QString::fromLatin1(text)) << mode;
}

TEST(SCPCommands, StandardErrorBecomesTheLastLineWithoutItsCommand)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rm: cannot remove '/x': Permission denied", "cannot remove '/x': Permission denied"},
        {"mkdir: cannot create directory '/a': File exists", "cannot create directory '/a': File exists"},
        {"rmdir: failed to remove '/d': Directory not empty", "failed to remove '/d': Directory not empty"},
        {"first line\nchmod: changing permissions of '/f': Operation not permitted\n",
            "changing permissions of '/f': Operation not permitted"},
        {"sh: 1: tail: not found", "sh: 1: tail: not found"},
        {"rmx: something", "rmx: something"},
        {"scp: /p: No such file or directory", "/p: No such file or directory"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SCPFileSystem::readableError(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

namespace {

class SCPResumeTest : public testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SSHD();
        fs = std::dynamic_pointer_cast<SCPFileSystem>(connection.connect(SSHConnectRequest::Protocol::scp));
        folder = SSHServer::freshFolder(QStringLiteral("scp-resume"));
    }
    void TearDown() override
    {
        if (fs)
            fs->close();
    }
    void put(const QString& path, const QByteArray& data, mode_t mode)
    {
        writeFile(path, data);
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
        ::chmod(QFile::encodeName(path).constData(), mode);
    }

    SSHTestConnection connection;
    std::shared_ptr<SCPFileSystem> fs;
    QString folder;
};

} // namespace

TEST_F(SCPResumeTest, AFailedTailTurnsResumingOffForTheConnection)
{
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    const QString remote = folder + QStringLiteral("/locked");
    put(remote, data, 0000);
    const QString local = connection.dir.write("local", data.left(10) + "stale tail");
    qint64 reported = 0;
    const QString failure = sentenceOf([&] { fs->download(remote, local, 10, [&](qint64 n) { reported += n; }); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Permission denied"))) << failure.toStdString();
    EXPECT_FALSE(failure.startsWith(QStringLiteral("scp:")));
    EXPECT_EQ(fs->shellResume(), false);
    // Nothing arrived, so the local file is as it was.
    EXPECT_EQ(readFile(local), data.left(10) + "stale tail");
    EXPECT_EQ(reported, -10);

    // Later resumes on this connection copy whole at once.
    ::chmod(QFile::encodeName(remote).constData(), 0644);
    reported = 0;
    fs->download(remote, local, 10, [&](qint64 n) { reported += n; });
    EXPECT_EQ(readFile(local), data);
    EXPECT_EQ(reported, data.size() - 10);
}

TEST_F(SCPResumeTest, AFailedAppendFallsBackWhenNothingArrived)
{
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    const QString remote = folder + QStringLiteral("/read-only");
    put(remote, data.left(10), 0444);
    const QString local = connection.dir.write("source", data);
    const QString failure = sentenceOf([&] { fs->upload(local, remote, 10, {}); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Permission denied"))) << failure.toStdString();
    EXPECT_EQ(fs->shellResume(), false);
    EXPECT_EQ(readFile(remote), data.left(10));
}

TEST_F(SCPResumeTest, AFolderIsNoFileToDownload)
{
    harness::makeUserFolder(folder + QStringLiteral("/dir"));
    const QString local = connection.dir.write("keep", "keep me");
    const QString failure = sentenceOf([&] { fs->download(folder + QStringLiteral("/dir"), local, 0, {}); });
    EXPECT_TRUE(failure.contains(QStringLiteral("not a regular file"))) << failure.toStdString();
    EXPECT_EQ(readFile(local), QByteArray("keep me"));
}

// Many short commands at once: channels open, end and close in every order,
// including commands that are over before their opener looks.
TEST_F(SCPResumeTest, ManyQuickCommandsAtOnce)
{
    put(folder + QStringLiteral("/there"), "x", 0644);
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            int right = 0;
            for (int i = 0; i < 12; ++i) {
                const bool present = (i + t) % 2 == 0;
                const auto entry = fs->stat(folder + (present ? QStringLiteral("/there") : QStringLiteral("/missing")));
                right += bool(entry) == present ? 1 : 0;
            }
            return right;
        }));
    }
    for (auto& worker : workers)
        EXPECT_EQ(worker.get(), 12);
}

// One command brings many files; a file the server can't send ends the call
// after the ones before it arrived whole, and the ones after it stay untouched.
TEST_F(SCPResumeTest, ManyFilesComeDownInOneCommand)
{
    const QList<QPair<QString, QByteArray>> remote {
        {QStringLiteral("/a"), "first file"},
        {QStringLiteral("/empty"), {}},
        {QStringLiteral("/it's a $name"), QByteArray(300'000, 'z')},
    };
    QList<RemoteFileSystem::WholeDownload> files;
    for (const auto& [name, data] : remote) {
        put(folder + name, data, 0644);
        files.append({folder + name, connection.dir.file(QStringLiteral("copy") + QString::number(files.size()))});
    }
    QList<qsizetype> begun;
    QList<qsizetype> ended;
    qint64 reported = 0;
    const auto begin = [&](qsizetype i) -> ProgressCallback {
        begun << i;
        return [&](qint64 n) { reported += n; };
    };
    const auto end = [&](qsizetype i) { ended << i; };
    ASSERT_TRUE(fs->downloadWhole(files, begin, end));
    EXPECT_EQ(begun, (QList<qsizetype> {0, 1, 2}));
    EXPECT_EQ(ended, (QList<qsizetype> {0, 1, 2}));
    EXPECT_EQ(reported, 300'010);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(files[i].localPath), remote[i].second) << i;

    const QString after = connection.dir.file(QStringLiteral("after"));
    files.insert(1, {folder + QStringLiteral("/missing"), connection.dir.file(QStringLiteral("missing"))});
    files.append({folder + QStringLiteral("/a"), after});
    begun.clear();
    ended.clear();
    const QString failure = sentenceOf([&] { fs->downloadWhole(files, begin, end); });
    EXPECT_TRUE(failure.contains(QStringLiteral("No such file"))) << failure.toStdString();
    EXPECT_EQ(begun, (QList<qsizetype> {0, 1}));
    EXPECT_EQ(ended, (QList<qsizetype> {0}));
    EXPECT_FALSE(QFileInfo::exists(files[1].localPath));
    EXPECT_FALSE(QFileInfo::exists(after));
}

// A reader that falls behind holds the server back and loses nothing: the
// output fills its buffer and the channel's window many times over, and the
// reads that keep the window topped up meet a full buffer mid-way.
TEST_F(SCPResumeTest, AReaderThatFallsBehindStillGetsEveryByte)
{
    QByteArray data(40 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    const QString remote = folder + QStringLiteral("/big");
    put(remote, data, 0644);
    // Stalls at the start, then every half megabyte all the way through.
    const std::pair<const char*, int> stalls[] = {{"at the start", 0}, {"every 512 KB", 16}};
    for (const auto& [name, every] : stalls) {
        const QString local = connection.dir.file(QStringLiteral("copy"));
        QFile::remove(local);
        qint64 reported = 0;
        int calls = 0;
        fs->download(remote, local, 0, [&](qint64 n) {
            if (calls++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            else if (every > 0 && calls % every == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reported += n;
        });
        EXPECT_EQ(reported, data.size()) << name;
        EXPECT_TRUE(readFile(local) == data) << name;
    }
}

// A name holding a line feed is listed whole, as SFTP lists it, and a folder
// download brings every file under its own name.
TEST_F(SCPResumeTest, NamesHoldingLineFeedsAreListedWhole)
{
    const QStringList names {QStringLiteral("a.txt"), QStringLiteral("name\nwith newline.txt"),
        QStringLiteral("quote\"d \\ back.txt"), QStringLiteral("café.txt"), QStringLiteral("x -> y.txt"),
        QStringLiteral("tab\there.txt"), QStringLiteral("z.txt")};
    for (const QString& name : names)
        put(folder + QLatin1Char('/') + name, name.toUtf8(), 0644);
    ASSERT_EQ(::mkdir(QFile::encodeName(folder + QStringLiteral("/sub")).constData(), 0755), 0);
    ::chown(QFile::encodeName(folder + QStringLiteral("/sub")).constData(), testUser().uid, testUser().gid);
    put(folder + QStringLiteral("/sub/inner.txt"), "inner", 0644);

    QStringList listed;
    for (const FileEntry& entry : fs->list(folder))
        listed << entry.name;
    QStringList expected = names + QStringList {QStringLiteral("sub")};
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    const auto stated = fs->stat(folder + QStringLiteral("/name\nwith newline.txt"));
    ASSERT_TRUE(stated);
    EXPECT_EQ(stated->size, names[1].toUtf8().size());

    TransferJob job;
    job.direction = TransferDirection::download;
    job.source = folder;
    job.destination = connection.dir.file(QStringLiteral("down"));
    job.isDirectory = true;
    TransferProgress progress;
    TreeCopier::run(job, fs, progress);
    for (const QString& name : names)
        EXPECT_EQ(readFile(job.destination + QLatin1Char('/') + name), name.toUtf8()) << name.toStdString();
    EXPECT_EQ(readFile(job.destination + QStringLiteral("/sub/inner.txt")), QByteArray("inner"));
    EXPECT_FALSE(QFileInfo::exists(job.destination + QStringLiteral("/name")));
}

namespace {

// A server that runs the given case branches on the sh script of every
// command a client asks for ($script, decoded from the command line as the
// command's own sh would), then the script itself.
std::unique_ptr<SSHServer> serverWithForcedCommand(const QString& name, const QByteArray& branches)
{
    const QString script = harness::serverRoot() + QLatin1Char('/') + name + QStringLiteral(".sh");
    writeFile(script,
        "#!/bin/sh\n"
        "sh() { shift 3; b=$1; shift; IFS=$b; f=\"$b$*\"; unset IFS; script=$(printf %b \"$f\"); }\n"
        "eval \"$SSH_ORIGINAL_COMMAND\"\n"
        "case \"$script\" in\n"
            + branches
            + "esac\n"
              "exec /bin/sh -c \"$script\"\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    SSHServer::Options options;
    options.name = name;
    options.forceCommand = script;
    return SSHServer::start(options);
}

RemoteFileSystemPtr connectSCP(SSHTestConnection& connection, const SSHServer& server)
{
    auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
    request.port = server.port;
    return connectSSH(request, {});
}

// Brings the remote folder down into a new local folder; returns its path.
QString downloadFolder(const RemoteFileSystemPtr& fs, const QString& source, const QString& destination)
{
    TransferJob job;
    job.direction = TransferDirection::download;
    job.source = source;
    job.destination = destination;
    job.isDirectory = true;
    TransferProgress progress;
    TreeCopier::run(job, fs, progress);
    return destination;
}

// A folder holding BusyBox's ls, which has none of GNU's options, to put
// first on a path.
QString otherLsFolder()
{
    const QString folder = harness::serverRoot() + QStringLiteral("/other-ls");
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/ls"), "#!/bin/sh\nexec /bin/busybox ls \"$@\"\n");
    ::chmod(QFile::encodeName(folder + QStringLiteral("/ls")).constData(), 0755);
    return folder;
}

} // namespace

// A server that is slow, not gone: a command that prints nothing for longer
// than the no-progress limit (a recursive chmod through find, say) ends well,
// since the server answers the keepalives sent meanwhile.
TEST(SCPCommands, ACommandSilentPastTheLimitOfAnAnsweringServerEndsWell)
{
    VELMORA_REQUIRE_SSHD();
    const auto server = serverWithForcedCommand(QStringLiteral("sshd-slow"), "  *) sleep 3 ;;\n");
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString folder = SSHServer::freshFolder(QStringLiteral("scp-slow"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    SSHTestConnection connection;
    auto request = connection.request(SSHConnectRequest::Protocol::scp, SFTPLogin::password(testUser().password));
    request.port = server->port;
    request.noProgressLimit = std::chrono::seconds(2);
    const RemoteFileSystemPtr fs = connectSSH(request, {});
    QList<FileEntry> entries;
    EXPECT_EQ(sentenceOf([&] { entries = fs->list(folder); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(entries.size(), 1);
    fs->close();
}

// A tree of odd names on four levels comes down whole, listed in one command.
// Where ls knows no quoting style (BusyBox's), its folders are listed one
// level at a time (a command per level, not one per folder), every name as
// the shell sees it.
TEST(SCPTree, ATreeIsListedInOneCommandElseALevelAtATime)
{
    VELMORA_REQUIRE_SSHD();
    // An ls without GNU's options, first on the path of the second server.
    const QString otherLs = otherLsFolder();

    const QString odd = QStringLiteral("odd $(touch pwned) 'q'");
    const QStringList folders {odd, odd + QStringLiteral("/line\nfeed dir"), QStringLiteral("plain"),
        QStringLiteral("plain/deep"), QStringLiteral("plain/deep/deeper"), QStringLiteral("empty")};
    const QStringList files {QStringLiteral("a.txt"), QStringLiteral("name\nwith newline.txt"),
        odd + QStringLiteral("/-dash.txt"), odd + QStringLiteral("/café.txt"),
        odd + QStringLiteral("/line\nfeed dir/x -> y.txt"), QStringLiteral("plain/b.txt"),
        QStringLiteral("plain/deep/c.txt"), QStringLiteral("plain/deep/deeper/d \"quoted\".txt")};
    for (const bool gnu : {true, false}) {
        SCOPED_TRACE(gnu ? "GNU ls" : "another ls");
        const QString name = gnu ? QStringLiteral("gnu-ls") : QStringLiteral("other-ls");
        const QString log = SSHServer::freshFolder(QStringLiteral("scp-tree-log-") + name) + QStringLiteral("/commands");
        const QByteArray path = gnu ? QByteArray() : "PATH='" + otherLs.toUtf8() + "':$PATH; export PATH; ";
        const auto server = serverWithForcedCommand(QStringLiteral("sshd-") + name,
            "*\" ls -laR \"*) " + path + "echo tree >> '" + log.toUtf8() + "' ;;\n"
            "*\" ls -la \"*) " + path + "echo level >> '" + log.toUtf8() + "' ;;\n");
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();

        const QString source = SSHServer::freshFolder(QStringLiteral("scp-tree-") + name);
        for (const QString& folder : folders)
            harness::makeUserFolder(source + QLatin1Char('/') + folder);
        for (const QString& file : files) {
            const QString path = source + QLatin1Char('/') + file;
            writeFile(path, file.toUtf8());
            ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
        }

        SSHTestConnection connection;
        const auto fs = connectSCP(connection, *server);
        const QString down = downloadFolder(fs, source, connection.dir.file(QStringLiteral("down")));
        fs->close();

        for (const QString& file : files)
            EXPECT_EQ(readFile(down + QLatin1Char('/') + file), file.toUtf8()) << file.toStdString();
        EXPECT_TRUE(QFileInfo(down + QStringLiteral("/empty")).isDir());
        EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/pwned")));
        EXPECT_EQ(readFile(log), gnu ? QByteArray("tree\n") : "tree\n" + QByteArray("level\n").repeated(4));
    }
}

// One item is looked at alone, a link as the link, whatever its name holds
// and whichever ls the server has: no folder is listed for it.
TEST(SCPTree, AnItemIsLookedAtAloneWithoutFollowingALink)
{
    VELMORA_REQUIRE_SSHD();
    const QString otherLs = otherLsFolder();
    for (const bool gnu : {true, false}) {
        SCOPED_TRACE(gnu ? "GNU ls" : "another ls");
        const QString name = gnu ? QStringLiteral("look-gnu-ls") : QStringLiteral("look-other-ls");
        const QString log = SSHServer::freshFolder(QStringLiteral("scp-log-") + name) + QStringLiteral("/commands");
        const QByteArray path = gnu ? QByteArray() : "PATH='" + otherLs.toUtf8() + "':$PATH; export PATH; ";
        const auto server = serverWithForcedCommand(QStringLiteral("sshd-") + name,
            "*\" ls -la \"*) " + path + "echo listing >> '" + log.toUtf8() + "' ;;\n*) " + path + ";;\n");
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();

        const QString folder = SSHServer::freshFolder(QStringLiteral("scp-") + name);
        const QString file = folder + QStringLiteral("/name\nwith newline -> x.txt");
        const QString dir = harness::makeUserFolder(folder + QStringLiteral("/dir $(x) 'q'"));
        writeFile(file, "12345");
        ::symlink("dir $(x) 'q'", QFile::encodeName(folder + QStringLiteral("/-link")).constData());
        ::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData());

        SSHTestConnection connection;
        const auto fs = connectSCP(connection, *server);
        ASSERT_TRUE(fs->looksAtOneItem());
        const struct {
            QString path;
            std::optional<FileEntry::Kind> kind;
        } cases[] = {
            {file, FileEntry::Kind::file},
            {dir, FileEntry::Kind::directory},
            {folder + QStringLiteral("/-link"), FileEntry::Kind::symlink},
            {folder + QStringLiteral("/dangling"), FileEntry::Kind::symlink},
            {folder + QStringLiteral("/missing"), std::nullopt},
        };
        for (const auto& c : cases) {
            const std::optional<FileEntry> entry = fs->statUnfollowed(c.path);
            EXPECT_EQ(entry ? std::optional(entry->kind) : std::nullopt, c.kind) << c.path.toStdString();
            if (!entry)
                continue;
            EXPECT_EQ(entry->path, c.path);
            EXPECT_EQ(entry->name, RemotePath::name(c.path));
            if (c.path == file) {
                EXPECT_EQ(entry->size, 5);
            }
        }
        fs->close();
        EXPECT_EQ(readFile(log), QByteArray()) << "a folder was listed";
    }
}

// Folders listed together: one that cannot be listed fails the call with its
// own path and reason, and a folder job holding it fails with that sentence.
TEST_F(SCPResumeTest, AFolderListedWithOthersFailsWithItsOwnError)
{
    const QString a = harness::makeUserFolder(folder + QStringLiteral("/a"));
    const QString b = harness::makeUserFolder(folder + QStringLiteral("/b"));
    put(a + QStringLiteral("/in a"), "1", 0644);
    put(b + QStringLiteral("/in b"), "2", 0644);
    const auto lists = fs->listEach({b, a});
    ASSERT_EQ(lists.size(), 2);
    ASSERT_EQ(lists[0].size(), 1);
    ASSERT_EQ(lists[1].size(), 1);
    EXPECT_EQ(lists[0][0].path, b + QStringLiteral("/in b"));
    EXPECT_EQ(lists[1][0].path, a + QStringLiteral("/in a"));

    const QString locked = harness::makeUserFolder(folder + QStringLiteral("/locked"));
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const std::pair<QString, const char*> failing[] = {
        {folder + QStringLiteral("/gone"), "No such file or directory"},
        {locked, "Permission denied"},
    };
    for (const auto& [path, reason] : failing) {
        const QString failure = sentenceOf([&] { fs->listEach({a, path, b}); });
        EXPECT_TRUE(failure.contains(path) && failure.contains(QLatin1String(reason))) << failure.toStdString();
    }

    TransferJob job;
    job.direction = TransferDirection::download;
    job.source = folder;
    job.destination = connection.dir.file(QStringLiteral("down"));
    job.isDirectory = true;
    TransferProgress progress;
    const QString failure = sentenceOf([&] { TreeCopier::run(job, fs, progress); });
    EXPECT_TRUE(failure.contains(locked) && failure.contains(QStringLiteral("Permission denied")))
        << failure.toStdString();
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// A server whose copy never sends a line feed is not heard out: the line is
// bounded, and the copy fails with a sentence.
TEST(SCPFraming, ALineWithoutEndFailsTheCopy)
{
    VELMORA_REQUIRE_SSHD();
    // Answers every "scp -f" with 64 MB and no line feed; other commands run.
    const auto server = serverWithForcedCommand(QStringLiteral("sshd-endless-line"),
        "*\"exec scp -f \"*) eval \"${script%%exec scp*}\"; head -c 67108864 /dev/zero | tr '\\0' C; exit 0 ;;\n");
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();

    SSHTestConnection connection;
    const auto fs = connectSCP(connection, *server);
    const QString folder = SSHServer::freshFolder(QStringLiteral("scp-endless"));
    writeFile(folder + QStringLiteral("/f"), "file");
    EXPECT_EQ(sentenceOf([&] { fs->download(folder + QStringLiteral("/f"), connection.dir.file(QStringLiteral("f")), 0, {}); }),
        QStringLiteral("The server sent something Velmora doesn’t understand (%1).").arg(QString(40, QLatin1Char('C'))));
    fs->close();
}

// Files deep down long paths come in one command: named from the folder they
// share, the command stays short (each command pays the login shell's start).
TEST(SCPTree, ARunOfFilesDownLongPathsIsOneCommand)
{
    VELMORA_REQUIRE_SSHD();
    const QString log = SSHServer::freshFolder(QStringLiteral("scp-run-log")) + QStringLiteral("/commands");
    const auto server = serverWithForcedCommand(
        QStringLiteral("sshd-run-log"), "*\"scp -f \"*) echo copy >> '" + log.toUtf8() + "' ;;\n");
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString folder = harness::makeUserFolder(SSHServer::freshFolder(QStringLiteral("scp-run"))
        + QLatin1Char('/') + QString(120, QLatin1Char('a')) + QStringLiteral("/-") + QString(100, QLatin1Char('b')));
    SSHTestConnection connection;
    QList<RemoteFileSystem::WholeDownload> files;
    for (int i = 0; i < 300; ++i) {
        const QString path = folder + QStringLiteral("/file %1.txt").arg(i);
        writeFile(path, QByteArray::number(i));
        files.append({path, connection.dir.file(QStringLiteral("copy %1").arg(i))});
    }
    const auto fs = connectSCP(connection, *server);
    ASSERT_TRUE(fs->downloadWhole(files, [](qsizetype) { return ProgressCallback(); }, [](qsizetype) {}));
    fs->close();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(readFile(files[i].localPath), QByteArray::number(i)) << i;
    EXPECT_EQ(readFile(log), QByteArray("copy\n"));
}

// A recursive listing that leaves out a folder it names (a server's ls that
// stops early) is not taken for the tree: the folder's files still come,
// listed level by level.
TEST(SCPTree, ARecursiveListingWithoutEveryFolderIsNotUsed)
{
    VELMORA_REQUIRE_SSHD();
    const auto server = serverWithForcedCommand(QStringLiteral("sshd-tree-gap"),
        "*\" ls -laR \"*) eval \"$script\" | sed '/^\"[^\"]*\\/deep\":$/,/^$/d'; exit ;;\n");
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString source = SSHServer::freshFolder(QStringLiteral("scp-tree-gap"));
    harness::makeUserFolder(source + QStringLiteral("/plain/deep"));
    harness::makeUserFolder(source + QStringLiteral("/plain/later"));
    for (const QString& file : {QStringLiteral("a.txt"), QStringLiteral("plain/b.txt"), QStringLiteral("plain/deep/c.txt"),
             QStringLiteral("plain/later/d.txt")}) {
        writeFile(source + QLatin1Char('/') + file, file.toUtf8());
        ::chown(QFile::encodeName(source + QLatin1Char('/') + file).constData(), testUser().uid, testUser().gid);
    }
    SSHTestConnection connection;
    const auto fs = connectSCP(connection, *server);
    const QString down = downloadFolder(fs, source, connection.dir.file(QStringLiteral("down")));
    fs->close();
    EXPECT_EQ(readFile(down + QStringLiteral("/plain/deep/c.txt")), QByteArray("plain/deep/c.txt"));
    EXPECT_EQ(readFile(down + QStringLiteral("/a.txt")), QByteArray("a.txt"));
}

// A listing counts only when it came whole and its command ended well: one
// that breaks off fails with a sentence that says so, however the server
// ends the command, and a sync that deletes what the server lacks plans
// nothing from it.
TEST(SCPListingEnds, AListingThatBreaksOffIsNone)
{
    VELMORA_REQUIRE_SSHD();
    const QString otherLs = otherLsFolder();
    const QString remote = SSHServer::freshFolder(QStringLiteral("scp-cut"));
    for (int i = 0; i < 200; ++i)
        writeFile(remote + QStringLiteral("/file %1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    const struct {
        const char* what;
        bool gnu;
        const char* ending;
    } cases[] = {
        {"GNU ls, exit 0", true, "exit 0"},
        {"another ls, exit 0", false, "exit 0"},
        {"GNU ls, killed", true, "kill -9 $$"},
        {"GNU ls, exit 3", true, "exit 3"},
        {"another ls, killed", false, "kill -9 $$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray path = c.gnu ? QByteArray() : "PATH='" + otherLs.toUtf8() + "':$PATH; export PATH; ";
        const auto server = serverWithForcedCommand(QStringLiteral("sshd-cut-%1").arg(&c - cases),
            "*\"ls -la\"*) " + path + "eval \"$script\" | head -c 3000; " + c.ending + " ;;\n");
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        SSHTestConnection connection;
        const auto fs = connectSCP(connection, *server);
        const QString broken
            = QStringLiteral("The server’s listing of “%1” is broken off or malformed, so Velmora didn’t use it.").arg(remote);
        EXPECT_EQ(sentenceOf([&] { fs->list(remote); }), broken);
        const QString local = connection.dir.mkdir(QStringLiteral("local"));
        writeFile(local + QStringLiteral("/only here.txt"), "extra");
        SyncOptions options;
        options.direction = SyncDirection::remoteToLocal;
        options.deleteExtra = true;
        LocalFileSystem disk;
        QList<SyncAction> actions;
        EXPECT_EQ(sentenceOf([&] {
            actions = SyncPlanner::plan(SyncScanner::scan(local, disk, {}), SyncScanner::scan(remote, *fs, {}), options);
        }),
            broken);
        EXPECT_TRUE(actions.isEmpty());
        fs->close();
    }
}

namespace {

// A server that sends 100 MB where a command prints a line: a listing line,
// a name beside another ls's listing, the line of a look at one item, or
// standard error before the command's own last words.
struct Flood {
    const char* name;
    // The case branch (of serverWithForcedCommand) that floods.
    const char* branch;
    // What the client does, on a folder holding "f".
    std::function<void(RemoteFileSystem&, const QString& folder)> call;
    // The sentence it fails with (%1: the folder).
    const char* sentence;
};

const char* const hundredMegabytes = "head -c 104857600 /dev/zero | tr '\\000' a";

const Flood floods[] = {
    {"ListingLine",
        "*\"ls -la\"*) eval \"${script%%x\\(\\) *}\"; printf 'g\\000-rw-r--r-- 1 u u 1 1766570400 \"'; {flood}; "
        "printf '\"\\n\\000%s\\000' 0; exit 0 ;;\n",
        [](RemoteFileSystem& fs, const QString& folder) { fs.list(folder); },
        "The server’s listing of “%1” has a line far longer than any listing line; Velmora stopped reading it."},
    {"NameBesideAnotherLs",
        "*\"ls -la\"*) eval \"${script%%x\\(\\) *}\"; printf 'x\\000%s/\\000' \"$PWD\"; {flood}; exit 0 ;;\n",
        [](RemoteFileSystem& fs, const QString& folder) { fs.list(folder); },
        "The server’s listing of “%1” has a line far longer than any listing line; Velmora stopped reading it."},
    {"LookAtOneItem", "*\"ls -ld\"*) eval \"${script%%\\[ -e*}\"; {flood}; exit 0 ;;\n",
        [](RemoteFileSystem& fs, const QString& folder) { fs.stat(folder + QStringLiteral("/f")); },
        "The server answered with far more than this command prints; Velmora stopped reading it."},
    {"StandardError",
        "*\"mkdir -- \"*) eval \"${script%%mkdir*}\"; {flood} >&2; printf '\\nmkdir: cannot create directory: No room\\n' >&2; "
        "exit 1 ;;\n",
        [](RemoteFileSystem& fs, const QString& folder) { fs.makeDirectory(folder + QStringLiteral("/new")); },
        "cannot create directory: No room"},
};

class SCPFlood : public testing::TestWithParam<Flood> {};

} // namespace

// Whatever a server sends, what is kept of it stays small: a line far longer
// than any name allows fails the command as soon as it is seen, and of
// standard error only the end is kept, which holds the words shown. The
// connection serves on.
TEST_P(SCPFlood, IsNeverKeptWhole)
{
    VELMORA_REQUIRE_SSHD();
    const Flood& flood = GetParam();
    const auto server = serverWithForcedCommand(QStringLiteral("sshd-flood-") + QLatin1String(flood.name),
        QByteArray(flood.branch).replace("{flood}", hundredMegabytes));
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const QString folder = SSHServer::freshFolder(QStringLiteral("scp-flood"));
    writeFile(folder + QStringLiteral("/f"), "f");
    SSHTestConnection connection;
    const auto fs = connectSCP(connection, *server);
    EXPECT_EQ(sentenceOf([&] { flood.call(*fs, folder); }), QString::fromUtf8(flood.sentence).arg(folder));
    EXPECT_EQ(fs->homeDirectory(), testUser().home) << "the connection serves on";
    fs->close();
}

INSTANTIATE_TEST_SUITE_P(Commands, SCPFlood, testing::ValuesIn(floods),
    [](const testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });
