/*
 * Checks which actions SyncPlanner::plan derives from a local and a remote listing, along with the
 * small helpers of SyncOptions and SyncAction. Listings are built by hand from file() and folder()
 * around one fixed instant, so neither a disk nor the clock takes part. Most tests are tables: a
 * row's two listings and its options go through the planner, text() turns each action into one
 * line, and the lines are compared in order, which makes the sort part of the expectation. Rows
 * about inexact times go through expectPlans, which also checks the names reported as unsettled.
 * The tests on spellings read the actions directly, because text() shows only the relative path.
 */
#include "kit/SyncPlanner.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Tree = QHash<QString, FileEntry>;
using D = SyncDirection;
using C = SyncCompare;

// Noon in UTC keeps the results independent of the machine's zone, and leaves 12 hours on either
// side before the date changes, which the rows with day precision count on.
const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The time is given in seconds from base, so 56.5 is 56500 ms after noon and a negative value lies
// before it. Passing std::nullopt leaves the time unset, like a listing that carries no date.
FileEntry file(qint64 size, std::optional<double> seconds = 0.0)
{
    FileEntry e;
    e.kind = FileEntry::Kind::file;
    e.size = size;
    if (seconds)
        e.modified = base.addMSecs(qint64(*seconds * 1000));
    return e;
}

// The size is set on purpose to something other than 0: a deleted folder is expected as
// "deleteRemote old/ 0", so a planner that passed the listed size on would fail.
FileEntry folder()
{
    FileEntry e;
    e.kind = FileEntry::Kind::directory;
    e.size = 4096; // as some servers list folders; never counted
    e.modified = base;
    return e;
}

// The defaults are the plain case, both criteria and no deletion, so that a row spells out only
// what it is about.
SyncOptions options(D direction, C compare = C::timeAndSize, bool deleteExtra = false, QStringList excludes = {})
{
    return SyncOptions { direction, compare, deleteExtra, std::move(excludes) };
}

// "<kind> <relative>" with "/" after a folder, " <size>", " conflict" and
// " over newer".
QString text(const SyncAction& a)
{
    QString t = SyncAction::rawValue(a.kind) + QLatin1Char(' ') + a.relative;
    if (a.isDirectory)
        t += QLatin1Char('/');
    t += QLatin1Char(' ') + QString::number(a.size);
    if (a.isConflict)
        t += QStringLiteral(" conflict");
    if (a.replacesNewer)
        t += QStringLiteral(" over newer");
    return t;
}

// Hands over bare entries without any names held as links, and keeps the actions in the order they
// were returned.
QStringList plan(const Tree& local, const Tree& remote, const SyncOptions& o)
{
    QStringList out;
    for (const SyncAction& a : SyncPlanner::plan(local, remote, o))
        out << text(a);
    return out;
}

// One file "f" on each side, the plan and whether exact times could change it.
struct TimeCase {
    const char* name;
    FileEntry local;
    FileEntry remote;
    SyncOptions options;
    QStringList expected;
    bool unsettled;
};

// Taking the array by reference lets N be deduced, so the range-for knows the length; a pointer
// parameter would lose it.
template <size_t N>
void expectPlans(const TimeCase (&cases)[N])
{
    for (const TimeCase& c : cases) {
        // Declared anew for each row, so a name reported by one row cannot satisfy the next.
        QStringList unsettled;
        QStringList actions;
        for (const SyncAction& a : SyncPlanner::plan(SyncTree { { {"f", c.local} }, {} },
                 SyncTree { { {"f", c.remote} }, {} }, c.options, &unsettled))
            actions << text(a);
        EXPECT_EQ(actions, c.expected) << c.name;
        // The list has to match exactly: "f" once where the row says so and nothing otherwise, so
        // a name reported twice fails as well.
        EXPECT_EQ(unsettled, c.unsettled ? QStringList {"f"} : QStringList {}) << c.name;
    }
}

// With the three directions and three criteria that the raw value test below expects, this gives 3
// × 3 × 2 = 18 combinations, all without excludes.
QList<SyncOptions> everyOption()
{
    QList<SyncOptions> all;
    for (D d : SyncDirections::all())
        for (C c : SyncCompares::all())
            for (bool del : {false, true})
                all << options(d, c, del);
    return all;
}

} // namespace

TEST(SyncPlanner, NothingToDoForEmptyOrIdenticalTrees)
{
    // The file without a date matters here: with a date missing on both sides and equal sizes, no
    // criterion may see a difference, and delete-extra finds nothing extra.
    const Tree same { {"a.txt", file(5)}, {"sub", folder()}, {"sub/b.txt", file(7, std::nullopt)} };
    for (const SyncOptions& o : everyOption()) {
        EXPECT_TRUE(plan({}, {}, o).isEmpty());
        EXPECT_TRUE(plan(same, same, o).isEmpty());
    }
}

// Covers names that exist on one side only, excludes, and a file that meets a folder of the same
// name. Copies are expected for files alone; a folder shows up as an action only when it is
// deleted.
TEST(SyncPlanner, TreesThatDiffer)
{
    // Only skip.tmp matches the "*.tmp" exclude of the first row. As old.txt exists on the server
    // alone there, the expected list interleaves a deletion with the uploads, in order of name
    // rather than of kind.
    const Tree example { {"a.txt", file(1)}, {"sub", folder()}, {"sub/b.txt", file(2)}, {"skip.tmp", file(1)} };
    // The key "old" is a prefix of "old.txt" too, so a planner that looked for the prefix without
    // the "/" would swallow old.txt with the folder. As '.' (0x2E) sorts before '/' (0x2F),
    // old.txt comes ahead of old/x when the files are downloaded one by one.
    const Tree oldTree { {"old", folder()}, {"old/x", file(3)}, {"old/y", folder()}, {"old/y/z", file(4)},
        {"old.txt", file(9)} };
    const Tree docsFile { {"docs", file(1)} };
    // Together with docsFile this puts a file and a folder under the same key "docs". Neither
    // replaces the other, but docs/x has no counterpart and is still planned as a remote-only
    // file.
    const Tree docsFolder { {"docs", folder()}, {"docs/x", file(2)} };
    struct Case {
        const char* name;
        Tree local;
        Tree remote;
        SyncOptions options;
        QStringList expected;
    };
    // Deleting the folder "old" stands for old/x, old/y and old/y/z, so none of these may get an
    // action of its own. Without deletion the same tree yields one download for each of its three
    // files. When syncing both ways an item missing on one side counts as new on the other, which
    // is why delete-extra has no effect there.
    const Case cases[] = {
        { "copies new files, deletes the extra one, skips the excluded one", example, { {"old.txt", file(3)} },
            options(D::localToRemote, C::timeAndSize, true, {"*.tmp"}),
            {"upload a.txt 1", "deleteRemote old.txt 3", "upload sub/b.txt 2"} },
        { "a remote-only folder is one deletion; a name sharing its prefix is not inside it", {}, oldTree,
            options(D::localToRemote, C::timeAndSize, true), {"deleteRemote old/ 0", "deleteRemote old.txt 9"} },
        { "a local-only folder is one deletion", oldTree, {}, options(D::remoteToLocal, C::time, true),
            {"deleteLocal old/ 0", "deleteLocal old.txt 9"} },
        { "without delete-extra the target's extras stay", {}, oldTree, options(D::localToRemote, C::size, false), {} },
        { "both directions never delete and download every remote file", {}, oldTree,
            options(D::both, C::timeAndSize, true), {"download old.txt 9", "download old/x 3", "download old/y/z 4"} },
        { "remote to local ignores local-only items without delete-extra", oldTree, {}, options(D::remoteToLocal), {} },
        { "a file against a folder of the same name is left alone, its contents are remote-only", docsFile,
            docsFolder, options(D::localToRemote, C::timeAndSize, true), {"deleteRemote docs/x 2"} },
        { "… and downloaded in both directions", docsFile, docsFolder, options(D::both), {"download docs/x 2"} },
        { "keys in code point order: a, a.txt, a/b", { {"a/b", file(1)}, {"a.txt", file(2)}, {"a", folder()} }, {},
            options(D::localToRemote), {"upload a.txt 2", "upload a/b 1"} },
        { "excluding .git removes it and everything below on both sides",
            { {".git", folder()}, {".git/HEAD", file(1)}, {"k", file(1)} }, { {".git", folder()}, {".git/x", file(1)} },
            options(D::localToRemote, C::timeAndSize, true, {".git"}), {"upload k 1"} },
        { "a pattern with a slash matches nothing; patterns are case-sensitive",
            { {"sub", folder()}, {"sub/b.txt", file(1)}, {"x.tmp", file(1)} }, {},
            options(D::localToRemote, C::timeAndSize, false, {"sub/b.txt", "*.TMP"}), {"upload sub/b.txt 1", "upload x.tmp 1"} },
        { "'*' also matches names that begin with a dot", { {".hidden", file(1)}, {"seen", file(1)} }, {},
            options(D::localToRemote, C::timeAndSize, false, {"*den"}), {"upload seen 1"} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan(c.local, c.remote, c.options), c.expected) << c.name;
}

// Two files count as changed by time, by size or by either. One way, the direction settles which
// side is copied, and the time only adds the "over newer" mark. Both ways, the newer side wins; if
// sizes differ and the times name no winner, the plan falls back to an upload marked as a
// conflict.
TEST(SyncPlanner, ComparingTwoFiles)
{
    struct Case {
        const char* name;
        FileEntry local;
        FileEntry remote;
        SyncOptions options;
        QStringList expected;
    };
    // The tolerance is inclusive: 2.0 s apart is the same time, 2.001 s is not. Comparing by time
    // ignores sizes, so 5 and 9 bytes with a missing date give no action. Comparing by size still
    // uses time to pick the side: at 1 s apart, 5 against 6 bytes is a conflict, while a remote
    // file 30 s newer is downloaded. A missing size differs even from a size of 0.
    const Case cases[] = {
        // Exactly the tolerance apart is the same time.
        { "2.0 s, time", file(5, 2.0), file(5, 0), options(D::both, C::time), {} },
        { "2.0 s, size", file(5, 2.0), file(5, 0), options(D::both, C::size), {} },
        { "2.0 s, time and size", file(5, 0), file(5, 2.0), options(D::both, C::timeAndSize), {} },
        { "2.001 s local newer, time", file(5, 2.001), file(6, 0), options(D::both, C::time), {"upload f 5"} },
        { "2.001 s remote newer, time and size", file(5, 0), file(6, 2.001), options(D::both, C::timeAndSize),
            {"download f 6"} },
        { "2.001 s, equal sizes, size", file(5, 2.001), file(5, 0), options(D::both, C::size), {} },
        { "time without a local date", file(5, std::nullopt), file(9, 100), options(D::both, C::time), {} },
        { "time without a remote date", file(5, 100), file(9, std::nullopt), options(D::localToRemote, C::time), {} },
        { "size differs within the tolerance: a conflict", file(5, 1), file(6, 0), options(D::both, C::size),
            {"upload f 5 conflict"} },
        { "size differs, one way", file(5, 1), file(6, 0), options(D::remoteToLocal, C::size), {"download f 6"} },
        { "size differs, remote newer: no conflict", file(5, 0), file(6, 30), options(D::both, C::size),
            {"download f 6"} },
        { "time and size: remote 10 s newer, same size", file(5, 0), file(5, 10), options(D::both, C::timeAndSize),
            {"download f 5"} },
        { "time and size: same time, other size", file(5, 0), file(6, 1), options(D::both, C::timeAndSize),
            {"upload f 5 conflict"} },
        { "time and size: no dates, other size", file(5, std::nullopt), file(6, std::nullopt),
            options(D::both, C::timeAndSize), {"upload f 5 conflict"} },
        { "a newer target is still overwritten one way, marked", file(5, 0), file(5, 60), options(D::localToRemote),
            {"upload f 5 over newer"} },
        { "the same the other way", file(5, 60), file(7, 0), options(D::remoteToLocal), {"download f 7 over newer"} },
        { "an older target is not marked", file(5, 60), file(5, 0), options(D::localToRemote), {"upload f 5"} },
        { "one size missing differs", FileEntry { {}, {}, FileEntry::Kind::file, std::nullopt, base, {} }, file(0, 0),
            options(D::remoteToLocal, C::size), {"download f 0"} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(plan({ {"f", c.local} }, { {"f", c.remote} }, c.options), c.expected) << c.name;
}

// A time listed to the minute or the day stands for a whole span, not for its first instant. A
// local time inside that span, widened by the tolerance, counts as equal, but the name is reported
// as unsettled because the exact time could still show a difference.
TEST(SyncPlanner, TimesCompareAtTheirListingsPrecision)
{
    // Works on a copy and changes only the precision, so the time passed in remains the start of
    // the listed minute or day.
    const auto coarse = [](FileEntry e, FileEntry::Precision precision) {
        e.modifiedPrecision = precision;
        return e;
    };
    const auto minute = FileEntry::Precision::minute;
    const auto day = FileEntry::Precision::day;
    const double midnight = -12 * 3600.0; // the start of base's day
    // A minute listed at 0 s covers 60 s, and 2 s of tolerance follow: 62 s is still inside and
    // 62.001 s makes the local file newer. Before the span only the tolerance applies, so -2 s is
    // inside and -2.001 s makes the remote file newer. A name stays settled where the time cannot
    // alter the plan: equal sizes compared by size, or different sizes copied one way. In the last
    // row the local time is the coarse one, and nothing is reported.
    const TimeCase cases[] = {
        { "in the listed minute", file(5, 56.5), coarse(file(5, 0), minute), options(D::both, C::time), {}, true },
        { "2 s after the minute", file(5, 62), coarse(file(5, 0), minute), options(D::both, C::timeAndSize), {}, true },
        { "beyond it", file(5, 62.001), coarse(file(5, 0), minute), options(D::both, C::timeAndSize), {"upload f 5"},
            false },
        { "2 s before the minute", file(5, -2), coarse(file(5, 0), minute), options(D::both, C::time), {}, true },
        { "before it", file(5, -2.001), coarse(file(5, 0), minute), options(D::both, C::time), {"download f 5"}, false },
        { "in the listed day", file(5, 11 * 3600 + 59 * 60 + 59), coarse(file(5, midnight), day),
            options(D::localToRemote, C::time), {}, true },
        { "after the day", file(5, 12 * 3600 + 2.001), coarse(file(5, midnight), day),
            options(D::both, C::time), {"upload f 5"}, false },
        { "before the day", file(5, midnight - 2.001), coarse(file(5, midnight), day),
            options(D::both, C::time), {"download f 5"}, false },
        { "sizes alone decide", file(5, 30), coarse(file(5, 0), minute), options(D::both, C::size), {}, false },
        { "other size: the side of the copy is open", file(5, 30), coarse(file(6, 0), minute),
            options(D::both, C::size), {"upload f 5 conflict"}, true },
        { "other size one way", file(5, 30), coarse(file(6, 0), minute), options(D::localToRemote, C::size),
            {"upload f 5"}, false },
        { "other size one way, time and size", file(5, 30), coarse(file(6, 0), minute),
            options(D::remoteToLocal, C::timeAndSize), {"download f 6"}, false },
        { "other size both ways, time and size", file(5, 30), coarse(file(6, 0), minute),
            options(D::both, C::timeAndSize), {"upload f 5 conflict"}, true },
        { "a coarse local time", coarse(file(5, 0), minute), file(5, 56), options(D::both, C::time), {}, false },
    };
    expectPlans(cases);
}

// A server's wall clock in a zone not found out: New York's -5 h and
// Kolkata's +5:30 look like this at face value.
TEST(SyncPlanner, ATimeInAZoneNotKnownDecidesOnlyWhatEveryZoneWould)
{
    // Marks the time as read to the minute from a clock whose offset is unknown, so the real
    // instant may lie hours away from the face value in either direction.
    const auto unplaced = [](FileEntry e) {
        e.modifiedPrecision = FileEntry::Precision::minute;
        e.modifiedZoneKnown = false;
        return e;
    };
    const double hour = 3600;
    // Within the reach of a zone no side can be called newer, so a differing face value gives a
    // conflict, even one way when time alone would have to justify the copy. Different sizes
    // justify it by themselves, and one way such a row is settled. Beyond 14 h the order is
    // certain: an older remote time needs 14 h plus the listed minute plus 2 s of tolerance, 14 h
    // 62 s, so 63 s is past it. A newer one needs only 14 h 2 s, because the listed instant
    // already starts its minute.
    const TimeCase cases[] = {
        // Perhaps unchanged, perhaps not: nothing but the zone could tell.
        { "5 h behind at face value", file(5, 0), unplaced(file(5, -5 * hour)), options(D::both),
            {"upload f 5 conflict"}, true },
        { "5:30 ahead", file(5, 0), unplaced(file(5, 5.5 * hour)), options(D::both), {"upload f 5 conflict"}, true },
        { "newer on the server, looking older", file(5, 0), unplaced(file(5, -4 * hour)),
            options(D::both, C::time), {"upload f 5 conflict"}, true },
        { "older on the server, looking newer", file(5, 0), unplaced(file(5, 4.5 * hour)),
            options(D::both, C::time), {"upload f 5 conflict"}, true },
        { "other sizes", file(5, 0), unplaced(file(6, -5 * hour)), options(D::both), {"upload f 5 conflict"}, true },
        { "same face value", file(5, 30), unplaced(file(5, 0)), options(D::both, C::time), {}, true },
        { "one way: the copy is the user's to decide", file(5, 0), unplaced(file(5, -5 * hour)),
            options(D::localToRemote, C::time), {"upload f 5 conflict"}, true },
        { "one way, other sizes: copied", file(5, 0), unplaced(file(6, -5 * hour)),
            options(D::remoteToLocal), {"download f 6"}, false },
        { "further apart than any zone", file(5, 0), unplaced(file(5, -14 * hour - 63)), options(D::both),
            {"upload f 5"}, false },
        { "newer beyond any zone", file(5, 0), unplaced(file(5, 14 * hour + 3)), options(D::both),
            {"download f 5"}, false },
        { "one way over one newer beyond any zone: marked", file(5, 0), unplaced(file(5, 14 * hour + 3)),
            options(D::localToRemote), {"upload f 5 over newer"}, false },
    };
    expectPlans(cases);
}

// Entries are matched by a normalized key, yet each action has to remember how both sides write
// the path, since a server may know its folder under one spelling only.
TEST(SyncPlanner, NamesAreJoinedAsUnicodeTextAndEachSideKeepsItsSpelling)
{
    // Both strings show the same word, but this one ends in the single code point U+00E9 and the
    // next in "e" followed by U+0301. QString compares them as different, so unnormalized keys
    // would split the folder in two.
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");

    // One key: no action for equal files; a differing file is uploaded to the server's own spelling.
    const Tree local { {composed, folder()}, {composed + "/a.txt", file(1)}, {composed + "/b.txt", file(1)} };
    // a.txt is equal on both sides, b.txt has the same time but 2 bytes instead of 1, and c.txt
    // exists here alone. That leaves exactly two actions: a conflict for b.txt and a download for
    // c.txt.
    const Tree remote { {decomposed, folder()}, {decomposed + "/a.txt", file(1)}, {decomposed + "/b.txt", file(2)},
        {decomposed + "/c.txt", file(3)} };
    const QList<SyncAction> actions = SyncPlanner::plan(local, remote, options(D::both));
    // ASSERT ends the test on a wrong count, before the indexes below could run past the end of
    // the list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].relative, composed + "/b.txt") << "the local spelling names the action";
    EXPECT_EQ(actions[0].localRelative(), composed + "/b.txt");
    EXPECT_EQ(actions[0].remoteRelative(), decomposed + "/b.txt");
    EXPECT_TRUE(actions[0].isConflict);
    // A remote-only file lands in the folder as this computer spells it.
    EXPECT_EQ(actions[1].kind, SyncAction::Kind::download);
    // With no local file to name it, the action takes the server's spelling, and its id follows
    // from that; only the local path is respelled.
    EXPECT_EQ(actions[1].relative, decomposed + "/c.txt");
    EXPECT_EQ(actions[1].localRelative(), composed + "/c.txt");
    EXPECT_EQ(actions[1].remoteRelative(), decomposed + "/c.txt");
    EXPECT_EQ(actions[1].id(), "download:" + decomposed + "/c.txt");

    // Spellings take no part in identity or equality.
    SyncAction plain = actions[0];
    // Clearing both fields makes the two actions differ in nothing but the spellings, so the
    // comparison below shows that equality ignores them.
    plain.localSpelling.clear();
    plain.remoteSpelling.clear();
    EXPECT_EQ(plain, actions[0]);

    // An exclude typed composed matches a decomposed name.
    EXPECT_TRUE(plan(local, remote, options(D::both, C::timeAndSize, false, {composed})).isEmpty());
}

// For an item missing on the target, the path there is put together segment by segment: folders
// that the target has are written its way, and whatever is new keeps the source's spelling.
TEST(SyncPlanner, ANewItemGoesIntoEachFolderAsTheTargetSpellsIt)
{
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");
    // The file name has accents of its own, in composed form. No target has it, so respelling the
    // whole path in the target's form instead of only the known folders would show up here.
    const QString nfcName = QStringLiteral("\u00e9t\u00e9.txt");
    struct Case {
        const char* name;
        Tree local;
        Tree remote;
        QString localPath;
        QString remotePath;
    };
    // In the last row the server's nfc/x/ holds a new file while this computer has nfd/x. The
    // local path becomes nfd, then x, then the name as the server wrote it. Folders that match or
    // are new give no action, so one file per row means exactly one action. Syncing both ways lets
    // the same options serve uploads and downloads.
    const QList<Case> cases {
        { "upload into the server's decomposed folder", { {nfc, folder()}, {nfc + "/new.txt", file(1)} },
            { {nfd, folder()} }, nfc + "/new.txt", nfd + "/new.txt" },
        { "download into this computer's decomposed folder", { {nfd, folder()} },
            { {nfc, folder()}, {nfc + "/new.txt", file(1)} }, nfd + "/new.txt", nfc + "/new.txt" },
        { "a new folder below keeps the source's spelling", { {nfc, folder()}, {nfc + "/sub", folder()},
            {nfc + "/sub/" + nfcName, file(1)} }, { {nfd, folder()} }, nfc + "/sub/" + nfcName,
            nfd + "/sub/" + nfcName },
        { "only the differing folder changes", { {nfd, folder()}, {nfd + "/x", folder()} },
            { {nfc, folder()}, {nfc + "/x", folder()}, {nfc + "/x/" + nfcName, file(1)} },
            nfd + "/x/" + nfcName, nfc + "/x/" + nfcName },
    };
    for (const Case& c : cases) {
        const QList<SyncAction> actions = SyncPlanner::plan(c.local, c.remote, options(D::both));
        // A wrong count ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(actions.size(), 1) << c.name;
        EXPECT_EQ(actions[0].localRelative(), c.localPath) << c.name;
        EXPECT_EQ(actions[0].remoteRelative(), c.remotePath) << c.name;
    }
}

TEST(SyncPlanner, OrdersByCodePointsAboveTheBasicPlane)
{
    // UTF-16 order would put U+1F600 (a surrogate pair) before U+E000 and U+FFFD.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The emoji is stored as a pair starting with 0xD83D, which is below 0xE000 as a code unit,
    // although 0x1F600 is the largest code point of the four. Comparing QStrings with < goes by
    // code units and would give the wrong order.
    const Tree local { {emoji, file(1)}, {QStringLiteral("\uFFFD"), file(1)}, {QStringLiteral("\uE000"), file(1)},
        {QStringLiteral("z"), file(1)} };
    QStringList names;
    for (const SyncAction& a : SyncPlanner::plan(local, {}, options(D::localToRemote)))
        names << a.relative;
    // The entries come from a hash, which keeps no order, so this sequence can only come from the
    // planner's own sort.
    EXPECT_EQ(names, (QStringList {"z", QStringLiteral("\uE000"), QStringLiteral("\uFFFD"), emoji}));
}

// A link is not among the entries, so its name alone would look absent. The separate set of links
// tells the planner that the name is taken and that the subtree under it must not be touched from
// either side.
TEST(SyncPlanner, NamesHeldAsLinksAreLeftAloneWithEverythingBelow)
{
    // A local link "docs" beside a server folder "docs".
    SyncTree local { { {"keep.txt", file(1)} }, {"docs"} };
    // Without the link in the local set, docs would be an extra folder here and delete-extra would
    // remove it from the server. keep.txt is equal on both sides and adds no action.
    SyncTree remote { { {"docs", folder()}, {"docs/x", file(2)}, {"keep.txt", file(1)} }, {} };
    EXPECT_TRUE(SyncPlanner::plan(local, remote, options(D::localToRemote, C::timeAndSize, true)).isEmpty())
        << "the server folder is not deleted";
    EXPECT_TRUE(SyncPlanner::plan(local, remote, options(D::remoteToLocal)).isEmpty())
        << "nothing is downloaded through the link";

    // A server link "docs" beside a local folder.
    SyncTree localFolder { { {"docs", folder()}, {"docs/y", file(2)} }, {} };
    // The server's listing is empty apart from the link. Ignoring it would upload docs/y in the
    // first call below and delete the local docs folder in the second.
    SyncTree remoteLink { {}, {"docs"} };
    EXPECT_TRUE(SyncPlanner::plan(localFolder, remoteLink, options(D::localToRemote)).isEmpty());
    EXPECT_TRUE(SyncPlanner::plan(localFolder, remoteLink, options(D::remoteToLocal, C::size, true)).isEmpty());
}

// Covers the comma-separated text that excludes are typed in, and how a pattern is matched against
// a path.
TEST(SyncOptions, ExcludesAndTheirText)
{
    struct Case {
        const char* text;
        QStringList patterns;
    };
    // The text is split at commas, white space including tabs is trimmed from each piece, and
    // empty pieces are dropped. Order and duplicates stay, so "a,b,a" gives three patterns.
    const Case texts[] = {
        { " .git , node_modules,,*.tmp ", {".git", "node_modules", "*.tmp"} },
        { "", {} },
        { " , ,", {} },
        { "*.tmp", {"*.tmp"} },
        { "a,b,a\t", {"a", "b", "a"} },
    };
    for (const Case& c : texts)
        EXPECT_EQ(SyncOptions::patterns(QString::fromUtf8(c.text)), c.patterns) << c.text;

    // Patterns are tried on each segment of a path, so one matching segment anywhere excludes the
    // item. "[ab]" is a set and matches a segment that is just a or b.
    const SyncOptions o { D::both, C::size, false, {"node_modules", "*.log", "[ab]"} };
    EXPECT_TRUE(o.isExcluded("web/node_modules/x.js"));
    // The doubled and the trailing slash leave empty segments, which must not keep the segment a
    // from matching "[ab]".
    EXPECT_TRUE(o.isExcluded("a//b/"));
    EXPECT_TRUE(o.isExcluded("deep/er/run.log"));
    // A pattern has to cover the whole segment; a name that merely begins with it stays in.
    EXPECT_FALSE(o.isExcluded("node_modules.txt"));
    EXPECT_FALSE(SyncOptions().isExcluded("anything"));
    // An unclosed bracket matches nothing here, not even a letter listed after it. The extra
    // parentheses keep the commas inside the braces from being read as separate macro arguments.
    EXPECT_FALSE((SyncOptions { D::both, C::size, false, {"[unclosed"} }.isExcluded("u")));
    EXPECT_EQ(SyncOptions(), (SyncOptions { D::localToRemote, C::timeAndSize, false, {} }));
    EXPECT_NE(o, (SyncOptions { D::both, C::size, false, {"*.log", "node_modules", "[ab]"} })) << "excludes in order";
}

// Pins the raw values and their order. SyncRule stores the raw values of directions and criteria
// as text, so changing one would make rules already stored fall back to the defaults.
TEST(SyncOptions, RawValuesTitlesAndIdentity)
{
    QStringList directions, compares, groups;
    for (D d : SyncDirections::all())
        directions << SyncDirections::rawValue(d) + '=' + SyncDirections::title(d);
    for (C c : SyncCompares::all())
        compares << SyncCompares::rawValue(c) + '=' + SyncCompares::title(c);
    for (SyncAction::Group g : SyncAction::groups())
        groups << SyncAction::rawValue(g) + '=' + SyncAction::title(g);
    EXPECT_EQ(directions, (QStringList {"localToRemote=Local → Remote", "remoteToLocal=Remote → Local", "both=Both"}));
    EXPECT_EQ(compares, (QStringList {"time=Modification Time", "size=Size", "timeAndSize=Time and Size"}));
    EXPECT_EQ(groups, (QStringList {"Upload=Upload", "Download=Download", "Delete=Delete"}));
    EXPECT_EQ(SyncDirections::fromRaw("sideways"), std::nullopt);
    // "Size" is the title, "size" the raw value: lookup is case-sensitive and does not accept
    // titles.
    EXPECT_EQ(SyncCompares::fromRaw("Size"), std::nullopt);
    EXPECT_EQ(SyncAction::kindFromRaw("deleteLocal"), SyncAction::Kind::deleteLocal);

    // No kind is set, so the id below also shows that a new action is an upload by default.
    SyncAction upload;
    upload.relative = "sub/b.txt";
    EXPECT_EQ(upload.id(), "upload:sub/b.txt");
    EXPECT_EQ(upload.group(), SyncAction::Group::upload);
    // The group is wider than the kind: a deletion on this computer is listed under Delete, with
    // no hint of the side.
    SyncAction gone { SyncAction::Kind::deleteLocal, "x" };
    EXPECT_EQ(gone.group(), SyncAction::Group::deletion);
    EXPECT_EQ(SyncAction { SyncAction::Kind::download }.group(), SyncAction::Group::download);
}
