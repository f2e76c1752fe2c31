/*
 * Checks that the German translation file matches the texts in the source. It runs lupdate on a
 * temporary copy and parses the file before and after into lists of entries. Entries unfinished
 * afterwards are new or untranslated; entries that disappeared are no longer used in the source.
 * Either kind fails the test with a list of the texts and advice on how to update.
 */
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

struct Entry {
    QString context;
    QString source;
    bool unfinished = false;
    bool operator==(const Entry&) const = default;
};

// Reads the file as a stream and appends an entry when it reaches a translation element, which
// follows the source within a message. A file that can't be opened gives an empty list, which the
// test reports as unreadable.
QList<Entry> entries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> result;
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // Stays in force for the messages that follow, until the next context brings its own
            // name.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            entry = { context, {}, false };
        } else if (xml.name() == QLatin1String("source")) {
            entry.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QStringView type = xml.attributes().value(QLatin1String("type"));
            // An entry with a type attribute counts as unfinished whatever the value is, and so
            // does one with an empty translation.
            entry.unfinished = !type.isEmpty() || xml.readElementText().isEmpty();
            result.append(entry);
        }
    }
    return result;
}

QString listed(const QList<Entry>& list)
{
    QString text;
    for (const Entry& e : list)
        text += QStringLiteral("\n  %1: \"%2\"").arg(e.context, e.source);
    return text;
}

// lupdate over src against a copy of the .ts: a text of the source that the
// .ts lacks comes back unfinished, like one that was never translated.
TEST(Translations, EveryTextOfTheSourceHasItsGermanTranslation)
{
    const QString source = QStringLiteral(VELMORA_SOURCE_DIR);
    const QString ts = source + QStringLiteral("/translations/velmora_de.ts");
    const QList<Entry> before = entries(ts);
    ASSERT_FALSE(before.isEmpty()) << "cannot read " << ts.toStdString();

    // lupdate rewrites the file it is given, so it works on a copy and the file in the source tree
    // stays untouched.
    TempDir dir;
    const QString copy = dir.file(QStringLiteral("velmora_de.ts"));
    ASSERT_TRUE(QFile::copy(ts, copy));
    QProcess lupdate;
    // Joins the error output to the standard output, so the failure message below shows both.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // With -no-obsolete, texts that the source no longer has are dropped from the copy, which is
    // what makes them detectable as gone.
    lupdate.start(QStringLiteral(VELMORA_LUPDATE),
        { QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete"), QStringLiteral("-extensions"),
            QStringLiteral("cpp,h"), source + QStringLiteral("/src"), QStringLiteral("-ts"), copy });
    // Allows two minutes. This is also false when the program could not be started.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();
    const QList<Entry> after = entries(copy);

    QList<Entry> unfinished;
    for (const Entry& e : after) {
        if (e.unfinished)
            unfinished.append(e);
    }
    QList<Entry> gone;
    for (const Entry& e : before) {
        // Compares context and source only. The == of Entry includes the unfinished flag, so a
        // text whose state changed would wrongly look removed.
        const bool kept = std::any_of(after.begin(), after.end(),
            [&](const Entry& a) { return a.context == e.context && a.source == e.source; });
        if (!kept)
            gone.append(e);
    }
    const QString advice = QStringLiteral(
        "\nRun scripts/update-translations.sh to update translations/velmora_de.ts, then give every "
        "new entry its German translation (and drop its type=\"unfinished\").");
    EXPECT_TRUE(unfinished.isEmpty()) << QStringLiteral("%1 texts are new or have no German translation yet:%2%3")
                                             .arg(unfinished.size())
                                             .arg(listed(unfinished), advice)
                                             .toStdString();
    EXPECT_TRUE(gone.isEmpty()) << QStringLiteral("%1 texts of the .ts are no longer in the source:%2%3")
                                       .arg(gone.size())
                                       .arg(listed(gone), advice)
                                       .toStdString();
}

} // namespace
