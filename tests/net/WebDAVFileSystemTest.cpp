/*
 * Tests WebDAVFileSystem in two settings. The WebDAVServer tests run it against Apache and compare
 * the results with the server's files, its access log and the local copy. The WebDAVReplies tests
 * use a ScriptedHttpServer, whose handler gets a request's head and returns the raw reply, for
 * answers that are cut short, too long, too early or point elsewhere. Failures are compared as
 * sentences through errorOf(), which yields “<no error>” on success and “<cancelled>” after a
 * stop. Progress sums the reported byte counts, including the negative ones that take bytes back.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/TreeCopier.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/ErrorText.h"
#include "net/support/PlainWebDAV.h"
#include "net/support/ScriptedHttpServer.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// The i / 251 term shifts the sequence, so it does not repeat every 256 bytes as i * 7 alone
// would: byte 0 is 0, but byte 256 is 1. A block written at the wrong offset therefore shows up in
// a comparison.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// A file that cannot be opened gives “<missing>”, so a comparison with an empty array proves that
// the file exists and is empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The data is flushed when f closes at the end. A failed ASSERT leaves only this helper; the
// calling test goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The counters are atomic, so the callback may come from another thread. The callback points to
// this object, which has to outlive the transfer. total can go below zero, and calls tells no
// report at all from reports that cancel out.
struct Progress {
    std::atomic<qint64> total {0};
    std::atomic<int> calls {0};
    ProgressCallback callback()
    {
        return [this](qint64 delta) {
            total += delta;
            ++calls;
        };
    }
};

// The 301 lines of an access log not followed by the same request with a
// "/" added (later, as other requests run beside it).
QStringList unfollowedRedirects(const QStringList& log)
{
    QStringList unfollowed;
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QStringList words = log[i].split(QLatin1Char(' '));
        // The words are method, path, protocol and status, so the fourth one decides. Shorter
        // lines have no status to look at.
        if (words.size() < 4 || words[3] != QLatin1String("301"))
            continue;
        // The closing space ends the path. “PROPFIND /docs HTTP/1.1 301” needs a later line
        // starting with “PROPFIND /docs/ ”; a request for “/docs/sub” does not count.
        const QString followed = words[0] + QLatin1Char(' ') + words[1] + QStringLiteral("/ ");
        if (std::none_of(log.begin() + i + 1, log.end(), [&](const QString& line) { return line.startsWith(followed); }))
            unfollowed.append(log[i]);
    }
    return unfollowed;
}

// GoogleTest builds a new fixture for each test, so server, log and local folder are not shared
// between tests.
class WebDAVServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }

    // Uses plain HTTP, so the delegate gets neither a certificate store nor a function to ask
    // with. The password is a parameter so that a test can log in with a wrong one.
    std::shared_ptr<WebDAVFileSystem> open(const QString& password, const QString& base = QStringLiteral("/"))
    {
        auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.httpPort(), server.user(), password);
        return std::make_shared<WebDAVFileSystem>(server.origin(false), base, delegate);
    }
    std::shared_ptr<WebDAVFileSystem> open() { return open(server.password()); }

    DavServer server;
    TempDir local;
};

} // namespace

TEST_F(WebDAVServer, BrowsesAndChangesTheServer)
{
    server.put(QStringLiteral("docs/a b.txt"), "12345");
    server.put(QStringLiteral("docs/Ümläut.txt"), "x");
    server.put(QStringLiteral(".hidden"), "");
    // Percent, semicolon, hash and question mark all mean something in a URL. Unless they are
    // escaped, the request would name another item.
    server.put(QStringLiteral("docs/100%;#?.txt"), "odd");
    server.mkdir(QStringLiteral("docs/sub"));
    auto fs = open();

    EXPECT_EQ(fs->homeDirectory(), QStringLiteral("/"));
    const auto root = fs->list(QStringLiteral("/"));
    QStringList names;
    for (const auto& e : root)
        names << e.name;
    EXPECT_TRUE(names.contains(QStringLiteral("docs")) && names.contains(QStringLiteral(".hidden"))) << names.join(',').toStdString();

    const auto docs = fs->list(QStringLiteral("/docs"));
    // Three files and one folder. The server's answer also describes /docs itself, which must not
    // appear among its own children.
    ASSERT_EQ(docs.size(), 4);
    // The folder comes first, ahead of files whose names sort before “sub”.
    EXPECT_EQ(docs[0].name, QStringLiteral("sub"));
    EXPECT_EQ(docs[0].kind, FileEntry::Kind::directory);
    QHash<QString, FileEntry> byName;
    for (const auto& e : docs)
        byName.insert(e.name, e);
    EXPECT_EQ(byName[QStringLiteral("a b.txt")].size, 5);
    EXPECT_EQ(byName[QStringLiteral("a b.txt")].path, QStringLiteral("/docs/a b.txt"));
    EXPECT_TRUE(byName[QStringLiteral("a b.txt")].modified.has_value());
    EXPECT_TRUE(byName.contains(QStringLiteral("Ümläut.txt")));
    EXPECT_EQ(byName[QStringLiteral("100%;#?.txt")].size, 3);

    const auto folder = fs->stat(QStringLiteral("/docs"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, FileEntry::Kind::directory);
    // The path has no trailing slash, although the server answered for “/docs/” after its
    // redirect.
    EXPECT_EQ(folder->path, QStringLiteral("/docs"));
    const auto odd = fs->stat(QStringLiteral("/docs/100%;#?.txt"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->size, 3);
    // A missing item is an ordinary result for stat(), while listing a missing folder is an error.
    EXPECT_EQ(fs->stat(QStringLiteral("/docs/missing.txt")), std::nullopt);
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/nowhere")); }), std::string("“nowhere” doesn’t exist."));

    fs->makeDirectory(QStringLiteral("/docs/new folder"));
    EXPECT_TRUE(server.exists(QStringLiteral("docs/new folder")));
    EXPECT_EQ(errorOf([&] { fs->makeDirectory(QStringLiteral("/docs/new folder")); }), std::string("“new folder” already exists."));
    // The name is taken even though a file and not a folder holds it, so the sentence is the same
    // as above.
    EXPECT_EQ(errorOf([&] { fs->makeDirectory(QStringLiteral("/docs/a b.txt")); }), std::string("“a b.txt” already exists."));
    EXPECT_EQ(errorOf([&] { fs->makeDirectory(QStringLiteral("/no/such/parent")); }), std::string("The folder for “parent” doesn’t exist (409 Conflict)."));

    fs->rename(QStringLiteral("/docs/a b.txt"), QStringLiteral("/docs/c d.txt"));
    EXPECT_EQ(server.read(QStringLiteral("docs/c d.txt")), QByteArray("12345"));
    fs->rename(QStringLiteral("/docs/sub"), QStringLiteral("/docs/moved"));
    EXPECT_TRUE(server.exists(QStringLiteral("docs/moved")));
    EXPECT_EQ(errorOf([&] { fs->rename(QStringLiteral("/docs/c d.txt"), QStringLiteral("/docs/Ümläut.txt")); }),
        std::string("“Ümläut.txt” already exists."));
    // The refused rename must leave the content of the file in its way as it was.
    EXPECT_EQ(server.read(QStringLiteral("docs/Ümläut.txt")), QByteArray("x"));

    server.put(QStringLiteral("docs/moved/inner/deep.txt"), "deep");
    // The folder is not empty: it goes with all its content in one DELETE, which the log check at
    // the end looks for.
    fs->deleteItem(*fs->stat(QStringLiteral("/docs/moved")));
    EXPECT_FALSE(server.exists(QStringLiteral("docs/moved")));
    fs->removeFile(QStringLiteral("/docs/c d.txt"));
    EXPECT_FALSE(server.exists(QStringLiteral("docs/c d.txt")));
    fs->removeDirectory(QStringLiteral("/docs/new folder"));
    EXPECT_FALSE(server.exists(QStringLiteral("docs/new folder")));
    EXPECT_EQ(errorOf([&] { fs->removeFile(QStringLiteral("/docs/gone.txt")); }), std::string("“gone.txt” doesn’t exist."));

    // What went over the wire: Depth on every PROPFIND, folder URLs with a
    // trailing "/", MOVE that never overwrites.
    ASSERT_TRUE(server.logged(QStringLiteral("DELETE /docs/gone.txt HTTP/1.1 404")));
    // Read only after the line of the last request is in the log, since the checks below look for
    // lines of the requests before it.
    const QString log = server.requests().join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("PROPFIND /docs/ HTTP/1.1 207 range=\"-\" depth=\"1\""))) << log.toStdString();
    // A folder looked at as an item: mod_dir's redirect to its "/" is followed.
    EXPECT_TRUE(log.contains(QStringLiteral("PROPFIND /docs HTTP/1.1 301 range=\"-\" depth=\"0\""))) << log.toStdString();
    EXPECT_EQ(unfollowedRedirects(server.requests()), QStringList()) << log.toStdString();
    // The name went out as %25 for the percent sign, %3B for the semicolon, %23 for the hash and
    // %3F for the question mark.
    EXPECT_TRUE(log.contains(QStringLiteral("PROPFIND /docs/100%25%3B%23%3F.txt HTTP/1.1 207"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("MOVE /docs/sub/ HTTP/1.1 201 range=\"-\" depth=\"-\" overwrite=\"F\" destination=\"%1/docs/moved/\"")
                                 .arg(server.origin(false)))) << log.toStdString();
    // With “Overwrite: F” the server answers 412 when the target exists. That is the reply behind
    // the “already exists” sentence of the refused rename.
    EXPECT_TRUE(log.contains(QStringLiteral("MOVE /docs/c%20d.txt HTTP/1.1 412"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("MKCOL /docs/new%20folder/ HTTP/1.1 201"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("DELETE /docs/moved/ HTTP/1.1 204"))) << log.toStdString();
}

// An item is looked at alone, with a Depth 0 PROPFIND of its own.
TEST_F(WebDAVServer, AnItemIsLookedAtAlone)
{
    server.put(QStringLiteral("look/a b.txt"), "12345");
    server.mkdir(QStringLiteral("look/sub"));
    auto fs = open();
    ASSERT_TRUE(fs->looksAtOneItem());
    // Leaves only the requests of the three looks below in the log, so the loop can hold every
    // line to the same rule.
    server.clearLog();
    const auto file = fs->statUnfollowed(QStringLiteral("/look/a b.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileEntry::Kind::file);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->path, QStringLiteral("/look/a b.txt"));
    EXPECT_EQ(fs->statUnfollowed(QStringLiteral("/look/sub"))->kind, FileEntry::Kind::directory);
    EXPECT_EQ(fs->statUnfollowed(QStringLiteral("/look/missing")), std::nullopt);
    // Each asked about on its own (after the login's challenge), none listed.
    ASSERT_TRUE(server.logged(QStringLiteral("PROPFIND /look/missing HTTP/1.1 404")));
    for (const QString& line : server.requests()) {
        // A listing of the parent would show up here with depth 1, or as a request for a path
        // outside /look/.
        EXPECT_TRUE(line.startsWith(QStringLiteral("PROPFIND /look/")) && line.contains(QStringLiteral("depth=\"0\"")))
            << line.toStdString();
    }
}

// mod_dir answers a folder asked for without its "/" with 301: a folder job
// onto a folder that is already there, its rename and its removal work, and
// so does the site's base under an Alias, typed with its slash or without.
TEST_F(WebDAVServer, FolderJobsOntoExistingFoldersUnderModDir)
{
    local.write(QStringLiteral("tree/a.txt"), "a");
    local.write(QStringLiteral("tree/sub/b.txt"), "bb");
    for (const QString& base : {QStringLiteral("/dav"), QStringLiteral("/dav/")}) {
        SCOPED_TRACE(base.toStdString());
        // Removes what a failed round for the other spelling may have left, so that both begin
        // without the folder.
        QDir(server.dataPath(QStringLiteral("tree"))).removeRecursively();
        const RemoteFileSystemPtr fs = connectWebDAV(plainWebDAV(server.httpPort(), server.user(), server.password(), base), {});
        ASSERT_EQ(fs->homeDirectory(), QStringLiteral("/dav"));
        const TransferJob job {TransferDirection::upload, local.file(QStringLiteral("tree")), QStringLiteral("/dav/tree"), true};
        // The first upload creates the folders. The second finds them in place, which is the case
        // mod_dir answers with a redirect.
        for (int round = 0; round < 2; ++round) {
            TransferProgress progress;
            TreeCopier::run(job, fs, progress, {}, 2);
        }
        EXPECT_EQ(server.read(QStringLiteral("tree/sub/b.txt")), QByteArray("bb"));
        fs->rename(QStringLiteral("/dav/tree"), QStringLiteral("/dav/renamed"));
        ASSERT_TRUE(server.exists(QStringLiteral("renamed/sub/b.txt")));
        fs->deleteItem(*fs->stat(QStringLiteral("/dav/renamed")));
        EXPECT_FALSE(server.exists(QStringLiteral("renamed")));
    }
    // The base goes out as a folder at once.
    const QStringList log = server.requests();
    // The space after /dav keeps the filter to the base itself without its slash; requests for
    // items below it do not match.
    EXPECT_TRUE(log.filter(QStringLiteral("PROPFIND /dav ")).isEmpty()) << log.join('\n').toStdString();
    EXPECT_FALSE(log.filter(QStringLiteral("PROPFIND /dav/tree HTTP/1.1 301")).isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(unfollowedRedirects(log), QStringList()) << log.join('\n').toStdString();
}

// The entry is made up and /x does not exist on the server. That is enough, because both calls
// must fail before anything is sent, and the log has to stay empty.
TEST_F(WebDAVServer, PermissionsAreRefusedWithoutARequest)
{
    auto fs = open();
    const FileEntry entry {QStringLiteral("x"), QStringLiteral("/x"), FileEntry::Kind::directory, {}, {}, {}};
    const std::string sentence = "WebDAV servers don’t have permissions to change.";
    EXPECT_EQ(errorOf([&] { fs->setPermissions(QStringLiteral("/x"), 0644); }), sentence);
    EXPECT_EQ(errorOf([&] { fs->setPermissionsRecursively(entry, 0755); }), sentence);
    EXPECT_TRUE(fs->canResume());
    // Downloads can go on from an offset, but an upload sends the file from its first byte again.
    EXPECT_FALSE(fs->canResumeUploads());
    EXPECT_TRUE(server.requests(1, std::chrono::milliseconds(300)).isEmpty());
}

TEST_F(WebDAVServer, DownloadsAndResumesWithRange)
{
    // 3145745 bytes: the odd 17 at the end make the last piece a partial one for any buffer with
    // an even size.
    const QByteArray data = pattern(3 * 1024 * 1024 + 17);
    server.put(QStringLiteral("big.bin"), data);
    // Below norange the server ignores the Range header and answers 200 with the whole file, as
    // the log check further down confirms.
    server.put(QStringLiteral("norange/big.bin"), data);
    auto fs = open();
    const QString target = local.file(QStringLiteral("big.bin"));

    Progress whole;
    fs->download(QStringLiteral("/big.bin"), target, 0, whole.callback());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(whole.total, data.size());

    // A 206 continues after the bytes we have; a tail beyond them is dropped.
    const qint64 offset = 1000;
    for (const QString& remote : {QStringLiteral("/big.bin"), QStringLiteral("/norange/big.bin")}) {
        // The local file has 1010 bytes but only the first 1000 are said to be good. Keeping the
        // other ten would spoil the result if they were left in place.
        writeFile(target, data.left(offset) + QByteArray("stale tail"));
        Progress resumed;
        fs->download(remote, target, offset, resumed.callback());
        EXPECT_EQ(readFile(target), data) << remote.toStdString();
        // Only bytes past the offset count, 3144745 here, even when the server sent all 3145745
        // and the first 1000 were of no use.
        EXPECT_EQ(resumed.total, data.size() - offset) << remote.toStdString();
    }
    EXPECT_TRUE(server.logged(QStringLiteral("GET /big.bin HTTP/1.1 206 range=\"bytes=1000-\"")));
    EXPECT_TRUE(server.logged(QStringLiteral("GET /norange/big.bin HTTP/1.1 200 range=\"bytes=1000-\"")));

    // Nothing left to fetch: the server's 416 says the file is complete.
    writeFile(target, data);
    Progress none;
    // The offset equals the file's size, so the requested range begins just past the last byte and
    // there is nothing to send.
    fs->download(QStringLiteral("/big.bin"), target, data.size(), none.callback());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(none.total, 0);
}

TEST_F(WebDAVServer, ResumeStartsOverWhenTheLocalPartIsNotThere)
{
    const QByteArray data = pattern(100 * 1000);
    server.put(QStringLiteral("f.bin"), data);
    auto fs = open();
    const QString target = local.file(QStringLiteral("f.bin"));

    // The server's file is shorter than what we think we have (416 with
    // another size): the whole file again, and the progress taken back.
    writeFile(target, pattern(150 * 1000));
    Progress shorter;
    fs->download(QStringLiteral("/f.bin"), target, 150 * 1000, shorter.callback());
    EXPECT_EQ(readFile(target), data);
    // The caller has already counted the 150000 bytes it believed it had. The file has 100000, so
    // the reports add up to -50000 and bring the caller's sum to the real size.
    EXPECT_EQ(shorter.total, data.size() - 150 * 1000);

    // The same from a server that ignores the range and sends less than we have.
    server.put(QStringLiteral("norange/f.bin"), data);
    writeFile(target, pattern(150 * 1000));
    Progress ignored;
    fs->download(QStringLiteral("/norange/f.bin"), target, 150 * 1000, ignored.callback());
    EXPECT_EQ(readFile(target), data);
    // The same sum by another way: here a 200 with the whole file, not a 416, shows that the local
    // part is too long.
    EXPECT_EQ(ignored.total, data.size() - 150 * 1000);

    // No local part at all: never zeros where the server's bytes belong.
    QFile::remove(target);
    Progress missing;
    fs->download(QStringLiteral("/f.bin"), target, 5000, missing.callback());
    EXPECT_EQ(readFile(target), data);
    // The 5000 bytes counted in advance did not exist. All 100000 are fetched, and the reports
    // still add up to 95000, so the caller ends at 100000.
    EXPECT_EQ(missing.total, data.size() - 5000);

    // A local part shorter than the offset resumes from its real end.
    writeFile(target, data.left(3000));
    Progress partial;
    fs->download(QStringLiteral("/f.bin"), target, 5000, partial.callback());
    EXPECT_EQ(readFile(target), data);
    // The request starts at 3000, so 97000 bytes arrive. Taking back the 2000 that were counted
    // but not there leaves 95000.
    EXPECT_EQ(partial.total, data.size() - 5000);
    EXPECT_TRUE(server.logged(QStringLiteral("GET /f.bin HTTP/1.1 206 range=\"bytes=3000-\"")));
}

TEST_F(WebDAVServer, FailedDownloadsLeaveTheLocalFileAlone)
{
    auto fs = open();
    const QString target = local.file(QStringLiteral("keep.txt"));
    writeFile(target, "precious");
    Progress progress;
    EXPECT_EQ(errorOf([&] { fs->download(QStringLiteral("/missing.txt"), target, 0, progress.callback()); }), std::string("“missing.txt” doesn’t exist."));
    // The local file may be replaced only once the server has agreed to send one; a 404 must not
    // empty it.
    EXPECT_EQ(readFile(target), QByteArray("precious"));
    EXPECT_EQ(progress.calls, 0);

    // A full disk is a failure with the platform's reason, not a cancellation.
    server.put(QStringLiteral("some.bin"), pattern(200 * 1000));
    // On Linux, /dev/full fails writes with the error for a full disk, which makes the case
    // repeatable without filling one.
    const QString full = QString::fromStdString(errorOf([&] { fs->download(QStringLiteral("/some.bin"), QStringLiteral("/dev/full"), 0, {}); }));
    EXPECT_TRUE(full.contains(QStringLiteral("there isn’t enough space"))) << full.toStdString();

    // An empty remote file still replaces the local one.
    server.put(QStringLiteral("empty.txt"), "");
    fs->download(QStringLiteral("/empty.txt"), target, 0, {});
    EXPECT_EQ(readFile(target), QByteArray());
}

TEST_F(WebDAVServer, UploadsTheWholeFileEveryTime)
{
    const QByteArray data = pattern(2 * 1024 * 1024 + 5);
    const QString source = local.file(QStringLiteral("up.bin"));
    writeFile(source, data);
    auto fs = open();

    Progress progress;
    server.clearLog();
    // The offset of 4096 does not shorten the upload: the server ends up with all 2097157 bytes,
    // and the reports add up to 2093061.
    fs->upload(source, QStringLiteral("/up loaded.bin"), 4096, progress.callback());
    EXPECT_EQ(server.read(QStringLiteral("up loaded.bin")), data);
    // The server answered once it had the whole body: nothing to look at after.
    ASSERT_TRUE(server.logged(QStringLiteral("PUT /up%20loaded.bin HTTP/1.1 201")));
    EXPECT_TRUE(server.requests().filter(QStringLiteral("PROPFIND")).isEmpty()) << server.requests().join('\n').toStdString();
    // The offset's bytes, counted by the caller, are taken back.
    EXPECT_EQ(progress.total, data.size() - 4096);

    // Replacing an existing file, and an empty one.
    writeFile(source, "short");
    fs->upload(source, QStringLiteral("/up loaded.bin"), 0, {});
    EXPECT_EQ(server.read(QStringLiteral("up loaded.bin")), QByteArray("short"));
    writeFile(source, "");
    fs->upload(source, QStringLiteral("/empty.bin"), 0, {});
    EXPECT_TRUE(server.exists(QStringLiteral("empty.bin")));
    EXPECT_EQ(server.read(QStringLiteral("empty.bin")), QByteArray());

    // PUT does not create parent folders; the server's 409 becomes a sentence about the missing
    // one.
    EXPECT_EQ(errorOf([&] { fs->upload(source, QStringLiteral("/a/b/c.txt"), 0, {}); }), std::string("The folder for “c.txt” doesn’t exist (409 Conflict)."));
    const QString unreadable = QString::fromStdString(
        errorOf([&] { fs->upload(local.file(QStringLiteral("nope")), QStringLiteral("/x"), 0, {}); }));
    // A source that cannot be opened is a local failure, so the sentence names the local file and
    // not the remote path.
    EXPECT_TRUE(unreadable.contains(QStringLiteral("“nope”"))) << unreadable.toStdString();
}

// Apache keeps the time of the upload: asked once, then not again.
TEST_F(WebDAVServer, ATimeTheServerRefusedIsNotAskedForAgain)
{
    server.put(QStringLiteral("t.txt"), "t");
    auto fs = open();
    // Three days back, so the time cannot be mistaken for that of the upload, which the server
    // keeps.
    const QDateTime time = QDateTime::currentDateTimeUtc().addDays(-3);
    server.clearLog();
    EXPECT_FALSE(fs->setModificationTime(QStringLiteral("/t.txt"), time));
    EXPECT_FALSE(fs->setModificationTime(QStringLiteral("/t.txt"), time));
    // One answered PROPPATCH, after the login's challenge.
    ASSERT_TRUE(server.logged(QStringLiteral("PROPPATCH /t.txt HTTP/1.1 207")));
    const QStringList patches = server.requests().filter(QStringLiteral("PROPPATCH"));
    // Lines with 401 are the login's challenge and are subtracted. What is left counts the real
    // attempts: one for two calls, so the second false came without a request.
    EXPECT_EQ(patches.size() - patches.filter(QStringLiteral(" 401 ")).size(), 1) << patches.join('\n').toStdString();
}

TEST_F(WebDAVServer, CancellingStopsTransfersAndKeepsThePartialDownload)
{
    const QByteArray data = pattern(16 * 1024 * 1024);
    server.put(QStringLiteral("large.bin"), data);
    auto fs = open();
    const QString target = local.file(QStringLiteral("large.bin"));

    std::stop_source source;
    qint64 received = 0;
    // Requests the stop from inside the transfer once 1 MiB has been reported, so it falls in the
    // middle of the 16 MiB and does not depend on timing.
    const ProgressCallback stopEarly = [&](qint64 delta) {
        received += delta;
        if (received >= 1024 * 1024)
            source.request_stop();
    };
    EXPECT_EQ(errorOf([&] { fs->download(QStringLiteral("/large.bin"), target, 0, stopEarly, source.get_token()); }), std::string("<cancelled>"));
    const QByteArray partial = readFile(target);
    // What was reported before the stop has to be on disk, and the rest must not be. As the
    // partial file is an exact beginning of the data, its size can serve as the offset for
    // resuming.
    EXPECT_GE(partial.size(), 1024 * 1024);
    EXPECT_LT(partial.size(), data.size());
    EXPECT_EQ(partial, data.left(partial.size()));

    // The partial file continues where it stopped.
    fs->download(QStringLiteral("/large.bin"), target, partial.size(), {});
    EXPECT_EQ(readFile(target), data);

    std::stop_source uploadStop;
    qint64 sent = 0;
    const ProgressCallback stopUpload = [&](qint64 delta) {
        sent += delta;
        if (sent >= 1024 * 1024)
            uploadStop.request_stop();
    };
    // Only the outcome is checked, because what a server keeps of a cut upload is its own matter.
    EXPECT_EQ(errorOf([&] { fs->upload(target, QStringLiteral("/copy.bin"), 0, stopUpload, uploadStop.get_token()); }), std::string("<cancelled>"));

    // A token stopped before the call must end it as cancelled too, not only one that is stopped
    // while the transfer runs.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/"), already.get_token()); }), std::string("<cancelled>"));
    // The file system is still usable afterwards.
    EXPECT_FALSE(fs->list(QStringLiteral("/")).isEmpty());
}

TEST_F(WebDAVServer, RefusedLoginIsTriedOncePerRequest)
{
    server.put(QStringLiteral("digest/d.txt"), "digest");
    const std::string refused = QStringLiteral("The server didn’t accept the login for %1@127.0.0.1.").arg(server.user()).toStdString();

    auto wrong = open(QStringLiteral("wrong password"));
    EXPECT_EQ(errorOf([&] { wrong->stat(QStringLiteral("/")); }), refused);
    EXPECT_EQ(errorOf([&] { wrong->stat(QStringLiteral("/digest/d.txt")); }), refused);
    // Two requests with two lines each: the attempt without a login that draws the challenge, and
    // one attempt with it. A repeated login would make a fifth line.
    const QStringList log = server.requests(4);
    ASSERT_EQ(log.size(), 4) << log.join('\n').toStdString();
    // Each request: one try without, one with the login; never a second one.
    EXPECT_EQ(log.filter(QStringLiteral("auth=\"Basic ")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("auth=\"Digest ")).size(), 1) << log.join('\n').toStdString();

    // The right password works with both schemes; once the server asked for
    // Basic, later requests carry it at once.
    auto right = open();
    EXPECT_TRUE(right->stat(QStringLiteral("/")));
    ASSERT_TRUE(server.logged(QStringLiteral("PROPFIND / HTTP/1.1 207")));
    server.clearLog();
    EXPECT_TRUE(right->stat(QStringLiteral("/")));
    // One line is enough now: the request carried Basic from the start, so no 401 came before its
    // 207.
    const QStringList direct = server.requests(1);
    ASSERT_EQ(direct.size(), 1);
    EXPECT_TRUE(direct[0].contains(QStringLiteral(" 207 ")) && direct[0].contains(QStringLiteral("auth=\"Basic "))) << direct[0].toStdString();
    // Another realm asks for Digest: answered, not taken for a refused login.
    const QString target = local.file(QStringLiteral("d.txt"));
    right->download(QStringLiteral("/digest/d.txt"), target, 0, {});
    EXPECT_EQ(readFile(target), QByteArray("digest"));
    EXPECT_TRUE(right->stat(QStringLiteral("/digest/d.txt")));

    // A refused login belongs to its request: the next failure says what it is.
    EXPECT_EQ(errorOf([&] { right->list(QStringLiteral("/other")); }), refused);
    EXPECT_EQ(errorOf([&] { right->list(QStringLiteral("/missing")); }), std::string("“missing” doesn’t exist."));
}

// Covers a request begun after close(), which gets a sentence of its own. A request that is under
// way when close() is called ends as cancelled instead, as a test further down shows.
TEST_F(WebDAVServer, ClosedFileSystemCancelsAndRefuses)
{
    auto fs = open();
    fs->close();
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/")); }), std::string("The connection to 127.0.0.1 is closed."));
}

namespace {

// Makes a new delegate on each call, and with it a new session. Tests that need state to last
// between requests, such as cookies, have to keep the returned file system.
std::shared_ptr<WebDAVFileSystem> scripted(int port)
{
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), port, QStringLiteral("u"), QStringLiteral("p"));
    return std::make_shared<WebDAVFileSystem>(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("/"), delegate);
}

} // namespace

TEST(WebDAVReplies, UnusualRepliesGetSentences)
{
    // The sentence uses the standard text for a known status and not the server's own, so “500
    // Whatever” becomes “500 Internal Server Error”. 599 has no such text and stands alone. In the
    // last case the multistatus is well-formed without any entry, which makes an empty listing and
    // no error.
    const struct {
        const char* reply;
        const char* sentence;
    } cases[] = {
        {"HTTP/1.1 500 Whatever\r\nContent-Length: 0\r\n\r\n", "The server answered 500 Internal Server Error."},
        {"HTTP/1.1 599 Custom\r\nContent-Length: 0\r\n\r\n", "The server answered 599."},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "The server doesn’t allow this (403 Forbidden)."},
        {"HTTP/1.1 423 Locked\r\nContent-Length: 0\r\n\r\n", "“x y” is locked on the server."},
        {"HTTP/1.1 507 Full\r\nContent-Length: 0\r\n\r\n", "The server is out of space."},
        {"SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n", "The server didn’t answer over HTTP."},
        {"HTTP/1.1 207 Multi-Status\r\nContent-Length: 31\r\n\r\n<D:multistatus xmlns:D=\"DAV:\"/>", "<no error>"},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server([&](const QByteArray&) { return QByteArray(c.reply); });
        auto fs = scripted(server.port());
        EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/x y")); }), std::string(c.sentence)) << c.reply;
    }

    // A 207 that holds nothing is an item that is not there.
    ScriptedHttpServer empty([](const QByteArray&) {
        return QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
    });
    // For stat() the empty body means no item, the same result as a 404, and not a failure.
    EXPECT_EQ(scripted(empty.port())->stat(QStringLiteral("/x")), std::nullopt);
}

// A server may answer an upload with 201 before it has read all of it, or
// any of it. What went out tells first; when the answer came before the last
// byte went out, the size the server then holds tells too. Large enough that
// the kernel's buffers cannot take the body while the server is not reading.
TEST(WebDAVReplies, AnUploadAnsweredBeforeTheServerHasItAllFails)
{
    TempDir dir;
    const qint64 size = 30'000'000;
    const QString source = dir.write(QStringLiteral("up.bin"), pattern(size));
    // read is how much of the body the server takes before it answers, expected the resulting
    // sentence, and looked whether the client should ask for the stored size afterwards. That look
    // comes only in the first case. With 0 the count of sent bytes already settles it, and with
    // the full size the answer came after the last byte.
    const struct {
        qint64 read;
        std::string expected;
        bool looked;
    } cases[] = {
        {1024 * 1024, "The server holds 1048576 bytes of “up.bin”, but the file has 30000000.", true},
        {0, "The server answered before it had all of “up.bin”: 0 of 30000000 bytes were sent.", false},
        {size, "<no error>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        ScriptedHttpServer server([&](const QByteArray& head) -> QByteArray {
            if (head.startsWith("PUT "))
                return "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
            // The answer to the look gives as the file's length just what the server has read,
            // 1048576 in the first case. The client then compares that with 30000000.
            const QByteArray body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/up.bin</D:href><D:propstat>"
                                    "<D:prop><D:getcontentlength>"
                + QByteArray::number(c.read)
                + "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                  "</D:multistatus>";
            return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nConnection: close\r\n"
                   "Content-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        });
        server.readBodiesUpTo(c.read);
        auto fs = scripted(server.port());
        EXPECT_EQ(errorOf([&] { fs->upload(source, QStringLiteral("/up.bin"), 0, {}); }), c.expected);
        const QList<QByteArray> heads = server.heads();
        // One head for the PUT, and a second one only where the size was looked up.
        ASSERT_EQ(heads.size(), c.looked ? 2 : 1);
        if (c.looked) {
            EXPECT_TRUE(heads[1].startsWith("PROPFIND /up.bin ") && heads[1].contains("\r\nDepth: 0\r\n"))
                << heads[1].toStdString();
        }
    }
}

// A server that stops reading, answers 201 and closes, and then cannot say
// what it holds: the body did not all go out, so the upload is not done, and
// no more of it counts as sent than went out.
TEST(WebDAVReplies, AnUploadWhoseBodyDidNotAllGoOutIsNeverDone)
{
    TempDir dir;
    const qint64 size = 30'000'000;
    const QString source = dir.write(QStringLiteral("up.bin"), pattern(size));
    ScriptedHttpServer server([](const QByteArray& head) -> QByteArray {
        if (head.startsWith("PUT "))
            return "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // The look after the upload finds no file, so the server cannot back up its 201. The count
        // of bytes sent has to decide.
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    });
    server.readBodiesUpTo(1024 * 1024, true);
    Progress progress;
    const QString error = QString::fromStdString(
        errorOf([&] { scripted(server.port())->upload(source, QStringLiteral("/up.bin"), 0, progress.callback()); }));
    // How many bytes went out before the close depends on the kernel's buffers, so only the
    // sentence's beginning and end are compared.
    EXPECT_TRUE(error.startsWith(QStringLiteral("The server answered before it had all of “up.bin”: ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" of 30000000 bytes were sent."))) << error.toStdString();
    EXPECT_LT(progress.total, size);
}

// A server that takes the time by PROPPATCH keeps it; one that says it took
// it but still shows another (a dead property) did not.
TEST(WebDAVReplies, ATimeSetByPropPatchCountsOnceTheServerShowsIt)
{
    const QDateTime time = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const QByteArray patched = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/t.txt</D:href><D:propstat><D:prop>"
                               "<D:getlastmodified/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                               "</D:response></D:multistatus>";
    // The PROPPATCH gets the same successful reply in both rounds. Only the time shown afterwards
    // differs: the first matches the requested one, the second does not.
    for (const QByteArray& shown : {QByteArray("Mon, 06 May 2024 07:08:09 GMT"), QByteArray("Tue, 01 Oct 2024 10:00:00 GMT")}) {
        SCOPED_TRACE(shown.toStdString());
        ScriptedHttpServer server([&](const QByteArray& head) -> QByteArray {
            const QByteArray body = head.startsWith("PROPPATCH ") ? patched
                : "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/t.txt</D:href><D:propstat><D:prop>"
                  "<D:getlastmodified>" + shown + "</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                  "</D:propstat></D:response></D:multistatus>";
            return "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        });
        // Up to 1 MiB of a body is read and kept, far more than the PROPPATCH needs, so its XML
        // can be checked below.
        server.readBodiesUpTo(1 << 20);
        // The expected value comes from the shown date: the one starting with “Mon” is the time
        // that was set, so only that round gives true.
        EXPECT_EQ(scripted(server.port())->setModificationTime(QStringLiteral("/t.txt"), time), shown.startsWith("Mon"));
        ASSERT_GE(server.bodies().size(), 1);
        EXPECT_TRUE(server.bodies()[0].contains("<d:getlastmodified>Mon, 06 May 2024 07:08:09 GMT</d:getlastmodified>"))
            << server.bodies()[0].toStdString();
    }
}

// Three responses, one entry: /d/ is the folder itself, and “a%00b” decodes to a name with a zero
// byte in it. The remaining item gives its length as -1, which cannot be a size, so it is listed
// with its size unknown and not dropped.
TEST(WebDAVReplies, ListingsLeaveOutNamesHoldingNul)
{
    const QByteArray body = "<D:multistatus xmlns:D=\"DAV:\">"
                            "<D:response><D:href>/d/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                            "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                            "<D:response><D:href>/d/a%00b</D:href><D:propstat><D:prop><D:getcontentlength>1"
                            "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                            "<D:response><D:href>/d/ok</D:href><D:propstat><D:prop><D:getcontentlength>-1"
                            "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
                            "</D:multistatus>";
    ScriptedHttpServer server([&](const QByteArray&) {
        return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    });
    const QList<FileEntry> entries = scripted(server.port())->list(QStringLiteral("/d"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("ok"));
    EXPECT_EQ(entries[0].size, std::nullopt);
}

// Only a redirect that adds the "/" on the same server is followed; any other
// says where it points, and the login never goes there.
TEST(WebDAVReplies, RedirectsElsewhereAreNamedNotFollowed)
{
    // Stands for the other server. It would answer a request readily, so its empty list of heads
    // at the end shows that none was sent to it.
    ScriptedHttpServer elsewhere([](const QByteArray&) { return QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n"); });
    const QByteArray other = "127.0.0.1:" + QByteArray::number(elsewhere.port());
    // The handler reads this by reference, and the loop changes it between requests. One server
    // can then serve all cases, whose addresses contain its port.
    QByteArray location;
    ScriptedHttpServer server([&](const QByteArray& head) {
        if (head.startsWith("PROPFIND /d/ "))
            return QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
        // The redirect also asks for a Basic login, to tempt the client into sending one along
        // with the next request.
        return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location
            + "\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    });
    const QByteArray here = "127.0.0.1:" + QByteArray::number(server.port());
    // The first two point to the same path with a slash added on the same server, once relative
    // and once in full. The others differ in one part: port, host name, scheme, path or query.
    // “localhost” counts as another host although it may be the same machine. A user name and
    // password in the address must not show up in the sentence.
    const struct {
        QByteArray location;
        std::string expected;
    } cases[] = {
        {"/d/", "<no error>"},
        {"http://" + here + "/d/", "<no error>"},
        {"http://" + other + "/d/", "The server moved this address to http://" + other.toStdString() + "/d/."},
        {"http://localhost:" + QByteArray::number(server.port()) + "/d/",
            "The server moved this address to http://localhost:" + std::to_string(server.port()) + "/d/."},
        {"https://" + here + "/d/",
            "The server moved this address to https://" + here.toStdString() + "/d/; set the site’s protocol to WebDAV (HTTPS)."},
        {"http://" + here + "/d/x/", "The server moved this address to http://" + here.toStdString() + "/d/x/."},
        {"http://" + here + "/d/?a=b", "The server moved this address to http://" + here.toStdString() + "/d/?a=b."},
        {"http://someone:secret@" + other + "/d/", "The server moved this address to http://" + other.toStdString() + "/d/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        location = c.location;
        // The server's list grows across the cases, so the heads of this one begin after those
        // already there.
        const qsizetype before = server.heads().size();
        EXPECT_EQ(errorOf([&] { scripted(server.port())->stat(QStringLiteral("/d")); }), c.expected);
        const QList<QByteArray> heads = server.heads().mid(before);
        // A followed redirect makes two requests, a refused one stops after the first.
        ASSERT_EQ(heads.size(), c.expected == "<no error>" ? 2 : 1);
        EXPECT_FALSE(heads.first().contains("Authorization"));
    }
    EXPECT_TRUE(elsewhere.heads().isEmpty());
}

// A followed redirect sends the upload again from its first byte, and the
// bytes of the first try count once.
TEST(WebDAVReplies, AFollowedRedirectSendsTheWholeBodyAgain)
{
    TempDir dir;
    const QByteArray data = pattern(100 * 1000);
    const QString source = dir.write(QStringLiteral("f"), data);
    ScriptedHttpServer server([](const QByteArray& head) {
        if (head.startsWith("PUT /f/ "))
            return QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        if (head.startsWith("PUT /f "))
            return QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /f/\r\nContent-Length: 0\r\n\r\n");
        return QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
    });
    server.readBodiesUpTo(data.size());
    Progress progress;
    scripted(server.port())->upload(source, QStringLiteral("/f"), 0, progress.callback());
    // The first head is the PUT to /f, the second the PUT to /f/ after the redirect, and bodies()
    // follows the same order.
    const QList<QByteArray> heads = server.heads();
    ASSERT_GE(heads.size(), 2);
    EXPECT_TRUE(heads[1].startsWith("PUT /f/ ")) << heads[1].toStdString();
    EXPECT_EQ(server.bodies()[1], data);
    // The first try may have reported up to 100000 bytes before the redirect came. Those are taken
    // back, so the total is 100000 and not 200000.
    EXPECT_EQ(progress.total, data.size());
}

// The first request has no cookie yet, the second returns the one it was given. The third goes
// through a new file system, whose session knows nothing of it.
TEST(WebDAVReplies, CookiesLastForTheSession)
{
    ScriptedHttpServer server([](const QByteArray&) {
        return QByteArray("HTTP/1.1 207 Multi-Status\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 0\r\n\r\n");
    });
    auto fs = scripted(server.port());
    fs->stat(QStringLiteral("/a"));
    fs->stat(QStringLiteral("/b"));
    scripted(server.port())->stat(QStringLiteral("/c"));
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 3);
    EXPECT_FALSE(heads[0].contains("Cookie:"));
    EXPECT_TRUE(heads[1].contains("Cookie: session=abc"));
    EXPECT_FALSE(heads[2].contains("Cookie:"));
}

// A request that gets no reply must end in two ways: by its own stop token and by close() from
// another thread. Both times the caller sees “<cancelled>”. The order matters, because close()
// leaves the file system unusable.
TEST(WebDAVReplies, StalledRequestsEndOnStopAndOnClose)
{
    ScriptedHttpServer silent([](const QByteArray&) { return QByteArray(); });
    auto fs = scripted(silent.port());

    std::stop_source stop;
    // Stops only after the request's head has arrived, so the stop meets a request that is waiting
    // for its reply and not one that has yet to start.
    std::thread canceller([&] {
        while (silent.heads().isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/"), stop.get_token()); }), std::string("<cancelled>"));
    canceller.join();

    std::thread closer([&] {
        // The first head belongs to the stopped listing; the second shows that stat() is now
        // waiting too.
        while (silent.heads().size() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fs->close();
    });
    EXPECT_EQ(errorOf([&] { fs->stat(QStringLiteral("/")); }), std::string("<cancelled>"));
    closer.join();
    // Covers both waits together, so neither may have ended through a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(WebDAVReplies, UnreachableServersAreNamed)
{
    const int closedPort = harness::freePort();
    auto fs = scripted(closedPort);
    EXPECT_EQ(errorOf([&] { fs->stat(QStringLiteral("/")); }), std::string("127.0.0.1 refused the connection."));
}

namespace {

// Builds a reply in which each address is an item of 1 byte. The addresses go in unescaped, so
// they have to be valid XML text already.
QByteArray multistatusOf(const QList<QByteArray>& hrefs)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (const QByteArray& href : hrefs) {
        body += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getcontentlength>1"
                "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    }
    return body + "</D:multistatus>";
}

// Keeps the order of the listing, so the comparisons check the order as well as the names.
QStringList namesOf(const QList<FileEntry>& entries)
{
    QStringList names;
    for (const FileEntry& e : entries)
        names << e.name;
    return names;
}

} // namespace

// A body that ends before its multistatus does, or is no XML the reader takes,
// is no listing, however whole HTTP says it is.
TEST(WebDAVReplies, AListingThatDoesNotParseWholeIsNoListing)
{
    const QByteArray whole = multistatusOf({"/d/", "/d/a", "/d/b", "/d/c"});
    // A small document that grows when read: entity a has 200 characters and b repeats it 100
    // times, so the one “&b;” in the last address stands for 20000. The declaration at the start
    // of whole is cut off, because the DOCTYPE has to come before the root element and a second
    // declaration would be an error of its own.
    const QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"" + QByteArray(200, 'a')
        + "\"><!ENTITY b \"" + QByteArray("&a;").repeated(100) + "\">]>" + whole.sliced(whole.indexOf("<D:multistatus"))
            .replace("/d/c", "/d/&b;");
    // HTTP has nothing to object to in the cut replies: one ends with its connection, one has
    // exactly the 300 bytes it announced, and one sends a chunk of hexadecimal 100, or 256, bytes
    // and the closing empty chunk. Only the XML shows that something is missing.
    const struct {
        const char* what;
        QByteArray reply;
    } cases[] = {
        {"cut mid-element, the connection closed",
            "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + whole.first(whole.indexOf("/d/c") + 2)},
        {"cut mid-element, its length said so", "HTTP/1.1 207 Multi-Status\r\nContent-Length: 300\r\n\r\n" + whole.first(300)},
        {"cut in its last chunk",
            "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + whole.first(256) + "\r\n0\r\n\r\n"},
        {"entities past the expansion limit",
            "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb},
        {"gzip nobody asked for",
            "HTTP/1.1 207 Multi-Status\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n"
                + QByteArray::fromHex("1f8b0800000000000203b371b1ca2dcd29c92c2e492c292d56a8c8cdc92bb672b15572710cb352d2b70300b14beb7b1f000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer server([&](const QByteArray&) { return c.reply; });
        auto fs = scripted(server.port());
        // In the first case /d/a and /d/b are complete before the cut. They must not be returned,
        // since a short listing would look like a folder with fewer items.
        EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/d")); }),
            "The server’s listing of “/d” is broken off or malformed, so Velmora didn’t use it.");
    }
    ScriptedHttpServer server([&](const QByteArray&) {
        return "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(whole.size()) + "\r\n\r\n" + whole;
    });
    // The same document uncut is accepted, so the failures above come from the damage and not from
    // its form.
    EXPECT_EQ(namesOf(scripted(server.port())->list(QStringLiteral("/d"))), (QStringList {"a", "b", "c"}));
}

// Entries of another scheme, host or port are never children of this server's folder.
TEST(WebDAVReplies, EntriesOfAnotherServerAreNotListed)
{
    // Filled in after the server is started, because the addresses need its port; the handler sees
    // the change through its reference.
    QByteArray body;
    ScriptedHttpServer server([&](const QByteArray&) {
        return "HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    });
    const QByteArray here = "127.0.0.1:" + QByteArray::number(server.port());
    // The next port, or 1 after 65535, which is the highest there is.
    const QByteArray otherPort = "127.0.0.1:" + QByteArray::number(server.port() == 65535 ? 1 : server.port() + 1);
    // Apart from the folder itself, only the relative address and the full one of this server may
    // be listed. In the last one the text before the “@” is user information, so its host is
    // elsewhere.example although it begins like this server's.
    body = multistatusOf({"/d/", "/d/path", "http://" + here + "/d/url", "http://" + otherPort + "/d/port",
        "http://localhost:" + QByteArray::number(server.port()) + "/d/host", "https://" + here + "/d/scheme",
        "http://" + here + "@elsewhere.example/d/user"});
    EXPECT_EQ(namesOf(scripted(server.port())->list(QStringLiteral("/d"))), (QStringList {"path", "url"}));
}

// Replies longer than any a server sends are not read to their end: a
// listing or a head fails saying so, a body nobody reads is let go.
TEST(WebDAVReplies, RepliesPastAnyServersStopBeingRead)
{
    // A million elements that are opened and not closed, 5 bytes each: about 5 MB of nesting in
    // which no entry ever comes.
    const QByteArray nested = QByteArray("<D:multistatus xmlns:D=\"DAV:\">") + QByteArray("<D:a>").repeated(1'000'000);
    // One header line of 1013 bytes. Sent a thousand times it makes a head of about 1 MB, while
    // the “/line/” reply puts 150 KiB into a single header.
    const QByteArray headers = QByteArray("X-Padding: ") + QByteArray(1000, 'p') + "\r\n";
    const QByteArray page = QByteArray(8 * 1024 * 1024, 'x');
    const std::string tooLong = "The server sent a reply far longer than any WebDAV reply; Velmora stopped reading it.";
    ScriptedHttpServer server([&](const QByteArray& head) -> QByteArray {
        if (head.startsWith("PROPFIND /nested/ "))
            return "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + nested;
        if (head.startsWith("PROPFIND /headers/ "))
            return "HTTP/1.1 207 Multi-Status\r\n" + headers.repeated(1000) + "Content-Length: 0\r\n\r\n";
        if (head.startsWith("PROPFIND /line/ "))
            return "HTTP/1.1 207 Multi-Status\r\nX-Long: " + QByteArray(150 * 1024, 'l') + "\r\nContent-Length: 0\r\n\r\n";
        if (head.startsWith("PROPPATCH "))
            return "HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n" + page;
        if (head.startsWith("DELETE "))
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + page;
        return "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n" + page;
    });
    auto fs = scripted(server.port());
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/nested")); }), tooLong);
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/headers")); }), tooLong);
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/line")); }), tooLong);
    // The reply to a PROPPATCH has to be read to know whether the time was taken, so a body that
    // is too long makes it fail.
    EXPECT_EQ(errorOf([&] { fs->setModificationTime(QStringLiteral("/t"), QDateTime::currentDateTimeUtc()); }), tooLong);
    // Here the status says all there is to know, so the 8 MiB behind it do not turn a successful
    // removal into a failure. The 404 below keeps its own sentence for the same reason.
    EXPECT_EQ(errorOf([&] { fs->removeFile(QStringLiteral("/f")); }), "<no error>");
    EXPECT_EQ(errorOf([&] { fs->list(QStringLiteral("/missing")); }), "“missing” doesn’t exist.");
}

// A server that resumes a download from another byte than the one asked for
// would splice its bytes in at the wrong place: the file comes whole instead.
TEST(WebDAVReplies, AResumeFromAnotherByteStartsOver)
{
    TempDir dir;
    const QByteArray data = pattern(100'000);
    const qint64 kept = 40'000;
    // shift is how far from the requested byte the server starts, and withRange whether it says
    // where it starts. A reply that does not say cannot be trusted to fit, even if its bytes
    // happen to be the right ones.
    const struct {
        const char* what;
        qint64 shift;
        bool withRange;
    } cases[] = {
        {"from an earlier byte", -1000, true},
        {"from a later byte", 1000, true},
        {"saying nothing of where", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttpServer server([&](const QByteArray& head) -> QByteArray {
            const qsizetype at = head.indexOf("\r\nRange: bytes=");
            if (at < 0) {
                return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data;
            }
            // 15 is the length of the searched text with its line break, so the value begins right
            // after “bytes=”. The search for the line's end starts 2 further on, to pass the break
            // the match itself begins with. For “bytes=40000-” this gives “40000-”, with first
            // 40000 and end empty.
            const QByteArray spec = head.mid(at + 15, head.indexOf("\r\n", at + 2) - at - 15);
            const qint64 first = spec.left(spec.indexOf('-')).toLongLong();
            const QByteArray end = spec.mid(spec.indexOf('-') + 1);
            // The looks at the kept part are answered as asked; the resume is not.
            qint64 from = first;
            qint64 last = end.isEmpty() ? data.size() - 1 : end.toLongLong();
            // A range without an end is the resume itself. With a shift of -1000 it starts at
            // 39000 instead of 40000.
            if (end.isEmpty())
                from += c.shift;
            // The last byte of a range is included, hence the + 1.
            const QByteArray part = data.mid(from, last - from + 1);
            return "HTTP/1.1 206 Partial Content\r\n"
                + (end.isEmpty() && !c.withRange ? QByteArray()
                                                  : "Content-Range: bytes " + QByteArray::number(from) + '-'
                           + QByteArray::number(last) + '/' + QByteArray::number(data.size()) + "\r\n")
                + "Content-Length: " + QByteArray::number(part.size()) + "\r\n\r\n" + part;
        });
        // The kept 40000 bytes are correct, so a wrong result can only come from joining the
        // server's part at the wrong place.
        const QString target = dir.write(QStringLiteral("f.bin"), data.first(kept));
        scripted(server.port())->download(QStringLiteral("/f.bin"), target, kept, {});
        // Compared as a bool, so that a failure does not print both 100000-byte arrays.
        EXPECT_EQ(readFile(target) == data, true);
        // The last request asked for no range: the result was fetched whole and not patched
        // together from the misplaced part.
        EXPECT_FALSE(server.heads().last().contains("Range:")) << server.heads().last().toStdString();
    }
}
