/*
 * LongListing turns the text of a long ls listing into RawListingItem values, and these tests fix
 * which lines count and what is read from them. A line gives name, size and date, while the whole
 * line is kept as longname, from which ListingParser::entries later takes kind and permissions.
 * Dates without a year are completed from the time of reading, so that time is passed in. The
 * origin decides whether names on lines dated in seconds are expected in quotes. The later tests
 * send the output of a real ls, and raw bytes in two encodings, through the same path.
 */
#include "kit/LongListing.h"

#include "support/TempDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// Half an hour into a new year, so that dates without a year fall on both sides of the turn and
// close to the one-day limit.
const QDateTime readAt = utc(2026, 1, 1, 0, 30);

// No origin is passed, so names are taken as they stand, without quotes, even on lines dated in
// seconds.
std::optional<RawListingItem> parse(const char* line, const QDateTime& now = readAt)
{
    return LongListing::item(QString::fromUtf8(line), now);
}

} // namespace

TEST(LongListing, AcceptedLinesGiveNameSizeAndDate)
{
    // A date without a year gets the latest year that puts it no more than a day after now. Read
    // at 00:30 on 1 January 2026, Jan 2 00:10 is 23 h 40 min ahead and stays in 2026, and 00:30,
    // exactly a day ahead, does too. Jan 2 00:40 is past the limit and becomes 2025. The day of
    // grace allows for clocks and time zones that differ.
    const struct {
        const char* line;
        const char* name;
        std::optional<quint64> size;
        std::optional<QDateTime> modified;
    } cases[] = {
        {"-rw-r--r-- 1 ulvo staff 1234 1700000000 notes.txt", "notes.txt", 1234,
            QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
        {"-rw-r--r-- 1 u g 0 0 zero", "zero", 0, utc(1970, 1, 1)},
        {"-rw-r--r-- 1 u g 5 1.25 frac", "frac", 5, QDateTime::fromMSecsSinceEpoch(1250, Qt::UTC)},
        {"drwxr-xr-x 2 u g 4096 Mar 5 2019 old", "old", 4096, utc(2019, 3, 5)},
        {"-rw-r--r-- 1 u g 1 Dec 31 23:50 late", "late", 1, utc(2025, 12, 31, 23, 50)},
        {"-rw-r--r-- 1 u g 1 Jan 2 00:10 soon", "soon", 1, utc(2026, 1, 2, 0, 10)},
        {"-rw-r--r-- 1 u g 1 Jan 2 00:40 future", "future", 1, utc(2025, 1, 2, 0, 40)},
        {"-rw-r--r-- 1 u g 1 Jan 2 00:30 edge", "edge", 1, utc(2026, 1, 2, 0, 30)},
        {"-rw-r--r-- 1 u g 1 Jan 2 10:00:05 secs", "secs", 1, std::nullopt},
        {"-rw-r--r-- 1 u g 1 Jan 2 10: colon", "colon", 1, std::nullopt},
        {"-rw-r--r-- 1 u g 1 Jan 2 1a:00 letter", "letter", 1, std::nullopt},
        {"-rw-r--r--@ 1 u g 7 Jan 2 2020 at", "at", 7, utc(2020, 1, 2)},
        {"-rw-r--r--+ 1 u g 7 Jan 2 2020 plus", "plus", 7, utc(2020, 1, 2)},
        {"-rw-r--r--. 1 u g 7 Jan 2 2020 dot", "dot", 7, utc(2020, 1, 2)},
        {"crw-rw-rw- 1 root root 1, 64 Jan 2 2020 tty", "tty", 64, utc(2020, 1, 2)},
        {"crw-rw-rw- 1 root root 1,64 Jan 2 2020 joined", "joined", std::nullopt, utc(2020, 1, 2)},
        {"-rw-r--r-- 1 u g - Jan 2 2020 nosize", "nosize", std::nullopt, utc(2020, 1, 2)},
        {"-rw-r--r-- 1 u g 3 Jan 2 2020   two  spaces ", "  two  spaces ", 3, utc(2020, 1, 2)},
        {"lrwxrwxrwx 1 u g 3 Jan 2 2020 a -> b -> c", "a", 3, utc(2020, 1, 2)},
        {"lrwxrwxrwx 1 u g 3 Jan 2 2020 noarrow", "noarrow", 3, utc(2020, 1, 2)},
        {"-rw-r--r-- 1 u g 3 Jan 2 2020 a -> b", "a -> b", 3, utc(2020, 1, 2)},
        {"-rw-r--r-- 1 u g 3 Feb 30 2020 badday", "badday", 3, std::nullopt},
        {"-rw-r--r-- 1 u\tx g 3 Jan 2 2020 tab", "tab", 3, utc(2020, 1, 2)},
        {"  -rw-r--r-- 1 u g 3 1 indented", "indented", 3, QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
        {"prw-r--r-- 1 u g 0 1 fifo", "fifo", 0, QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
        {"srwxr-xr-x 1 u g 0 1 sock", "sock", 0, QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
        {"-rwsr-sr-t 1 u g 18446744073709551615 1 big", "big", 18446744073709551615ull,
            QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
        {"-rw-r--r-- 1 u g 18446744073709551616 1 over", "over", std::nullopt, QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
        {"-rw-r--r-- 1 u g 3 Jan 2 2020 Grüße $(x) 'q'", "Grüße $(x) 'q'", 3, utc(2020, 1, 2)},
    };
    for (const auto& c : cases) {
        const auto item = parse(c.line);
        // An unreadable size or date does not reject the line, since the name is still good; the
        // field is left empty.
        ASSERT_TRUE(item) << c.line;
        // One space ends the date and everything after it is the name, so three spaces before
        // "two" leave two in the name, and the space at the end stays. On a link line the name
        // stops at the first " -> ", giving "a" for "a -> b -> c"; on a file line the arrow
        // belongs to the name.
        EXPECT_EQ(item->filename, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(item->longname, QString::fromUtf8(c.line));
        // 18446744073709551615 is the largest 64-bit value and is kept; one more gives no size
        // instead of wrapping to 0. A device line has two numbers where the size would be: written
        // "1, 64" the second is taken, written "1,64" as one field there is none.
        EXPECT_EQ(item->size, c.size) << c.line;
        // Seconds may have a fraction, so 1.25 is 1250 ms. Times that are not plain hours and
        // minutes, and days that do not exist such as Feb 30, give no date.
        EXPECT_EQ(item->modified, c.modified) << c.line;
        // The mode stays empty because a long line has no type bits as a number; the letters are
        // read from longname later.
        EXPECT_FALSE(item->mode) << c.line;
    }
    // 29 February with a time of day belongs to the last leap year before now.
    EXPECT_EQ(parse("-rw-r--r-- 1 u g 3 Feb 29 12:00 leap", utc(2025, 1, 10))->modified, utc(2024, 2, 29, 12, 0));
}

TEST(LongListing, RejectedLines)
{
    // Unlike a bad size, a bad shape drops the line: an unknown type or permission letter, too few
    // fields, a month not spelled as ls does, a day that is no number, or no name after the date.
    // "inf", "nan" and "0x10" are listed because common number parsers accept them, and they must
    // not pass as seconds. The last line is a link with nothing before its arrow.
    const char* lines[] = {
        "total 48",
        "",
        "-rw-r--r--",
        "-rw-r--r-- 1 u",
        "-rw-r--r-- 1 u g",
        "-rw-r--r-- 1 u g 3",
        "Drw-r--r-- 1 u g 3 1 upper",
        "xrw-r--r-- 1 u g 3 1 other",
        "-rw-r--r-Q 1 u g 3 1 badletter",
        "-rw-r--r-- 1 u g 3 jan 2 2020 lowermonth",
        "-rw-r--r-- 1 u g 3 Jan x 2020 badday",
        "-rw-r--r-- 1 u g 3 Jan 2",
        "-rw-r--r-- 1 u g 3 Jan 2 2020",
        "-rw-r--r-- 1 u g 3 Jan 2 2020 ",
        "-rw-r--r-- 1 u g 3 1700000000",
        "-rw-r--r-- 1 u g 3 1700000000 ",
        "-rw-r--r-- 1 u g 3 inf name",
        "-rw-r--r-- 1 u g 3 nan name",
        "-rw-r--r-- 1 u g 3 0x10 name",
        "crw-rw-rw- 1 root root 1,",
        "lrwxrwxrwx 1 u g 3 1  -> x",
    };
    for (const char* line : lines)
        EXPECT_FALSE(parse(line)) << line;
}

TEST(LongListing, ItemsSkipsNoiseAndKeepsOrder)
{
    // Four of the seven lines are items. The CR before one line feed must not end up in the name
    // b.txt.
    const QString text = QStringLiteral(
        "total 8\n"
        "drwxr-xr-x 2 u g 4096 1700000000 .\n"
        "\n"
        "drwxr-xr-x 9 u g 4096 1700000000 ..\n"
        "-rw-r--r-- 1 u g 12 1700000000 b.txt\r\n"
        "garbage line\n"
        "-rw-r--r-- 1 u g 5 1700000001 a.txt\n");
    const auto items = LongListing::items(text, readAt);
    // "." and ".." are still here, as items() reports what the server sent; dropping them is left
    // to ListingParser.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].filename, QStringLiteral("."));
    EXPECT_EQ(items[2].filename, QStringLiteral("b.txt"));
    EXPECT_EQ(items[3].filename, QStringLiteral("a.txt"));
    EXPECT_TRUE(LongListing::items(QString(), readAt).isEmpty());

    const auto entries = ListingParser::entries(QStringLiteral("/d"), items);
    ASSERT_EQ(entries.size(), 2);
    // items() kept the server's order, with b.txt first; the sorting happens in entries().
    EXPECT_EQ(entries[0].path, QStringLiteral("/d/a.txt"));
    // No mode was given, so 0644 comes from the letters rw-r--r--.
    EXPECT_EQ(entries[0].permissions, 0644u);
}

// Names on lines dated in seconds, as GNU ls quotes them: whole whatever they
// hold; a line whose name does not read as quoted is dropped. Lines dated
// otherwise come from another ls and are read as they stand.
TEST(LongListing, QuotedNamesOnLinesDatedInSeconds)
{
    // The lines are raw strings, so the parser gets the backslashes themselves. \303\251 are two
    // bytes that together form é, so escapes have to be undone before the text is decoded. An
    // octal escape takes at most three digits: \0017 is the character 1 followed by the digit 7.
    // In "ends\" the last quote is escaped, so the name is never closed. An arrow after the
    // closing quote is accepted on a link line but not on a file line.
    const struct {
        const char* line;
        std::optional<const char*> name;
    } cases[] = {
        {R"(-rw-r--r-- 1 u g 4 1700000000 "name\nwith newline.txt")", "name\nwith newline.txt"},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "caf\303\251 \"q\" back\\slash tab\t?\?")", "café \"q\" back\\slash tab\t??"},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "a -> b")", "a -> b"},
        {R"(lrwxrwxrwx 1 u g 4 1700000000 "link x" -> "name\nwith newline.txt")", "link x"},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "\1a\0017")", "\001a\0017"},
        {R"(-rw-r--r-- 1 u g 4 Jan 2 2020 "plain")", "\"plain\""},
        {R"(-rw-r--r-- 1 u g 4 1700000000 plain)", std::nullopt},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "unended)", std::nullopt},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "ends\")", std::nullopt},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "a" -> "b")", std::nullopt},
        {R"(-rw-r--r-- 1 u g 4 1700000000 "a"b)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto item = LongListing::item(QString::fromUtf8(c.line), readAt, LongListing::Origin::ownCommand);
        // Compared first, so that a line to be dropped, with no expected name, skips the check
        // inside.
        ASSERT_EQ(item.has_value(), c.name.has_value()) << c.line;
        if (item) {
            EXPECT_EQ(item->filename, QString::fromUtf8(*c.name)) << c.line;
        }
    }
}

// The listing commands the SCP file system sends, run against GNU ls here.
TEST(LongListing, ReadsRealGnuLsOutput)
{
    TempDir dir;
    // Holds what could mislead a parser: a space at the start, an arrow in a file that is not a
    // link, quotes, shell syntax and letters beyond ASCII.
    const QString weird = QStringLiteral(" lead space -> not a link 'q' $(x) Grüße");
    dir.write(weird, "hello");
    // Besides the line feed it has a quote and a backslash, the two characters that have to be
    // escaped inside quotes.
    const QString lineFeed = QStringLiteral("name\nwith \"newline\"\\.txt");
    dir.write(lineFeed, "lf");
    dir.write(QStringLiteral("old.bin"), QByteArray(3000, 'x'));
    dir.mkdir(QStringLiteral("sub"));
    ASSERT_EQ(::symlink("sub", QFile::encodeName(dir.file(QStringLiteral("link"))).constData()), 0);
    // 14 July 2017, 02:40 UTC. ls prints the year in place of the time for files older than about
    // six months.
    struct utimbuf times {1500000000, 1500000000};
    ASSERT_EQ(::utime(QFile::encodeName(dir.file(QStringLiteral("old.bin"))).constData(), &times), 0);
    // Set explicitly, since the permissions of a new file depend on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("old.bin"))).constData(), 0640), 0);

    // The first pass asks for seconds and quoted names; the second uses the plain style, for
    // servers whose ls knows neither option.
    for (const bool epoch : {true, false}) {
        QProcess ls;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The C locale gives the English month names the parser expects, and UTC makes the printed
        // times match the way they are read.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
        ls.setProcessEnvironment(env);
        QStringList args {QStringLiteral("-la")};
        if (epoch)
            args << QStringLiteral("--time-style=+%s") << QStringLiteral("--quoting-style=c");
        // The "--" keeps a path from being read as an option, and the slash at the end makes ls
        // list the folder even when the path is a link to it.
        args << QStringLiteral("--") << dir.path() + QLatin1Char('/');
        ls.start(QStringLiteral("ls"), args);
        ASSERT_TRUE(ls.waitForFinished(10000));
        const QString output = QString::fromUtf8(ls.readAllStandardOutput());

        // The real time is needed here, because the files written a moment ago are dated without a
        // year in the plain style.
        const auto entries = ListingParser::entries(dir.path(),
            LongListing::items(output, QDateTime::currentDateTimeUtc(), LongListing::Origin::ownCommand));
        // Five items were created; the plain pass has one less, the name with the line feed.
        ASSERT_EQ(entries.size(), epoch ? 5 : 4) << output.toStdString();
        EXPECT_EQ(entries[0].name, QStringLiteral("sub"));
        EXPECT_EQ(entries[0].kind, FileEntry::Kind::directory);
        auto find = [&](const QString& name) {
            for (const FileEntry& e : entries)
                if (e.name == name)
                    return e;
            // Records the failure and returns an empty entry, so that the remaining checks still
            // run and the output of ls is shown.
            ADD_FAILURE() << "missing " << name.toStdString() << "\n" << output.toStdString();
            return FileEntry();
        };
        const FileEntry old = find(QStringLiteral("old.bin"));
        EXPECT_EQ(old.size, 3000);
        EXPECT_EQ(old.permissions, 0640u);
        // The plain style shows only the day for an old file.
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
        // In the plain style 02:40 is lost and the date reads as midnight, so the precision has to
        // tell that the time of day is not known.
        EXPECT_EQ(old.modified, epoch ? stamp : QDateTime(stamp.date(), QTime(0, 0), Qt::UTC));
        // A recent file shows its time without seconds.
        using P = FileEntry::Precision;
        EXPECT_EQ(old.modifiedPrecision, epoch ? P::second : P::day);
        EXPECT_EQ(find(weird).modifiedPrecision, epoch ? P::second : P::minute);
        EXPECT_EQ(find(weird).size, 5);
        // Quoted, a name holding a line feed is whole; plain, it is left out,
        // never cut into an entry named by its first line.
        if (epoch) {
            EXPECT_EQ(find(lineFeed).size, 2);
        } else {
            for (const FileEntry& e : entries)
                EXPECT_NE(e.name, QStringLiteral("name"));
        }
        // Its name was found as "link", so the arrow and the target were cut off in both styles.
        EXPECT_EQ(find(QStringLiteral("link")).kind, FileEntry::Kind::symlink);
    }
}

// A name in another encoding, raw on a plain line or escaped in quotes, reads
// as U+FFFD there alone and is marked as one no request can carry back.
TEST(LongListing, NamesInAnotherEncodingAreMarkedOneByOne)
{
    const QString replaced(QChar::ReplacementCharacter);
    for (const auto origin : {LongListing::Origin::server, LongListing::Origin::ownCommand}) {
        const bool quoted = origin == LongListing::Origin::ownCommand;
        // The same three files in both forms. In the quoted one the name bytes are octal escapes
        // written as text, \351 being the byte E9 that the plain form holds raw. The byte F6 in
        // the owner field is raw in both.
        const QByteArray listing = quoted
            ? QByteArray("total 1\n-rw-r--r-- 1 u g 1 1700000000 \"caf\\303\\251\"\n"
                         "-rw-r--r-- 1 u g 2 1700000000 \"caf\\351\"\n-rw-r--r-- 1 J\xf6rg g 3 1700000000 \"x\"\n")
            : QByteArray("total 1\n-rw-r--r-- 1 u g 1 Jan 2 2020 caf\xc3\xa9\n-rw-r--r-- 1 u g 2 Jan 2 2020 caf\xe9\n"
                         "-rw-r--r-- 1 J\xf6rg g 3 Jan 2 2020 x\n");
        // Passed as bytes, because decoding the whole listing first would lose which name held the
        // bad byte.
        const auto items = LongListing::items(QByteArrayView(listing), readAt, origin);
        ASSERT_EQ(items.size(), 3) << quoted;
        // The bad bytes on the other lines do not touch this name, unlike ListingParser::text,
        // which falls back for all the bytes it is given.
        EXPECT_EQ(items[0].filename, QStringLiteral("café"));
        EXPECT_TRUE(items[0].addressable);
        EXPECT_EQ(items[1].filename, QStringLiteral("caf") + replaced);
        EXPECT_FALSE(items[1].addressable);
        EXPECT_EQ(items[2].filename, QStringLiteral("x"));
        // A bad byte in the owner field does not matter, as the name itself can be sent back
        // exactly.
        EXPECT_TRUE(items[2].addressable);
        // The mark has to survive into the entry, since the replaced text can no longer tell which
        // bytes the server used.
        EXPECT_FALSE(ListingParser::entries(QStringLiteral("/d"), items)[1].addressable);
    }
}
