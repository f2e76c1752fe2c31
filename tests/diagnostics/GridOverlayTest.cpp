/*
 * Checks the overlay that draws an eight-pixel grid and the registered probe regions on top of a
 * window. Drawing is tested by rendering the overlay into a transparent image and reading the
 * alpha of chosen pixels, so no screen capture is needed. Other tests cover its size, its
 * environment switch, and that mouse clicks pass through it to the panes.
 */
#include "diagnostics/GridOverlay.h"

#include "diagnostics/GridProbes.h"
#include "ui/CommanderView.h"
#include "ui/FileTable.h"
#include "ui/PaneView.h"
#include "ui/UiFixture.h"

#include <QImage>
#include <QPainter>

namespace {

// Leaves out the window background, so a pixel has alpha above zero only where the overlay itself
// painted.
QImage rendered(QWidget* overlay)
{
    QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(GridOverlayTest, StripsAtEveryMultipleOfEightUpToTheEdge)
{
    const QList<double> upTo16 { 0, 8, 16 };
    EXPECT_EQ(GridOverlay::gridLines(16), upTo16);
    EXPECT_EQ(GridOverlay::gridLines(20), upTo16);
    EXPECT_EQ(GridOverlay::gridLines(7.5), QList<double> { 0 });
    // From 0 to 4000 in steps of 8 there are 4000 / 8 + 1 = 501 lines, as both ends count. A
    // length of 20 stops at 16, the last multiple that fits.
    EXPECT_EQ(GridOverlay::gridLines(4000).size(), 501);
    EXPECT_EQ(GridOverlay::gridLines(4000).last(), 4000);
}

TEST(GridOverlayTest, DrawsTheGridAndTheRegisteredRegions)
{
    GridProbes registry;
    QWidget window;
    window.resize(64, 64);
    GridOverlay overlay(&window, &registry);

    QImage image = rendered(&overlay);
    // The pixels are chosen to lie on one strip only: x = 8 is a multiple of eight while y = 3 is
    // not, and the next line has it the other way round.
    EXPECT_GT(qAlpha(image.pixel(8, 3)), 0) << "vertical strip";
    EXPECT_GT(qAlpha(image.pixel(3, 16)), 0) << "horizontal strip";
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0) << "between the strips";

    // An area with an inset dashed rectangle, and one whose inset swallows it.
    GridProbes::Probe area;
    area.name = QStringLiteral("queue");
    area.x = 19.5;
    area.y = 19.5;
    area.width = 40;
    area.height = 40;
    // The outer left edge at 19.5 falls in pixel column 19. The inset moves the inner edge to
    // 25.5, which is column 25. Pixel (30, 30) lies inside both and between the grid lines at 24
    // and 32.
    area.inset = 6;
    registry.update(area, QUuid::createUuid());
    image = rendered(&overlay);
    EXPECT_GT(qAlpha(image.pixel(19, 30)), qAlpha(image.pixel(8, 30))) << "the outline over the grid";
    EXPECT_GT(qAlpha(image.pixel(25, 29)), 0) << "a dash of the inset rectangle";
    EXPECT_EQ(qAlpha(image.pixel(30, 30)), 0) << "the inside stays clear";

    // Two insets of 21 take 42 from a width of 40, so no inner rectangle remains.
    area.inset = 21;
    registry.update(area, QUuid::createUuid());
    image = rendered(&overlay);
    EXPECT_EQ(qAlpha(image.pixel(25, 29)), 0) << "an inset past the middle draws no inner rectangle";
}

TEST(GridOverlayTest, FollowsTheWindowsSizeAndIsOffWithoutTheSwitch)
{
    QWidget window;
    window.resize(300, 200);
    GridProbes registry;
    GridOverlay overlay(&window, &registry);
    EXPECT_EQ(overlay.geometry(), window.rect());
    window.show();
    window.resize(500, 260);
    EXPECT_EQ(overlay.geometry(), QRect(0, 0, 500, 260));

    EXPECT_FALSE(GridOverlay::enabled()) << "the test runs without APP_GRID";
    EXPECT_EQ(GridOverlay::install(&window), nullptr);
    QProcessEnvironment grid;
    grid.insert(QStringLiteral("APP_GRID"), QStringLiteral("1"));
    EXPECT_TRUE(GridOverlay::enabledIn(grid));
    // Only the exact value "1" switches the grid on; a trailing space is enough to keep it off.
    grid.insert(QStringLiteral("APP_GRID"), QStringLiteral("1 "));
    EXPECT_FALSE(GridOverlay::enabledIn(grid));
    EXPECT_FALSE(GridOverlay::enabledIn(QProcessEnvironment()));
}

class GridOverlayWindowTest : public UiFixture {};

TEST_F(GridOverlayWindowTest, ClicksReachThePanesBeneath)
{
    GridProbes registry;
    auto* overlay = new GridOverlay(window.get(), &registry);
    overlay->show();
    showWindow();
    ASSERT_EQ(overlay->geometry(), window->rect());

    FileTable* local = window->commander()->pane(PaneSide::local)->table();
    // The point is converted to window coordinates because both the lookup and the click start
    // from the window, where the overlay lies over the table.
    const QPoint inside = local->viewport()->mapTo(window.get(), local->viewport()->rect().center());
    EXPECT_EQ(window->childAt(inside), local->viewport());

    // Starts on the other side, so that the click has to cause the change the test waits for.
    model->setActiveSide(PaneSide::remote);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(waitUntil([&] { return model->activeSide() == PaneSide::local; }, std::chrono::seconds(2)));
    EXPECT_TRUE(local->hasFocus());
}
