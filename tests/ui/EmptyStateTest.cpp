#include "ui/EmptyState.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// At every height from its minimum up, the texts and the button are laid out
// whole inside the view, and the symbol shows from one height on and not
// below it; the minimum is the same either way, so showing or hiding the
// symbol never changes what the parent gives it.
TEST(EmptyState, TheSymbolStepsAsideWhereTheRoomIsShort)
{
    QWidget window;
    window.resize(400, 400);
    auto& state = *new EmptyState(QStringLiteral("server"), QStringLiteral("Not Connected"),
        QStringLiteral("Pick a site in the sidebar and connect."), &window);
    QPushButton* button = state.setAction(QStringLiteral("Connect"));
    state.setGeometry(0, 0, 400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(state.showsSymbol());
    const QSize minimum = state.minimumSizeHint();

    int firstWithSymbol = -1;
    for (int height = minimum.height(); height <= 400; ++height) {
        state.resize(400, height);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_EQ(state.minimumSizeHint(), minimum) << height;
        if (state.showsSymbol() && firstWithSymbol < 0)
            firstWithSymbol = height;
        ASSERT_EQ(state.showsSymbol(), firstWithSymbol >= 0) << height;
        for (const QWidget* part : { static_cast<QWidget*>(state.findChild<QLabel*>(QStringLiteral("title"))),
                 static_cast<QWidget*>(state.findChild<QLabel*>(QStringLiteral("description"))),
                 static_cast<QWidget*>(button) }) {
            ASSERT_TRUE(part->isVisible()) << height;
            ASSERT_GE(part->geometry().height(), part->minimumSizeHint().height()) << height;
            ASSERT_TRUE(state.rect().contains(part->geometry())) << height;
        }
    }
    EXPECT_GT(firstWithSymbol, minimum.height());
}
