/*
 * These tests run LocalFileSystem against real files in a temporary folder: listing, stat,
 * creating, renaming and deleting, and the expansion of a leading tilde. Listing describes a link
 * itself while stat follows it, and several checks rest on that difference. Operations that fail
 * throw LocalFileError, but stat answers a missing path with an empty result. Deleting takes an
 * entry, usually from stat, and moves the item to the trash of the user running the tests.
 */
#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

TEST(LocalFileSystem, ListsHiddenFilesLinksAndSorts)
{
    TempDir dir;
    dir.write(QStringLiteral(".hidden"), "h");
    dir.write(QStringLiteral("file10"), "0123456789");
    dir.write(QStringLiteral("file2"), "01");
    dir.mkdir(QStringLiteral("sub"));
    // The target is relative and three characters long, which the link's size below depends on.
    ASSERT_EQ(::symlink("sub", QFile::encodeName(dir.file(QStringLiteral("link"))).constData()), 0);
    LocalFileSystem fs;
    const auto entries = fs.list(dir.path());
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    // Folders come first, then the rest by name with numbers compared by value, so file2 precedes
    // file10. A link to a folder is not counted as a folder.
    EXPECT_EQ(names, (QStringList {"sub", ".hidden", "file2", "file10", "link"}));
    EXPECT_EQ(entries[0].kind, FileEntry::Kind::directory);
    EXPECT_FALSE(entries[0].size.has_value());
    EXPECT_EQ(entries[3].size, 10);
    EXPECT_EQ(entries[4].kind, FileEntry::Kind::symlink);
    // The size of a link is the length of its target text, "sub", not that of what it points to.
    EXPECT_EQ(entries[4].size, 3);
    EXPECT_EQ(entries[4].path, dir.path() + QStringLiteral("/link"));
}

TEST(LocalFileSystem, StatFollowsLinksAndDanglingLinksStayLinks)
{
    TempDir dir;
    dir.mkdir(QStringLiteral("sub"));
    dir.write(QStringLiteral("f"), "abc");
    ASSERT_EQ(::symlink("sub", QFile::encodeName(dir.file(QStringLiteral("ld"))).constData()), 0);
    ASSERT_EQ(::symlink("missing", QFile::encodeName(dir.file(QStringLiteral("dangling"))).constData()), 0);
    LocalFileSystem fs;
    const auto ld = fs.stat(dir.file(QStringLiteral("ld")));
    ASSERT_TRUE(ld);
    // Kind and size describe the target, but the name stays that of the link, so the entry still
    // fits the path that was asked for.
    EXPECT_EQ(ld->kind, FileEntry::Kind::directory);
    EXPECT_FALSE(ld->size.has_value());
    EXPECT_EQ(ld->name, QStringLiteral("ld"));
    const auto dangling = fs.stat(dir.file(QStringLiteral("dangling")));
    ASSERT_TRUE(dangling);
    // With no target to follow, stat falls back to the link itself. An empty result would hide an
    // item that exists and can be deleted.
    EXPECT_EQ(dangling->kind, FileEntry::Kind::symlink);
    EXPECT_FALSE(fs.stat(dir.file(QStringLiteral("none"))));
    EXPECT_EQ(fs.stat(dir.file(QStringLiteral("f")))->size, 3);
}

TEST(LocalFileSystem, PathsJoinedOnce)
{
    TempDir dir;
    dir.write(QStringLiteral("x"), "x");
    LocalFileSystem fs;
    // A trailing slash on the folder must not turn into two in the path; the root folder, which is
    // nothing but a slash, is the other such case.
    EXPECT_EQ(fs.list(dir.path() + QStringLiteral("/")).value(0).path, dir.path() + QStringLiteral("/x"));
    for (const auto& e : fs.list(QStringLiteral("/")))
        EXPECT_EQ(e.path, QStringLiteral("/") + e.name);
    EXPECT_TRUE(fs.list(dir.mkdir(QStringLiteral("empty"))).isEmpty());
}

TEST(LocalFileSystem, FailuresArePlatformErrors)
{
    TempDir dir;
    const QString file = dir.write(QStringLiteral("f"), "f");
    dir.write(QStringLiteral("g"), "g");
    LocalFileSystem fs;
    EXPECT_THROW(fs.list(file), LocalFileError);
    // The parent "a" is missing, and it must not be created on the way.
    EXPECT_THROW(fs.makeDirectory(dir.file(QStringLiteral("a/b"))), LocalFileError);
    EXPECT_FALSE(QDir(dir.file(QStringLiteral("a"))).exists());
    try {
        // A plain POSIX rename replaces an existing file without a word, so the refusal has to
        // come from LocalFileSystem.
        fs.rename(file, dir.file(QStringLiteral("g")));
        FAIL() << "rename replaced an existing item";
    } catch (const LocalFileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
        EXPECT_EQ(e.description(), QStringLiteral("“f” couldn’t be moved to “g” because an item with the same name already exists."));
    }
    // The refused rename has left the target's content alone, and the source is still there for
    // the next rename.
    EXPECT_EQ(dir.read(QStringLiteral("g")), QByteArray("g"));
    fs.rename(file, dir.file(QStringLiteral("h")));
    EXPECT_EQ(dir.read(QStringLiteral("h")), QByteArray("f"));
    fs.makeDirectory(dir.file(QStringLiteral("made")));
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("made"))).exists());
}

TEST(LocalFileSystem, DeleteMovesToTrash)
{
    TempDir dir;
    const QString file = dir.write(QStringLiteral("trash-me.txt"), "bye");
    dir.write(QStringLiteral("folder/inner"), "x");
    LocalFileSystem fs;
    fs.deleteItem(*fs.stat(file));
    fs.deleteItem(*fs.stat(dir.file(QStringLiteral("folder"))));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("folder"))));
    // On a freedesktop system the home trash keeps its items in Trash/files below the data folder.
    // Other items may be there too, so the check looks for the name and does not compare the whole
    // list.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Trash/files");
    const QStringList trashed = QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(trashed.contains(QStringLiteral("trash-me.txt"))) << trashed.join(',').toStdString();
    // Built by hand, because stat() gives no entry for a path that does not exist.
    EXPECT_THROW(fs.deleteItem(FileEntry {QStringLiteral("gone"), dir.file(QStringLiteral("gone")), {}, {}, {}, {}}),
        LocalFileError);
}

TEST(LocalFileSystem, TildeStandsForAHomeFolder)
{
    const QString home = QDir::homePath();
    // Looked up, as root's home folder differs between systems.
    const QString rootHome = QFile::decodeName(::getpwnam("root")->pw_dir);
    // Only a tilde at the very start counts, alone or with a user name up to the first slash. An
    // unknown user leaves the path as it was.
    const std::pair<const char*, QString> cases[] = {
        {"~", home},
        {"~/.ssh/id_ed25519", home + QStringLiteral("/.ssh/id_ed25519")},
        {"~root/keys", rootHome + QStringLiteral("/keys")},
        {"~no-such-user-here/keys", QStringLiteral("~no-such-user-here/keys")},
        {"/etc/~", QStringLiteral("/etc/~")},
        {"a~b", QStringLiteral("a~b")},
    };
    for (const auto& [path, expanded] : cases)
        EXPECT_EQ(LocalFileSystem::expandTilde(QString::fromUtf8(path)), expanded) << path;
}
