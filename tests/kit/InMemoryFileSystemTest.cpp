/*
 * Exercises the in-memory file system from listing and links to transfers that resume or stop
 * midway. Tests fill the tree directly through the add calls, then act on it and look at the
 * result by stat, contents or the local file. Most expected failures go through a helper that
 * turns the error into its message, so one check covers both that a call fails and what it says.
 * Transfer callbacks serve to record the chunks or to request a stop.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const QDateTime fixedDate(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Other exception types pass through and fail the test; the marker keeps a call that succeeds from
// matching an expected message.
QString message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FileSystemError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QByteArray pattern(int size)
{
    // The loop fills the whole array. Its bytes run 3, 10, 17 and repeat after 256, so data
    // shifted by less than that is noticed.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + 3);
    return data;
}

} // namespace

TEST(InMemoryFileSystem, HomeFoldersAreCreated)
{
    InMemoryFileSystem fs(QStringLiteral("/home/ulvo"));
    // Asking for /home/ulvo also makes its parent, which gets mode 0755 and a fixed date instead
    // of the current one.
    const auto root = fs.list(QStringLiteral("/"));
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0].name, QStringLiteral("home"));
    EXPECT_EQ(root[0].permissions, 0755u);
    EXPECT_EQ(root[0].modified, fixedDate);
    const auto home = fs.list(QStringLiteral("/home"));
    ASSERT_EQ(home.size(), 1);
    EXPECT_EQ(home[0].path, QStringLiteral("/home/ulvo"));
    EXPECT_EQ(fs.homeDirectory(), QStringLiteral("/home/ulvo"));
    EXPECT_TRUE(InMemoryFileSystem(QString()).list(QStringLiteral("/")).isEmpty());
    EXPECT_TRUE(InMemoryFileSystem(QStringLiteral("/")).list(QStringLiteral("/")).isEmpty());
}

TEST(InMemoryFileSystem, ListingFailuresAndDirectKeysOnly)
{
    InMemoryFileSystem fs(QStringLiteral("/home/ulvo"));
    fs.addFile(QStringLiteral("/home/ulvo/f"), "x", when);
    fs.addLink(QStringLiteral("/home/ulvo/l"), QStringLiteral("/home"), when);
    // The parent /home/ulvo/a is not added, and addFile doesn't make it, so neither it nor b.txt
    // turns up in the listing below.
    fs.addFile(QStringLiteral("/home/ulvo/a/b.txt"), "y", when);
    // list() wants the exact path of a folder: a file, a link to a folder and even a trailing
    // slash are reported as missing.
    for (const char* path : {"/home/ulvo/f", "/missing", "/home/ulvo/l", "/home/ulvo/"})
        EXPECT_EQ(message([&] { fs.list(QString::fromUtf8(path)); }),
            QStringLiteral("“%1” doesn’t exist.").arg(RemotePath::name(QString::fromUtf8(path))))
            << path;
    const auto entries = fs.list(QStringLiteral("/home/ulvo"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, QStringLiteral("f"));
    EXPECT_EQ(entries[1].name, QStringLiteral("l"));
    EXPECT_EQ(entries[1].kind, FileEntry::Kind::symlink);
    EXPECT_EQ(entries[1].permissions, 0777u);
    EXPECT_FALSE(entries[1].size.has_value());
}

TEST(InMemoryFileSystem, StatFollowsOneLinkLevel)
{
    InMemoryFileSystem fs(QStringLiteral("/"));
    fs.addDirectory(QStringLiteral("/d"), when, 0750);
    fs.addFile(QStringLiteral("/f"), "12345", when, 0600);
    fs.addLink(QStringLiteral("/ld"), QStringLiteral("/d"), when);
    fs.addLink(QStringLiteral("/lf"), QStringLiteral("/f"), when);
    fs.addLink(QStringLiteral("/dangling"), QStringLiteral("/nowhere"), when);
    // stat() takes one step, from /ll to /ld, and /ld is itself a link; the kind reported is then
    // file, not the folder at the end.
    fs.addLink(QStringLiteral("/ll"), QStringLiteral("/ld"), when);

    const auto ld = fs.stat(QStringLiteral("/ld"));
    ASSERT_TRUE(ld);
    EXPECT_EQ(ld->kind, FileEntry::Kind::directory);
    EXPECT_FALSE(ld->size.has_value());
    EXPECT_EQ(ld->permissions, 0750u);
    const auto lf = fs.stat(QStringLiteral("/lf"));
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->size, 5);
    // Size, kind and mode come from the target, but the name stays the link's own.
    EXPECT_EQ(lf->name, QStringLiteral("lf"));
    EXPECT_FALSE(fs.stat(QStringLiteral("/dangling")));
    EXPECT_FALSE(fs.stat(QStringLiteral("/none")));
    EXPECT_EQ(fs.stat(QStringLiteral("/ll"))->kind, FileEntry::Kind::file);
}

TEST(InMemoryFileSystem, RenameRules)
{
    InMemoryFileSystem fs(QStringLiteral("/"));
    fs.addDirectory(QStringLiteral("/a"), when);
    fs.addFile(QStringLiteral("/a/x"), "x", when);
    fs.addDirectory(QStringLiteral("/a/sub"), when);
    fs.addFile(QStringLiteral("/a/sub/y"), "y", when);
    // Shares its first letters with /a but isn't inside it; a rename that matched bare prefixes
    // would turn it into /bb.
    fs.addFile(QStringLiteral("/ab"), "ab", when);

    EXPECT_EQ(message([&] { fs.rename(QStringLiteral("/a"), QStringLiteral("/ab")); }), QStringLiteral("“ab” already exists."));
    EXPECT_EQ(message([&] { fs.rename(QStringLiteral("/a"), QStringLiteral("/a")); }), QStringLiteral("“a” already exists."));
    EXPECT_EQ(message([&] { fs.rename(QStringLiteral("/zz"), QStringLiteral("/q")); }), QStringLiteral("“zz” doesn’t exist."));
    fs.rename(QStringLiteral("/a"), QStringLiteral("/b"));
    EXPECT_FALSE(fs.exists(QStringLiteral("/a")));
    EXPECT_EQ(fs.contents(QStringLiteral("/b/sub/y")), QByteArray("y"));
    EXPECT_EQ(fs.contents(QStringLiteral("/b/x")), QByteArray("x"));
    EXPECT_EQ(fs.contents(QStringLiteral("/ab")), QByteArray("ab"));
}

TEST(InMemoryFileSystem, MakeAndRemove)
{
    InMemoryFileSystem fs(QStringLiteral("/"));
    fs.makeDirectory(QStringLiteral("/new"));
    EXPECT_EQ(fs.stat(QStringLiteral("/new"))->permissions, 0755u);
    EXPECT_EQ(message([&] { fs.makeDirectory(QStringLiteral("/new")); }), QStringLiteral("“new” already exists."));
    // The missing parent is reported under the child's name.
    EXPECT_EQ(message([&] { fs.makeDirectory(QStringLiteral("/missing/child")); }), QStringLiteral("“child” doesn’t exist."));
    fs.addFile(QStringLiteral("/new/f"), "f", when);
    EXPECT_EQ(message([&] { fs.removeDirectory(QStringLiteral("/new")); }), QStringLiteral("“new” isn’t empty."));
    EXPECT_EQ(message([&] { fs.removeFile(QStringLiteral("/new")); }), QStringLiteral("“new” doesn’t exist."));
    fs.removeFile(QStringLiteral("/new/f"));
    fs.removeDirectory(QStringLiteral("/new"));
    EXPECT_FALSE(fs.exists(QStringLiteral("/new")));
    fs.addFile(QStringLiteral("/p"), "p", when);
    // Octal 0100000 is the type bit of a regular file; just the permission bits are stored, and
    // the time stays as it was.
    fs.setPermissions(QStringLiteral("/p"), 0100755);
    EXPECT_EQ(fs.stat(QStringLiteral("/p"))->permissions, 0755u);
    EXPECT_EQ(fs.stat(QStringLiteral("/p"))->modified, when);
}

TEST(InMemoryFileSystem, DownloadInChunksAndResume)
{
    TempDir dir;
    InMemoryFileSystem fs(QStringLiteral("/"));
    const QByteArray data = pattern(150000);
    fs.addFile(QStringLiteral("/big"), data, when);
    QList<qint64> deltas;
    const QString local = dir.file(QStringLiteral("big"));
    fs.download(QStringLiteral("/big"), local, 0, [&](qint64 d) { deltas << d; });
    // 150000 bytes make two chunks of 65536 and a rest of 18928.
    EXPECT_EQ(deltas, (QList<qint64> {65536, 65536, 18928}));
    EXPECT_EQ(dir.read(QStringLiteral("big")), data);

    // Resume keeps the local prefix, even when it differs from the server's bytes.
    QByteArray local100k(100000, 'L');
    // The local copy is 100005 bytes long. Resuming at 100000 cuts off "extra" and fetches the
    // remaining 50000 bytes; the run of L shows that the kept part isn't fetched again.
    dir.write(QStringLiteral("big"), local100k + "extra");
    deltas.clear();
    fs.download(QStringLiteral("/big"), local, 100000, [&](qint64 d) { deltas << d; });
    EXPECT_EQ(deltas, QList<qint64> {50000});
    EXPECT_EQ(dir.read(QStringLiteral("big")), local100k + data.mid(100000));

    deltas.clear();
    // An offset past the server's 150000 bytes transfers nothing, yet the local file is brought to
    // 200000 bytes.
    fs.download(QStringLiteral("/big"), local, 200000, [&](qint64 d) { deltas << d; });
    EXPECT_TRUE(deltas.isEmpty());
    EXPECT_EQ(dir.read(QStringLiteral("big")).size(), 200000);
    EXPECT_THROW(fs.download(QStringLiteral("/big"), dir.file(QStringLiteral("nope")), 10, {}), LocalFileError);
    EXPECT_EQ(message([&] { fs.download(QStringLiteral("/"), local, 0, {}); }), QStringLiteral("“/” doesn’t exist."));
}

TEST(InMemoryFileSystem, UploadKeepsModeAndResumes)
{
    TempDir dir;
    InMemoryFileSystem fs(QStringLiteral("/"));
    const QString local = dir.write(QStringLiteral("src"), "0123456789");
    fs.upload(local, QStringLiteral("/new"), 0, {});
    EXPECT_EQ(fs.stat(QStringLiteral("/new"))->permissions, 0644u);
    EXPECT_EQ(fs.contents(QStringLiteral("/new")), QByteArray("0123456789"));

    fs.addFile(QStringLiteral("/kept"), "ab", when, 0600);
    // The server has 2 bytes though the offset is 4. It keeps those 2 and appends the local data
    // from byte 4 on, "456789", with no gap filled in.
    fs.upload(local, QStringLiteral("/kept"), 4, {});
    EXPECT_EQ(fs.contents(QStringLiteral("/kept")), QByteArray("ab456789"));
    EXPECT_EQ(fs.stat(QStringLiteral("/kept"))->permissions, 0600u);
    EXPECT_GT(*fs.stat(QStringLiteral("/kept"))->modified, when);

    EXPECT_EQ(message([&] { fs.upload(local, QStringLiteral("/no/file"), 0, {}); }), QStringLiteral("“file” doesn’t exist."));
}

TEST(InMemoryFileSystem, CancellationLeavesServerFileAndPartialLocal)
{
    TempDir dir;
    InMemoryFileSystem fs(QStringLiteral("/"), 1000);
    fs.addFile(QStringLiteral("/old"), "old", when);
    // With chunks of 1000 bytes, 5000 bytes take five, so a stop after the second comes midway.
    const QString local = dir.write(QStringLiteral("src"), pattern(5000));
    std::stop_source source;
    int calls = 0;
    auto stopAfterTwo = [&](qint64) {
        if (++calls == 2)
            source.request_stop();
    };
    EXPECT_THROW(fs.upload(local, QStringLiteral("/old"), 0, stopAfterTwo, source.get_token()), CancellationError);
    // A stopped upload must not leave a half-written file: the old contents are still there in
    // full.
    EXPECT_EQ(fs.contents(QStringLiteral("/old")), QByteArray("old"));

    fs.addFile(QStringLiteral("/five"), pattern(5000), when);
    // A stop can't be taken back, so the download needs a source of its own.
    std::stop_source second;
    calls = 0;
    auto stopDownload = [&](qint64) {
        if (++calls == 2)
            second.request_stop();
    };
    EXPECT_THROW(fs.download(QStringLiteral("/five"), dir.file(QStringLiteral("part")), 0, stopDownload, second.get_token()),
        CancellationError);
    // A download writes as it goes: the two chunks that arrived, 2000 bytes, stay on disk.
    EXPECT_EQ(dir.read(QStringLiteral("part")), pattern(5000).left(2000));
}
