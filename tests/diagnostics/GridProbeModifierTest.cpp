/*
 * Checks that a probe attached to a widget keeps the widget's frame, in window coordinates, up to
 * date in a registry. The frame is registered while the widget is visible, follows layout changes,
 * and is withdrawn when the widget is hidden, taken out of the window or destroyed. An owner id
 * ties an entry to the probe that wrote it, so a probe doesn't remove an entry that another owner
 * has taken over. The tests use their own registry, except the last, which checks the shared one.
 */
#include "diagnostics/GridProbeModifier.h"

#include "ui/CommanderView.h"
#include "ui/QueuePanel.h"
#include "ui/UiFixture.h"

namespace {

class GridProbeModifierTest : public UiFixture {
protected:
    QueuePanel* panel() const { return window->commander()->queuePanel(); }

    GridProbeModifier* wear()
    {
        GridProbes::Probe queue;
        queue.kind = GridProbes::Kind::area;
        queue.name = QStringLiteral("queue");
        queue.area = QStringLiteral("queue");
        return new GridProbeModifier(panel(), queue, &registry);
    }

    // The registered frame of the queue area, if any.
    std::optional<QRectF> entry() const
    {
        // Registry keys join the kind and the name with a colon.
        const auto found = registry.probes().find(QStringLiteral("area:queue"));
        if (found == registry.probes().end())
            return std::nullopt;
        const GridProbes::Probe& p = found->second;
        return QRectF(p.x, p.y, p.width, p.height);
    }

    QRectF expected() const { return QRectF(panel()->mapTo(window.get(), QPoint()), QSizeF(panel()->size())); }

    bool reportsPanelFrame()
    {
        // Tests for an entry before reading it, as an empty optional must not be dereferenced. The
        // expected frame is computed anew at each poll, because the layout may still be moving.
        return waitUntil([&] { return entry() && *entry() == expected(); }, std::chrono::seconds(2));
    }

    GridProbes registry;
};

} // namespace

TEST_F(GridProbeModifierTest, QueuePanelReportsItsFrameInWindowCoordinatesAsTheLayoutChanges)
{
    GridProbeModifier* probe = wear();
    EXPECT_FALSE(entry()) << "a hidden view reports nothing";
    showWindow();
    ASSERT_TRUE(reportsPanelFrame());
    const GridProbes::Probe& first = registry.probes().at(QStringLiteral("area:queue"));
    EXPECT_EQ(first.area, QStringLiteral("queue"));
    EXPECT_FALSE(first.edge);
    EXPECT_EQ(first.inset, 0);
    EXPECT_GT(first.y, 100) << "below the toolbar and the panes, not at the commander's origin";
    const QRectF before = *entry();

    window->resize(window->width() + 40, window->height() + 60);
    ASSERT_TRUE(reportsPanelFrame());
    EXPECT_NE(*entry(), before);

    // Dragging the sidebar's split moves the commander, not the panel within it.
    const QRectF beforeSplit = *entry();
    QList<int> sizes = window->columns()->sizes();
    // One column gains the 30 pixels that the other loses, so the total stays the same and the
    // panel's left edge moves by exactly 30. Its position within the commander doesn't change, so
    // the probe has to notice its ancestors moving too.
    sizes[0] += 30;
    sizes[1] -= 30;
    window->columns()->setSizes(sizes);
    ASSERT_TRUE(reportsPanelFrame());
    EXPECT_EQ(entry()->x(), beforeSplit.x() + 30);
    EXPECT_EQ(registry.owner(GridProbes::Kind::area, QStringLiteral("queue")), probe->owner());
}

TEST_F(GridProbeModifierTest, HidingOrTakingTheViewOutWithdrawsItAndItReturnsUnderANewOwner)
{
    GridProbeModifier* probe = wear();
    showWindow();
    ASSERT_TRUE(reportsPanelFrame());
    // Copied now, because hiding the panel clears the owner.
    const QUuid first = *probe->owner();

    panel()->hide();
    // Checked without waiting: the entry has to be gone as soon as hide returns.
    EXPECT_FALSE(entry());
    EXPECT_FALSE(probe->owner());
    panel()->show();
    ASSERT_TRUE(reportsPanelFrame());
    const QUuid second = *probe->owner();
    EXPECT_NE(second, first);

    // Out of the window and back into the commander.
    QWidget* commander = panel()->parentWidget();
    QueuePanel* queue = panel();
    // Qt hides a widget when its parent changes, so it needs an explicit show after it is put
    // back. Until addWidget takes it, it has no parent to own it.
    queue->setParent(nullptr);
    EXPECT_FALSE(entry());
    window->commander()->addWidget(queue);
    queue->show();
    ASSERT_TRUE(reportsPanelFrame());
    EXPECT_EQ(queue->parentWidget(), commander);
    EXPECT_NE(*probe->owner(), second);
}

TEST_F(GridProbeModifierTest, DestroyingTheViewWithdrawsIt)
{
    QWidget top;
    auto* view = new QWidget(&top);
    // The view sits directly in the top window, so its geometry already equals its frame in window
    // coordinates.
    view->setGeometry(16, 24, 100, 40);
    GridProbes::Probe queue;
    queue.name = QStringLiteral("queue");
    new GridProbeModifier(view, queue, &registry);
    top.show();
    ASSERT_TRUE(waitUntil([&] { return entry() == QRectF(16, 24, 100, 40); }));
    // Deleted while the window and the registry live on, so only the view's destruction can
    // explain the withdrawal.
    delete view;
    EXPECT_FALSE(entry());
}

TEST_F(GridProbeModifierTest, AnotherOwnersEntryIsNotWithdrawn)
{
    GridProbeModifier* probe = wear();
    showWindow();
    ASSERT_TRUE(reportsPanelFrame());
    GridProbes::Probe other = registry.probes().at(QStringLiteral("area:queue"));
    other.x = 1;
    const QUuid stranger = QUuid::createUuid();
    // Overwrites the entry under the same key with a different owner. Hiding the panel must then
    // clear only the probe's own owner id and leave this entry alone.
    registry.update(other, stranger);
    panel()->hide();
    EXPECT_EQ(registry.owner(GridProbes::Kind::area, QStringLiteral("queue")), stranger);
    EXPECT_FALSE(probe->owner());
}

TEST_F(GridProbeModifierTest, DisabledProbesLeaveTheSharedRegistryEmpty)
{
    ASSERT_FALSE(GridProbes::enabled()) << "the test runs without APP_SNAPSHOT and APP_GRID";
    // With probes switched off, the helper creates no modifier and returns null. Showing the
    // window afterwards gives its views the chance to register, and the shared registry must still
    // be empty.
    EXPECT_EQ(gridProbe(panel(), GridProbes::Kind::area, QStringLiteral("queue"), QStringLiteral("queue")), nullptr);
    showWindow();
    EXPECT_TRUE(GridProbes::shared().probes().empty());
}
