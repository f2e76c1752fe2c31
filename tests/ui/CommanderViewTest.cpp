#include "ui/CommanderView.h"

#include "UiFixture.h"
#include "ui/FileTable.h"
#include "ui/PaneView.h"
#include "ui/SiteSidebar.h"

namespace {

class CommanderViewTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        showWindow();
        connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
        localTable = window->commander()->pane(PaneSide::local)->table();
        remoteTable = window->commander()->pane(PaneSide::remote)->table();
    }

    bool focusedOn(QWidget* widget)
    {
        return waitUntil([&] { return QApplication::focusWidget() == widget; }, std::chrono::seconds(2));
    }

    FileTable* localTable = nullptr;
    FileTable* remoteTable = nullptr;
};

} // namespace

TEST_F(CommanderViewTest, FocusingATableMakesItsSideActive)
{
    model->setActiveSide(PaneSide::remote);
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    EXPECT_EQ(window->commander()->focus(), PaneSide::local);
    EXPECT_EQ(model->activeSide(), PaneSide::local);

    remoteTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(remoteTable));
    EXPECT_EQ(model->activeSide(), PaneSide::remote);

    // The sidebar takes the focus: the last pane stays the active one.
    window->sidebar()->list()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(window->sidebar()->list()));
    EXPECT_EQ(window->commander()->focus(), std::nullopt);
    EXPECT_EQ(model->activeSide(), PaneSide::remote);
}

TEST_F(CommanderViewTest, ActiveSideMovesTheFocusOnlyWhileAPaneHoldsIt)
{
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    model->setActiveSide(PaneSide::remote);
    EXPECT_TRUE(focusedOn(remoteTable));

    window->sidebar()->list()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(window->sidebar()->list()));
    model->setActiveSide(PaneSide::local);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), window->sidebar()->list());
    EXPECT_EQ(model->activeSide(), PaneSide::local);
}

TEST_F(CommanderViewTest, TabSwitchesPanesAndNeverLeavesThem)
{
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    QTest::keyClick(localTable, Qt::Key_Tab);
    EXPECT_EQ(model->activeSide(), PaneSide::remote);
    EXPECT_TRUE(focusedOn(remoteTable));
    QTest::keyClick(remoteTable, Qt::Key_Tab);
    EXPECT_EQ(model->activeSide(), PaneSide::local);
    EXPECT_TRUE(focusedOn(localTable));
}

TEST_F(CommanderViewTest, FocusFrameMarksTheActivePane)
{
    PaneView* local = window->commander()->pane(PaneSide::local);
    PaneView* remote = window->commander()->pane(PaneSide::remote);
    model->setActiveSide(PaneSide::local);
    EXPECT_TRUE(local->showsFocusFrame());
    EXPECT_FALSE(remote->showsFocusFrame());
    const QRect before = remote->table()->geometry();
    model->setActiveSide(PaneSide::remote);
    EXPECT_FALSE(local->showsFocusFrame());
    EXPECT_TRUE(remote->showsFocusFrame());
    EXPECT_EQ(remote->table()->geometry(), before);
}
