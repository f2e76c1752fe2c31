/*
 * Shows a pane's folder tree as a flat list whose rows carry a depth. The model copies the rows
 * from the pane, the delegate draws them, and the view turns clicks into requests to the pane. The
 * results come back through the pane's signals, which rebuild the rows or move the highlight, so
 * the pane's path decides what is selected. m_syncing keeps that highlight from being taken for a
 * click, and a stop source cancels a reveal that a newer one replaces.
 */
#include "ui/FolderTreeView.h"

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "app/UserDefaults.h"
#include "ui/FileListStyle.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {

const QString showHiddenKey = QStringLiteral("showHiddenFiles");
constexpr int widestIndent = 12;
constexpr int narrowestIndent = 5;
// Room kept for the name of the deepest row before the indentation narrows.
constexpr int nameRoom = 72;
constexpr int chevronWidth = 12;
constexpr int spacing = 4;
constexpr int inset = 6;

bool readShowHidden()
{
    // Hidden folders are shown until the setting has been stored.
    return UserDefaults::shared().boolean(showHiddenKey).value_or(true);
}

// Indentation, chevron, symbol and name of one tree row, on an inset
// rounded highlight.
class TreeRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    int rowHeight = 24;
    int iconSize = 16;
    int indent = widestIndent;
    // Wider than the tree when even the narrowest steps leave the deepest
    // name no room; the tree then scrolls sideways.
    int contentWidth = 0;

    // Painting and the view's hit test share this rectangle, so a chevron is clickable where it is
    // drawn. At depth 3 with an indent of 12, in a row starting at 0, it begins at 6 + 4 + 36 =
    // 46.
    QRect chevronRect(const QRect& row, int depth) const
    {
        const int x = row.left() + inset + 4 + depth * indent;
        return QRect(x, row.top(), chevronWidth, row.height());
    }

    // Everything of a row but its indentation and its name.
    int fixedWidth() const { return inset + 4 + chevronWidth + spacing + iconSize + 6 + inset + 4; }
    // From a row's chevron to the end of the room its name needs.
    int nameBlock() const { return chevronWidth + spacing + iconSize + 6 + nameRoom + inset + 4; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The view uses uniform item sizes, so one hint stands for every row; that is why
        // contentWidth is a single value sized for the deepest row.
        return QSize(std::max(option.rect.width(), contentWidth), rowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painter is shared with the other rows, so its pen, brush, font and render hint must
        // be restored at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = option.state & QStyle::State_Selected;
        const bool active = option.state & QStyle::State_Active;
        const QPalette& palette = option.palette;
        const QRect row = option.rect;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(FileListStyle::selectionFill(palette, active));
            painter->drawRoundedRect(QRectF(row.adjusted(inset, 1, -inset, -1)), 5, 5);
        }
        const int depth = index.data(FolderTreeModel::depthRole).toInt();
        const bool canOpen = index.data(FolderTreeModel::canOpenRole).toBool();
        const bool expanded = index.data(FolderTreeModel::expandedRole).toBool();
        // The ink depends on the same two flags as the selection fill, so text and background
        // switch together when the window loses focus.
        const bool strong = selected && active;
        const QColor ink = strong ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        QColor muted = ink;
        muted.setAlphaF(strong ? 0.85 : 0.5);

        const QRect chevron = chevronRect(row, depth);
        if (canOpen) {
            const int size = 10;
            const QRect box(chevron.left() + (chevron.width() - size) / 2, chevron.top() + (chevron.height() - size) / 2,
                size, size);
            painter->drawPixmap(box, Icons::pixmap(expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                                         muted, size, painter->device()->devicePixelRatioF()));
        }
        // QRect::right() is the last pixel inside, hence the + 1. In a row at depth 0 starting at
        // 0 the chevron covers 10 to 21, a 16 pixel icon starts at 26 and the name at 48.
        int x = chevron.right() + 1 + spacing;
        const QString path = index.data(FolderTreeModel::pathRole).toString();
        const QString symbol = path == QLatin1String("/") ? QStringLiteral("drive") : QStringLiteral("folder");
        const QRect iconBox(x, row.top() + (row.height() - iconSize) / 2, iconSize, iconSize);
        painter->drawPixmap(iconBox, Icons::pixmap(symbol, ink, iconSize, painter->device()->devicePixelRatioF()));
        x = iconBox.right() + 1 + 6;
        const QRect textBox(x, row.top(), std::max(0, row.right() - inset - 4 - x), row.height());
        painter->setFont(option.font);
        painter->setPen(ink);
        const QString name = index.data(Qt::DisplayRole).toString();
        painter->drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
            option.fontMetrics.elidedText(name, Qt::ElideRight, textBox.width()));
        painter->restore();
    }
};

} // namespace

FolderTreeModel::FolderTreeModel(PaneModel* pane, QObject* parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
    , m_showHidden(readShowHidden())
{
    connect(m_pane, &PaneModel::treeExpandedChanged, this, &FolderTreeModel::rebuild);
    connect(m_pane, &PaneModel::treeChildrenChanged, this, &FolderTreeModel::rebuild);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        // Comparing with the stored flag skips a rebuild when the setting is written again with
        // the same value.
        if (key == showHiddenKey && readShowHidden() != m_showHidden) {
            m_showHidden = !m_showHidden;
            rebuild();
        }
    });
    rebuild();
}

void FolderTreeModel::rebuild()
{
    QList<TreeRow> rows = m_pane->treeRows(m_showHidden);
    // A reset would drop the view's selection and make it scroll back to the current folder, so it
    // is kept for rows that really differ.
    if (rows == m_rows) {
        // Same rows; only the chevrons may have turned.
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { expandedRole });
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FolderTreeModel::rowOf(const QString& path) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // A path without a row gives -1, which showCurrentFolder() answers by clearing the
        // selection.
        if (m_rows.at(i).path == path)
            return int(i);
    }
    return -1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TreeRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // The root is shown as its path, since it has no last component to use as a name.
        return row.path == QLatin1String("/") ? row.path : RemotePath::name(row.path);
    case Qt::ToolTipRole:
        return row.path;
    case pathRole:
        return row.path;
    case depthRole:
        return row.depth;
    case canOpenRole:
        return row.canOpen;
    case expandedRole:
        // Read live from the pane and not from the row, so rebuild() has to announce this role
        // even when the rows are equal.
        return m_pane->treeExpanded().contains(row.path);
    }
    return {};
}

FolderTreeView::FolderTreeView(AppModel* model, PaneSide side, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_side(side)
    , m_rows(new FolderTreeModel(model->pane(side), this))
{
    setObjectName(side == PaneSide::local ? QStringLiteral("localTree") : QStringLiteral("remoteTree"));
    setModel(m_rows);
    // chevronRect(), indent(), fitIndent() and showName() cast itemDelegate() to this type without
    // a check, so no other delegate may be set on this view.
    auto* delegate = new TreeRowDelegate(this);
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setSpacing(0);
    setContentsMargins(0, 4, 0, 4);

    FileListStyle::follow(this, [this, delegate] {
        const FileListStyle::Style style = FileListStyle::current(QApplication::font());
        setFont(style.font);
        delegate->rowHeight = style.rowHeight();
        delegate->iconSize = std::min(16, style.iconSize());
        // The icon size is part of a row's fixed width, so the indentation must be worked out
        // again after it changes.
        fitIndent();
        scheduleDelayedItemsLayout();
    });

    PaneModel* pane = model->pane(side);
    // Connected after setModel(), so the view's own reset, which clears the selection, has already
    // run. The indentation comes first because showCurrentFolder() scrolls by the delegate's
    // measures.
    connect(m_rows, &QAbstractItemModel::modelReset, this, [this] {
        fitIndent();
        showCurrentFolder();
    });
    connect(pane, &PaneModel::pathChanged, this, [this] {
        showCurrentFolder();
        reveal();
    });
    // reveal() gives up while the pane is not ready, so a change of status is the occasion to try
    // again.
    connect(pane, &PaneModel::statusChanged, this, [this] { reveal(); });
    // Must come after setModel(), which installs a new selection model. Selections made by
    // showCurrentFolder() arrive here too and are skipped, or highlighting a folder would also
    // open it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QModelIndexList chosen = selectionModel()->selectedIndexes();
        if (chosen.isEmpty())
            return;
        // Copied out of the index first, because navigating can rebuild the rows and leave the
        // index stale. The highlight is put back in a queued call, once the selection model has
        // finished this change.
        const QString path = chosen.first().data(FolderTreeModel::pathRole).toString();
        // The highlight always follows the pane's folder, also while the new one loads.
        QTimer::singleShot(0, this, [this] { showCurrentFolder(); });
        choose(path);
    });
    // Sent for the user's scroll actions but not for setValue(), so the view's own scrollTo() does
    // not end the following.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_followCurrent = false; });
    // The model filled itself before its reset signal was connected, so the first highlight is set
    // by hand.
    showCurrentFolder();
}

FolderTreeView::~FolderTreeView()
{
    // A reveal runs detached and may still be listing, so it is told to stop when the view goes
    // away.
    m_reveal.request_stop();
}

QRect FolderTreeView::chevronRect(const QModelIndex& index) const
{
    return static_cast<const TreeRowDelegate*>(itemDelegate())->chevronRect(visualRect(index),
        index.data(FolderTreeModel::depthRole).toInt());
}

void FolderTreeView::choose(const QString& path)
{
    // The pane becomes active even when its current folder is chosen again; only the navigation is
    // skipped then.
    m_model->setActiveSide(m_side);
    PaneModel* pane = m_model->pane(m_side);
    if (path != pane->path())
        startDetached(m_model->navigate(pane, path, std::nullopt));
}

void FolderTreeView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // The 12 pixel chevron accepts clicks 3 pixels beyond either side, an 18 pixel target as tall
    // as the row.
    if (index.isValid() && event->button() == Qt::LeftButton && chevronRect(index).adjusted(-3, 0, 3, 0).contains(at)) {
        if (index.data(FolderTreeModel::canOpenRole).toBool())
            m_model->pane(m_side)->toggleTree(index.data(FolderTreeModel::pathRole).toString());
        // The base class does not see this press, so the row is not selected and the folder not
        // opened. That also holds for a folder that cannot expand: a click in its chevron area
        // does nothing.
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void FolderTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a chevron is two toggles, never a selection.
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (index.isValid() && chevronRect(index).adjusted(-3, 0, 3, 0).contains(at)) {
        // Qt delivers the second press as a double click in place of a press, so it is passed on
        // to get the second toggle.
        mousePressEvent(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void FolderTreeView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    if (!m_revealed) {
        // Set before the call because reveal() returns early without it. Until the first show a
        // hidden tree reveals nothing.
        m_revealed = true;
        reveal();
    }
}

int FolderTreeView::indent() const
{
    return static_cast<const TreeRowDelegate*>(itemDelegate())->indent;
}

void FolderTreeView::fitIndent()
{
    // Deep folders in a narrow tree step in less, so that the deepest name
    // still shows instead of an ellipsis.
    auto* delegate = static_cast<TreeRowDelegate*>(itemDelegate());
    qint64 deepest = 0;
    for (const TreeRow& row : m_rows->rows())
        deepest = std::max(deepest, row.depth);
    const int room = viewport()->width() - delegate->fixedWidth() - nameRoom;
    // With a fixed width of 58, a viewport of 200 and depth 10, the room is 70 and the indent 7.
    // At 160 the room is 30, the quotient 3 is raised to 5, and 58 + 50 + 72 = 180 exceeds the
    // viewport, so the rows become 180 wide and scroll. Negative room also ends at the narrowest
    // step.
    const int indent = deepest > 0 ? std::clamp(room / int(deepest), narrowestIndent, widestIndent) : widestIndent;
    const int needed = delegate->fixedWidth() + int(deepest) * indent + nameRoom;
    const int content = needed > viewport()->width() ? needed : 0;
    // A new layout can show or hide scroll bars and so resize the viewport, which calls this
    // again; stopping on equal values ends that cycle.
    if (indent == delegate->indent && content == delegate->contentWidth)
        return;
    delegate->indent = indent;
    delegate->contentWidth = content;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Pending layout work runs first, since the row's rectangle and the scroll bar's maximum are only
// right after it.
void FolderTreeView::showName(const QModelIndex& index)
{
    // Sideways, the current folder's chevron, symbol and name come into view.
    executeDelayedItemsLayout();
    const auto* delegate = static_cast<const TreeRowDelegate*>(itemDelegate());
    QScrollBar* sideways = horizontalScrollBar();
    // The rectangle is in viewport coordinates; adding the scroll position makes it independent of
    // how far the tree is scrolled now.
    const int chevron = chevronRect(index).left() + sideways->value();
    const int wanted = chevron + delegate->nameBlock() - viewport()->width();
    // Scrolls just far enough for the name's room to end at the right edge, but not so far that
    // the chevron leaves on the left. With the chevron at 60, a block of 120 and a viewport of
    // 160, wanted is 20 and the other limit 54, so the tree scrolls to 20.
    sideways->setValue(std::clamp(std::min(wanted, chevron - inset), 0, sideways->maximum()));
}

void FolderTreeView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    fitIndent();
    // A shorter tree keeps the current folder in sight.
    if (m_followCurrent && selectionModel()->currentIndex().isValid()) {
        scrollTo(selectionModel()->currentIndex());
        showName(selectionModel()->currentIndex());
    }
}

void FolderTreeView::showCurrentFolder()
{
    const int row = m_rows->rowOf(m_model->pane(m_side)->path());
    // Held during the selection calls below, whose signals arrive synchronously.
    m_syncing = true;
    if (row >= 0) {
        const QModelIndex index = m_rows->index(row);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
        showName(index);
        // Highlighting a folder resumes the following that the user's scrolling had ended.
        m_followCurrent = true;
    } else {
        selectionModel()->clearSelection();
    }
    m_syncing = false;
}

void FolderTreeView::reveal()
{
    // One reveal per folder shown; a newer folder stops the one still listing.
    m_reveal.request_stop();
    // A stop request cannot be taken back, so the next reveal needs a fresh source. The old one is
    // stopped even when the checks below start nothing new.
    m_reveal = std::stop_source();
    PaneModel* pane = m_model->pane(m_side);
    if (!pane->isReady() || !m_revealed)
        return;
    startDetached(pane->revealInTree(m_reveal.get_token()));
}
