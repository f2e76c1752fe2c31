/*
 * Checks a registry of named rectangles and the JSON text made from it. Some tests hand probes
 * straight to layoutFile and compare the bytes, so key order, indentation, number format and
 * escapes are all pinned; the write test goes through a real file in a temporary folder. The
 * registry tests drive update, remove and owner with fresh ids and count the probesChanged
 * signals. The last test feeds hand-built environments to enabledIn. Tests that need a registry
 * build their own, so no entries pass from one to the next.
 */
#include "diagnostics/GridProbes.h"

#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Kind = GridProbes::Kind;

// Leaves edge and inset as a new Probe has them. The sort test relies on this: an entry whose edge
// was never set prints no "edge" line, and its inset prints as 0.
GridProbes::Probe probe(Kind kind, QString name, QString area, double x, double y, double width = 10, double height = 10)
{
    GridProbes::Probe p;
    p.kind = kind;
    p.name = std::move(name);
    p.area = std::move(area);
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    return p;
}

} // namespace

TEST(GridProbesFile, EmptyRegistryStillHoldsBothKeys)
{
    // With no probes the key must still be there, as []. The text ends in exactly one newline.
    EXPECT_EQ(GridProbes::layoutFile({}, QSizeF(1100, 720)),
        QByteArray("{\n"
                   "  \"probes\": [],\n"
                   "  \"window\": {\n"
                   "    \"height\": 720,\n"
                   "    \"width\": 1100\n"
                   "  }\n"
                   "}\n"));
    // A window of zero size is still a pair of valid numbers, so it is written and not refused.
    EXPECT_EQ(GridProbes::layoutFile({}, QSizeF(0, 0)),
        QByteArray("{\n  \"probes\": [],\n  \"window\": {\n    \"height\": 0,\n    \"width\": 0\n  }\n}\n"));
}

TEST(GridProbesFile, SortsByAreaThenYThenXWithKeysSortedAndEscapes)
{
    GridProbes::Probe right = probe(Kind::probe, QStringLiteral("right"), QStringLiteral("queue"), 300, 40);
    GridProbes::Probe left = probe(Kind::probe, QStringLiteral("left"), QStringLiteral("queue"), 12, 40);
    // An edge set to a null string differs from an edge never set: left prints "edge": "" while
    // right prints no such line.
    left.edge = QString();
    // Area is compared first, so this entry leads the file although its y of 900 is larger than
    // the 40 of left and right. Its slash and quotes must come out as \/ and \".
    GridProbes::Probe sidebar = probe(Kind::area, QStringLiteral("side/bar"), QStringLiteral("main \"A\""), 900, 900, 212.5,
        0.30000000000000004);
    sidebar.edge = QStringLiteral("leading");
    sidebar.inset = 8;
    // The y of 100000 puts this entry last in its area; compared as text, "100000" would come
    // before "40". The width shows when an exponent is used: 1e21 prints as 1e+21, while 100000
    // stays in plain digits.
    GridProbes::Probe queue = probe(Kind::area, QStringLiteral("queue"), QStringLiteral("queue"), 0, 100000, 1e21, 560);

    // The input is in none of the expected order. left and right share the area and y 40, so x
    // decides between them: 12 before 300.
    const std::optional<QByteArray> bytes = GridProbes::layoutFile({ right, queue, left, sidebar }, QSizeF(1480.5, 920));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
        QByteArray("{\n"
                   "  \"probes\": [\n"
                   "    {\n"
                   "      \"area\": \"main \\\"A\\\"\",\n"
                   "      \"edge\": \"leading\",\n"
                   "      \"height\": 0.30000000000000004,\n"
                   "      \"inset\": 8,\n"
                   "      \"kind\": \"area\",\n"
                   "      \"name\": \"side\\/bar\",\n"
                   "      \"width\": 212.5,\n"
                   "      \"x\": 900,\n"
                   "      \"y\": 900\n"
                   "    },\n"
                   "    {\n"
                   "      \"area\": \"queue\",\n"
                   "      \"edge\": \"\",\n"
                   "      \"height\": 10,\n"
                   "      \"inset\": 0,\n"
                   "      \"kind\": \"probe\",\n"
                   "      \"name\": \"left\",\n"
                   "      \"width\": 10,\n"
                   "      \"x\": 12,\n"
                   "      \"y\": 40\n"
                   "    },\n"
                   "    {\n"
                   "      \"area\": \"queue\",\n"
                   "      \"height\": 10,\n"
                   "      \"inset\": 0,\n"
                   "      \"kind\": \"probe\",\n"
                   "      \"name\": \"right\",\n"
                   "      \"width\": 10,\n"
                   "      \"x\": 300,\n"
                   "      \"y\": 40\n"
                   "    },\n"
                   "    {\n"
                   "      \"area\": \"queue\",\n"
                   "      \"height\": 560,\n"
                   "      \"inset\": 0,\n"
                   "      \"kind\": \"area\",\n"
                   "      \"name\": \"queue\",\n"
                   "      \"width\": 1e+21,\n"
                   "      \"x\": 0,\n"
                   "      \"y\": 100000\n"
                   "    }\n"
                   "  ],\n"
                   "  \"window\": {\n"
                   "    \"height\": 920,\n"
                   "    \"width\": 1480.5\n"
                   "  }\n"
                   "}\n"));
    // Readers parse it as JSON.
    QJsonParseError error;
    // The comparison above only shows that the text is the expected one; this shows that the
    // expected text, with its \/ and 1e+21, is itself valid JSON.
    QJsonDocument::fromJson(*bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
}

TEST(GridProbesFile, AreasCompareByCodePoint)
{
    // U+1F600 is a surrogate pair in UTF-16, which would sort before U+FF5E.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The emoji's first UTF-16 unit is D83D, below FF5E, so a plain QString comparison would put
    // it first. By code point FF5E is below 1F600, and this string must lead.
    const QString fullwidth = QString::fromUcs4(U"\uFF5E");
    // The emoji comes first both in the input and by name, so neither keeping the input order nor
    // sorting by name would pass.
    const std::optional<QByteArray> bytes = GridProbes::layoutFile(
        { probe(Kind::area, QStringLiteral("a"), emoji, 0, 0), probe(Kind::area, QStringLiteral("b"), fullwidth, 0, 0) },
        QSizeF(1, 1));
    ASSERT_TRUE(bytes);
    EXPECT_LT(bytes->indexOf(fullwidth.toUtf8()), bytes->indexOf(emoji.toUtf8()));
}

TEST(GridProbesFile, NumbersAsQtsJsonWriterAndControlCharactersEscaped)
{
    // Qt's own writer is the reference for numbers (not for "/" or NaN).
    for (const double value : { 0.0, -0.0, 0.5, -3.25, 560.0, 100000.0, 1e15, 9e15, 9.1e15, 1e16, 1e21, 123456789012.0,
             0.30000000000000004, 1e-7, 2.5e-5, 1.0 / 3, 5e-324, 1.5e300 }) {
        // The value goes into x because y always follows it in an entry, which gives the search
        // below a comma to end on.
        GridProbes::Probe p = probe(Kind::area, QStringLiteral("n"), QStringLiteral("a"), value, 0);
        // A refused layout turns into empty text, so the check fails and prints the value instead
        // of reading an empty optional.
        const QByteArray bytes = GridProbes::layoutFile({ p }, QSizeF(1, 1)).value_or(QByteArray());
        QByteArray reference = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        // The number had to be wrapped in an array to make a document. For 0.5 the text is [0.5],
        // and mid(1, 3) takes the brackets off again.
        reference = reference.mid(1, reference.size() - 2);
        // The comma pins the end of the number: without it a reference of 0 would also be found in
        // 0.5.
        EXPECT_TRUE(bytes.contains("\"x\": " + reference + ",\n")) << value << " → " << bytes.toStdString();
    }
    GridProbes::Probe odd = probe(Kind::probe, QStringLiteral("a\tb\n\x01\\ é"), QStringLiteral("a"), 0, 0);
    EXPECT_TRUE(GridProbes::layoutFile({ odd }, QSizeF(1, 1))->contains("\"name\": \"a\\tb\\n\\u0001\\\\ é\""));
}

TEST(GridProbesFile, WriteReplacesTheFileAndANonFiniteNumberKeepsTheOldOne)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("main-light-layout.json"));
    GridProbes registry;
    registry.update(probe(Kind::area, QStringLiteral("queue"), QStringLiteral("queue"), 0, 500, 1200, 300), QUuid::createUuid());
    registry.write(path, QSizeF(1480, 920));
    // These bytes are the measure for both refused writes below. Comparing the content, not just
    // the file's existence, also catches a file emptied before the refusal.
    const QByteArray full = dir.read(QStringLiteral("main-light-layout.json"));
    EXPECT_TRUE(full.contains("\"queue\""));

    // JSON has no form for NaN, so nothing is written at all, not even the finite parts.
    registry.write(path, QSizeF(std::numeric_limits<double>::quiet_NaN(), 920));
    EXPECT_EQ(dir.read(QStringLiteral("main-light-layout.json")), full);
    GridProbes::Probe infinite = probe(Kind::probe, QStringLiteral("x"), QStringLiteral("x"), 0, 0);
    // Now the window is finite and a single probe's inset is not; the file must still equal the
    // first write byte for byte.
    infinite.inset = std::numeric_limits<double>::infinity();
    registry.update(infinite, QUuid::createUuid());
    registry.write(path, QSizeF(1480, 920));
    EXPECT_EQ(dir.read(QStringLiteral("main-light-layout.json")), full);

    // Having no entries is no reason to skip the write. The new text is shorter than the old, so
    // the full comparison would show any old bytes left at the end.
    GridProbes empty;
    empty.write(path, QSizeF(10, 10));
    EXPECT_EQ(dir.read(QStringLiteral("main-light-layout.json")), GridProbes::layoutFile({}, QSizeF(10, 10)));
}

TEST(GridProbesRegistry, TheLastOwnerOfAKeyAloneRemovesIt)
{
    GridProbes registry;
    // Connected before the first update, since the counts below run on through the test: three
    // updates make 3, two ignored removals add nothing, and the real removal makes 4.
    QSignalSpy changed(&registry, &GridProbes::probesChanged);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const GridProbes::Probe queue = probe(Kind::area, QStringLiteral("queue"), QStringLiteral("queue"), 0, 0);

    registry.update(queue, a);
    registry.update(queue, a); // the same value notifies again
    // Kind and name are the same, so b takes over the entry of a and no second one appears.
    registry.update(queue, b);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(registry.owner(Kind::area, QStringLiteral("queue")), b);

    // a lost the key to b, so its late removal must change nothing; otherwise an old owner going
    // away would erase its successor's entry. Removing an unknown name is just as silent.
    registry.remove(Kind::area, QStringLiteral("queue"), a);
    registry.remove(Kind::area, QStringLiteral("nothing"), a);
    EXPECT_EQ(registry.probes().size(), 1u);
    EXPECT_EQ(changed.count(), 3);

    registry.remove(Kind::area, QStringLiteral("queue"), b);
    EXPECT_TRUE(registry.probes().empty());
    EXPECT_FALSE(registry.owner(Kind::area, QStringLiteral("queue")));
    EXPECT_EQ(changed.count(), 4);
}

TEST(GridProbesRegistry, AnAreaAndAProbeOfOneNameAreTwoEntries)
{
    GridProbes registry;
    const QUuid owner = QUuid::createUuid();
    registry.update(probe(Kind::area, QStringLiteral("queue"), QStringLiteral("queue"), 0, 0), owner);
    registry.update(probe(Kind::probe, QStringLiteral("queue"), QStringLiteral("queue"), 4, 4), owner);
    ASSERT_EQ(registry.probes().size(), 2u);
    // The keys are the kind, a colon and the name. at() throws on a missing key, so a change of
    // this format fails here.
    EXPECT_EQ(registry.probes().at(QStringLiteral("area:queue")).x, 0);
    EXPECT_EQ(registry.probes().at(QStringLiteral("probe:queue")).x, 4);
    // Name and owner are the same for both entries, so the kind alone picks the one to remove.
    registry.remove(Kind::probe, QStringLiteral("queue"), owner);
    EXPECT_EQ(registry.probes().count(QStringLiteral("area:queue")), 1u);
}

TEST(GridProbesRegistry, EnabledBySnapshotPresentOrGridExactlyOne)
{
    // nullopt leaves the variable out, while an empty string inserts it without text. The first
    // two rows of the table depend on that difference.
    struct Case {
        std::optional<QString> snapshot;
        std::optional<QString> grid;
        bool enabled;
    };
    // The snapshot variable counts by being present, even when empty. The grid variable must be
    // exactly "1": "01" and "1 " would slip through if the text were read as a number or trimmed.
    const Case cases[] = {
        { std::nullopt, std::nullopt, false },
        { QString(), std::nullopt, true },
        { QStringLiteral("/tmp/shots"), std::nullopt, true },
        { std::nullopt, QString(), false },
        { std::nullopt, QStringLiteral("1"), true },
        { std::nullopt, QStringLiteral("true"), false },
        { std::nullopt, QStringLiteral("01"), false },
        { std::nullopt, QStringLiteral("1 "), false },
    };
    for (const Case& c : cases) {
        // Starts empty and does not copy the process's own environment, so each row sees just the
        // variables it inserts.
        QProcessEnvironment environment;
        if (c.snapshot)
            environment.insert(QStringLiteral("APP_SNAPSHOT"), *c.snapshot);
        if (c.grid)
            environment.insert(QStringLiteral("APP_GRID"), *c.grid);
        EXPECT_EQ(GridProbes::enabledIn(environment), c.enabled)
            << c.snapshot.value_or(QStringLiteral("(absent)")).toStdString() << " / "
            << c.grid.value_or(QStringLiteral("(absent)")).toStdString();
    }
}
