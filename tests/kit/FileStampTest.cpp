/*
 * Stamps pair a size with a modification time, and two of them are equal when both parts match to
 * the nanosecond. They are made here by hand, from a listing entry and from a file on disk. For
 * the disk the time is set explicitly, so no result depends on the clock.
 */
#include "kit/FileStamp.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono;

FileStamp::Time at(qint64 seconds, qint64 nanos = 0)
{
    return FileStamp::Time(std::chrono::seconds(seconds) + nanoseconds(nanos));
}

void setModified(const QString& path, qint64 seconds, long nanos)
{
    // utimensat() takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(FileStamp, EqualityTakesSizeAndExactTime)
{
    struct Case {
        const char* what;
        FileStamp a;
        FileStamp b;
        bool equal;
    };
    const Case cases[] = {
        {"same size, no times", {5, std::nullopt}, {5, std::nullopt}, true},
        {"a time against none", {5, at(100)}, {5, std::nullopt}, false},
        {"one nanosecond apart", {5, at(100, 1)}, {5, at(100, 2)}, false},
        {"sizes differ", {5, at(100)}, {6, at(100)}, false},
        {"both alike", {5, at(100, 7)}, {5, at(100, 7)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(FileStamp, FromEntryKeepsWhatTheListingKnows)
{
    FileEntry entry;
    entry.path = QStringLiteral("/a");
    // An entry with no size or time gives -1 and no time, which stays distinct from an empty
    // file's size 0.
    EXPECT_EQ(FileStamp(entry), FileStamp(-1, std::nullopt));
    entry.size = 12;
    // Milliseconds widen to nanoseconds: the trailing 123 becomes 123,000,000.
    entry.modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    EXPECT_EQ(FileStamp(entry), FileStamp(12, at(1'700'000'000, 123'000'000)));
}

TEST(FileStamp, LocalReadsNanosecondTimes)
{
    TempDir dir;
    EXPECT_FALSE(FileStamp::local(dir.file(QStringLiteral("missing"))));

    const QString empty = dir.write(QStringLiteral("Über uns.txt"), {});
    setModified(empty, 1'600'000'000, 999'999'999);
    EXPECT_EQ(FileStamp::local(empty), FileStamp(0, at(1'600'000'000, 999'999'999)));

    // A rewrite of the same size within the same second is still a change.
    const QString file = dir.write(QStringLiteral("a.txt"), "one");
    setModified(file, 1'600'000'000, 100);
    const auto before = FileStamp::local(file);
    dir.write(QStringLiteral("a.txt"), "two");
    // Both contents are three bytes long, so the single nanosecond is all that differs.
    setModified(file, 1'600'000'000, 101);
    const auto after = FileStamp::local(file);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->size, 3);
    EXPECT_NE(*before, *after);
}

} // namespace
