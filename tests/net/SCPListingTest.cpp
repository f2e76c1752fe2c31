#include "net/SCPListing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QDateTime now = QDateTime(QDate(2026, 12, 24), QTime(12, 0), Qt::UTC);

QByteArray line(const QByteArray& name)
{
    return "-rw-r--r--    1 u        u               1 Dec 24 10:00 " + name + "\n";
}

QStringList namesOf(const std::optional<QList<RawListingItem>>& items)
{
    QStringList names;
    for (const RawListingItem& item : items.value_or(QList<RawListingItem>()))
        names << item.filename;
    return names;
}

} // namespace

// An ls that will not show a byte writes "?" for it, per byte in the C
// locale and per character in a UTF-8 one; the shell's names pair with its
// lines, alike-looking names in byte order, or not at all.
TEST(SCPListing, LinesPairWithTheNamesTheShellSees)
{
    const QByteArray unicode = QStringLiteral("ünï €.txt").toUtf8();
    const struct {
        const char* what;
        QByteArray listing;
        QList<QByteArray> names;
        std::optional<QStringList> expected;
    } cases[] = {
        {"bytes shown as ?", line("??n?? ???.txt") + line("tab?x"), {"tab\tx", unicode, ".", ".."},
            QStringList {QStringLiteral("ünï €.txt"), QStringLiteral("tab\tx")}},
        {"characters shown as ?", line("ünï ?.txt"), {unicode}, QStringList {QStringLiteral("ünï €.txt")}},
        {"alike in byte order", line("a?b") + line("a?b") + line("a?b"), {"a\nb", "a?b", "a\tb"},
            QStringList {QStringLiteral("a\tb"), QStringLiteral("a\nb"), QStringLiteral("a?b")}},
        {"out of byte order", line(QStringLiteral("aéb").toUtf8()) + line("a?b"), {"a\tb", QStringLiteral("aéb").toUtf8()},
            QStringList {QStringLiteral("aéb"), QStringLiteral("a\tb")}},
        {"a name ls left out", line("plain"), {"plain", "other"}, std::nullopt},
        {"a line for no name", line("plain") + line("ghost"), {"plain"}, std::nullopt},
        {"a line feed written as it is", line("new") + "line.txt\n", {"new\nline.txt"}, std::nullopt},
        {"another way of writing it", line("tab\\tx"), {"tab\tx"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto items = SCPListing::exactItems(c.listing, c.names, now);
        EXPECT_EQ(items.has_value(), c.expected.has_value()) << c.what;
        if (items && c.expected) {
            EXPECT_EQ(namesOf(items), *c.expected) << c.what;
        }
    }
}

// Thousands of names that show alike pair up in byte order, whether a line
// shows a name's characters or "?" for them, beside names that show alike
// only byte for byte; one line for no name fails the lot.
TEST(SCPListing, ManyNamesThatShowAlikePairInByteOrder)
{
    QList<QByteArray> names {"n\x01\x02", "n??", "n\x7f?"};
    for (int i = 0; i < 3000; ++i)
        names.append((QStringLiteral("n") + QChar(0x100 + i / 60) + QChar(0x100 + i % 60)).toUtf8());
    std::sort(names.begin(), names.end());
    QByteArray listing;
    QStringList expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = QString::fromUtf8(names[i]);
        const bool plain = name.at(1).unicode() < 0x80;
        listing += line(plain || i % 3 ? QByteArray("n??") : names[i]);
        expected << name;
    }
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(namesOf(SCPListing::exactItems(listing, names, now)), expected);
    EXPECT_FALSE(SCPListing::exactItems(listing + line(QStringLiteral("n\u00e9?").toUtf8()), names, now));
}

// GNU ls's folders come apart the same however the output is cut into chunks.
TEST(SCPListing, FoldersComeApartAsTheBytesArrive)
{
    const QByteArray output = QByteArray("g") + '\0' + "\"/r/\":\ntotal 1\n"
        + "-rw-r--r-- 1 u u 3 1766570400 \"a\\nb\"\n\n\"/r/sub \\\"q\\\"\":\n"
        + "-rw-r--r-- 1 u u 4 1766570400 \"c\"\n" + '\0' + "0" + '\0';
    const auto read = [&](qsizetype piece) {
        QStringList seen;
        SCPListing::Reader reader(now, [&](SCPListing::Reader::Folder folder) {
            seen << folder.path + QLatin1Char('=') + namesOf(folder.items).join(QLatin1Char(','));
        });
        bool fine = true;
        for (qsizetype at = 0; at < output.size(); at += piece)
            fine = reader.add(QByteArrayView(output).sliced(at, std::min(piece, output.size() - at))) && fine;
        EXPECT_TRUE(fine && reader.finish() && reader.gnu()) << piece;
        return seen;
    };
    const QStringList whole {QStringLiteral("/r/=a\nb"), QStringLiteral("/r/sub \"q\"=c")};
    for (const qsizetype piece : {output.size(), qsizetype(1), qsizetype(7)})
        EXPECT_EQ(read(piece), whole) << piece;

    SCPListing::Reader failed(now, [](SCPListing::Reader::Folder) {});
    failed.add(QByteArray("g") + '\0' + "\"/r/\":\n" + '\0' + "2" + '\0');
    EXPECT_FALSE(failed.finish());
}

// A line far longer than any listing's stops the reading wherever it stands
// and however the output comes in pieces; a listing already broken stays
// broken, whatever follows.
TEST(SCPListing, AnOverlongLineStopsTheReadingHoweverTheOutputComes)
{
    const QByteArray overlong(SCPListing::Reader::longestLine + 1, 'a');
    const QByteArray fine(SCPListing::Reader::longestLine - 60, 'b');
    const QByteArray nul(1, '\0');
    const struct {
        const char* what;
        QByteArray output;
        bool overlong;
    } cases[] = {
        {"GNU, a line", "g" + nul + line(overlong) + nul + "0" + nul, true},
        {"GNU, a broken header before it", "g" + nul + "\"/r/\" broken\":\n" + overlong, false},
        {"another ls, a name", "x" + nul + "/r/" + nul + overlong + nul, true},
        {"another ls, amid its listing", "x" + nul + "/r/" + nul + "b" + nul + nul + line("b") + overlong + "\n" + line("b"), true},
        {"another ls, lines of the longest", "x" + nul + "/r/" + nul + fine + nul + nul + line(fine) + line(fine) + nul + "0" + nul,
            false},
    };
    for (const auto& c : cases) {
        for (const qsizetype piece : {c.output.size(), qsizetype(4096), qsizetype(1)}) {
            SCPListing::Reader reader(now, [](SCPListing::Reader::Folder) {});
            for (qsizetype at = 0; at < c.output.size(); at += piece)
                reader.add(QByteArrayView(c.output).sliced(at, std::min(piece, c.output.size() - at)));
            EXPECT_EQ(reader.overlong(), c.overlong) << c.what << ", pieces of " << piece;
        }
    }
}
