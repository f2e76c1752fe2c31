/*
 * Checks that a scroll area built by fitsContent takes the height of its content up to a cap, and
 * that the window around it takes the same height. One test resizes a block while the window is
 * showing; the other changes the window's width so that wrapped content needs a different number
 * of rows. Layout changes arrive through the event loop, so the tests poll with waitUntil and
 * print the actual heights on failure.
 */
#include "ui/FitsContent.h"
#include "ui/FlowLayout.h"

#include "support/RunTask.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A window holding only the fitted area, sizing itself to it.
struct FittedWindow {
    explicit FittedWindow(QWidget* content, int max)
    {
        auto* layout = new QVBoxLayout(&window);
        // Margins would make the window taller than the area, and the tests expect equal heights.
        layout->setContentsMargins(0, 0, 0, 0);
        area = fitsContent(content, max);
        area->setResizesWindow(true);
        layout->addWidget(area);
    }

    QWidget window;
    FitsContent* area;
};

QWidget* block(int width, int height)
{
    auto* widget = new QWidget;
    widget->setFixedSize(width, height);
    return widget;
}

} // namespace

TEST(FitsContentTest, FrameFollowsTheContentUpToTheCap)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget* body = block(200, 300);
    column->addWidget(body);
    FittedWindow fitted(content, 640);
    fitted.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fitted.window));
    EXPECT_TRUE(waitUntil([&] { return fitted.area->height() == 300 && fitted.window.height() == 300; }))
        << fitted.area->height() << " " << fitted.window.height();
    EXPECT_FALSE(fitted.area->verticalScrollBar()->isVisible());

    // Taller than the cap: held at the cap, and it scrolls.
    body->setFixedHeight(900);
    EXPECT_TRUE(waitUntil([&] { return fitted.area->height() == 640 && fitted.window.height() == 640; }))
        << fitted.area->height() << " " << fitted.window.height();
    EXPECT_TRUE(waitUntil([&] { return fitted.area->verticalScrollBar()->isVisible(); }));
    // The scroll range is the part that does not fit: 900 of content less 640 of frame leaves 260.
    EXPECT_EQ(fitted.area->verticalScrollBar()->maximum(), 900 - 640);

    // Smaller again: the area and its window shrink with it.
    body->setFixedHeight(120);
    EXPECT_TRUE(waitUntil([&] { return fitted.area->height() == 120 && fitted.window.height() == 120; }))
        << fitted.area->height() << " " << fitted.window.height();
    EXPECT_TRUE(waitUntil([&] { return !fitted.area->verticalScrollBar()->isVisible(); }));
}

TEST(FitsContentTest, WrappingContentIsMeasuredAtItsWidth)
{
    auto* content = new QWidget;
    auto* flow = new FlowLayout(4, content);
    for (int i = 0; i < 10; ++i)
        flow->addWidget(block(100, 20));
    FittedWindow fitted(content, 640);
    // Two chips and their gap take 100 + 4 + 100 = 204 of the 230; a third would need 308.
    fitted.window.setFixedWidth(230);
    fitted.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fitted.window));
    // Two chips a row: five rows.
    EXPECT_TRUE(waitUntil([&] { return fitted.area->height() == 5 * 20 + 4 * 4; })) << fitted.area->height();
    // Asked for a width the area does not have yet: three chips need 308 of 330, so ten make rows
    // of 3, 3, 3 and 1, 92 high.
    EXPECT_EQ(fitted.area->heightForWidth(330), 4 * 20 + 3 * 4);

    fitted.window.setFixedWidth(330);
    EXPECT_TRUE(waitUntil([&] { return fitted.area->height() == 4 * 20 + 3 * 4 && fitted.window.height() == 92; }))
        << fitted.area->height() << " " << fitted.window.height() << " " << fitted.window.minimumHeight();
    // Nothing is clipped: the content has the height it needs.
    EXPECT_EQ(content->height(), 92);
}
