/*
 * A Listing holds a folder's entries with a lookup from path to position and a list of the entries
 * that are not hidden. Copies share one block of data, which the tests show by comparing addresses
 * and by watching whether a string is still shared. Listing::discard gives up one such share, and
 * the place where the data is freed depends on its size and on who else holds it.
 */
#include "kit/Listing.h"

#include "kit/Worker.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace {

FileEntry entry(const QString& path)
{
    FileEntry e;
    e.name = RemotePath::name(path);
    e.path = path;
    return e;
}

} // namespace

TEST(Listing, FindsEveryEntryByItsPathAndLeavesOutTheHiddenOnes)
{
    QList<FileEntry> entries;
    // Every third entry, starting with the first, is hidden: 1000 of the 3000.
    for (int i = 0; i < 3000; ++i)
        entries.append(entry((i % 3 ? QStringLiteral("/f/file-%1") : QStringLiteral("/f/.dot-%1")).arg(i)));
    // One path listed twice, apart.
    entries.insert(10, entry(QStringLiteral("/f/twice")));
    // The two entries for this path end up at 10 and 3001. The insertion moves the entries after
    // it up by one, so a position is no longer the number in the name.
    entries.append(entry(QStringLiteral("/f/twice")));
    const Listing listing(entries);
    // Made from a list the caller still holds, it shares it rather than copying.
    EXPECT_EQ(listing.entries().constData(), entries.constData());

    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Skipped because positionOf() gives the first position, which is wrong for the second of
        // the two.
        if (entries[i].name != QLatin1String("twice")) {
            ASSERT_EQ(listing.positionOf(entries[i].path), i) << entries[i].path.toStdString();
        }
    }
    EXPECT_EQ(listing.positionOf(QStringLiteral("/f/twice")), 10);
    EXPECT_EQ(listing.positionsOf(QStringLiteral("/f/twice")), (QList<qsizetype> { 10, entries.size() - 1 }));
    EXPECT_EQ(listing.positionsOf(QStringLiteral("/f/file-1")), QList<qsizetype> { 1 });
    // Near misses: the number after the last, the folder itself, no path, a trailing space and the
    // same name in another folder.
    for (const char* missing : { "/f/file-3000", "/f/", "", "/f/file-1 ", "/g/file-1" }) {
        EXPECT_EQ(listing.positionOf(QString::fromUtf8(missing)), -1) << missing;
        EXPECT_TRUE(listing.positionsOf(QString::fromUtf8(missing)).isEmpty()) << missing;
    }

    QList<int> unhidden;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries[i].name.startsWith(QLatin1Char('.')))
            unhidden.append(int(i));
    }
    EXPECT_EQ(listing.unhidden(), unhidden);

    Listing moved = listing;
    const Listing taken = std::move(moved);
    EXPECT_TRUE(taken.sharesWith(listing));
    // A moved-from Listing has to remain usable as an empty one.
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(moved.positionOf(QStringLiteral("/f/file-1")), -1);

    const Listing none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.positionOf(QStringLiteral("/f/file-1")), -1);
    EXPECT_TRUE(none.unhidden().isEmpty());
    EXPECT_TRUE(Listing(QList<FileEntry> {}).unhidden().isEmpty());
}

TEST(Listing, ALargeListingDiscardedIsFreedOnAWorkerASharedOneNotAtAll)
{
    QList<FileEntry> entries;
    for (int i = 0; i < 20000; ++i)
        entries.append(entry(QStringLiteral("/big/file-%1").arg(i)));
    // A path kept from the listing tells when the listing let go of it.
    const QString kept = entries.first().path;
    // Moved in, so that no other list keeps the entries alive.
    Listing listing(std::move(entries));
    Listing other = listing;
    Listing::discard(std::move(listing));
    // Waits for any work discard() may have queued, so that a wrong release would show in the
    // checks that follow.
    workerPool().waitForDone();
    EXPECT_EQ(other.positionOf(kept), 0);
    EXPECT_FALSE(kept.isDetached());

    Listing::discard(std::move(other));
    // This was the last share, so now the entries go. The release happens on a worker, hence the
    // polling.
    EXPECT_TRUE(waitUntil([&] { return kept.isDetached(); }));

    // Made at run time: a literal's characters are never a string's own.
    QList<FileEntry> small { entry(QString::fromUtf8("/small/file")) };
    const QString smallPath = small.first().path;
    Listing::discard(Listing(std::move(small)));
    // Checked without waiting: a small listing is freed before discard() returns.
    EXPECT_TRUE(smallPath.isDetached());
}
