/*
 * Checks the built-in themes against a table of expected colours, then the ink chosen for text on
 * a fill, the fallback between appearances, and the store that keeps the chosen theme. The colour
 * tests are pure lookups and sums, with the platform's accent passed in as an argument. The store
 * tests share the process's settings and one environment variable, so their fixture wipes the
 * settings around each test. There the order counts: a stored id or override has to be in place
 * before the ThemeStore is built, since that is when it is read.
 */
#include "app/Theme.h"
#include "app/ThemeStore.h"
#include "app/UserDefaults.h"

#include "SignalCounter.h"
#include "support/Contrast.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Equal to no shade in the table below, so a theme that wrongly handed back the platform's accent
// would fail.
const QColor platform(0x30, 0x8C, 0xC6);

struct ThemeCase {
    const char* id;
    const char* name;
    // Plain 0xRRGGBB numbers, turned into colours by Theme::rgb before comparing.
    quint32 light, base, deep;
    bool darkText;
};

// The built-in themes in swatch order.
const ThemeCase themes[] = {
    { "blue", "Blue", 0x7CC0FF, 0x0A84FF, 0x0064D2, false },
    { "indigo", "Indigo", 0xA5ADFF, 0x5E6AD2, 0x4650B8, false },
    { "violet", "Violet", 0xB9A6FF, 0x7B5CFF, 0x6342E6, false },
    { "pink", "Pink", 0xFF9CCB, 0xE84A93, 0xC0306F, false },
    { "red", "Red", 0xFF8A9A, 0xE11D48, 0xBE123C, false },
    { "orange", "Orange", 0xFFB87A, 0xF97316, 0xC2410C, false },
    { "yellow", "Yellow", 0xFFE17A, 0xF5B800, 0x946800, true },
    { "mint", "Mint", 0x8EEBC4, 0x2BC48A, 0x0F7A55, true },
    { "teal", "Teal", 0x8BE9F5, 0x06B6D4, 0x0E7490, true },
    { "graphite", "Graphite", 0xC7C7CC, 0x7C7C84, 0x55555C, false },
};

// Compares colours as lower-case "#rrggbb" text. QColor's own equality also looks at the colour
// spec and 16-bit channels, and a failure prints readably this way.
QString hex(const QColor& color)
{
    return color.name(QColor::HexRgb);
}

TEST(Theme, EveryThemeInFourAppearances)
{
    const QList<Theme>& all = Theme::all();
    // Must be an assertion that stops the test: the loop reads up to all.at(10), which is out of
    // range for a shorter list.
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.front().id, "system");
    for (int i = 0; i < 10; ++i) {
        const ThemeCase& c = themes[i];
        // Skips the system theme at index 0, so themes[0], blue, is compared with all.at(1).
        const Theme& theme = all.at(i + 1);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(theme.id, c.id);
        EXPECT_EQ(theme.name(), c.name);
        EXPECT_EQ(theme.darkText, c.darkText);
        EXPECT_EQ(hex(theme.accent(platform)), hex(Theme::rgb(c.base)));
        // The deep shade on light backgrounds, the light tint on dark ones.
        EXPECT_EQ(hex(theme.accentText(ColorAppearance::light, platform)), hex(Theme::rgb(c.deep)));
        EXPECT_EQ(hex(theme.accentText(ColorAppearance::highContrastLight, platform)), hex(Theme::rgb(c.deep)));
        EXPECT_EQ(hex(theme.accentText(ColorAppearance::dark, platform)), hex(Theme::rgb(c.light)));
        EXPECT_EQ(hex(theme.accentText(ColorAppearance::highContrastDark, platform)), hex(Theme::rgb(c.light)));
        // Text on the accent reads at 4.5:1 at least; the swatches' dark ink where they use it.
        EXPECT_GE(contrastRatio(theme.onAccent(), Theme::rgb(c.base)), 4.5) << hex(theme.onAccent()).toStdString();
        // Only these rows fix the exact ink; for the others any ink that passes the ratio above
        // will do.
        if (c.darkText) {
            EXPECT_EQ(hex(theme.onAccent()), QStringLiteral("#16161c"));
        }
    }
    const Theme& system = Theme::system();
    EXPECT_FALSE(system.shades.has_value());
    // The system theme has no shades of its own, so the platform's accent comes back unchanged in
    // all four appearances.
    for (ColorAppearance a : { ColorAppearance::light, ColorAppearance::dark, ColorAppearance::highContrastLight,
             ColorAppearance::highContrastDark })
        EXPECT_EQ(system.accentText(a, platform), platform);
    EXPECT_EQ(system.accent(platform), platform);
    EXPECT_EQ(hex(system.onAccent()), "#ffffff");
}

TEST(Theme, InkOnAnyFillReadsAtFourAndAHalfToOne)
{
    // Every grey and a sweep of hues at every brightness.
    for (int value = 0; value <= 255; value += 5) {
        // The first step, -1, stands for grey; the rest run 29, 59 and so on to 359. That makes 13
        // fills for each of the 52 brightness values.
        for (int hue = -1; hue < 360; hue += 30) {
            const QColor fill = hue < 0 ? QColor(value, value, value) : QColor::fromHsv(hue, 200, value);
            EXPECT_GE(contrastRatio(Theme::inkOn(fill), fill), 4.5) << hex(fill).toStdString();
            // Theme's own contrast sum has to agree with the test helper's, or its choice of ink
            // would rest on different numbers from those checked here.
            EXPECT_NEAR(Theme::contrast(Theme::inkOn(fill), fill), contrastRatio(Theme::inkOn(fill), fill), 0.01);
        }
    }
    EXPECT_EQ(hex(Theme::inkOn(QColor(0x0A, 0x84, 0xFF))), "#16161c") << "white reads at 3.6:1 on this blue";
    EXPECT_EQ(hex(Theme::inkOn(QColor(0xE1, 0x1D, 0x48))), "#ffffff");
    // White gives about 4.4:1 and #16161c about 4.1:1 here, so inkOn has to fall back to pure
    // black, at about 4.8:1.
    EXPECT_EQ(hex(Theme::inkOn(QColor(0x7B, 0x5C, 0xFF))), "#000000") << "neither ink reaches 4.5:1 on violet";
}

TEST(Theme, HighContrastValuesWhenGivenElseThePlainOnes)
{
    // The order is light, dark, high-contrast light, high-contrast dark; four distinct values show
    // up any mix-up.
    const AppearanceColor both { 0x111111, 0x222222, 0x333333, 0x444444 };
    EXPECT_EQ(hex(both.resolve(ColorAppearance::light)), "#111111");
    EXPECT_EQ(hex(both.resolve(ColorAppearance::dark)), "#222222");
    EXPECT_EQ(hex(both.resolve(ColorAppearance::highContrastLight)), "#333333");
    EXPECT_EQ(hex(both.resolve(ColorAppearance::highContrastDark)), "#444444");
    // A missing high-contrast value falls back to the plain one of the same lightness, never
    // across from light to dark.
    const AppearanceColor plain { 0x111111, 0x222222, std::nullopt, std::nullopt };
    EXPECT_EQ(hex(plain.resolve(ColorAppearance::highContrastLight)), "#111111");
    EXPECT_EQ(hex(plain.resolve(ColorAppearance::highContrastDark)), "#222222");
}

TEST(Theme, UnknownIdsResolveToTheSystemTheme)
{
    // Ids match exactly, case included: "Blue" is a display name and "System" differs from
    // "system" by one letter.
    for (const char* id : { "", "Blue", "purple", "System" })
        EXPECT_EQ(Theme::find(QString::fromUtf8(id)), Theme::system()) << id;
    EXPECT_EQ(Theme::find(QStringLiteral("teal")).id, "teal");
}

class ThemeStoreTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override
    {
        qunsetenv("APP_ACCENT");
        clear();
    }
    static void clear()
    {
        QSettings settings;
        // Removes every key the default QSettings can write, not just the accent, so run this
        // under application names that hold no real settings.
        settings.clear();
        settings.sync();
    }
    // Reads the setting itself rather than asking a ThemeStore, so the tests see what was saved
    // and not what the store remembers.
    static QVariant stored() { return UserDefaults::shared().value(QStringLiteral("appearance.accent")); }
};

TEST_F(ThemeStoreTest, StartsFromTheOverrideTheStoredIdOrSystem)
{
    EXPECT_EQ(ThemeStore().themeID(), "system");

    UserDefaults::shared().setValue(QStringLiteral("appearance.accent"), QStringLiteral("teal"));
    EXPECT_EQ(ThemeStore().themeID(), "teal");

    struct Case {
        const char* accent;
        const char* themeID;
        const char* resolved;
    };
    // The override beats the stored "teal" even when empty or unknown. themeID keeps the text as
    // given, while theme() resolves it: "Blue" stays "Blue" but yields the system theme.
    for (const Case& c : { Case { "orange", "orange", "orange" }, Case { "", "", "system" }, Case { "Blue", "Blue", "system" } }) {
        qputenv("APP_ACCENT", c.accent);
        ThemeStore store;
        EXPECT_EQ(store.themeID(), c.themeID) << c.accent;
        EXPECT_EQ(store.theme().id, c.resolved) << c.accent;
        // The override is never written by start-up.
        EXPECT_EQ(stored().toString(), "teal") << c.accent;
    }

    qputenv("APP_ACCENT", "orange");
    ThemeStore store;
    // An explicit choice is saved even while the override is set.
    store.setThemeID(QStringLiteral("mint"));
    EXPECT_EQ(stored().toString(), "mint");
}

TEST_F(ThemeStoreTest, EveryAssignmentIsStoredButOnlyChangesNotify)
{
    ThemeStore store;
    SignalCounter changes(&store, &ThemeStore::themeIDChanged);
    store.setThemeID(QStringLiteral("teal"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(stored().toString(), "teal");

    // Something else wrote the key meanwhile; the equal assignment writes it again.
    UserDefaults::shared().setValue(QStringLiteral("appearance.accent"), QStringLiteral("red"));
    // The store still holds teal, since the outside write did not reach its id. The assignment is
    // therefore no change and the count stays at 1.
    store.setThemeID(QStringLiteral("teal"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(stored().toString(), "teal");
}

TEST_F(ThemeStoreTest, TheSystemAccentKeyIsReadAgain)
{
    ThemeStore store;
    // With no AppleAccentColor key at all, the accent counts as multicolour.
    EXPECT_TRUE(store.macIsMulticolor());
    SignalCounter changes(&store, &ThemeStore::macIsMulticolorChanged);

    // Written in this process: the key's change notice.
    UserDefaults::shared().setValue(QStringLiteral("AppleAccentColor"), 4);
    // No event loop runs in between, so the notice has to arrive within setValue itself.
    EXPECT_FALSE(store.macIsMulticolor());
    EXPECT_EQ(changes.count(), 1);

    // Removed behind the store's back: read again on the desktop's theme change.
    {
        // A separate QSettings object bypasses UserDefaults, so no change notice goes out and the
        // store keeps its old answer until the event below. The scope ends the object first, which
        // writes out the removal.
        QSettings settings;
        settings.remove(QStringLiteral("AppleAccentColor"));
    }
    EXPECT_FALSE(store.macIsMulticolor());
    QEvent themeChange(QEvent::ThemeChange);
    // sendEvent delivers before it returns, so the result can be checked at once.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &themeChange);
    EXPECT_TRUE(store.macIsMulticolor());
    // One change to false and one back to true; the silent removal added none.
    EXPECT_EQ(changes.count(), 2);
}

} // namespace
