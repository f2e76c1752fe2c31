/*
 * Tests how keyboard focus and the active side follow each other in the two-pane view. Focusing a
 * file table makes its side active, and changing the active side moves the focus, but only while a
 * pane has it. Each test starts from a shown window connected to a scripted server. Tab is
 * expected to switch between the two tables, while Ctrl+Tab walks through all parts of the window
 * and skips those that can't take the focus.
 */
#include "ui/CommanderView.h"

#include "UiFixture.h"
#include "kit/TransferQueue.h"
#include "ui/FileTable.h"
#include "ui/PaneView.h"
#include "ui/PathBar.h"
#include "ui/QueuePanel.h"
#include "ui/SiteSidebar.h"

namespace {

class CommanderViewTest : public UiFixture {
protected:
    void SetUp() override
    {
        // The window is shown before connecting, since widgets can only take the focus in a
        // visible window. The table pointers are borrowed from it.
        UiFixture::SetUp();
        showWindow();
        connectTo(addSite(QStringLiteral("Server")), fixture::makeServer());
        localTable = window->commander()->pane(PaneSide::local)->table();
        remoteTable = window->commander()->pane(PaneSide::remote)->table();
    }

    bool focusedOn(QWidget* widget)
    {
        // Focus may arrive only after some events have run, so this polls for up to two seconds
        // instead of checking once.
        return waitUntil([&] { return QApplication::focusWidget() == widget; }, std::chrono::seconds(2));
    }

    FileTable* localTable = nullptr;
    FileTable* remoteTable = nullptr;
};

} // namespace

TEST_F(CommanderViewTest, FocusingATableMakesItsSideActive)
{
    // Starts on the other side, so that the local side can only become active through the focus
    // change.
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
    // commander()->focus() tells where the focus is now and is empty outside the panes, whereas
    // the model's active side remembers the last pane used.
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
    // Lets a focus change that might still be queued take place; without it the check below could
    // pass too early.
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
    // The frame must not take room from the table: its geometry is compared before and after the
    // frame appears.
    const QRect before = remote->table()->geometry();
    model->setActiveSide(PaneSide::remote);
    EXPECT_FALSE(local->showsFocusFrame());
    EXPECT_TRUE(remote->showsFocusFrame());
    EXPECT_EQ(remote->table()->geometry(), before);
}

TEST_F(CommanderViewTest, CtrlTabWalksThroughEveryPartAndTheFocusShows)
{
    TransferJob job;
    job.direction = TransferDirection::upload;
    job.source = QStringLiteral("/data/report.pdf");
    job.destination = QStringLiteral("/srv/report.pdf");
    TransferRecord waiting(QUuid::createUuid(), job);
    waiting.state = TransferRecord::State::paused;
    // A paused transfer gives the queue panel a row, so Ctrl+Tab has something to focus there. It
    // stays put while the walk runs.
    model->queue()->show(waiting);
    QApplication::processEvents();

    PaneView* local = window->commander()->pane(PaneSide::local);
    PaneView* remote = window->commander()->pane(PaneSide::remote);
    // The order expected when starting from the local table. The remote path bar stands at both
    // ends: the last step proves that the walk wraps round, and lets the loop compare the local
    // table after the focus has left it.
    const QList<QWidget*> forward = { remote->pathBar(), remoteTable, window->commander()->queuePanel(), window->sidebar(),
        local->pathBar(), localTable, remote->pathBar() };
    // A part counts as reached when the focus is on it or on any widget inside it, since a bar or
    // panel may pass the focus on to a child.
    auto within = [](QWidget* region) {
        QWidget* focused = QApplication::focusWidget();
        return focused && (focused == region || region->isAncestorOf(focused));
    };

    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    // Each round takes a picture of the widget while it has the focus; the next round compares it
    // with the same widget after the focus has left. The first round has nothing to compare.
    QWidget* previous = nullptr;
    QImage previousFocused;
    for (QWidget* region : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return within(region); }, std::chrono::seconds(2))) << region->objectName().toStdString();
        // The part just left looks different without the focus: it was shown.
        if (previous) {
            EXPECT_NE(previous->grab().toImage(), previousFocused) << previous->objectName().toStdString();
        }
        previous = QApplication::focusWidget();
        previousFocused = previous->grab().toImage();
    }
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));

    // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier. One step is made with
    // each form, and both must go backwards.
    QTest::keyClick(localTable, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return within(local->pathBar()); }, std::chrono::seconds(2)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return within(window->sidebar()); }, std::chrono::seconds(2)));

    // Plain Tab in a table still only switches panes.
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    QTest::keyClick(localTable, Qt::Key_Tab);
    EXPECT_TRUE(focusedOn(remoteTable));
}

TEST_F(CommanderViewTest, CtrlTabPassesOverPartsWithNothingToFocus)
{
    // Waits for the disconnect to finish before the site is deselected, so both changes are in
    // place when the walk starts.
    runTask(model->disconnect());
    model->setSelectedSite(std::nullopt);
    QApplication::processEvents();
    // Disconnected, no site chosen, an empty queue: the remote path bar, the
    // disabled Connect button and the queue hold nothing to focus.
    localTable->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(focusedOn(localTable));
    // In the full walk the remote path bar comes next after the local table; here the focus must
    // go straight to the site list.
    QTest::keyClick(localTable, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(focusedOn(window->sidebar()->list()));
}
