/*
 * Checks the plain values behind a transfer row, without threads or a queue: the job, the record
 * and the arithmetic and texts of TransferMath. A record derives its fraction, speed and seconds
 * left from its counters and times, so the tests set those fields by hand and compare the results.
 * Much of the weight lies on the edges: zero totals, clocks that run backwards, NaN, infinity and
 * the limits of qint64. There a missing value or an empty text stands for "nothing to show".
 */
#include "kit/TransferJob.h"
#include "kit/TransferMath.h"
#include "kit/TransferRecord.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TransferJob sampleJob()
{
    return TransferJob {TransferDirection::download, QStringLiteral("/srv/logs/"), QStringLiteral("/home/me/logs"),
        true, false, true};
}

// A fixed time in UTC, so the differences below are exact and do not depend on the machine's clock
// or time zone.
const QDateTime t0(QDate(2026, 2, 1), QTime(10, 0), Qt::UTC);

} // namespace

TEST(TransferJob, EqualityHashingAndName)
{
    const TransferJob a = sampleJob();
    TransferJob b = sampleJob();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(QSet<TransferJob>({a, b}).size(), 1);
    // Both paths lead to `logs`, one of them with a trailing slash; the name must neither be empty
    // nor keep the slash.
    EXPECT_EQ(a.name(), QStringLiteral("logs"));

    b.canResume = false;
    EXPECT_NE(a, b);
    b = sampleJob();
    b.direction = TransferDirection::upload;
    EXPECT_NE(a, b);

    for (auto d : {TransferDirection::upload, TransferDirection::download})
        EXPECT_EQ(TransferJob::directionFromRaw(TransferJob::rawValue(d)), d);
    EXPECT_EQ(TransferJob::rawValue(TransferDirection::download), QStringLiteral("download"));
    // Raw values are matched with their case, and an unknown one gives no direction instead of a
    // default.
    EXPECT_FALSE(TransferJob::directionFromRaw(QStringLiteral("Upload")));
}

TEST(TransferRecord, NewRecordIsQueuedAndEmpty)
{
    const QUuid id = QUuid::createUuid();
    const TransferRecord r(id, sampleJob());
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.state, TransferRecord::State::queued);
    EXPECT_EQ(r.totalBytes + r.doneBytes + r.sentBytes, 0);
    EXPECT_FALSE(r.startedAt || r.updatedAt || r.error);
    // The total is 0 here, so the fraction must not come from a division.
    EXPECT_EQ(r.fraction(), 0.0);
    EXPECT_EQ(r.bytesPerSecond(), 0.0);
    EXPECT_FALSE(r.secondsLeft());
    EXPECT_TRUE(TransferMath::remainingText(r.secondsLeft()).isEmpty());
}

TEST(TransferRecord, FractionSpeedAndRemaining)
{
    TransferRecord r(QUuid::createUuid(), sampleJob());
    r.state = TransferRecord::State::done;
    // The counters are still 0: the done state alone makes the fraction 1.
    EXPECT_EQ(r.fraction(), 1.0);
    r.state = TransferRecord::State::running;
    r.totalBytes = 1000;
    r.doneBytes = 250;
    EXPECT_DOUBLE_EQ(r.fraction(), 0.25);
    r.doneBytes = 1500;
    EXPECT_EQ(r.fraction(), 1.0);
    EXPECT_FALSE(r.secondsLeft()) << "done beyond total";

    r.doneBytes = 400;
    r.sentBytes = 300;
    r.startedAt = t0;
    EXPECT_EQ(r.bytesPerSecond(), 0.0) << "no update yet";
    r.updatedAt = t0;
    EXPECT_EQ(r.bytesPerSecond(), 0.0) << "no time passed";
    r.updatedAt = t0.addSecs(-3);
    // An update earlier than the start, as after a clock change, gives 0 and not a negative speed.
    EXPECT_EQ(r.bytesPerSecond(), 0.0);
    r.updatedAt = t0.addMSecs(1500);
    // 300 sent bytes in 1.5 s make 200 a second. The 400 done bytes do not count, as they include
    // skipped ones.
    EXPECT_DOUBLE_EQ(r.bytesPerSecond(), 200.0);
    ASSERT_TRUE(r.secondsLeft());
    // What is left is measured by done, not sent: (1000 - 400) / 200 = 3 s.
    EXPECT_DOUBLE_EQ(*r.secondsLeft(), 3.0);
    r.sentBytes = 0;
    EXPECT_FALSE(r.secondsLeft()) << "speed 0";

    // Once the queue measured a stretch, only the bytes moved in it count.
    r.sentBytes = 900;
    r.recentSince = t0.addMSecs(500);
    r.sentBefore = 700;
    // 900 - 700 = 200 bytes in the second from 500 ms to 1500 ms. The average since the start
    // would be 900 / 1.5 = 600.
    EXPECT_DOUBLE_EQ(r.bytesPerSecond(), 200.0);
    r.sentBefore = 900;
    EXPECT_EQ(r.bytesPerSecond(), 0.0);
}

TEST(TransferRecord, GatesEqualityAndRawValues)
{
    using S = TransferRecord::State;
    struct Gate {
        S state;
        bool pause, resume, cancel;
    };
    // The flags stand for pause, resume and cancel. Pause and resume are never both allowed, and a
    // done row allows nothing.
    const Gate gates[] = {{S::queued, true, false, true}, {S::running, true, false, true},
        {S::paused, false, true, true}, {S::cancelled, false, true, false}, {S::done, false, false, false},
        {S::failed, false, true, false}};
    TransferRecord r(QUuid::createUuid(), sampleJob());
    for (const Gate& g : gates) {
        r.state = g.state;
        EXPECT_EQ(r.canPause(), g.pause) << int(g.state);
        EXPECT_EQ(r.canResume(), g.resume) << int(g.state);
        EXPECT_EQ(r.canCancel(), g.cancel) << int(g.state);
        EXPECT_EQ(TransferRecord::stateFromRaw(TransferRecord::rawValue(g.state)), g.state);
    }
    EXPECT_EQ(TransferRecord::rawValue(S::cancelled), QStringLiteral("cancelled"));
    // An unknown raw state gives no value, so a caller has to handle that case.
    EXPECT_FALSE(TransferRecord::stateFromRaw(QStringLiteral("stopped")));

    TransferRecord a(QUuid::createUuid(), sampleJob());
    TransferRecord b = a;
    EXPECT_EQ(a, b);
    b.updatedAt = t0;
    EXPECT_NE(a, b);
    b = a;
    b.error = QString();
    EXPECT_NE(a, b) << "an empty error text is still an error";
}

TEST(TransferMath, SpeedAndSecondsLeft)
{
    EXPECT_EQ(TransferMath::speed(1000, 2), 500.0);
    EXPECT_EQ(TransferMath::speed(1000, 0), 0.0);
    EXPECT_EQ(TransferMath::speed(1000, -1), 0.0);
    EXPECT_EQ(TransferMath::speed(1000, std::nan("")), 0.0);
    EXPECT_EQ(TransferMath::secondsLeft(1000, 400, 100), 6.0);
    // Nothing left is a true 0, while one byte beyond the total gives no value at all.
    EXPECT_EQ(TransferMath::secondsLeft(1000, 1000, 100), 0.0);
    EXPECT_FALSE(TransferMath::secondsLeft(1000, 1001, 100));
    EXPECT_FALSE(TransferMath::secondsLeft(1000, 0, 0));
    EXPECT_FALSE(TransferMath::secondsLeft(1000, 0, std::nan("")));
}

TEST(TransferMath, ByteTexts)
{
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // Units step by 1000 and halves round away from zero, so 1500 gives 2 kB and -1500 gives -2
    // kB. The unit is chosen after rounding: 999500 would read 1000 kB and becomes 1 MB. MB shows
    // one decimal and GB two, with trailing zeros dropped. The smallest qint64 has no positive
    // counterpart, so its sign cannot simply be flipped.
    const Case cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 kB"}, {1499, "1 kB"},
        {1500, "2 kB"}, {999499, "999 kB"}, {999500, "1 MB"}, {1000000, "1 MB"}, {1500000, "1.5 MB"},
        {1049999, "1 MB"}, {1234567890, "1.23 GB"}, {1200000000, "1.2 GB"}, {5000000000000, "5 TB"},
        {-1500, "-2 kB"}, {std::numeric_limits<qint64>::max(), "9.22 EB"},
        {std::numeric_limits<qint64>::min(), "-9.22 EB"}};
    for (const Case& c : cases)
        EXPECT_EQ(TransferMath::bytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(TransferMath, SpeedTexts)
{
    EXPECT_EQ(TransferMath::speedText(0), QString());
    EXPECT_EQ(TransferMath::speedText(-5), QString());
    EXPECT_EQ(TransferMath::speedText(std::nan("")), QString());
    // The fraction is cut off, not rounded: 999.9 becomes 999 and stays below 1 kB.
    EXPECT_EQ(TransferMath::speedText(999.9), TransferMath::bytes(999) + QStringLiteral("/s"));
    // A speed above 0 still gets a text, even when it is cut down to 0 bytes.
    EXPECT_EQ(TransferMath::speedText(0.5), QStringLiteral("0 bytes/s"));
    EXPECT_EQ(TransferMath::speedText(1.5e6), QStringLiteral("1.5 MB/s"));
    // Infinity is held at the largest qint64 instead of being converted, which would be undefined.
    EXPECT_EQ(TransferMath::speedText(INFINITY), QStringLiteral("9.22 EB/s"));
}

TEST(TransferMath, RemainingTexts)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds round up first: 59.2 becomes 60 and reads 1 min. Below an hour minutes round up too,
    // so 61 s gives 2 min and 3599 s gives 60 min. From 3600 s on they are cut: 7199 s is 1 h 59
    // min. Hours are not turned into days.
    const Case cases[] = {{0, "0 s left"}, {0.2, "1 s left"}, {59.0, "59 s left"}, {59.2, "1 min left"},
        {61, "2 min left"}, {3599, "60 min left"}, {3599.5, "1 h 0 min left"}, {3661, "1 h 1 min left"},
        {7199, "1 h 59 min left"}, {90000, "25 h 0 min left"}};
    for (const Case& c : cases)
        EXPECT_EQ(TransferMath::remainingText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    EXPECT_EQ(TransferMath::remainingText(std::nullopt), QString());
    EXPECT_EQ(TransferMath::remainingText(INFINITY), QString());
    EXPECT_EQ(TransferMath::remainingText(std::nan("")), QString());
    // Finite, but far too large for an integer count of seconds, so it gives no text either.
    EXPECT_EQ(TransferMath::remainingText(1e300), QString());
}
