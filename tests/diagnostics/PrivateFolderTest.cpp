/*
 * Runs PrivateFolder and Trash against real files, each test in its own TempDir. The folder tests
 * check both the returned bool and what is left on disk, because a refused call must also leave
 * files as they were. Links are planted inside, at and on the way to the given path, and the files
 * they lead to are read back afterwards. The trash test deletes through LocalFileSystem first,
 * then has Trash::removeTrashed take the items out again by their original paths.
 */
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/Trash.h"

#include "kit/LocalFileSystem.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 drops the
// file type bits, leaving 0700 for a private folder. If lstat fails, the zeroed struct gives 0,
// which matches no mode expected here.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(PrivateFolder, RecreateEmptiesARealFolderAndMakesItPrivate)
{
    TempDir dir;
    dir.write(QStringLiteral("work/a.txt"), "a");
    dir.write(QStringLiteral("work/sub/b.txt"), "b");
    dir.write(QStringLiteral("elsewhere/keep.txt"), "k");
    // A link inside goes as a link; what it points at stays.
    QFile::link(dir.file(QStringLiteral("elsewhere")), dir.file(QStringLiteral("work/sub/link")));

    ASSERT_TRUE(PrivateFolder::recreate(dir.file(QStringLiteral("work"))));
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("work"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("work"))), mode_t(0700));
    EXPECT_EQ(dir.read(QStringLiteral("elsewhere/keep.txt")), QByteArray("k"));

    // Three levels are missing here, and the topmost one, "new", must come out as private as the
    // last.
    ASSERT_TRUE(PrivateFolder::recreate(dir.file(QStringLiteral("new/deeper/work"))));
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("new"))), mode_t(0700));
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("new/deeper/work"))), mode_t(0700));
}

TEST(PrivateFolder, NeverGoesThroughALink)
{
    TempDir dir;
    dir.write(QStringLiteral("target/keep.txt"), "k");
    QFile::link(dir.file(QStringLiteral("target")), dir.file(QStringLiteral("link")));

    // At the path itself, and as a folder on the way to it.
    for (const QString& path : { dir.file(QStringLiteral("link")), dir.file(QStringLiteral("link/work")) }) {
        // For "link/work" the last part does not exist yet, so a recreate that followed the link
        // would make target/work, which the end of the test looks for.
        EXPECT_FALSE(PrivateFolder::recreate(path)) << path.toStdString();
        EXPECT_FALSE(PrivateFolder::remove(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(dir.read(QStringLiteral("target/keep.txt")), QByteArray("k"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("target/work"))));
}

TEST(PrivateFolder, LeavesAFileOrAnotherUsersFolderAlone)
{
    TempDir dir;
    dir.write(QStringLiteral("file"), "f");
    EXPECT_FALSE(PrivateFolder::recreate(dir.file(QStringLiteral("file"))));
    EXPECT_EQ(dir.read(QStringLiteral("file")), QByteArray("f"));

    // The checks above have already run by now, so a skip only leaves out the part that needs
    // chown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    dir.write(QStringLiteral("theirs/keep.txt"), "k");
    ASSERT_EQ(::chown(QFile::encodeName(dir.file(QStringLiteral("theirs"))).constData(), 65534, 65534), 0);
    EXPECT_FALSE(PrivateFolder::recreate(dir.file(QStringLiteral("theirs"))));
    EXPECT_FALSE(PrivateFolder::remove(dir.file(QStringLiteral("theirs"))));
    EXPECT_EQ(dir.read(QStringLiteral("theirs/keep.txt")), QByteArray("k"));
}

TEST(PrivateFolder, RemoveLeavesNothingThereAndAMissingFolderIsGoneAlready)
{
    TempDir dir;
    dir.write(QStringLiteral("work/sub/b.txt"), "b");
    EXPECT_TRUE(PrivateFolder::remove(dir.file(QStringLiteral("work"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("work"))));
    EXPECT_TRUE(PrivateFolder::remove(dir.file(QStringLiteral("work"))));
    EXPECT_TRUE(PrivateFolder::remove(dir.file(QStringLiteral("missing/work"))));
    // Paths must be absolute and free of "..", even where the cleaned path, here "work" in the
    // same folder, would be acceptable.
    EXPECT_FALSE(PrivateFolder::remove(QStringLiteral("relative/work")));
    EXPECT_FALSE(PrivateFolder::recreate(dir.file(QStringLiteral("a/../work"))));
}

TEST(Trash, RemovesOnlyTheItemTrashedFromThatPath)
{
    TempDir dir;
    const QString first = dir.write(QStringLiteral("Velmora self-test 1 ABC123.txt"), "");
    // Same file name as the first but from another folder, so only the recorded original path can
    // tell the two trashed items apart.
    const QString second = dir.write(QStringLiteral("other/Velmora self-test 1 ABC123.txt"), "");
    LocalFileSystem local;
    local.deleteItem(*LocalFileSystem::entry(first, false));
    local.deleteItem(*LocalFileSystem::entry(second, false));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const auto trashed = [&trash] {
        return QDir(trash + QStringLiteral("/info")).entryList(QDir::Files).size();
    };
    // Counted relative to this value, since the trash folder may hold items from elsewhere.
    const qsizetype before = trashed();

    EXPECT_TRUE(Trash::removeTrashed(first));
    EXPECT_EQ(trashed(), before - 1);
    // The second item still has the same name in the trash, so true here would mean it was matched
    // by name.
    EXPECT_FALSE(Trash::removeTrashed(first));
    EXPECT_TRUE(Trash::removeTrashed(second));
    EXPECT_EQ(trashed(), before - 2);
    EXPECT_EQ(QDir(trash + QStringLiteral("/files")).entryList(QDir::Files).filter(QStringLiteral("ABC123")).size(), 0);
}
