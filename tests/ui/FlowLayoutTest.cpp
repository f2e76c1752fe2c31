#include "ui/FlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Case {
    const char* name;
    QList<QSize> children;
    int width;
    QList<QPoint> origins;
    QSize size;
};

constexpr int unbounded = std::numeric_limits<int>::max();

// A layout of fixed-size children on a widget of its own.
struct Flow {
    explicit Flow(const QList<QSize>& sizes, int spacing = 4)
        : layout(new FlowLayout(spacing, &owner))
    {
        for (const QSize& size : sizes) {
            auto* child = new QWidget;
            child->setFixedSize(size);
            layout->addWidget(child);
            children.append(child);
        }
    }

    QWidget owner;
    FlowLayout* layout;
    QList<QWidget*> children;
};

} // namespace

TEST(FlowLayoutTest, BreaksRowsByTheRules)
{
    const int h = 18;
    const QList<Case> cases {
        { "no children", {}, 100, {}, QSize(0, 0) },
        // 54 + 50 = 104 ends exactly at the edge and stays.
        { "strict wrap test", { { 50, h }, { 50, h }, { 50, h } }, 104, { { 0, 0 }, { 54, 0 }, { 0, h + 4 } }, QSize(104, 2 * h + 4) },
        { "one pixel less wraps", { { 50, h }, { 50, h } }, 103, { { 0, 0 }, { 0, h + 4 } }, QSize(50, 2 * h + 4) },
        { "unbounded is one row", { { 50, h }, { 50, h }, { 50, h } }, unbounded, { { 0, 0 }, { 54, 0 }, { 108, 0 } }, QSize(158, h) },
        { "zero width: a row each", { { 50, h }, { 30, h } }, 0, { { 0, 0 }, { 0, h + 4 } }, QSize(50, 2 * h + 4) },
        // The first child of a row never wraps; it sticks out, and the size says so.
        { "wide child", { { 200, h }, { 50, h } }, 100, { { 0, 0 }, { 0, h + 4 } }, QSize(200, 2 * h + 4) },
        { "wide child after others", { { 50, h }, { 200, h }, { 50, h } }, 100, { { 0, 0 }, { 0, h + 4 }, { 0, 2 * h + 8 } }, QSize(200, 3 * h + 8) },
        // A row is as tall as its tallest child; children are top-aligned.
        { "row height", { { 50, 10 }, { 50, 20 }, { 50, 15 } }, 104, { { 0, 0 }, { 54, 0 }, { 0, 24 } }, QSize(104, 39) },
        // The width is the widest row, not the room given.
        { "hugs its rows", { { 50, h }, { 30, h }, { 60, h } }, 100, { { 0, 0 }, { 54, 0 }, { 0, h + 4 } }, QSize(84, 2 * h + 4) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow(c.children);
        const FlowLayout::Arrangement arrangement = flow.layout->arrange(c.width);
        EXPECT_EQ(arrangement.origins, c.origins);
        EXPECT_EQ(arrangement.size, c.size);
        if (c.width != unbounded) {
            EXPECT_EQ(flow.layout->heightForWidth(c.width), c.size.height());
        }
    }
}

TEST(FlowLayoutTest, MeasuresAndPlacesAtSizeHints)
{
    Flow flow({ { 50, 18 }, { 70, 18 }, { 40, 30 } });
    // Its natural size is one row; its least width the widest child, so a
    // narrow form wraps it rather than widening.
    EXPECT_EQ(flow.layout->sizeHint(), QSize(50 + 4 + 70 + 4 + 40, 30));
    EXPECT_EQ(flow.layout->minimumSize(), QSize(70, 30));
    EXPECT_TRUE(flow.layout->hasHeightForWidth());

    flow.layout->setGeometry(QRect(10, 20, 130, 100));
    EXPECT_EQ(flow.children[0]->geometry(), QRect(10, 20, 50, 18));
    EXPECT_EQ(flow.children[1]->geometry(), QRect(64, 20, 70, 18));
    EXPECT_EQ(flow.children[2]->geometry(), QRect(10, 42, 40, 30));

    // A hidden child takes no room.
    flow.children[1]->hide();
    flow.layout->invalidate();
    EXPECT_EQ(flow.layout->sizeHint(), QSize(50 + 4 + 40, 30));
}
