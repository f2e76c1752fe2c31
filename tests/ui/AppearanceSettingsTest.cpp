/*
 * Drives the appearance page with mouse clicks and checks that each choice reaches the theme
 * store, the saved settings and the pixels drawn. The fixture empties the settings, builds a
 * store, then builds and shows a page on top of it; the settings are emptied again afterwards
 * because they outlive a single test. Changes also run the other way: tests write through the
 * store or UserDefaults::shared() and expect the open page to follow. The mode test at the end
 * works without the fixture, as it changes the palette of the whole application.
 */
#include "ui/AppearanceSettings.h"

#include "UiFixture.h"
#include "app/FolderTreePosition.h"
#include "app/ThemeStore.h"
#include "ui/AccentPreview.h"
#include "ui/AccentSwatch.h"
#include "ui/Appearance.h"
#include "ui/SegmentedControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace {

class AppearanceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear();
        store = std::make_unique<ThemeStore>();
        page = std::make_unique<AppearanceSettings>(store.get());
        // Clicks at fixed points and grabbed pixels depend on the real layout, so the page gets
        // its full hinted height and is waited for until it is on screen.
        page->resize(520, page->sizeHint().height());
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override
    {
        // The page goes first because it was built on a raw pointer to the store. The variable is
        // unset here so that an accent forced by one test doesn't reach the next.
        page.reset();
        store.reset();
        qunsetenv("APP_ACCENT");
        clear();
    }
    static void clear()
    {
        QSettings settings;
        settings.clear();
    }

    AccentSwatch* swatch(const QString& id)
    {
        for (AccentSwatch* s : page->swatches()) {
            if (s->theme().id == id)
                return s;
        }
        return nullptr;
    }

    static QColor pixel(QWidget* widget, QPoint at)
    {
        // Points are in widget coordinates while a grabbed image is in device pixels: at a ratio
        // of 2, (8, 8) is read at (16, 16).
        return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
    }

    // Whether the ink drawn inside `area` of the preview is `ink`.
    bool hasInk(QRect area, const QColor& ink)
    {
        // The match is exact, so a blended pixel at the edge of a glyph doesn't count; at least
        // one sampled pixel must be fully covered by the ink. The loops include bottom() and
        // right(), which in a QRect are the last row and column inside it.
        const QImage image = page->preview()->grab().toImage();
        const qreal ratio = page->preview()->devicePixelRatioF();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (image.pixelColor(QPoint(x, y) * ratio) == ink)
                    return true;
            }
        }
        return false;
    }

    std::unique_ptr<ThemeStore> store;
    std::unique_ptr<AppearanceSettings> page;
};

TEST_F(AppearanceSettingsTest, ASwatchIsChosenByAClickInsideItsCircle)
{
    ASSERT_EQ(page->swatches().size(), 11);
    EXPECT_TRUE(swatch("system")->isSelected());
    EXPECT_EQ(page->accentCaption()->text(), "System");

    // Of the points clicked below, (1, 2) comes closest to the circle: it is 7 across and 6 down
    // from (8, 8), about 9.2 pixels away.
    AccentSwatch* teal = swatch("teal");
    // The corners of the square are outside the circle.
    // (0, 0) would be the centre: QTest reads a null point as "the middle".
    for (QPoint corner : { QPoint(1, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15), QPoint(1, 2) })
        QTest::mouseClick(teal, Qt::LeftButton, {}, corner);
    EXPECT_EQ(store->themeID(), "system");
    EXPECT_FALSE(QSettings().contains("appearance.accent"));

    QTest::mouseClick(teal, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(store->themeID(), "teal");
    EXPECT_EQ(QSettings().value("appearance.accent").toString(), "teal");
    EXPECT_TRUE(teal->isSelected());
    EXPECT_FALSE(swatch("system")->isSelected());
    EXPECT_EQ(page->accentCaption()->text(), "Teal");
    // Chosen again, it stays chosen.
    QTest::mouseClick(teal, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(teal->isSelected());
    // The selected dot and the preview's ink on the accent are dark on teal...
    const QColor darkInk = Theme::rgb(Theme::darkInk);
    EXPECT_EQ(pixel(teal, QPoint(8, 8)), darkInk);
    EXPECT_TRUE(hasInk(page->preview()->selectedRowRect(), darkInk));
    EXPECT_TRUE(hasInk(page->preview()->addTaskRect(), darkInk));
    // Checking that the other ink is absent shows that the colour was switched, not drawn beside
    // the first.
    EXPECT_FALSE(hasInk(page->preview()->addTaskRect(), Qt::white));

    // ...and white on red.
    QTest::mouseClick(swatch("red"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(page->accentCaption()->text(), "Red");
    EXPECT_EQ(pixel(swatch("red"), QPoint(8, 8)), QColor(Qt::white));
    EXPECT_TRUE(hasInk(page->preview()->addTaskRect(), Qt::white));
    EXPECT_FALSE(hasInk(page->preview()->addTaskRect(), darkInk));
    EXPECT_TRUE(hasInk(page->preview()->selectedRowRect(), Theme::rgb(0xE11D48)));

    // The system swatch is a colour wheel with a white dot when chosen.
    QTest::mouseClick(swatch("system"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(pixel(swatch("system"), QPoint(8, 8)), QColor(Qt::white));
    // The two points lie 5 pixels to either side of the centre, clear of the dot. A swatch filled
    // with one colour would give the same pixel twice.
    EXPECT_NE(pixel(swatch("system"), QPoint(13, 8)), pixel(swatch("system"), QPoint(3, 8)));
}

TEST_F(AppearanceSettingsTest, FollowsTheStoreAndShowsSystemForAnUnknownId)
{
    store->setThemeID(QStringLiteral("mint"));
    EXPECT_TRUE(swatch("mint")->isSelected());
    EXPECT_EQ(page->accentCaption()->text(), "Mint");

    // Set before the new store is built, so that the store starts with this accent. No swatch
    // stands for it, so none is marked, yet the caption falls back to "System".
    qputenv("APP_ACCENT", "purple");
    store = std::make_unique<ThemeStore>();
    page = std::make_unique<AppearanceSettings>(store.get());
    for (AccentSwatch* s : page->swatches())
        EXPECT_FALSE(s->isSelected()) << s->theme().id.toStdString();
    EXPECT_EQ(page->accentCaption()->text(), "System");
}

TEST_F(AppearanceSettingsTest, FolderTreeChoiceIsRememberedForTheMenuToggle)
{
    QComboBox* tree = page->treePicker();
    EXPECT_EQ(tree->currentData().toString(), "beside");
    // setCurrentIndex alone doesn't emit activated, which Qt keeps for a choice made by the user,
    // so the signal is sent by hand to act as one.
    auto pick = [tree](const char* raw) {
        const int index = tree->findData(QString::fromUtf8(raw));
        tree->setCurrentIndex(index);
        Q_EMIT tree->activated(index);
    };
    pick("above");
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), "above");
    EXPECT_EQ(QSettings().value("folderTree.last").toString(), "above");
    pick("off");
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), "off");
    // "off" is not remembered as a place: the last position stays "above", and that is what the
    // toggle restores.
    EXPECT_EQ(QSettings().value("folderTree.last").toString(), "above");
    // The menu command brings it back where it was, and the page follows.
    FolderTreePositions::toggle();
    EXPECT_EQ(QSettings().value("folderTree.position").toString(), "above");
    EXPECT_EQ(tree->currentData().toString(), "above");

    // A stored text that matches no item selects none.
    UserDefaults::shared().setValue(QStringLiteral("folderTree.position"), QStringLiteral("sideways"));
    EXPECT_EQ(tree->currentIndex(), -1);
    UserDefaults::shared().setValue(QStringLiteral("appearance.textSize"), QStringLiteral("huge"));
    EXPECT_TRUE(page->textSizePicker()->value().isEmpty());
}

TEST_F(AppearanceSettingsTest, ListTogglesWriteAtOnceAndFollowTheMenus)
{
    EXPECT_TRUE(page->hiddenToggle()->isChecked());
    // A check box reacts only on its indicator and label. In a wide row the centre may lie beyond
    // the label, so the click goes near the left edge at half height.
    QTest::mouseClick(page->hiddenToggle(), Qt::LeftButton, {}, QPoint(8, page->hiddenToggle()->height() / 2));
    EXPECT_EQ(QSettings().value("showHiddenFiles").toBool(), false);
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);
    EXPECT_TRUE(page->hiddenToggle()->isChecked());

    QTest::mouseClick(page->compactToggle(), Qt::LeftButton, {}, QPoint(8, page->compactToggle()->height() / 2));
    EXPECT_EQ(QSettings().value("appearance.compactRows").toBool(), true);
    QTest::mouseClick(page->textSizePicker()->segment(QStringLiteral("large")), Qt::LeftButton);
    EXPECT_EQ(QSettings().value("appearance.textSize").toString(), "large");
    EXPECT_EQ(page->textSizePicker()->value(), "large");
}

} // namespace

namespace {

// The user's own change applies even while the screenshot mode keeps the
// saved mode from being applied at start.
TEST(AppearanceSettingsMode, AppliesAtOnceAlsoInTheScreenshotMode)
{
    QSettings().clear();
    Appearance::start();
    qputenv("APP_SNAPSHOT", "/tmp/shots");
    ThemeStore store;
    AppearanceSettings page(&store);
    QTest::mouseClick(page.modePicker()->segment(QStringLiteral("dark")), Qt::LeftButton);
    EXPECT_TRUE(Appearance::isDark(QApplication::palette()));
    EXPECT_EQ(QSettings().value("appearance.mode").toString(), "dark");
    // Going back to light shows that the change works both ways, and leaves the shared application
    // palette light for the tests that follow.
    QTest::mouseClick(page.modePicker()->segment(QStringLiteral("light")), Qt::LeftButton);
    EXPECT_FALSE(Appearance::isDark(QApplication::palette()));
    qunsetenv("APP_SNAPSHOT");
    QSettings().clear();
}

}
