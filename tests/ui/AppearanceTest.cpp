/*
 * Measures whether the application's colours can be read, mostly as contrast ratios between an ink
 * and its ground. The first tests work on palettes alone: the light and dark bases, then those
 * bases tinted by a theme. The next ones change the running application through the theme store,
 * the mode and the saved settings, so they clear the settings and call Appearance::start() before
 * anything else. The last test renders real widgets with the application's style, because a frame
 * or a button face is known only once it is drawn.
 */
#include "ui/Appearance.h"

#include "Contrast.h"
#include "app/ThemeStore.h"
#include "app/UserDefaults.h"
#include "ui/Alert.h"
#include "ui/DisplayPrefs.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using ui_test::contrast;

// Our palettes: every role of every group set, text readable on its ground.
TEST(Appearance, PalettesCoverEveryRoleAndReadWell)
{
    struct Pair {
        QPalette::ColorRole ink, ground;
        qreal least;
    };
    // Main text has to reach 7 on its own ground. Placeholder text may be weaker, but is held to
    // 4.5 on both the window and the fields.
    const Pair pairs[] = {
        { QPalette::WindowText, QPalette::Window, 7 },
        { QPalette::Text, QPalette::Base, 7 },
        { QPalette::ButtonText, QPalette::Button, 7 },
        { QPalette::ToolTipText, QPalette::ToolTipBase, 7 },
        { QPalette::PlaceholderText, QPalette::Window, 4.5 },
        { QPalette::PlaceholderText, QPalette::Base, 4.5 },
    };
    for (const QPalette& palette : { Appearance::lightPalette(), Appearance::darkPalette() }) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            // NoRole lies inside the range of the loop but stands for no colour, so a complete
            // palette need not set it.
            if (role == QPalette::NoRole)
                continue;
            // Set brushes are tracked for each group and role apart. One left unset can be filled
            // from another palette when Qt resolves them, which would mix foreign colours into
            // ours.
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
                EXPECT_TRUE(palette.isBrushSet(group, QPalette::ColorRole(role))) << role;
        }
        for (const Pair& p : pairs)
            EXPECT_GE(contrast(palette.color(p.ink), palette.color(p.ground)), p.least) << p.ink << " on " << p.ground;
        // Disabled text is weaker than enabled text, yet still there.
        const qreal enabled = contrast(palette.color(QPalette::Active, QPalette::Text), palette.color(QPalette::Base));
        // Both ratios use the same Base colour, so the difference between them comes from the ink
        // alone.
        const qreal disabled = contrast(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Base));
        EXPECT_LT(disabled, enabled);
        EXPECT_GE(disabled, 1.8);
    }
    EXPECT_FALSE(Appearance::isDark(Appearance::lightPalette()));
    EXPECT_TRUE(Appearance::isDark(Appearance::darkPalette()));
}

TEST(Appearance, ThemesTintSelectionAndLinksButTheSystemThemeKeepsTheDesktops)
{
    const QPalette base = Appearance::darkPalette();
    const QPalette teal = Appearance::themed(base, Theme::find(QStringLiteral("teal")));
    EXPECT_EQ(teal.color(QPalette::Highlight), Theme::rgb(0x06B6D4));
    // The inactive group is tinted too, so a selection keeps its colour when the window loses
    // focus.
    EXPECT_EQ(teal.color(QPalette::Inactive, QPalette::Highlight), Theme::rgb(0x06B6D4));
    EXPECT_EQ(teal.color(QPalette::Link), Theme::rgb(0x06B6D4));
    EXPECT_EQ(teal.color(QPalette::LinkVisited), Theme::rgb(0x06B6D4));
    EXPECT_EQ(teal.color(QPalette::HighlightedText), Theme::rgb(Theme::darkInk));
    EXPECT_EQ(Appearance::themed(base, Theme::find(QStringLiteral("red"))).color(QPalette::HighlightedText), QColor(Qt::white));
    // White on orange would read at 2.8:1.
    EXPECT_EQ(Appearance::themed(base, Theme::find(QStringLiteral("orange"))).color(QPalette::HighlightedText),
        Theme::rgb(Theme::darkInk));
    // The tint is the base shade in light and dark alike.
    EXPECT_EQ(Appearance::themed(Appearance::lightPalette(), Theme::find(QStringLiteral("teal"))).color(QPalette::Highlight),
        Theme::rgb(0x06B6D4));
    const QPalette system = Appearance::themed(base, Theme::system());
    EXPECT_EQ(system.color(QPalette::Highlight), Appearance::systemAccent());
}

TEST(Appearance, ChoosingAThemeRetintsTheRunningApplication)
{
    QSettings().clear();
    Appearance::start();
    ThemeStore::shared().setThemeID(QStringLiteral("orange"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), Theme::rgb(0xF97316));
    // Changing the mode replaces the base colours, and the chosen tint has to survive that: the
    // highlight is still orange in the dark palette.
    Appearance::apply(AppearanceMode::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), Theme::rgb(0xF97316));
    EXPECT_TRUE(Appearance::isDark(QApplication::palette()));
    ThemeStore::shared().setThemeID(QStringLiteral("system"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), Appearance::systemAccent());
    QSettings().clear();
}

} // namespace

namespace {

TEST(DisplayPrefs, TheSavedModeAppliesAtStartUnlessTheScreenshotModeRuns)
{
    QSettings().clear();
    Appearance::start();
    UserDefaults::shared().setValue(QStringLiteral("appearance.mode"), QStringLiteral("dark"));
    qputenv("APP_SNAPSHOT", "");
    DisplayPrefs::applySavedMode();
    EXPECT_FALSE(Appearance::isDark(QApplication::palette()));
    qunsetenv("APP_SNAPSHOT");
    // The saved text and the call are the same as before; only the variable is gone, so it alone
    // held the dark mode back.
    DisplayPrefs::applySavedMode();
    EXPECT_TRUE(Appearance::isDark(QApplication::palette()));
    // An unknown text follows the desktop, which is light here.
    UserDefaults::shared().setValue(QStringLiteral("appearance.mode"), QStringLiteral("Dark"));
    // Stored texts are matched by case, so "Dark" is not "dark" and counts as unknown.
    DisplayPrefs::applySavedMode();
    EXPECT_FALSE(Appearance::isDark(QApplication::palette()));
    QSettings().clear();
}

}

// Renders `widget` in `palette` with the application's style.
QImage rendered(QWidget& widget, const QPalette& palette, QStyle* style)
{
    // A widget doesn't take ownership of the style set on it, so the caller must keep the style
    // alive longer than the widget.
    widget.setStyle(style);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
    // The widget is never shown, so no layout gives it a size. adjustSize() applies its size hint,
    // within any minimum set by the caller, before the grab.
    widget.adjustSize();
    return widget.grab().toImage();
}

// Every accent in both appearances: text on the selection, an unchecked
// box's frame, a destructive button's title.
TEST(Appearance, EveryAccentReadsInBothAppearances)
{
    // Declared ahead of the widgets that use it, and therefore destroyed after them.
    const std::unique_ptr<QStyle> style(Appearance::makeStyle());
    for (const Theme& theme : Theme::all()) {
        for (const bool dark : { false, true }) {
            SCOPED_TRACE((theme.id + (dark ? " dark" : " light")).toStdString());
            const QPalette palette = Appearance::themed(dark ? Appearance::darkPalette() : Appearance::lightPalette(), theme);
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
                EXPECT_GE(contrast(palette.color(group, QPalette::HighlightedText), palette.color(group, QPalette::Highlight)), 4.5);

            // The frame as drawn, against the window, the fields and a form's box.
            QCheckBox box(QStringLiteral("Passive mode"));
            const QImage boxImage = rendered(box, palette, style.get());
            QStyleOptionButton option;
            option.initFrom(&box);
            const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            // The leftmost column of the indicator at half height falls on the straight left side
            // of the frame, away from the corners.
            const QColor frame = boxImage.pixelColor(indicator.left(), indicator.center().y());
            // In dark mode a form's box is the window colour with its brightness raised by a
            // quarter, as lighter(125) multiplies it by 1.25. In light mode it is the plain Base.
            const QColor formBox = dark ? palette.color(QPalette::Window).lighter(125) : palette.color(QPalette::Base);
            for (const QColor& ground : { palette.color(QPalette::Window), palette.color(QPalette::Base), formBox })
                EXPECT_GE(contrast(frame, ground), 3.0) << frame.name().toStdString() << " on " << ground.name().toStdString();

            // The red an alert gives its destructive button, against the
            // button's face as drawn, top to bottom.
            Alert alert(QStringLiteral("Delete “report.pdf”?"), QString());
            // Set before the button is added, so that the button is made under this palette and
            // its red is read for the right appearance.
            alert.setPalette(palette);
            const QColor title = alert.addButton(QStringLiteral("Delete"), Alert::Role::destructive)->palette().color(QPalette::ButtonText);
            QPushButton button(QStringLiteral("Delete"));
            QPalette red = palette;
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
                red.setColor(group, QPalette::ButtonText, title);
            button.setMinimumWidth(84);
            const QImage face = rendered(button, red, style.get());
            // Column 6 must show the bare face. The minimum width of 84 keeps the centred title
            // clear of it; if a letter reached that column, the red would be compared with itself
            // and the ratio would fall to 1. Four rows are left out at the top and bottom for the
            // border, so a face 30 high is read from row 4 to 25.
            for (int y = 4; y < face.height() - 4; ++y)
                EXPECT_GE(contrast(title, face.pixelColor(6, y)), 4.5) << title.name().toStdString() << " at " << y;
        }
    }
}
