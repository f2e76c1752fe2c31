/*
 * Checks the measuring helpers of LiveTest against known answers: random files and their digests,
 * folder snapshots, timed waits, memory use, report lines, Unicode names, the local work folder
 * and lookups on a server. The server is an in-memory file system, so no network is needed.
 * Helpers that return a task go through runTask, which drives it to its end and hands back the
 * result. Digests and remote lookups keep a missing item, an empty one and a failed attempt apart,
 * and several tests pin those differences.
 */
#include "diagnostics/LiveInstruments.h"

#include "kit/InMemoryFileSystem.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <unistd.h>

namespace {

// Hashes bytes already in memory with Qt directly, as the independent answer for digests that
// LiveTest takes from files.
QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

TEST(LiveInstruments, WriteRandomSpansChunksAndItsDigestIsTheFiles)
{
    const TempDir dir;
    const QString path = dir.file(QStringLiteral("big.bin"));
    // One byte past a whole chunk: the second, one-byte chunk must land too.
    const qint64 size = LiveTest::chunkSize + 1;
    const std::optional<QByteArray> written = LiveTest::writeRandom(path, size);
    ASSERT_TRUE(written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), size);
    // The digest returned by the write is checked against the bytes read back, and then sha256
    // must agree with it, so a fault in one of them cannot hide behind the other.
    EXPECT_EQ(*written, digestOf(bytes));
    EXPECT_EQ(LiveTest::sha256(path), written);
    // Random, not a constant filler.
    EXPECT_NE(bytes.left(64), bytes.mid(LiveTest::chunkSize - 64, 64));

    // A shorter write replaces the file.
    EXPECT_EQ(LiveTest::writeRandom(path, 0), digestOf({}));
    // Nothing is left of the chunkSize + 1 bytes written before, and yet the write of size 0 gave
    // a digest, that of no bytes.
    EXPECT_EQ(LiveTest::fileSize(path), 0);
}

TEST(LiveInstruments, DigestsOfMissingEmptyAndUnreadableFiles)
{
    const TempDir dir;
    // The parent folder is not created on the way; the write gives no digest.
    EXPECT_EQ(LiveTest::writeRandom(dir.file(QStringLiteral("no such folder/x.bin")), 10), std::nullopt);
    EXPECT_EQ(LiveTest::sha256(dir.file(QStringLiteral("missing.bin"))), std::nullopt);
    // An empty file can be read, so it has a digest; nullopt is kept for files that cannot.
    EXPECT_EQ(LiveTest::sha256(dir.write(QStringLiteral("empty.bin"), {})), digestOf({}));
    const QString locked = dir.write(QStringLiteral("locked.bin"), "secret");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // Root can read a file whatever its permission bits say, so the check would fail there.
    if (::geteuid() != 0) {
        EXPECT_EQ(LiveTest::sha256(locked), std::nullopt);
    }
    // A missing file has size 0 here, so the size alone does not tell it from an empty one.
    EXPECT_EQ(LiveTest::fileSize(dir.file(QStringLiteral("missing.bin"))), 0);
}

TEST(LiveInstruments, SnapshotKeysEveryItemByItsRelativePath)
{
    const TempDir dir;
    dir.write(QStringLiteral("tree/a b/c d.txt"), "spaces\n");
    dir.write(QStringLiteral("tree/.hidden"), "dot\n");
    dir.mkdir(QStringLiteral("tree/empty folder"));
    // Decomposed on disk, composed in the key.
    dir.write(QStringLiteral("tree/U\u0308mlaut.txt"), "u\n");

    // The trailing slash must not shift the keys: "tree/a b" is still keyed as "a b".
    const LiveTest::Snapshot snapshot = LiveTest::snapshot(dir.file(QStringLiteral("tree/")));
    // Folders map to nullopt and files to their bytes, so an empty folder stays distinct from an
    // empty file.
    const LiveTest::Snapshot expected {
        { QStringLiteral(".hidden"), QByteArray("dot\n") },
        { QStringLiteral("a b"), std::nullopt },
        { QStringLiteral("a b/c d.txt"), QByteArray("spaces\n") },
        { QStringLiteral("empty folder"), std::nullopt },
        { QStringLiteral("\u00dcmlaut.txt"), QByteArray("u\n") },
    };
    EXPECT_EQ(snapshot, expected);
    EXPECT_TRUE(LiveTest::snapshot(dir.file(QStringLiteral("missing"))).isEmpty());
}

TEST(LiveInstruments, WaitForEndsAtOnceOrAfterItsSeconds)
{
    QElapsedTimer clock;
    clock.start();
    int asked = 0;
    runTask(LiveTest::waitFor(5, [&asked] {
        ++asked;
        return true;
    }));
    // Met at the first look: no poll interval, let alone the 5 s, is waited out
    // (the bound leaves room for a loaded machine).
    EXPECT_EQ(asked, 1);
    EXPECT_LT(clock.elapsed(), 1000);

    int polls = 0;
    clock.restart();
    runTask(LiveTest::waitFor(0.2, [&polls] {
        ++polls;
        return false;
    }));
    // A condition that is never met simply ends the wait when the time is up; no exception reaches
    // the test.
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_LT(clock.elapsed(), 2000);
    // Polled every 20 ms, not spun.
    EXPECT_GE(polls, 3);
    // 200 ms at one look per 20 ms makes about 10 looks. The bounds leave room for late timers
    // below and a few extra looks above.
    EXPECT_LE(polls, 15);
}

TEST(LiveInstruments, FootprintCountsTheProcessesOwnMemory)
{
    const qint64 before = LiveTest::footprint();
    EXPECT_GT(before, 0);
    // 32 MB touched shows in the anonymous resident memory.
    QByteArray block(32 * 1024 * 1024, 'x');
    // Filling the block writes to all its pages, so they become resident. Half of the 32 MB is
    // enough to pass, as other memory may be given back in the meantime.
    EXPECT_GT(LiveTest::footprint(), before + 16 * 1024 * 1024);
    // Reading the block after the measurement keeps it in use until then.
    EXPECT_EQ(block.at(block.size() - 1), 'x');
}

TEST(LiveInstruments, ThroughputLineIsInTheCLocaleWhateverTheUsers)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Qt formats by QLocale and the C library by LC_NUMERIC, so both are set; either could turn
    // 174.8 into 174,8. Where this locale is not installed, setlocale changes nothing.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // 209.7152 / 1.2 is 174.76, shown as 174.8. The size rounds to 210, and 12,600,000 bytes are
    // 12.6 MB, shown as +13.
    EXPECT_EQ(LiveTest::throughputLine({}, QStringLiteral("upload"), 209.7152, 1.2, 12'600'000),
        QStringLiteral("INFO upload 210 MB in 1.2 s = 174.8 MB/s, peak memory +13 MB"));
    EXPECT_EQ(LiveTest::throughputLine(QStringLiteral("WebDAV (HTTPS)"), QStringLiteral("download"), 209.7152, 4.0, 0),
        QStringLiteral("INFO WebDAV (HTTPS) download 210 MB in 4.0 s = 52.4 MB/s, peak memory +0 MB"));
    // Both settings hold for the whole process, so later tests would otherwise run with German
    // formatting.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(LiveInstruments, NamesCompareAndSortAsUnicodeText)
{
    const QString composed = QStringLiteral("Ordner \u00e4\u00f6\u00fc");
    const QString decomposed = QStringLiteral("Ordner a\u0308o\u0308u\u0308");
    EXPECT_TRUE(LiveTest::sameText(composed, decomposed));
    EXPECT_TRUE(LiveTest::containsName({ QStringLiteral("x"), decomposed }, composed));
    // A name that is merely the start of the wanted one is no match.
    EXPECT_FALSE(LiveTest::containsName({ QStringLiteral("Ordner") }, composed));
    // The result is composed as well as sorted: the decomposed name goes in and the composed one
    // comes out. The order goes by character code, not by dictionary, so Ü (U+00DC) lands after
    // the s of "sub".
    EXPECT_EQ(LiveTest::sortedText({ QStringLiteral("\u00dcmlaut"), QStringLiteral("sub"), decomposed, QStringLiteral(".hidden") }),
        (QStringList { QStringLiteral(".hidden"), composed, QStringLiteral("sub"), QStringLiteral("\u00dcmlaut") }));
    EXPECT_EQ(LiveTest::Names()(QStringLiteral("F2 renames on the server")), QStringLiteral("LIVE F2 renames on the server"));
    EXPECT_EQ(LiveTest::Names(QStringLiteral("FTP"))(QStringLiteral("F2 renames")), QStringLiteral("LIVE FTP: F2 renames"));
}

TEST(LiveInstruments, TheWorkFolderIsNewAndPrivate)
{
    const std::optional<LiveTest::WorkFolder> folder = LiveTest::makeWorkFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->path.startsWith(QStringLiteral("/tmp/velmora-live-local-")));
    EXPECT_EQ(folder->id.size(), 8);
    // Qt keeps the group's rights in 0x0070 and everyone else's in 0x0007. The masked value must
    // be empty, so only the owner can get in.
    EXPECT_EQ(QFile::permissions(folder->path) & 0x0077, QFileDevice::Permissions());
    for (const QString& sub : { folder->up(), folder->down(), folder->moved() })
        EXPECT_TRUE(QFileInfo(sub).isDir()) << sub.toStdString();
    // The folder lies outside any TempDir, so it has to be removed here, along with its three
    // subfolders.
    LiveTest::removeWorkFolder(*folder);
    EXPECT_FALSE(QFileInfo::exists(folder->path));
}

TEST(LiveInstruments, RemoteDigestsAndLookupsJudgeAbsenceApartFromFailure)
{
    const TempDir dir;
    auto server = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/ulvo"));
    server->addFile(QStringLiteral("/home/ulvo/a.bin"), "remote bytes", QDateTime::currentDateTimeUtc());

    EXPECT_EQ(runTask(LiveTest::remoteSHA(server, QStringLiteral("/home/ulvo/a.bin"), dir.path())), digestOf("remote bytes"));
    // A missing remote file gives no digest, just as a missing local one does.
    EXPECT_EQ(runTask(LiveTest::remoteSHA(server, QStringLiteral("/home/ulvo/missing.bin"), dir.path())), std::nullopt);
    // The scratch copies are gone either way.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    const LiveTest::Found found = runTask(LiveTest::statRemote(server, QStringLiteral("/home/ulvo/a.bin")));
    EXPECT_TRUE(found.entry && !found.absent());
    EXPECT_TRUE(runTask(LiveTest::statRemote(server, QStringLiteral("/home/ulvo/missing.bin"))).absent());
    // A failed lookup is not absence: it carries its sentence.
    const LiveTest::Found failed = runTask(LiveTest::statRemote(nullptr, QStringLiteral("/home/ulvo/a.bin")));
    EXPECT_FALSE(failed.absent());
    EXPECT_TRUE(failed.error);
    // A missing folder gives an error and no entries, so a caller must look at the error before
    // taking an empty list for an empty folder.
    const LiveTest::Listed listed = runTask(LiveTest::listRemote(server, QStringLiteral("/home/ulvo/missing")));
    EXPECT_TRUE(listed.error);
    EXPECT_TRUE(listed.entries.isEmpty());
}
