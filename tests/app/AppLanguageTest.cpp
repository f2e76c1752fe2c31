/*
 * Tests how the language choice is read from settings, saved, resolved against the desktop
 * languages and applied by a restart. Reading goes through a real settings file, so the parsing of
 * QSettings is part of the test. Saving uses the shared defaults and ends on the system choice,
 * which leaves no key behind for later tests.
 */
#include "app/AppLanguage.h"
#include "app/UserDefaults.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// What a settings file written as text gives back: a list of one comes back
// as a plain string, an empty list as nothing.
AppLanguage fromFile(const QByteArray& line)
{
    // The folder has to outlive the QSettings object that reads the file in it.
    TempDir dir;
    const QString path = dir.write(QStringLiteral("Velmora.conf"), "[General]\n" + line + "\n");
    QSettings settings(path, QSettings::IniFormat);
    return AppLanguages::fromStored(settings.value(QStringLiteral("AppleLanguages")));
}

TEST(AppLanguage, StoredChoiceIsTheFirstEntryMatchedByPrefix)
{
    struct Case {
        const char* line;
        AppLanguage expected;
    };
    // Only the first entry counts: "en-GB, de" gives English, while "fr, de" falls back to system
    // although German follows. Matching is case-sensitive, so "DE" is no match.
    const Case cases[] = {
        { "AppleLanguages=de-CH", AppLanguage::de },
        { "AppleLanguages=en", AppLanguage::en },
        { "AppleLanguages=en-GB, de", AppLanguage::en },
        { "AppleLanguages=fr", AppLanguage::system },
        { "AppleLanguages=DE", AppLanguage::system },
        { "AppleLanguages=fr, de", AppLanguage::system },
        { "AppleLanguages=@Invalid()", AppLanguage::system },
        { "AppleLanguages=", AppLanguage::system },
        { "Other=de", AppLanguage::system },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromFile(c.line), c.expected) << c.line;
}

TEST(AppLanguage, SaveStoresAListOfOneOrRemovesTheKey)
{
    const QString key = QStringLiteral("AppleLanguages");
    AppLanguages::save(AppLanguage::de);
    EXPECT_EQ(UserDefaults::shared().value(key).toStringList(), QStringList { "de" });
    EXPECT_EQ(AppLanguages::stored(), AppLanguage::de);
    AppLanguages::save(AppLanguage::en);
    EXPECT_EQ(AppLanguages::stored(), AppLanguage::en);
    AppLanguages::save(AppLanguage::system);
    // The system choice is stored as a missing key, not as a value of its own.
    EXPECT_FALSE(QSettings().contains(key));
    EXPECT_EQ(AppLanguages::stored(), AppLanguage::system);
}

TEST(AppLanguage, InterfaceLanguageFollowsTheFirstGermanOrEnglishDesktopLanguage)
{
    struct Case {
        AppLanguage chosen;
        QStringList desktop;
        AppLanguage expected;
    };
    // An explicit choice wins over the desktop. Otherwise the list order decides: French is
    // skipped and German, standing before English, is taken. With no match or an empty list the
    // result is English. Both "de-DE" and "de_AT" count as German.
    const Case cases[] = {
        { AppLanguage::system, { "fr-FR", "de-DE", "en-US" }, AppLanguage::de },
        { AppLanguage::system, { "de_AT" }, AppLanguage::de },
        { AppLanguage::system, { "en-US", "de-DE" }, AppLanguage::en },
        { AppLanguage::system, { "fr-FR", "it" }, AppLanguage::en },
        { AppLanguage::system, {}, AppLanguage::en },
        { AppLanguage::de, { "en-US" }, AppLanguage::de },
        { AppLanguage::en, { "de-DE" }, AppLanguage::en },
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppLanguages::interfaceLanguage(c.chosen, c.desktop), c.expected) << c.desktop.join(',').toStdString();
}

TEST(AppLanguage, RestartHandsOverTheProgramAndItsArgumentsThenQuits)
{
    QString program;
    QStringList arguments;
    QStringList order;
    AppLanguages::restart(
        [&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            order.append(QStringLiteral("relaunch"));
        },
        [&] { order.append(QStringLiteral("quit")); });
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    EXPECT_FALSE(program.isEmpty());
    // The first argument is the program itself, which is handed over separately, so it is dropped
    // here.
    EXPECT_EQ(arguments, QCoreApplication::arguments().mid(1));
    EXPECT_EQ(order, (QStringList { "relaunch", "quit" }));
}

} // namespace
