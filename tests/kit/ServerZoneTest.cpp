#include "kit/ServerZone.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

QDateTime cut(const QDateTime& time, FileEntry::Precision precision)
{
    const qint64 span = FileEntry::spanSeconds(precision);
    const qint64 secs = time.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(secs - ((secs % span) + span) % span, Qt::UTC);
}

} // namespace

// A server shows a moment this computer knows (a file it just wrote), in its
// own zone and cut to its listing's precision; the zone is the one quarter
// hour that fits, give or take the clocks' difference.
TEST(ServerZone, LearnsTheOneQuarterHourThatFits)
{
    using P = FileEntry::Precision;
    const QDateTime written(QDate(2026, 7, 1), QTime(10, 20, 47), Qt::UTC);
    const struct {
        const char* name;
        qint64 zone;      // seconds east, as the server shows the moment
        qint64 clockSkew; // the server's clock ahead of ours
        P precision;
        std::optional<int> learnt;
    } cases[] = {
        {"UTC", 0, 0, P::minute, 0},
        {"New York", -5 * 3600, 0, P::minute, -18000},
        {"Kolkata", 19800, 0, P::second, 19800},
        {"Kathmandu", 20700, 0, P::minute, 20700},
        {"St. John's", -12600, 0, P::minute, -12600},
        {"the farthest east", 14 * 3600, 0, P::minute, 14 * 3600},
        {"the farthest west", -12 * 3600, 0, P::minute, -12 * 3600},
        {"a clock two minutes ahead", 3600, 120, P::minute, 3600},
        {"a clock two minutes behind", -3600, -120, P::second, -3600},
        {"a clock ten minutes off fits no zone", 0, 600, P::minute, std::nullopt},
        {"beyond any zone", 15 * 3600, 0, P::minute, std::nullopt},
        {"a day fits many zones", 0, 0, P::day, std::nullopt},
    };
    for (const auto& c : cases) {
        ServerZone zone;
        const QDateTime shown = cut(written.addSecs(c.zone + c.clockSkew), c.precision);
        EXPECT_EQ(zone.learn(shown, c.precision, written.addSecs(-1), written), c.learnt.has_value()) << c.name;
        EXPECT_EQ(zone.offset(), c.learnt) << c.name;
        if (c.learnt) {
            EXPECT_EQ(zone.toUTC(written.addSecs(c.zone)), written) << c.name;
            EXPECT_EQ(zone.fromUTC(written), written.addSecs(c.zone)) << c.name;
        }
    }
}

TEST(ServerZone, AZoneOnceLearntStaysAndNothingIsPlacedBefore)
{
    ServerZone zone;
    const QDateTime now(QDate(2026, 7, 1), QTime(10, 20, 47), Qt::UTC);
    EXPECT_EQ(zone.toUTC(now), std::nullopt);
    EXPECT_TRUE(zone.learn(now.addSecs(3600), FileEntry::Precision::second, now, now));
    EXPECT_TRUE(zone.learn(now.addSecs(-7200), FileEntry::Precision::second, now, now));
    EXPECT_EQ(zone.offset(), 3600);
}

// A listing cut to its minute shows a moment up to 59 s before it: with the
// server's clock 150 s behind, the face value lies more than the clocks'
// slack before the truth, and only the minute's span brings the zone back in.
TEST(ServerZone, AMinuteListingFromALateClockStillTellsTheZone)
{
    using P = FileEntry::Precision;
    const QDateTime written(QDate(2026, 7, 1), QTime(10, 20, 10), Qt::UTC);
    const QDateTime shown = cut(written.addSecs(3600 - 150), P::minute);
    ASSERT_GT(written.addSecs(3600).toSecsSinceEpoch() - shown.toSecsSinceEpoch(), ServerZone::clockSlack.count());
    ServerZone zone;
    EXPECT_TRUE(zone.learn(shown, P::minute, written.addSecs(-1), written));
    EXPECT_EQ(zone.offset(), 3600);
}
