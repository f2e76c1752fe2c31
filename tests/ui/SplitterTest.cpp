/*
 * Checks that a divider one pixel wide can be grabbed slightly beside its line and dragged, and
 * that the widgets which make this possible do not count as panes.
 */
#include "ui/Splitter.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

TEST(Splitter, DividerCanBeGrabbedBesideItsLine)
{
    Splitter split(Qt::Horizontal);
    auto* left = new QWidget;
    auto* right = new QWidget;
    split.addWidget(left);
    split.addWidget(right);
    split.resize(400, 200);
    // With the divider's one pixel these fill the 400: 200 + 1 + 199.
    split.setSizes({ 200, 199 });
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    EXPECT_EQ(split.handleWidth(), 1);

    // Two pixels right of the line, inside the right pane, still grabs the divider.
    const int line = split.handle(1)->geometry().left();
    QWidget* grip = split.childAt(line + 2, 100);
    ASSERT_TRUE(grip);
    EXPECT_NE(grip, right);
    const QPoint start = grip->mapFrom(&split, QPoint(line + 2, 100));
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // Built by hand so that the move carries the held left button, as a drag needs; the 60 pixels
    // left must come off the left pane.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-60, 0)), grip->mapToGlobal(QPointF(start + QPoint(-60, 0))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, start + QPoint(-60, 0));
    EXPECT_EQ(split.sizes().value(0), line - 60) << line << " " << grip->geometry().x();
    // The grips are not panes of the split.
    EXPECT_EQ(split.count(), 2);
}
