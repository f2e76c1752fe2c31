/*
 * Arranges the file table alone or in a splitter with a folder tree, and rebuilds that arrangement
 * when the position setting changes. The table is made once and moved between arrangements, while
 * tree and splitter are deleted and made anew. Size, layout and show events then lead to fitTree,
 * which hides or shows a tree that stands beside the table.
 */
#include "ui/PaneBody.h"

#include "app/UserDefaults.h"
#include "ui/FileTable.h"
#include "ui/FolderTreeView.h"

#include "ui/Splitter.h"
#include <QVBoxLayout>

PaneBody::PaneBody(AppModel* model, PaneSide side, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_side(side)
    , m_table(new FileTable(model, side))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layOut();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("folderTree.position"))
            layOut();
    });
}

void PaneBody::layOut()
{
    const FolderTreePosition position = FolderTreePositions::current();
    // m_position starts as beside, so without m_laidOut a first call with that setting would
    // return before anything was built.
    if (m_laidOut && position == m_position)
        return;
    m_laidOut = true;
    m_position = position;
    // Read before the table changes parent, which hides it and takes its focus; the end of the
    // method gives it back.
    const bool hadFocus = m_table->hasFocus();

    // Take the table out of the old arrangement before that goes.
    m_table->setParent(this);
    // The tree goes before the splitter that owns it. The other way round, the splitter would
    // delete the tree and this would delete it again.
    delete m_tree;
    m_tree = nullptr;
    delete m_split;
    m_split = nullptr;
    // Drops the minimum height of 120 that a stacked arrangement may have set.
    m_table->setMinimumSize(0, 0);

    if (position == FolderTreePosition::off) {
        layout()->addWidget(m_table);
    } else {
        m_tree = new FolderTreeView(m_model, m_side);
        const bool beside = position == FolderTreePosition::beside;
        m_split = new Splitter(beside ? Qt::Horizontal : Qt::Vertical);
        m_split->setChildrenCollapsible(false);
        m_split->setHandleWidth(1);
        // Wide enough for typical names a few levels down; the user's own
        // width is kept per pane.
        const QString key = QStringLiteral("folderTree.") + PaneSides::rawValue(m_side)
            + (beside ? QStringLiteral("Width") : QStringLiteral("Height"));
        if (beside) {
            m_tree->setMinimumWidth(100);
            m_tree->setMaximumWidth(320);
            m_split->addWidget(m_tree);
            m_split->addWidget(m_table);
            m_split->setStretchFactor(0, 0);
            m_split->setStretchFactor(1, 1);
            m_split->keepSize(0, 200, key);
            // Whole cells come before a wide tree.
            m_split->setOtherClaim([table = m_table](int) { return table->sizeHint().width(); }, true);
        } else {
            m_tree->setMinimumHeight(80);
            m_table->setMinimumHeight(120);
            const bool above = position == FolderTreePosition::above;
            m_split->addWidget(above ? static_cast<QWidget*>(m_tree) : m_table);
            m_split->addWidget(above ? static_cast<QWidget*>(m_table) : m_tree);
            // Above gives the tree index 0 and the table 1; below swaps them. Either way the table
            // has stretch 1 and takes the extra height.
            const int treeIndex = above ? 0 : 1;
            m_split->setStretchFactor(treeIndex, 0);
            m_split->setStretchFactor(1 - treeIndex, 1);
            m_split->keepSize(treeIndex, 160, key);
        }
        layout()->addWidget(m_split);
    }
    m_table->show();
    fitTree();
    if (hadFocus)
        m_table->setFocus(Qt::OtherFocusReason);
}

// Counts only the table's width when the tree is beside it. Otherwise the pane could not get
// narrow enough for fitTree to hide the tree.
QSize PaneBody::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (m_position == FolderTreePosition::beside)
        hint.setWidth(m_table->minimumSizeHint().width());
    return hint;
}

bool PaneBody::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fitTree();
    return handled;
}

void PaneBody::fitTree()
{
    if (!m_tree || m_position != FolderTreePosition::beside)
        return;
    // If the table needs 300, the sum is 100 + 1 + 300 = 401: a pane 401 wide shows the tree and
    // one 400 wide hides it.
    const int needed = m_tree->minimumWidth() + m_split->handleWidth() + m_table->minimumSizeHint().width();
    const bool room = width() >= needed;
    // isHidden tells the tree's own state even while the pane itself isn't shown, as isVisible
    // would not. Acting only on a difference keeps the layout requests that a change causes from
    // setting off more changes.
    if (m_tree->isHidden() == room)
        m_tree->setVisible(room);
}
