// WebDAV against nginx as it is usually set up: `location /dav/ { … }`,
// which does not match "/dav", and a DAV module that wants folders with
// their "/" for MKCOL, DELETE and MOVE.
#include "kit/TreeCopier.h"
#include "net/support/ErrorText.h"
#include "net/support/NginxDav.h"
#include "net/support/PlainWebDAV.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// GoogleTest makes a new fixture for each test, so each has its own server object and local
// folder.
class Nginx : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVERS(QStringLiteral("nginx"), QStringLiteral("htpasswd"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // started server.
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }

    RemoteFileSystemPtr connect(const QString& base)
    {
        return connectWebDAV(plainWebDAV(server.port(), server.user(), server.password(), base), {});
    }

    // Reads the server's disk directly, not through nginx. A file that can't be opened gives
    // "<missing>", which tells it from an empty one.
    QByteArray onServer(const QString& relative) const
    {
        QFile file(server.dataPath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    NginxDav server;
    TempDir local;
};

} // namespace

TEST_F(Nginx, TheBaseConnectsTypedWithOrWithoutItsSlash)
{
    server.put(QStringLiteral("hello.txt"), "hello");
    for (const QString& base : {QStringLiteral("/dav"), QStringLiteral("/dav/")}) {
        SCOPED_TRACE(base.toStdString());
        const RemoteFileSystemPtr fs = connect(base);
        // Both spellings end up as the same path without the slash, so the entry below is
        // "/dav/hello.txt" and not "/dav//hello.txt".
        EXPECT_EQ(fs->homeDirectory(), QStringLiteral("/dav"));
        const QList<FileEntry> listed = fs->list(fs->homeDirectory());
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.first().path, QStringLiteral("/dav/hello.txt"));
        EXPECT_EQ(fs->stat(fs->homeDirectory())->kind, FileEntry::Kind::directory);
    }
}

TEST_F(Nginx, FoldersAndFilesCanBeChanged)
{
    local.write(QStringLiteral("tree/a.txt"), "a");
    local.write(QStringLiteral("tree/sub/b.txt"), "bb");
    const RemoteFileSystemPtr fs = connect(QStringLiteral("/dav"));
    const TransferJob job {TransferDirection::upload, local.file(QStringLiteral("tree")), QStringLiteral("/dav/tree"), true};
    // The second round uploads onto folders and files that are already there and must not fail on
    // them.
    for (int round = 0; round < 2; ++round) {
        TransferProgress progress;
        TreeCopier::run(job, fs, progress, {}, 2);
    }
    EXPECT_EQ(onServer(QStringLiteral("tree/sub/b.txt")), QByteArray("bb"));
    EXPECT_EQ(fs->stat(QStringLiteral("/dav/tree/sub"))->kind, FileEntry::Kind::directory);
    EXPECT_EQ(fs->stat(QStringLiteral("/dav/tree/a.txt"))->size, 1);
    // Asked for directly, a folder that exists is an error, unlike in the repeated upload above.
    EXPECT_EQ(errorOf([&] { fs->makeDirectory(QStringLiteral("/dav/tree/sub")); }), std::string("“sub” already exists."));

    // Neither path carries a slash, though one is a folder and the next a file: the caller doesn't
    // have to add it.
    fs->rename(QStringLiteral("/dav/tree/sub"), QStringLiteral("/dav/tree/moved"));
    fs->rename(QStringLiteral("/dav/tree/a.txt"), QStringLiteral("/dav/tree/c.txt"));
    EXPECT_EQ(onServer(QStringLiteral("tree/moved/b.txt")), QByteArray("bb"));
    EXPECT_EQ(onServer(QStringLiteral("tree/c.txt")), QByteArray("a"));

    // Downloads after the renames, so the copy must have the new names.
    const TransferJob back {TransferDirection::download, QStringLiteral("/dav/tree"), local.file(QStringLiteral("back")), true};
    TransferProgress progress;
    TreeCopier::run(back, fs, progress, {}, 2);
    EXPECT_EQ(local.read(QStringLiteral("back/moved/b.txt")), QByteArray("bb"));

    // The order matters: "moved" still holds b.txt and goes with its contents, then the last file,
    // which leaves "tree" empty for removeDirectory.
    fs->deleteItem(*fs->stat(QStringLiteral("/dav/tree/moved")));
    fs->removeFile(QStringLiteral("/dav/tree/c.txt"));
    fs->removeDirectory(QStringLiteral("/dav/tree"));
    EXPECT_FALSE(QFileInfo::exists(server.dataPath(QStringLiteral("tree"))));
}
