/*
 * Drives the recursive delete and permission change that a file system inherits, on an in-memory
 * tree, and checks the order of the steps. A subclass logs removals and mode changes before
 * passing them on, and can refuse one path. Tests seed a small tree, hand over its top folder as
 * an entry, then compare the log and what is left. Further checks cover the resume flags and the
 * wording of errors.
 */
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"

#include <gtest/gtest.h>

namespace {

const QDateTime when(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);

// Records the primitive calls the default algorithms make.
class RecordingFileSystem : public InMemoryFileSystem {
public:
    RecordingFileSystem()
        : InMemoryFileSystem(QStringLiteral("/"))
    {
    }
    QStringList calls;
    QString failOn;

    void removeFile(const QString& path, std::stop_token stop) override
    {
        // Logged before the refusal, so a failed attempt shows up too.
        calls << QStringLiteral("removeFile ") + path;
        if (path == failOn)
            throw FileSystemError(QStringLiteral("refused"));
        InMemoryFileSystem::removeFile(path, stop);
    }
    void removeDirectory(const QString& path, std::stop_token stop) override
    {
        calls << QStringLiteral("removeDirectory ") + path;
        InMemoryFileSystem::removeDirectory(path, stop);
    }
    void setPermissions(const QString& path, quint32 mode, std::stop_token stop) override
    {
        calls << QStringLiteral("chmod ") + path;
        InMemoryFileSystem::setPermissions(path, mode, stop);
    }
};

// /f holds file a, folder b with file c, and link d to folder /t (with /t/x).
void seed(RecordingFileSystem& fs)
{
    fs.addDirectory(QStringLiteral("/f"), when);
    fs.addFile(QStringLiteral("/f/a"), "a", when);
    fs.addDirectory(QStringLiteral("/f/b"), when);
    fs.addFile(QStringLiteral("/f/b/c"), "c", when);
    fs.addLink(QStringLiteral("/f/d"), QStringLiteral("/t"), when);
    fs.addDirectory(QStringLiteral("/t"), when);
    // Mode 0600 differs from the 0700 set later, so a change that went through the link would
    // show.
    fs.addFile(QStringLiteral("/t/x"), "x", when, 0600);
}

FileEntry folder(const QString& path)
{
    return FileEntry {RemotePath::name(path), path, FileEntry::Kind::directory, {}, {}, {}};
}

} // namespace

TEST(FileSystemDefaults, RecursiveDeleteOrderAndLinksLeftAlone)
{
    RecordingFileSystem fs;
    seed(fs);
    fs.deleteItem(folder(QStringLiteral("/f")));
    // The subfolder comes before the files, and a folder's contents before the folder, as
    // removeDirectory refuses one that isn't empty. The link goes through removeFile like a file,
    // so /t and its contents stay.
    EXPECT_EQ(fs.calls, (QStringList {"removeFile /f/b/c", "removeDirectory /f/b", "removeFile /f/a",
                            "removeFile /f/d", "removeDirectory /f"}));
    EXPECT_FALSE(fs.exists(QStringLiteral("/f")));
    EXPECT_TRUE(fs.exists(QStringLiteral("/t/x")));
}

TEST(FileSystemDefaults, DeleteOfEmptyFolderListsThenRemoves)
{
    RecordingFileSystem fs;
    fs.addDirectory(QStringLiteral("/e"), when);
    fs.deleteItem(folder(QStringLiteral("/e")));
    EXPECT_EQ(fs.calls, QStringList {"removeDirectory /e"});
}

TEST(FileSystemDefaults, FailureStopsRecursiveDelete)
{
    RecordingFileSystem fs;
    seed(fs);
    // /f/b is visited first and is already gone when /f/a is refused; nothing after it is touched
    // and nothing is put back.
    fs.failOn = QStringLiteral("/f/a");
    EXPECT_THROW(fs.deleteItem(folder(QStringLiteral("/f"))), FileSystemError);
    EXPECT_FALSE(fs.exists(QStringLiteral("/f/b")));
    EXPECT_TRUE(fs.exists(QStringLiteral("/f/a")));
    EXPECT_TRUE(fs.exists(QStringLiteral("/f/d")));
    EXPECT_TRUE(fs.exists(QStringLiteral("/f")));
}

TEST(FileSystemDefaults, RecursivePermissionsSkipLinks)
{
    RecordingFileSystem fs;
    seed(fs);
    fs.setPermissionsRecursively(folder(QStringLiteral("/f")), 0700);
    // The folder's own mode comes after its contents, since a mode without the execute bit would
    // bar the way to them. The link inside is passed over.
    EXPECT_EQ(fs.calls, (QStringList {"chmod /f/b/c", "chmod /f/b", "chmod /f/a", "chmod /f"}));
    EXPECT_EQ(fs.stat(QStringLiteral("/t/x"))->permissions, 0600u);

    fs.calls.clear();
    // Handed over as the item itself, a link does get the call.
    FileEntry link {QStringLiteral("d"), QStringLiteral("/f/d"), FileEntry::Kind::symlink, {}, {}, {}};
    fs.setPermissionsRecursively(link, 0700);
    EXPECT_EQ(fs.calls, QStringList {"chmod /f/d"});
}

TEST(FileSystemDefaults, CancelledRecursiveDeleteStops)
{
    RecordingFileSystem fs;
    seed(fs);
    std::stop_source source;
    // The stop is requested before the start, so the delete gives up with the folder still there.
    source.request_stop();
    EXPECT_THROW(fs.deleteItem(folder(QStringLiteral("/f")), source.get_token()), CancellationError);
    EXPECT_TRUE(fs.exists(QStringLiteral("/f")));
}

TEST(FileSystemDefaults, ResumeFlags)
{
    // Overriding the general answer alone must change the answer for uploads too.
    struct NoResume : InMemoryFileSystem {
        NoResume()
            : InMemoryFileSystem(QStringLiteral("/"))
        {
        }
        bool canResume() const override { return false; }
    };
    NoResume fs;
    EXPECT_FALSE(fs.canResumeUploads());
    InMemoryFileSystem plain(QStringLiteral("/"));
    EXPECT_TRUE(plain.canResume());
    EXPECT_TRUE(plain.canResumeUploads());
}

TEST(FileSystemError, FactoriesNameTheItem)
{
    EXPECT_EQ(FileSystemError::notFound(QStringLiteral("/home/ulvo/")).message(), QStringLiteral("“ulvo” doesn’t exist."));
    EXPECT_EQ(FileSystemError::notFound(QStringLiteral("/")).message(), QStringLiteral("“/” doesn’t exist."));
    EXPECT_EQ(FileSystemError::exists(QStringLiteral("/a/b")).message(), QStringLiteral("“b” already exists."));
    EXPECT_EQ(FileSystemError(QStringLiteral("x")), FileSystemError(QStringLiteral("x")));
}
