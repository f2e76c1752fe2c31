/*
 * Checks what ServerTimes remembers about a server's files: answers, uploads and copies, each
 * looked up by remote path. Most tests fill an object, write it to a temporary file and read it
 * back for a given server list. Reading yields a usable object even when the file is missing,
 * damaged or made for another server; the lookups then find nothing.
 */
#include "kit/ServerTimes.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QStringList server {"ftp", "example.com", "21", "ulvo", ""};

// The seconds passed in set the exact time apart from the listed one, so the value read back shows
// which answer it was.
ServerTimes::Answer answer(qint64 seconds)
{
    return {noon, FileEntry::Precision::minute, 42, noon.addSecs(seconds)};
}

} // namespace

// What one run learnt is there for the next, for the same server only; a
// file that cannot be read as a whole counts as none.
TEST(ServerTimes, AFileKeepsWhatWasLearntForItsServerAlone)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("times"));
    ServerTimes learnt(server);
    learnt.keepAnswer(QStringLiteral("/a"), answer(17));
    learnt.keepAnswer(QStringLiteral("/gone"), answer(1));
    learnt.forgetAnswer(QStringLiteral("/gone"));
    // An answer without a size must come back without one, not as size 0.
    learnt.keepAnswer(QStringLiteral("/unsized"), {noon, FileEntry::Precision::day, std::nullopt, noon.addSecs(3)});
    learnt.keepUpload(QStringLiteral("/b"), {noon, 7, noon.addSecs(90)});
    ASSERT_TRUE(learnt.write(path));
    // The file must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const auto read = ServerTimes::read(path, server);
    const std::optional<ServerTimes::Answer> a = read->answer(QStringLiteral("/a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->listed, noon);
    EXPECT_EQ(a->precision, FileEntry::Precision::minute);
    EXPECT_EQ(a->size, 42);
    EXPECT_EQ(a->exact, noon.addSecs(17));
    EXPECT_EQ(read->answer(QStringLiteral("/unsized"))->size, std::nullopt);
    EXPECT_FALSE(read->answer(QStringLiteral("/gone")));
    const std::optional<ServerTimes::Upload> b = read->upload(QStringLiteral("/b"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->local, noon);
    EXPECT_EQ(b->size, 7);
    EXPECT_EQ(b->server, noon.addSecs(90));

    // Changes one field of the server list at a time. A difference in any of the five must be
    // enough to keep the answers from being used.
    for (const int field : {0, 1, 2, 3, 4}) {
        QStringList other = server;
        other[field] += QStringLiteral("x");
        EXPECT_FALSE(ServerTimes::read(path, other)->answer(QStringLiteral("/a"))) << field;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Three bytes are cut from the very end, yet the answer for /a must go as well: entries read
    // before the damage are not kept.
    ASSERT_TRUE(file.resize(file.size() - 3));
    file.close();
    EXPECT_FALSE(ServerTimes::read(path, server)->answer(QStringLiteral("/a"))) << "cut short";
    EXPECT_FALSE(ServerTimes::read(dir.file(QStringLiteral("missing")), server)->answer(QStringLiteral("/a")));
}

// Past its limit a kind keeps the files looked at latest, in memory and in
// its file.
TEST(ServerTimes, AFullKindDropsWhatWasLookedAtLongestAgo)
{
    TempDir dir;
    ServerTimes times(server);
    const auto path = [](qsizetype i) { return QStringLiteral("/f%1").arg(i); };
    // Goes an eighth of the limit and one more beyond it, by which point /f1 must have left
    // memory. With a limit of 8000, for example, this would be 9001 files.
    const qsizetype past = ServerTimes::limit + ServerTimes::limit / 8 + 1;
    for (qsizetype i = 0; i < past; ++i) {
        times.keepAnswer(path(i), answer(i % 60));
        // The first file is still in use.
        if (i % 1000 == 0) {
            // The lookup itself counts as use. Repeated every 1000 additions, it keeps the oldest
            // entry, /f0, from being dropped.
            EXPECT_TRUE(times.answer(path(0)));
        }
    }
    EXPECT_TRUE(times.answer(path(0)));
    EXPECT_FALSE(times.answer(path(1))) << "dropped in memory";
    ASSERT_TRUE(times.write(dir.file(QStringLiteral("times"))));

    const auto read = ServerTimes::read(dir.file(QStringLiteral("times")), server);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < past; ++i)
        kept += read->answer(path(i)).has_value();
    // The file holds exactly the limit, including /f0 thanks to its lookups and the newest entry.
    EXPECT_EQ(kept, ServerTimes::limit);
    EXPECT_TRUE(read->answer(path(0)));
    EXPECT_TRUE(read->answer(path(past - 1)));
}

// A download's copy is kept with its listing's face value while the zone is
// not known, and in UTC once it is, shifted once however often it is told;
// a write to the file forgets it.
TEST(ServerTimes, ACopyTakesTheZoneOnceKnownAndGoesWithAWrite)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("times"));
    // The false says the listing's zone is unknown, so noon is a face value here. The extra 250
    // milliseconds show that the local time is stored to the millisecond.
    const ServerTimes::Copy kept {noon, FileEntry::Precision::minute, false, 5, QStringLiteral("/home/u/c"),
        noon.addDays(1).addMSecs(250)};
    {
        ServerTimes times(server);
        times.keepCopy(QStringLiteral("/c"), kept);
        times.keepCopy(QStringLiteral("/utc"), {noon, FileEntry::Precision::second, true, 6, {}, noon});
        ASSERT_TRUE(times.write(path));
    }
    const auto read = ServerTimes::read(path, server);
    const std::optional<ServerTimes::Copy> c = read->copy(QStringLiteral("/c"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->listed, noon);
    EXPECT_EQ(c->precision, FileEntry::Precision::minute);
    EXPECT_FALSE(c->listedZoneKnown);
    EXPECT_EQ(c->size, 5);
    EXPECT_EQ(c->localPath, QStringLiteral("/home/u/c"));
    EXPECT_EQ(c->local, kept.local);

    // Five hours behind UTC.
    read->placeCopies(-5 * 3600);
    read->placeCopies(-5 * 3600);
    EXPECT_EQ(read->copy(QStringLiteral("/c"))->listed, noon.addSecs(5 * 3600));
    EXPECT_TRUE(read->copy(QStringLiteral("/c"))->listedZoneKnown);
    EXPECT_EQ(read->copy(QStringLiteral("/utc"))->listed, noon) << "already in UTC";
    // Writing and reading again shows that the shifted time is what gets stored.
    ASSERT_TRUE(read->write(path));
    EXPECT_EQ(ServerTimes::read(path, server)->copy(QStringLiteral("/c"))->listed, noon.addSecs(5 * 3600));

    // An answer is added for the same path so that forget() can be seen to clear both kinds, while
    // /utc stays.
    read->keepAnswer(QStringLiteral("/c"), answer(3));
    read->forget(QStringLiteral("/c"));
    EXPECT_FALSE(read->copy(QStringLiteral("/c")));
    EXPECT_FALSE(read->answer(QStringLiteral("/c")));
    EXPECT_TRUE(read->copy(QStringLiteral("/utc")));
}

// A file written before copies were kept still gives its answers and uploads.
TEST(ServerTimes, AFileOfTheFormatBeforeCopiesIsStillRead)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("times"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    // Fixes how Qt encodes strings and lists, so the bytes written here do not change with the Qt
    // release the test is built against.
    out.setVersion(QDataStream::Qt_6_0);
    // QDataStream stores no field names, so the order and integer widths below are the format
    // itself. Each section starts with its entry count, and times are milliseconds since the
    // epoch.
    out << quint32(0x564d5354) << quint32(1) << server;
    out << quint32(1) << QStringLiteral("/a") << noon.toMSecsSinceEpoch() << quint8(FileEntry::Precision::minute) << true
        << qint64(42) << noon.addSecs(17).toMSecsSinceEpoch();
    // The file ends after the uploads. A reader must accept that here and not treat the absent
    // copies as a file cut short.
    out << quint32(1) << QStringLiteral("/b") << noon.toMSecsSinceEpoch() << qint64(7)
        << noon.addSecs(90).toMSecsSinceEpoch();
    // Closing flushes the buffered bytes before the file is read back.
    file.close();

    const auto read = ServerTimes::read(path, server);
    ASSERT_TRUE(read->answer(QStringLiteral("/a")));
    EXPECT_EQ(read->answer(QStringLiteral("/a"))->exact, noon.addSecs(17));
    ASSERT_TRUE(read->upload(QStringLiteral("/b")));
    EXPECT_EQ(read->upload(QStringLiteral("/b"))->server, noon.addSecs(90));
}
