/*
 * Pins down how remote paths are split and joined, how entries are ordered, and how permission
 * modes and text turn into each other. The small checks mostly walk tables of inputs and expected
 * results. Large lists go through the sort under check and through a plain stable sort, and both
 * must agree entry by entry; paths are compared there because names repeat.
 */
#include "kit/FileEntry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The optional fields stay empty, so sort checks rest on name and kind. Tests that must tell equal
// names apart overwrite the path.
FileEntry entry(const QString& name, FileEntry::Kind kind = FileEntry::Kind::file)
{
    return FileEntry {name, QStringLiteral("/x/") + name, kind, std::nullopt, std::nullopt, std::nullopt};
}

QStringList names(const QList<FileEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << e.name;
    return out;
}

struct PathCase {
    const char* input;
    const char* expected;
};

} // namespace

TEST(RemotePath, NameOf)
{
    const PathCase cases[] = {{"", ""}, {"/", "/"}, {"a", "a"}, {"/a", "a"}, {"a/", "a"}, {"//", "/"},
        {"/a/b/", "b"}, {"/home/ulvo/x.txt", "x.txt"}};
    for (const auto& c : cases)
        EXPECT_EQ(RemotePath::name(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(RemotePath, ParentOf)
{
    // A trailing slash is dropped before the last part is cut off: "/a/b/" gives "/a", not "/a/b".
    // A bare name has "." as its parent, and the root is its own.
    const PathCase cases[] = {{"", "."}, {"/", "/"}, {"a", "."}, {"/a", "/"}, {"a/", "."}, {"//", "/"},
        {"/a/b/", "/a"}, {"a/b", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(RemotePath::parent(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(RemotePath, Join)
{
    // One slash stands between the parts whether or not the folder ends in one. A name that starts
    // with a slash replaces the folder.
    struct {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {{"/", "a", "/a"}, {"/home", "a", "/home/a"}, {"/home/", "a", "/home/a"}, {"", "a", "a"},
        {"/home", "/etc", "/etc"}, {"/home", "", "/home/"}};
    for (const auto& c : cases)
        EXPECT_EQ(RemotePath::join(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)), QString::fromUtf8(c.expected));
}

TEST(FileEntry, PlacedInAFolderTheNameSharesThePathsCharacters)
{
    struct {
        const char* folder;
        const char* name;
        const char* path;
        bool shares;
    } cases[] = {{"/", "a", "/a", true}, {"/home", "a b.txt", "/home/a b.txt", true},
        {"/home/", "ü.txt", "/home/ü.txt", true},
        // The path is the name itself.
        {"", "a", "a", true}, {"/home", "/etc", "/etc", true},
        {"/home", "", "/home/", false}};
    for (const auto& c : cases) {
        FileEntry entry;
        entry.name = QString::fromUtf8(c.name);
        entry.placeIn(QString::fromUtf8(c.folder));
        EXPECT_EQ(entry.path, QString::fromUtf8(c.path)) << c.name;
        EXPECT_EQ(entry.name, QString::fromUtf8(c.name)) << c.name;
        // The name must point at the tail of the path's own buffer: for "/home/a b.txt" that is 13
        // - 7, so 6 characters in. constData() is used because a call that detaches would move the
        // name elsewhere.
        EXPECT_EQ(entry.name.constData() == entry.path.constData() + entry.path.size() - entry.name.size(), c.shares)
            << c.name;
        EXPECT_EQ(entry.name.utf16()[entry.name.size()], 0) << c.name;
    }

    // Either changes alone, and the name outlives the path.
    FileEntry entry;
    entry.name = QStringLiteral("photo.jpeg");
    entry.placeIn(QStringLiteral("/big"));
    // The copy starts out on the same characters, so appending to its name must not write into the
    // buffer that the first entry still reads.
    FileEntry copy = entry;
    copy.name.append(QStringLiteral(".bak"));
    EXPECT_EQ(entry.path, QStringLiteral("/big/photo.jpeg"));
    EXPECT_EQ(copy.name, QStringLiteral("photo.jpeg.bak"));
    // With both paths dropped, the name has to keep the shared characters alive by itself.
    entry.path = QString();
    copy.path = QString();
    EXPECT_EQ(entry.name, QStringLiteral("photo.jpeg"));
    // In a shared buffer the place before the name holds the path's slash, so growing at the front
    // must not write there.
    entry.name.prepend(QLatin1Char('_'));
    EXPECT_EQ(entry.name, QStringLiteral("_photo.jpeg"));
}

TEST(RemotePath, IsValidName)
{
    // Spaces and tabs at the ends are ignored when a name is tested for being blank, "." or "..",
    // hence " .. " fails while "..." passes. A line feed doesn't count as blank, though the wide
    // space U+2003 does. A slash or a zero character inside rules a name out.
    const struct {
        QString text;
        bool valid;
    } cases[] = {{QString(), false}, {QStringLiteral("   "), false}, {QStringLiteral("."), false},
        {QStringLiteral(".."), false}, {QStringLiteral(" .. "), false}, {QStringLiteral("\t.\t"), false},
        {QStringLiteral("a/b"), false}, {QStringLiteral("  name  "), true}, {QStringLiteral("..."), true},
        {QStringLiteral("\n"), true}, {QString::fromUtf16(u"a\u00A0"), true}, {QString::fromUtf16(u"\u2003"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(RemotePath::isValidName(c.text), c.valid) << c.text.toStdString();
}

TEST(FileEntrySort, FoldersFirstThenNaturalCaseInsensitive)
{
    using K = FileEntry::Kind;
    // A link counts as a non-folder, so "B" lands between "a" and "c" rather than beside "b".
    // Digits compare as numbers, which puts file2 before file10.
    const auto sorted = FileEntry::sorted({entry("file10"), entry("a"), entry("b", K::directory), entry("file2"),
        entry("c"), entry("B", K::symlink), entry("Zeta"), entry("alpha", K::directory)});
    EXPECT_EQ(names(sorted), (QStringList {"alpha", "b", "a", "B", "c", "file2", "file10", "Zeta"}));
}

TEST(FileEntrySort, StableForEqualNamesAndEmpty)
{
    EXPECT_TRUE(FileEntry::sorted({}).isEmpty());
    FileEntry first = entry("Same");
    FileEntry second = entry("same");
    second.path = QStringLiteral("/y/same");
    FileEntry third = entry("SAME");
    third.path = QStringLiteral("/z/same");
    const auto sorted = FileEntry::sorted({first, second, third});
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].path, first.path);
    EXPECT_EQ(sorted[1].path, second.path);
    EXPECT_EQ(sorted[2].path, third.path);
}

// A folder too large to sort in one run of keys comes out as the pairwise
// order gives it: folders first, natural order, equal names as listed; so
// does one large enough to sort on threads, and one merged from sorted runs.
TEST(FileEntrySort, LargeFoldersSortInRunsAsPairsWould)
{
    for (const int count : {30'000, 70'000}) {
        SCOPED_TRACE(count);
        QList<FileEntry> entries;
        for (int i = 0; i < count; ++i) {
            // 7919 and 9000 have no common factor, so the numbers come scrambled and repeat after
            // 9000 entries: i = 1 gives 7919, i = 2 gives 6838. Each name thus occurs at least
            // three times, which puts stability to the test.
            FileEntry e = entry(QStringLiteral("%1 %2").arg(i % 3 ? QStringLiteral("Item") : QStringLiteral("item"))
                                    .arg(i * 7919 % 9000));
            e.path = QStringLiteral("/d/%1").arg(i);
            if (i % 11 == 0)
                e.kind = FileEntry::Kind::directory;
            entries.append(e);
        }
        QList<FileEntry> expected = entries;
        std::stable_sort(expected.begin(), expected.end(), [](const FileEntry& a, const FileEntry& b) {
            if (a.isDirectory() != b.isDirectory())
                return a.isDirectory();
            return compareNames(a.name, b.name) < 0;
        });
        const QList<FileEntry> sorted = FileEntry::sorted(entries);
        ASSERT_EQ(sorted.size(), expected.size());
        for (qsizetype i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i].path, expected[i].path) << i;

        // The same entries in runs of uneven lengths, each sorted alone, merge as one.
        QList<FileEntry> runs;
        QList<qsizetype> starts;
        // The start moves on by the run just taken before the length grows, so runs begin at 0, 1,
        // 11, 48, 166 and so on. mid() cuts the last one short at the end of the list.
        for (qsizetype at = 0, length = 1; at < entries.size(); at += length, length = length * 3 + 7) {
            starts.append(at);
            runs.append(FileEntry::sorted(entries.mid(at, length)));
        }
        // For equal names the merge has to take the one from the earlier run, as the runs follow
        // the order of the listing.
        const QList<FileEntry> merged = FileEntry::mergedRuns(runs, starts);
        ASSERT_EQ(merged.size(), expected.size());
        for (qsizetype i = 0; i < merged.size(); ++i)
            ASSERT_EQ(merged[i].path, expected[i].path) << i;
    }
}

// A list its caller still holds is shared with the one being sorted: the
// threads that sort it read it without copying it each for itself, which
// lost the copies and freed the caller's list while still in use. A race, so
// the same sort is taken many times.
TEST(FileEntrySort, AListTheCallerStillHoldsSortsOnThreadsUnharmed)
{
    constexpr int count = 70'000;
    QList<FileEntry> entries;
    QStringList expectedPaths;
    for (int i = 0; i < count; ++i) {
        FileEntry e = entry(QStringLiteral("Item %1").arg(count - 1 - i));
        e.path = QStringLiteral("/d/%1").arg(count - 1 - i);
        entries.append(e);
        expectedPaths.prepend(e.path);
    }
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE(round);
        const QList<FileEntry> sorted = FileEntry::sorted(entries);
        ASSERT_EQ(sorted.size(), count);
        for (qsizetype i = 0; i < count; ++i)
            ASSERT_EQ(sorted[i].path, expectedPaths[i]) << i;
        ASSERT_EQ(entries.size(), count);
        ASSERT_EQ(entries.front().name, QStringLiteral("Item %1").arg(count - 1));
        ASSERT_EQ(entries.back().name, QStringLiteral("Item 0"));
    }
}

TEST(FileEntry, EqualityIdentityAndPermissionText)
{
    FileEntry a = entry("x");
    FileEntry b = a;
    b.modified = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.permissionText(), QString());
    a.permissions = 0644;
    EXPECT_EQ(a.permissionText(), QStringLiteral("-rw-r--r--"));
    EXPECT_EQ(FileEntry::kindFromRaw(QStringLiteral("symlink")), FileEntry::Kind::symlink);
    EXPECT_FALSE(FileEntry::kindFromRaw(QStringLiteral("link")).has_value());
}

TEST(PermissionText, StringOfMode)
{
    using K = FileEntry::Kind;
    EXPECT_EQ(PermissionText::string(0755, K::directory), QStringLiteral("drwxr-xr-x"));
    EXPECT_EQ(PermissionText::string(0644, K::file), QStringLiteral("-rw-r--r--"));
    EXPECT_EQ(PermissionText::string(0777, K::symlink), QStringLiteral("lrwxrwxrwx"));
    // The set-user-ID bit leaves no mark: the owner gets x, not s.
    EXPECT_EQ(PermissionText::string(04755, K::file), QStringLiteral("-rwxr-xr-x"));
    EXPECT_EQ(PermissionText::string(0, K::file), QStringLiteral("----------"));
}

TEST(PermissionText, ModeFromText)
{
    // The type character isn't checked, and a trailing "@" is ignored. s and t stand for a set
    // execute bit and S for a clear one, while the special bits are dropped, so "-rwsr-sr-t" gives
    // 0755. Nine characters or a letter in the wrong place give no mode.
    const struct {
        const char* text;
        std::optional<quint32> mode;
    } cases[] = {{"drwxr-xr-x", 0755}, {"-rw-r--r--@", 0644}, {"-rwsr-sr-t", 0755}, {"-rwSr--r--", 0644},
        {"xrwxrwxrwx", 0777}, {"drwxr-xr-", std::nullopt}, {"-wr-------", std::nullopt}, {"-rwxr-xr-q", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(PermissionText::mode(QString::fromUtf8(c.text)), c.mode) << c.text;
}
