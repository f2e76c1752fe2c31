/*
 * Feeds FTP listing text to the FTPListing parsers and compares the outcome with the expected
 * entries. Tables cover time values and single MLSD and DOS-style lines; other tests hand over
 * whole replies, as strings or as raw bytes cut into pieces, to pin down line ends, order,
 * decoding and the length limit. The tests share no state. Every call to list gets a fixed current
 * time, because Unix-style lines may leave out the year and the results would otherwise change
 * with the clock.
 */
#include "kit/FTPListing.h"

#include <QHash>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A date alone means midnight, which is also the time list gives a line such as "Mar 03  2023"
// that names no time of day.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Several entries give nullopt just as none does, so a line wrongly split in two cannot pass on
// the strength of its first half.
std::optional<FileEntry> onlyEntry(const QList<FileEntry>& entries)
{
    if (entries.size() != 1)
        return std::nullopt;
    return entries.first();
}

} // namespace

TEST(FTPListing, Timeval)
{
    // Exactly 14 digits are needed: 13 or 15 make the value unknown, and so does a trailing Z.
    // Whatever follows a dot after the digits is dropped unread, so ".123" and even ".x" leave
    // 23:59:59 as it is.
    const struct {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"20240131235959", utc(2024, 1, 31, 23, 59, 59)},
        {"20240131235959.123", utc(2024, 1, 31, 23, 59, 59)},
        {"20240131235959.x", utc(2024, 1, 31, 23, 59, 59)},
        {"2024013123595", std::nullopt},
        {"202401312359590", std::nullopt},
        {"20240131235959Z", std::nullopt},
        {".20240131235959", std::nullopt},
        {"2024013123595a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTPListing::timeval(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(FTPListing, MlsdLines)
{
    using K = FileEntry::Kind;
    // The facts end at the first space and the rest is the name, kept to its last blank. That is
    // why "UNIX.owner=web admin; f" yields the name "admin; f", and why a line that starts with a
    // space has a name and no facts. A fact that cannot be read leaves only its own field unset, a
    // repeated size takes the last value, and a missing or unknown type means a file. Modes are
    // read as octal and kept whole: 40755 stays 040755 and does not turn the entry into a
    // directory.
    const struct {
        const char* line;
        std::optional<FileEntry> expected;
    } cases[] = {
        {"type=dir;modify=20240131235959; My Folder",
            FileEntry {"My Folder", "/pub/My Folder", K::directory, std::nullopt, utc(2024, 1, 31, 23, 59, 59), std::nullopt}},
        {"Type=OS.unix=slink:/etc/x;Size=12; link", FileEntry {"link", "/pub/link", K::symlink, std::nullopt, std::nullopt, std::nullopt}},
        {"type=OS.unix=symlink;size=3; l2", FileEntry {"l2", "/pub/l2", K::symlink, std::nullopt, std::nullopt, std::nullopt}},
        {"size=100; plain", FileEntry {"plain", "/pub/plain", K::file, 100, std::nullopt, std::nullopt}},
        {"type=file;size=10;size=20; f", FileEntry {"f", "/pub/f", K::file, 20, std::nullopt, std::nullopt}},
        {"type=file;size=; f", FileEntry {"f", "/pub/f", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {"type=file;size=abc; f", FileEntry {"f", "/pub/f", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {"type=file;UNIX.mode=0755; run.sh", FileEntry {"run.sh", "/pub/run.sh", K::file, std::nullopt, std::nullopt, 0755}},
        {"type=file;UNIX.mode=40755; d", FileEntry {"d", "/pub/d", K::file, std::nullopt, std::nullopt, 040755}},
        {"type=file;UNIX.mode=abc; f", FileEntry {"f", "/pub/f", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {"type=file;UNIX.owner=web admin; f", FileEntry {"admin; f", "/pub/admin; f", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {"==type=dir;x;=;perm=el; a=b c ", FileEntry {"a=b c ", "/pub/a=b c ", K::directory, std::nullopt, std::nullopt, std::nullopt}},
        {"type=OS.vendor;sizd=4096; v", FileEntry {"v", "/pub/v", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {" starts with space", FileEntry {"starts with space", "/pub/starts with space", K::file, std::nullopt, std::nullopt, std::nullopt}},
        {"type=dir;modify=2024; old", FileEntry {"old", "/pub/old", K::directory, std::nullopt, std::nullopt, std::nullopt}},
        {"type=cdir; /pub", std::nullopt},
        {"type=pdir; ..", std::nullopt},
        {"type=file; .", std::nullopt},
        {"type=file;", std::nullopt},
        {"type=file; ", std::nullopt},
        // A listing holds children only, whatever the server sends.
        {"type=file; /abs/name", std::nullopt},
        {"type=file; ../up", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto entries = FTPListing::mlsd(QString::fromUtf8(c.line), QStringLiteral("/pub"));
        // The two outcomes need different checks: onlyEntry also returns nullopt for two entries,
        // so comparing it with an expected nullopt would let a line that produced two entries pass
        // as one that produced none.
        if (c.expected) {
            EXPECT_EQ(onlyEntry(entries), c.expected) << c.line;
        } else {
            EXPECT_TRUE(entries.isEmpty()) << c.line;
        }
    }
}

TEST(FTPListing, MlsdReplyLineEndsAndOrder)
{
    // The names are out of order on purpose: the directory zeta has to come before both files, and
    // A.txt before b.txt, although the reply sends b.txt first.
    const QString lf = QStringLiteral("type=file;size=1; b.txt\ntype=dir; zeta\ntype=file;size=2; A.txt\n");
    QString crlf = lf;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    QString cr = lf;
    cr.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const auto entries = FTPListing::mlsd(lf, QStringLiteral("/"));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, QStringLiteral("zeta"));
    EXPECT_EQ(entries[1].name, QStringLiteral("A.txt"));
    // With the root as parent the path has a single slash, not "//A.txt".
    EXPECT_EQ(entries[1].path, QStringLiteral("/A.txt"));
    EXPECT_EQ(entries[2].name, QStringLiteral("b.txt"));
    EXPECT_EQ(FTPListing::mlsd(crlf, QStringLiteral("/")), entries);
    // Without any CR LF in the reply, a bare CR ends a line just as a bare LF does.
    EXPECT_EQ(FTPListing::mlsd(cr, QStringLiteral("/")), entries);
    EXPECT_TRUE(FTPListing::mlsd(QString(), QStringLiteral("/")).isEmpty());
    // Blank lines of any mix of line ends are no entries, and neither is a line with no space,
    // since nothing separates facts from a name.
    EXPECT_TRUE(FTPListing::mlsd(QStringLiteral("\r\n\n\r"), QStringLiteral("/")).isEmpty());
    EXPECT_TRUE(FTPListing::mlsd(QStringLiteral("nospace"), QStringLiteral("/")).isEmpty());
}

TEST(FTPListing, LineBreaksInsideNamesAndImpossibleSizes)
{
    // Lines that end in CR LF: a bare LF belongs to a name, and FTP cannot
    // carry such a name, so it is no entry (never two made-up ones).
    const auto mlsd = FTPListing::mlsd(QStringLiteral("type=file;size=1; a\r\ntype=file;size=2; name\nwith newline.txt\r\n"
                                                      "type=file;size=3; b\rc\r\ntype=file;size=4; z\r\n"),
        QStringLiteral("/"));
    // Only a and z survive. Once CR LF is the line end, the bare CR in "b\rc" spoils its line just
    // as the bare LF does.
    QStringList names;
    for (const FileEntry& e : mlsd)
        names.append(e.name);
    EXPECT_EQ(names, (QStringList {QStringLiteral("a"), QStringLiteral("z")}));

    const QDateTime now = utc(2024, 6, 1, 12, 0);
    const auto list = FTPListing::list(QStringLiteral("-rw-r--r-- 1 u g 5 Jan 31 12:00 name\nwith newline.txt\r\n"
                                                      "-rw-r--r-- 1 u g -1 Jan 31 12:00 ok.txt\r\n"),
        QStringLiteral("/"), now);
    // The negative size costs the second line its size but not its entry, while the first line is
    // lost because of the LF in its name.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, QStringLiteral("ok.txt"));
    EXPECT_EQ(list[0].size, std::nullopt);

    // A size must be plain digits that fit the integer type: a sign, an exponent or 20 nines, far
    // above the 64-bit maximum of about 9.2e18, all leave it unknown.
    for (const char* fact : {"size=-1", "size=+5", "size=99999999999999999999", "size=1e3"}) {
        const auto entries = FTPListing::mlsd(QStringLiteral("type=file;%1; f").arg(QLatin1String(fact)), QStringLiteral("/"));
        ASSERT_EQ(entries.size(), 1) << fact;
        EXPECT_EQ(entries[0].size, std::nullopt) << fact;
    }
}

// A reply of many thousand lines, read in batches as it arrives: each line
// is an entry once, also those its pieces cut, and a bare LF before the
// first CR LF still belongs to its name.
TEST(FTPListing, ALargeReplyReadInBatchesHasEveryLineOnce)
{
    // This broken line is not put into expected, so an entry made from either half of it would
    // upset the count below.
    QByteArray text = "-rw-r--r-- 1 u g 7 Jan 31 12:00 broken\nname\r\n";
    QHash<QString, qint64> expected;
    for (int i = 0; i < 40'000; ++i) {
        // 7919 shares no factor with 40000, so the products run through every number below 40000
        // once, in scattered order: i = 1 gives 007919 and i = 6 gives 007514. The names are
        // therefore unique, and the entries come out sorted only if the parser sorts them.
        const QString name = QStringLiteral("IMG_%1_final.jpg").arg((i * 7919) % 40'000, 6, 10, QLatin1Char('0'));
        text += "-rw-r--r-- 1 u g " + QByteArray::number(i) + " Jan 31 12:00 " + name.toUtf8() + "\r\n";
        expected.insert(name, i);
    }
    QList<QByteArray> pieces;
    // Lines here are 54 to 58 bytes long, so a piece of 997 bytes holds about 17 of them and the
    // cuts keep falling at different places within a line.
    for (qsizetype at = 0; at < text.size(); at += 997)
        pieces.append(text.mid(at, 997));
    const QList<FileEntry> entries = FTPListing::list(std::move(pieces), QStringLiteral("/large"), utc(2024, 6, 1));
    ASSERT_EQ(entries.size(), expected.size());
    for (const FileEntry& entry : entries) {
        // take removes the name, so a second entry with the same name would be compared with 0
        // instead of its real size.
        ASSERT_EQ(entry.size, expected.take(entry.name)) << entry.name.toStdString();
        ASSERT_EQ(entry.path, QStringLiteral("/large/") + entry.name);
    }
    // The whole result has to be in order, not just each batch by itself.
    EXPECT_EQ(FileEntry::sorted(entries), entries);
}

TEST(FTPListing, DosStyleLines)
{
    using K = FileEntry::Kind;
    // Their times have no seconds.
    const auto M = FileEntry::Precision::minute;
    // Two-digit years split at 70: 69 is 2069 and 70 is 1970. 12:05AM is 00:05 and 12:00PM stays
    // noon; without AM or PM the clock has 24 hours. A day that no month has, such as 32, rejects
    // the line, but February 30 only leaves the date unset. For the fixed layout the name starts
    // at offset 39, or 41 with a four-digit year, so three spaces after 12345 are one separator
    // and two that belong to "  lead". In "<DIR>  a name long enough" offset 39 falls inside the
    // name, so there the spaces before it are skipped instead.
    const struct {
        const char* line;
        std::optional<FileEntry> expected;
    } cases[] = {
        {"01-31-24  02:05PM  <DIR>  My Docs", FileEntry {"My Docs", "/w/My Docs", K::directory, std::nullopt, utc(2024, 1, 31, 14, 5), std::nullopt, M}},
        {"01-31-24  12:05AM  1024 a b.txt", FileEntry {"a b.txt", "/w/a b.txt", K::file, 1024, utc(2024, 1, 31, 0, 5), std::nullopt, M}},
        {"01-31-24  10:30AM  512  spaced name  ", FileEntry {"spaced name  ", "/w/spaced name  ", K::file, 512, utc(2024, 1, 31, 10, 30), std::nullopt, M}},
        {"01-31-69 12:00PM 1 f", FileEntry {"f", "/w/f", K::file, 1, utc(2069, 1, 31, 12, 0), std::nullopt, M}},
        {"01-31-70 11:59pm 1 f", FileEntry {"f", "/w/f", K::file, 1, utc(1970, 1, 31, 23, 59), std::nullopt, M}},
        {"01-31-2024 14:30 1 f", FileEntry {"f", "/w/f", K::file, 1, utc(2024, 1, 31, 14, 30), std::nullopt, M}},
        {"01-31-2024 12:00AM 1 f", FileEntry {"f", "/w/f", K::file, 1, utc(2024, 1, 31, 0, 0), std::nullopt, M}},
        {"02-30-24 10:00AM 1 f", FileEntry {"f", "/w/f", K::file, 1, std::nullopt, std::nullopt}},
        // IIS's own layout starts the name at a fixed column: leading spaces are the name's.
        {"02-05-24  09:12AM                12345   lead", FileEntry {"  lead", "/w/  lead", K::file, 12345, utc(2024, 2, 5, 9, 12), std::nullopt, M}},
        {"02-05-24  09:12AM       <DIR>           lead", FileEntry {" lead", "/w/ lead", K::directory, std::nullopt, utc(2024, 2, 5, 9, 12), std::nullopt, M}},
        {"02-05-24  09:12AM       <DIR>          docs", FileEntry {"docs", "/w/docs", K::directory, std::nullopt, utc(2024, 2, 5, 9, 12), std::nullopt, M}},
        {"02-05-2024  09:12AM                12345  x", FileEntry {" x", "/w/ x", K::file, 12345, utc(2024, 2, 5, 9, 12), std::nullopt, M}},
        {"02-05-24  09:12AM       <DIR>  a name long enough", FileEntry {"a name long enough", "/w/a name long enough", K::directory, std::nullopt, utc(2024, 2, 5, 9, 12), std::nullopt, M}},
        // Sizes no file can have are unknown; the entry stays.
        {"01-31-24 10:30AM 99999999999999999999 f", FileEntry {"f", "/w/f", K::file, std::nullopt, utc(2024, 1, 31, 10, 30), std::nullopt, M}},
        {"01-31-24 10:30AM -1 f", FileEntry {"f", "/w/f", K::file, std::nullopt, utc(2024, 1, 31, 10, 30), std::nullopt, M}},
        // Garbage is no entry.
        {"01-31-24 10:30AM 12ab x", std::nullopt},
        {"01-32-24 10:30AM 1 x", std::nullopt},
        {"13-01-24 10:30AM 1 x", std::nullopt},
        {"01-31-24 25:61 1 x", std::nullopt},
        {"01-31-24 13:00PM 1 x", std::nullopt},
        {"01-31-24 10:30AM <dir> x", std::nullopt},
        {"01/31/24 10:30AM 1 x", std::nullopt},
        {"01-31-24 10:30:15 1 x", std::nullopt},
        {"01-31-24 10:30 AM 1 x", std::nullopt},
        {"01-31-24 10:30AM 1,024 x", std::nullopt},
        {"01-31-24 10:30AM 1", std::nullopt},
        {"01-31-24 10:30AM 1   ", std::nullopt},
        {"01-31-24 10:30AM <DIR> .", std::nullopt},
        {"01-31-24 10:30AM <DIR> ..", std::nullopt},
        {"01-31-24 10:30AM", std::nullopt},
        {"01-31 10:30AM 1 x", std::nullopt},
        {"01-31-24 10:30AM 1 sub/x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTPListing::iis(QString::fromUtf8(c.line), QStringLiteral("/w")), c.expected) << c.line;
}

TEST(FTPListing, ListRepliesMixUnixAndDosLines)
{
    const QDateTime now = utc(2024, 6, 1, 12, 0);
    // The total line, the banner and the two dot entries must vanish without disturbing their
    // neighbours. The link's target contains a slash, which would rule out a name but must not
    // rule out the link.
    const QString reply = QStringLiteral(
        "total 8\r\n"
        "drwxr-xr-x 2 u g 4096 Jan 31 12:00 docs\r\n"
        "01-31-24  02:05PM  <DIR>  My Docs\r\n"
        "01-31-24  12:05AM  1024 a b.txt\r\n"
        "-rw-r--r--    1 ftp      ftp        123456 Mar 03  2023 Bericht für Jörg.pdf\r\n"
        "lrwxrwxrwx 1 u g 7 Dec 31 23:00 latest -> releases/v2\r\n"
        "-rw------- 1 u g 0 Feb 29 08:15 .hidden\r\n"
        "drwxr-xr-x 2 u g 4096 Jan 01 00:00 .\r\n"
        "drwxr-xr-x 2 u g 4096 Jan 01 00:00 ..\r\n"
        "Welcome banner text\r\n");
    const auto entries = FTPListing::list(reply, QStringLiteral("/srv"), now);
    using K = FileEntry::Kind;
    // Times without seconds are known to the minute, dates with a year to the day.
    const auto minute = FileEntry::Precision::minute;
    // Directories come first, then files and links together by name, with "a b.txt" before
    // "Bericht" despite the capital. A date without a year takes the latest one not after now: on
    // 1 June 2024, Jan 31 is in 2024 but Dec 31 is in 2023. Sizes of directories and links are
    // dropped.
    const QList<FileEntry> expected = {
        {"docs", "/srv/docs", K::directory, std::nullopt, utc(2024, 1, 31, 12, 0), 0755, minute},
        {"My Docs", "/srv/My Docs", K::directory, std::nullopt, utc(2024, 1, 31, 14, 5), std::nullopt, minute},
        {".hidden", "/srv/.hidden", K::file, 0, utc(2024, 2, 29, 8, 15), 0600, minute},
        {"a b.txt", "/srv/a b.txt", K::file, 1024, utc(2024, 1, 31, 0, 5), std::nullopt, minute},
        {"Bericht für Jörg.pdf", "/srv/Bericht für Jörg.pdf", K::file, 123456, utc(2023, 3, 3), 0644,
            FileEntry::Precision::day},
        {"latest", "/srv/latest", K::symlink, std::nullopt, utc(2023, 12, 31, 23, 0), 0777, minute},
    };
    EXPECT_EQ(entries, expected);

    // With no CR left, no CR LF can set the line end, so each LF has to break a line and give the
    // same entries.
    QString lf = reply;
    lf.remove(QLatin1Char('\r'));
    EXPECT_EQ(FTPListing::list(lf, QStringLiteral("/srv"), now), expected);
    EXPECT_TRUE(FTPListing::list(QStringLiteral("total 0\n\n"), QStringLiteral("/"), now).isEmpty());
}

// Each line is decoded by itself: one name in Latin-1 leaves every UTF-8 name
// as it is, reads as U+FFFD where it is not ASCII, and is marked as a name no
// request can carry back. Two such names that read the same stay two entries.
TEST(FTPListing, ALineInAnotherEncodingChangesOnlyItself)
{
    const QDateTime now = utc(2024, 6, 1, 12, 0);
    const QString replaced(QChar::ReplacementCharacter);
    // The bytes c3 a9 are é in UTF-8, while a lone e9 or e8 followed by a dot is not valid UTF-8.
    // In the LIST reply the f6 sits in the owner field, so it must not affect the name "plain".
    const QList<QByteArray> replies[] = {
        {"type=file;size=1; caf\xc3\xa9.txt\r\ntype=file;size=2; caf\xe9.txt\r\ntype=file;size=3; caf\xe8.txt\r\n"
         "type=file;size=4; plain\r\n"},
        {"-rw-r--r-- 1 u g 1 Jan 31 12:00 caf\xc3\xa9.txt\r\n-rw-r--r-- 1 u g 2 Jan 31 12:00 caf\xe9.txt\r\n"
         "-rw-r--r-- 1 u g 3 Jan 31 12:00 caf\xe8.txt\r\n-rw-r--r-- 1 J\xf6rg g 4 Jan 31 12:00 plain\r\n"},
    };
    for (const bool mlsd : {true, false}) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        const QList<QByteArray>& reply = replies[mlsd ? 0 : 1];
        const auto entries = mlsd ? FTPListing::mlsd(reply, QStringLiteral("/d")) : FTPListing::list(reply, QStringLiteral("/d"), now);
        ASSERT_EQ(entries.size(), 4);
        EXPECT_EQ(entries[0].name, QStringLiteral("café.txt"));
        EXPECT_TRUE(entries[0].addressable);
        for (const qsizetype i : {1, 2}) {
            EXPECT_EQ(entries[i].name, QStringLiteral("caf") + replaced + QStringLiteral(".txt"));
            EXPECT_EQ(entries[i].path, QStringLiteral("/d/caf") + replaced + QStringLiteral(".txt"));
            EXPECT_FALSE(entries[i].addressable);
        }
        // The two names and paths are identical by now, so the sizes are what proves that both
        // lines survived, in the order of the reply.
        EXPECT_EQ(entries[1].size, 2);
        EXPECT_EQ(entries[2].size, 3);
        // Another field in Latin-1 leaves an ASCII name as the server wrote it.
        EXPECT_EQ(entries[3].name, QStringLiteral("plain"));
        EXPECT_TRUE(entries[3].addressable);
    }
}

// A reply read in the pieces it came in gives what it gives whole, wherever
// the pieces end, a CR LF cut in two included.
TEST(FTPListing, PiecesOfAReplyReadAsTheWhole)
{
    const QDateTime now = utc(2024, 6, 1, 12, 0);
    // The first reply ends its lines with CR LF, so "b\nc" is dropped. The second has no CR LF at
    // all: CR and LF each break a line, and its last line has no end.
    for (const QByteArray& reply : {QByteArray("-rw-r--r-- 1 u g 1 Jan 31 12:00 a\r\n-rw-r--r-- 1 u g 2 Jan 31 12:00 "
                                               "b\nc\r\n-rw-r--r-- 1 u g 3 Jan 31 12:00 d\xe9\r\ntotal 3\r\n"),
             QByteArray("-rw-r--r-- 1 u g 1 Jan 31 12:00 a\r-rw-r--r-- 1 u g 2 Jan 31 12:00 b\n\n"
                        "-rw-r--r-- 1 u g 3 Jan 31 12:00 d\xe9"),
             // The first CR LF comes late: the bare LF before it still belongs to a name.
             QByteArray("-rw-r--r-- 1 u g 2 Jan 31 12:00 b\nc\r\n-rw-r--r-- 1 u g 1 Jan 31 12:00 a\r\n"
                        "-rw-r--r-- 1 u g 3 Jan 31 12:00 d\r\n")}) {
        const auto whole = FTPListing::list(QList<QByteArray> {reply}, QStringLiteral("/"), now);
        // Pins the count first, so that whole and cut replies cannot agree on the same wrong
        // result: a and d where there is a CR LF, otherwise a, b and d.
        ASSERT_EQ(whole.size(), reply.contains("\r\n") ? 2 : 3);
        for (qsizetype cut = 1; cut < reply.size(); ++cut) {
            // The middle piece is 0, 1 or 2 bytes long. This covers an empty piece, and an LF that
            // arrives alone after a piece ending in its CR.
            for (qsizetype second = cut; second < std::min(reply.size(), cut + 3); ++second) {
                QList<QByteArray> pieces {reply.first(cut), reply.sliced(cut, second - cut), reply.sliced(second)};
                EXPECT_EQ(FTPListing::list(pieces, QStringLiteral("/"), now), whole) << cut << " " << second;
            }
        }
    }
}

// A line longer than any listing line holds no entry, however it arrives:
// it is dropped, and the lines around it are read as ever, also where it
// comes before the reply shows how it breaks.
TEST(FTPListing, ALineLongerThanAnyListingLineIsNoEntry)
{
    const QDateTime now = utc(2024, 6, 1, 12, 0);
    const QByteArray prefix = "-rw-r--r-- 1 u g 1 Jan 31 12:00 ";
    // One byte over the limit, line end not counted; the next one meets the limit exactly and must
    // still be read. The different fill letters show which of the two came through.
    const QByteArray tooLong = prefix + QByteArray(FTPListing::longestLine - prefix.size() + 1, 'x');
    const QByteArray longest = prefix + QByteArray(FTPListing::longestLine - prefix.size(), 'y');
    const QByteArray a = prefix + "a";
    const QByteArray b = prefix + "b";
    // The long line comes after the first CR LF, then before it, when the parser cannot yet know
    // how lines end, and last in a reply that breaks at LF only.
    for (const QByteArray& reply : {a + "\r\n" + tooLong + "\r\n" + longest + "\r\n" + b + "\r\n",
             tooLong + "\r\n" + a + "\r\n" + longest + "\r\n" + b + "\r\n",
             tooLong + "\n" + a + "\n" + longest + "\n" + b}) {
        // In pieces, and cut between the CR and the LF that end the longest line.
        const qsizetype afterCr = reply.indexOf(longest + '\r') + longest.size() + 1;
        // In the LF reply the search above finds nothing and returns -1, so afterCr is simply the
        // length of the longest line there, still a valid step. The last size passes the reply as
        // one piece.
        for (const qsizetype piece : {qsizetype(997), afterCr, reply.size()}) {
            SCOPED_TRACE(piece);
            QList<QByteArray> pieces;
            for (qsizetype at = 0; at < reply.size(); at += piece)
                pieces.append(reply.mid(at, piece));
            QStringList names;
            for (const FileEntry& entry : FTPListing::list(std::move(pieces), QStringLiteral("/"), now))
                names.append(entry.name);
            // Sorting puts a and b before the long y name wherever the lines stood. The x name has
            // to be absent altogether, not cut short to fit.
            EXPECT_EQ(names, (QStringList {QStringLiteral("a"), QStringLiteral("b"), QString::fromLatin1(longest.sliced(prefix.size()))}));
        }
    }
}
