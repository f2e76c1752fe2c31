/*
 * Raw listing items go in and sorted FileEntry values come out; these tests fix the rules in
 * between. ListingParser::entries works out kind, permissions and size from the mode and the long
 * line, drops names that cannot be children of the folder, joins paths and puts folders first.
 * ListingParser::text is the step before that, turning bytes from the server into a name and
 * telling whether the name is exact.
 */
#include "kit/ListingParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
// The last field is left empty, so none of these items carries a date.
RawListingItem item(const QString& name, std::optional<quint32> mode, const QString& longname = {},
    std::optional<quint64> size = std::nullopt)
{
    return RawListingItem {name, longname, mode, size, std::nullopt};
}
} // namespace

TEST(ListingParser, KindPermissionsAndSizeRules)
{
    using K = FileEntry::Kind;
    // The type bits of the mode decide the kind: 0100644 stays a file even beside a line starting
    // with 'd'. A mode without them, such as 0644, leaves the kind to the first letter of the
    // line. With no mode at all the permissions come from the line too, so rwxrwxrwx gives 0777.
    // With neither, the item is a file with unknown permissions. Folders and links have no size.
    const struct {
        RawListingItem item;
        K kind;
        std::optional<quint32> permissions;
        std::optional<qint64> size;
    } cases[] = {
        {item("d1", 040755, {}, 4096), K::directory, 0755, std::nullopt},
        {item("f1", 0100644, "drwxr-xr-x 1 a b", 10), K::file, 0644, 10},
        {item("d2", 0644, "drwxr-xr-x"), K::directory, 0644, std::nullopt},
        {item("l1", std::nullopt, "lrwxrwxrwx 1 a b 3 Jan 1 x -> y", 3), K::symlink, 0777, std::nullopt},
        {item("f2", std::nullopt, ""), K::file, std::nullopt, std::nullopt},
        {item("f3", std::nullopt, "garbage"), K::file, std::nullopt, std::nullopt},
        {item("dev", 020644, {}, 5), K::file, 0644, 5},
        // Sizes no file can have are unknown, not clamped to a real number.
        {item("big", 0100600, {}, std::numeric_limits<quint64>::max()), K::file, 0600, std::nullopt},
        {item("2^63", 0100600, {}, quint64(1) << 63), K::file, 0600, std::nullopt},
        {item("max", 0100600, {}, quint64(std::numeric_limits<qint64>::max())), K::file, 0600,
            std::numeric_limits<qint64>::max()},
        {item("s", 0104755, {}, 1), K::file, 04755, 1},
    };
    for (const auto& c : cases) {
        // Each case is parsed alone, because sorting would otherwise move the results away from
        // their cases.
        const auto entries = ListingParser::entries(QStringLiteral("/d"), {c.item});
        ASSERT_EQ(entries.size(), 1) << c.item.filename.toStdString();
        EXPECT_EQ(entries[0].kind, c.kind) << c.item.filename.toStdString();
        EXPECT_EQ(entries[0].permissions, c.permissions) << c.item.filename.toStdString();
        EXPECT_EQ(entries[0].size, c.size) << c.item.filename.toStdString();
    }
}

TEST(ListingParser, DropsNamesThatAreNotChildren)
{
    const QString nul = QStringLiteral("a") + QChar(0);
    // A name has to be one path component: empty names, "." and "..", names with a slash and names
    // with a zero character are dropped without an error, and the rest of the listing is kept.
    const auto entries = ListingParser::entries(QStringLiteral("/d"),
        {item(".", 040755), item("..", 040755), item("", 0100644), item("../etc", 0100644),
            item("/etc/passwd", 0100644), item("a/b", 0100644), item(nul, 0100644), item("ok", 0100644)});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, QStringLiteral("/d/ok"));
    EXPECT_TRUE(ListingParser::entries(QStringLiteral("/d"), {}).isEmpty());
}

TEST(ListingParser, PathsAndStatNames)
{
    auto one = [](const QString& dir, const QString& name, ListingParser::Names names) {
        // value(0) gives a default entry when the name was dropped, so the comparison fails
        // instead of reading past the end.
        return ListingParser::entries(dir, {item(name, 0100644)}, names).value(0);
    };
    EXPECT_EQ(one("/home/ulvo", "notes.txt", ListingParser::Names::listing).path, QStringLiteral("/home/ulvo/notes.txt"));
    EXPECT_EQ(one("/", "notes.txt", ListingParser::Names::listing).path, QStringLiteral("/notes.txt"));
    // With Names::stat the name is the path that was asked about, so slashes are allowed and an
    // absolute path is not joined to the folder.
    const FileEntry stat = one("/home", "/etc/hosts", ListingParser::Names::stat);
    EXPECT_EQ(stat.path, QStringLiteral("/etc/hosts"));
    EXPECT_EQ(stat.name, QStringLiteral("/etc/hosts"));
}

TEST(ListingParser, SortsFoldersFirst)
{
    // The link has no mode, so its kind comes from the 'l' of its line. It sorts by name among the
    // files, not with the folders.
    const auto entries = ListingParser::entries(QStringLiteral("/"),
        {item("b.txt", 0100644), item("a", std::nullopt, "lrwxrwxrwx"), item("z", 040755)});
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, QStringLiteral("z"));
    EXPECT_EQ(entries[1].name, QStringLiteral("a"));
    EXPECT_EQ(entries[2].name, QStringLiteral("b.txt"));
}

TEST(ListingParser, TextIsUTF8OrFallsBackAsAWhole)
{
    const QString replaced(QChar::ReplacementCharacter);
    const struct {
        QByteArray bytes;
        QString text;
        bool exact;
    } cases[] = {
        {"plain.txt", QStringLiteral("plain.txt"), true},
        {"", QString(), true},
        {"caf\xc3\xa9 \xe2\x82\xac", QStringLiteral("café €"), true},
        // Not UTF-8: every byte above 127 is U+FFFD, the valid pair too.
        {"caf\xe9", QStringLiteral("caf") + replaced, false},
        {"\xc3\xa9-\xe9", replaced + replaced + QStringLiteral("-") + replaced, false},
        // A sequence cut short at the end, an overlong form, a lone continuation byte.
        {"a\xc3", QStringLiteral("a") + replaced, false},
        {"\xc0\xaf", replaced + replaced, false},
        {"\x80x", replaced + QStringLiteral("x"), false},
        {QByteArray("tab\there\0", 9), QStringLiteral("tab\there") + QChar(0), true},
    };
    // The last case gives its length, 9, so that the zero byte at the end belongs to the input;
    // zero is valid UTF-8 and stays exact.
    for (const auto& c : cases) {
        // Starting from the opposite value makes the check fail if text() leaves the flag
        // untouched.
        bool exact = !c.exact;
        EXPECT_EQ(ListingParser::text(c.bytes, &exact), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(exact, c.exact) << c.bytes.toHex().constData();
    }
}
