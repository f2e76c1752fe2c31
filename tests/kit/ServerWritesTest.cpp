#include "kit/ServerWrites.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// A file Velmora wrote tells the zone from its listing: the moment of its
// write, or the time it was given afterwards. One that lists with another
// size was written by someone else since, and tells nothing.
TEST(ServerWrites, AFileOfOurOwnTellsTheZoneWhileItHoldsWhatWasWritten)
{
    const QDateTime wroteAt(QDate(2026, 7, 1), QTime(10, 20, 5), Qt::UTC);
    const QDateTime given(QDate(2024, 2, 29), QTime(23, 59, 30), Qt::UTC);
    const auto listed = [](const char* path, qint64 size, const QDateTime& face) {
        FileEntry e;
        e.path = QString::fromLatin1(path);
        e.name = RemotePath::name(e.path);
        e.size = size;
        e.modified = QDateTime(face.date(), QTime(face.time().hour(), face.time().minute()), Qt::UTC);
        e.modifiedPrecision = FileEntry::Precision::minute;
        e.modifiedZoneKnown = false;
        return e;
    };
    const int kolkata = 19800;
    ServerWrites writes;
    writes.wrote(QStringLiteral("/a"), 10, wroteAt, wroteAt.addSecs(2));
    writes.wrote(QStringLiteral("/b"), 20, wroteAt, wroteAt.addSecs(2));
    writes.dated(QStringLiteral("/b"), given);

    ServerZone zone;
    EXPECT_FALSE(writes.teach(zone, {listed("/a", 11, wroteAt.addSecs(kolkata)), listed("/c", 10, wroteAt.addSecs(kolkata))}))
        << "another size, and a file not ours";
    EXPECT_TRUE(writes.teach(zone, {listed("/a", 10, wroteAt.addSecs(kolkata))}));
    EXPECT_EQ(zone.offset(), kolkata);

    ServerZone fromTheGivenTime;
    EXPECT_FALSE(writes.teach(fromTheGivenTime, {listed("/b", 20, wroteAt.addSecs(kolkata))}))
        << "its write's moment is no longer its time";
    EXPECT_TRUE(writes.teach(fromTheGivenTime, {listed("/b", 20, given.addSecs(-3600))}));
    EXPECT_EQ(fromTheGivenTime.offset(), -3600);

    writes.forget(QStringLiteral("/a"));
    ServerZone none;
    EXPECT_FALSE(writes.teach(none, {listed("/a", 10, wroteAt.addSecs(kolkata))}));
}
