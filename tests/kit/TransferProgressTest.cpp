/*
 * Checks the byte counters and the per-path notes of TransferProgress on their own. Bytes given to
 * add count as both sent and done, those given to skip as done alone, and a snapshot returns
 * total, done and sent together. A restart clears the counters but keeps what is noted for the
 * paths. The last test reads snapshots while a second thread writes, to show that the three
 * numbers belong to one moment.
 */
#include "kit/TransferProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

TEST(TransferProgress, CountersAndRestartKeepsKeys)
{
    TransferProgress p;
    EXPECT_EQ(p.snapshot(), (TransferProgress::Snapshot {0, 0, 0}));
    p.setTotal(100);
    p.add(10);
    p.skip(5);
    EXPECT_EQ(p.snapshot(), (TransferProgress::Snapshot {100, 15, 10}));
    p.add(-4);
    EXPECT_EQ(p.snapshot(), (TransferProgress::Snapshot {100, 11, 6})) << "a negative delta takes back";

    p.markStarted(QStringLiteral("/a"));
    p.markStarted(QStringLiteral("/a"));
    // Finishing needs no markStarted before it, and it does not mark the path as started.
    p.markFinished(QStringLiteral("/b"), 42);
    p.setPartialCopy(QStringLiteral("/a"), TransferProgress::PartialCopy {7, std::nullopt});
    p.restart();
    EXPECT_EQ(p.snapshot(), (TransferProgress::Snapshot {0, 0, 0}));
    EXPECT_TRUE(p.isStarted(QStringLiteral("/a")));
    EXPECT_FALSE(p.isFinished(QStringLiteral("/a")));
    EXPECT_TRUE(p.isFinished(QStringLiteral("/b")));
    EXPECT_FALSE(p.isStarted(QStringLiteral("/b")));
    EXPECT_EQ(p.finishedSize(QStringLiteral("/b")), 42);
    EXPECT_EQ(p.finishedSize(QStringLiteral("/a")), std::nullopt);
    EXPECT_EQ(p.partialCopy(QStringLiteral("/a")), (TransferProgress::PartialCopy {7, std::nullopt}));
    p.setPartialCopy(QStringLiteral("/a"), std::nullopt);
    EXPECT_FALSE(p.partialCopy(QStringLiteral("/a")));
}

// Corrections move the total either way, and done never shows above it.
TEST(TransferProgress, TotalFollowsCorrectionsAndNeverShowsBelowDone)
{
    TransferProgress p;
    p.setTotal(100);
    p.adjustTotal(50);
    EXPECT_EQ(p.snapshot().total, 150);
    p.adjustTotal(-120);
    EXPECT_EQ(p.snapshot().total, 30);
    p.add(40);
    EXPECT_EQ(p.snapshot(), (TransferProgress::Snapshot {40, 40, 40}));
    p.adjustTotal(-1000);
    p.setTotal(std::numeric_limits<qint64>::max());
    // One more than the largest qint64 would overflow, so the total has to stay at the limit.
    p.adjustTotal(1);
    EXPECT_EQ(p.snapshot().total, std::numeric_limits<qint64>::max());
}

TEST(TransferProgress, SnapshotIsConsistentUnderConcurrentAdds)
{
    TransferProgress p;
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        while (!stop) {
            p.add(3);
            p.skip(1);
        }
    });
    bool consistent = true;
    for (int i = 0; i < 20000 && consistent; ++i) {
        const auto s = p.snapshot();
        // Each add(3) is followed by one skip(1): done - sent lags sent / 3 by at most one.
        const qint64 skips = s.done - s.sent;
        // After three adds and two skips, sent is 9 and skips is 2: 6 lies between 9 - 3 and 9.
        consistent = s.sent % 3 == 0 && skips * 3 <= s.sent && skips * 3 >= s.sent - 3;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(consistent);
    // The writer looks at `stop` only between pairs, so after the join no add lacks its skip.
    const auto s = p.snapshot();
    EXPECT_EQ(s.done - s.sent, s.sent / 3);
}
