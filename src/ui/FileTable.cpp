/*
 * Shows one pane's files as a table and turns keys, clicks, menus and drags into calls on the app
 * model. The selection lives twice, as paths in the pane model and as rows in the view;
 * showPaneSelection() and takeViewSelection() carry it across, and m_syncing stops one from
 * answering the other. Column widths go from applyStyle(), which measures the font, to
 * fitColumns(), which shares out the room. Commands that act on the active side need
 * setActiveSide() first, so the handlers make this pane active before they call them.
 */
#include "ui/FileTable.h"

#include "app/AppModel.h"
#include "kit/TransferMath.h"
#include "ui/DragStrings.h"
#include "ui/EmptyState.h"
#include "ui/FileListStyle.h"
#include "ui/FileTableModel.h"
#include "ui/Icons.h"
#include "ui/Shortcuts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <array>
#include <numeric>

namespace {

// The narrowest the name column gets, eliding its cells; the other columns
// keep their cells and titles whole, and the permissions step aside when
// there is no room for them. The table scrolls only below that.
constexpr int leastNameWidth = 120;
// The narrowest a column can be dragged to by hand.
constexpr int leastDraggedWidth = 48;
// In column order: name, size, date, permissions. applyStyle() raises each one that is too narrow
// for the font.
constexpr std::array<int, 4> idealWidths { 200, 64, 112, 88 };

// What a drag shows under the pointer: the first item's symbol and name, or a count.
QPixmap dragPixmap(const QList<FileEntry>& entries, const QFont& font, const QPalette& palette, qreal ratio)
{
    // The list must hold at least one entry, as the first one is read here or below for the
    // symbol; startDrag() returns before this on an empty one.
    const QString text = entries.size() == 1 ? entries.first().name
                                              : QCoreApplication::translate("FileTable", "%1 items").arg(entries.size());
    const QFontMetrics metrics(font);
    const int textWidth = std::min(metrics.horizontalAdvance(text), 260);
    // The text starts at 30, after the symbol, and 8 pixels remain to its right, which makes the
    // 38.
    const QSize size(textWidth + 38, std::max(24, metrics.height() + 8));
    // The pixmap is made in device pixels and painted in logical ones: 100 by 24 at a ratio of 2
    // has 200 by 48 pixels.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor back = palette.color(QPalette::Highlight);
    back.setAlphaF(0.85);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 6, 6);
    const QString symbol = FileTableModel::symbol(entries.first().kind);
    const QColor ink = palette.color(QPalette::HighlightedText);
    painter.drawPixmap(8, (size.height() - 16) / 2, Icons::pixmap(symbol, ink, 16, ratio));
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(QRect(30, 0, textWidth, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
        metrics.elidedText(text, Qt::ElideMiddle, textWidth));
    return pixmap;
}

// Names give way in the middle, keeping their extension; other cells at the end.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = index.column() == FileTableModel::nameColumn ? Qt::ElideMiddle : Qt::ElideRight;
        // The table draws one focus frame around the whole row; a frame around
        // one cell looks like an open rename field.
        option->state &= ~QStyle::State_HasFocus;
    }
};

} // namespace

// The order of the steps matters: setModel() creates the selection model that is connected later,
// and the style is applied from inside the constructor, when the rows and the header must be
// ready. The last two calls bring in the pane's present state, as no signal announces it.
FileTable::FileTable(AppModel* model, PaneSide side, QWidget* parent)
    : QTableView(parent)
    , m_model(model)
    , m_side(side)
    , m_rows(new FileTableModel(model->pane(side), this))
    , m_empty(new EmptyState(QStringLiteral("folder"), tr("Empty Folder"), {}, viewport()))
{
    setObjectName(side == PaneSide::local ? QStringLiteral("localTable") : QStringLiteral("remoteTable"));
    setModel(m_rows);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAlternatingRowColors(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setDefaultDropAction(Qt::CopyAction);
    setFocusPolicy(Qt::StrongFocus);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = horizontalHeader();
    header->setFont(QApplication::font());
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The name column fills the width and is sized by the table, not by hand.
    header->setSectionResizeMode(FileTableModel::nameColumn, QHeaderView::Fixed);
    // fitColumns() resizes sections too, and m_fitting tells its changes from a drag by the user.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (m_fitting || column == FileTableModel::nameColumn)
            return;
        // A width chosen by hand becomes the column's ideal width.
        m_ideal[column] = std::max(size, m_whole[column]);
        // The other columns and the name take up the difference. A size column dragged to 50 whose
        // whole width is 64 gets an ideal of 64 and springs back to that.
        fitColumns();
    });

    // The notice lies over the viewport, so clicks must pass through it to the table.
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_empty->hide();

    // Runs applyStyle() at once, which uses m_rows and the header.
    FileListStyle::follow(this, [this] { applyStyle(); });

    PaneModel* paneModel = pane();
    // The selection found at the start counts as seen, so showing it does not make this side
    // active.
    m_seenSelection = paneModel->selection();
    m_shownPath = paneModel->path();
    connect(m_rows, &QAbstractItemModel::modelReset, this, [this] {
        // A new folder starts at the top; a reload of the same one keeps its place.
        if (pane()->path() != m_shownPath) {
            m_shownPath = pane()->path();
            // Comes before the selection is shown, as that may scroll on to the first selected
            // row.
            scrollToTop();
        }
        // A reset clears the view's selection without a signal; the paths kept in the pane bring
        // it back onto the new rows.
        showPaneSelection();
        updateEmptyState();
    });
    // When the change came from this view, showPaneSelection() returns at once, as m_syncing is
    // set.
    connect(paneModel, &PaneModel::selectionChanged, this, [this] {
        showPaneSelection();
        noteSelection();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { takeViewSelection(); });
    showPaneSelection();
    updateEmptyState();
}

PaneModel* FileTable::pane() const
{
    return m_model->pane(m_side);
}

// The path comes last and is cut off by the length of the prefix, so colons in it do no harm.
QString FileTable::dragString(PaneSide side, const QString& path)
{
    return QStringLiteral("velmora-pane:") + PaneSides::rawValue(side) + QLatin1Char(':') + path;
}

// Names the other side, so strings dragged from this same pane are not accepted.
QString FileTable::acceptedPrefix() const
{
    return QStringLiteral("velmora-pane:") + PaneSides::rawValue(PaneSides::other(m_side)) + QLatin1Char(':');
}

// Strings without the prefix are passed over and repeated paths merge in the set. The paths are
// then looked up in the other pane, and the result is false when no entry comes of it, which makes
// dropEvent() refuse the drop.
bool FileTable::drop(const QStringList& strings)
{
    const QString prefix = acceptedPrefix();
    QSet<QString> paths;
    for (const QString& string : strings) {
        if (string.startsWith(prefix))
            paths.insert(string.mid(prefix.size()));
    }
    if (paths.isEmpty())
        return false;
    const PaneSide other = PaneSides::other(m_side);
    const QList<FileEntry> sources = m_model->pane(other)->entriesAt(paths);
    if (sources.isEmpty())
        return false;
    m_model->copy(sources, other, false);
    return true;
}

// Acts on exactly one path; with none, several, or one that has no row, nothing happens.
void FileTable::primaryAction(const QSet<QString>& paths)
{
    if (paths.size() != 1)
        return;
    const int row = m_rows->rowOf(*paths.constBegin());
    if (row < 0)
        return;
    // A copy, so the entry stays valid if opening it changes the rows.
    const FileEntry entry = m_rows->entry(row);
    m_model->setActiveSide(m_side);
    m_model->open(entry, m_side);
}

// The paths decide which commands appear and are enabled, but are not passed on to them. The
// caller must therefore see to it that they match the pane's selection, as contextMenuEvent()
// does.
QMenu* FileTable::makeMenu(const QSet<QString>& paths, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    AppModel* model = m_model;
    const PaneSide side = m_side;
    // Every command but Refresh works on this pane, so it becomes the active one first.
    auto add = [menu, model, side](const QString& title, bool enabled, std::function<void(AppModel*)> call) {
        QAction* action = menu->addAction(title);
        action->setEnabled(enabled);
        // The menu is the context object, so these handlers end with it. They capture the model
        // and the side by value, as the locals here are gone when an action triggers.
        connect(action, &QAction::triggered, menu, [model, side, call] {
            model->setActiveSide(side);
            call(model);
        });
        return action;
    };
    // Without paths, as after a click below the last row, the menu holds just New Folder,
    // Synchronize and Refresh.
    const bool any = !paths.isEmpty();
    const bool one = paths.size() == 1;
    if (any) {
        add(tr("Open"), one, [](AppModel* m) { m->openSelection(); });
        add(tr("Edit in External Editor"), one, [](AppModel* m) { m->editSelection(); });
        menu->addSeparator();
        add(tr("Copy to Other Pane"), true, [](AppModel* m) { m->copySelection(false); });
        add(tr("Move to Other Pane"), true, [](AppModel* m) { m->copySelection(true); });
        add(tr("Rename…"), one, [](AppModel* m) { m->renameSelection(); });
        QAction* remove = add(tr("Delete…"), true, [](AppModel* m) { m->deleteSelection(); });
        remove->setProperty("destructive", true);
        menu->addSeparator();
        if (m_side == PaneSide::remote)
            add(tr("Properties…"), one, [](AppModel* m) { m->showProperties(); });
        add(tr("Copy Path"), true, [](AppModel* m) { m->copyPath(); });
        if (m_side == PaneSide::local)
            add(tr("Show in File Manager"), true, [](AppModel* m) { m->revealInFinder(); });
        menu->addSeparator();
    }
    add(tr("New Folder…"), true, [](AppModel* m) { m->newFolder(); });
    add(tr("Synchronize…"), true, [](AppModel* m) { m->showSync(); });
    QAction* refresh = menu->addAction(tr("Refresh"));
    connect(refresh, &QAction::triggered, menu, [model] { model->refresh(); });
    return menu;
}

QModelIndex FileTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End go to the first and the last row, as Ctrl+Home and Ctrl+End do.
    const int rows = m_rows->rowCount();
    // An empty table goes to the base class, as rows - 1 would be no valid row.
    if ((action == MoveHome || action == MoveEnd) && rows > 0) {
        // Without a current cell the column is -1, so the first column is used.
        const int column = std::max(0, currentIndex().column());
        return m_rows->index(action == MoveHome ? 0 : rows - 1, column);
    }
    return QTableView::moveCursor(action, modifiers);
}

// An empty rectangle tells paintEvent() that there is no focus to draw.
QRect FileTable::focusFrameRect() const
{
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return {};
    const QRect first = visualRect(m_rows->index(current.row(), 0));
    const QRect last = visualRect(m_rows->index(current.row(), FileTableModel::columnTotal - 1));
    return first.united(last);
}

void FileTable::paintEvent(QPaintEvent* event)
{
    // The cells are painted first, so that the frame lies on top of them.
    QTableView::paintEvent(event);
    const QRect row = focusFrameRect();
    if (row.isEmpty())
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = row;
    // Some styles leave the frame out unless the state says that the focus came by keyboard.
    frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    const bool selected = selectionModel()->isRowSelected(currentIndex().row(), {});
    // The style can use this to draw a frame that stands out from the row's colour.
    frame.backgroundColor = palette().color(selected ? QPalette::Highlight : QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

// Tab has to be caught here, as QWidget::event() uses it to move the focus before keyPressEvent()
// would see it. Shift+Tab does the same as Tab, since there are two panes; with Ctrl, Alt or Meta
// the key goes on to the base class.
bool FileTable::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // Tab only ever switches panes, never walks through the window's controls.
            const PaneSide next = m_model->activeSide() == PaneSide::remote ? PaneSide::local : PaneSide::remote;
            // The next side is worked out from the model's active side and not from this table's
            // own.
            m_model->setActiveSide(next);
            // The hook may be unset; then the active side changes without a call to move the
            // focus.
            if (moveFocus)
                moveFocus(next);
            key->accept();
            return true;
        }
    }
    return QTableView::event(event);
}

void FileTable::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (!pane()->selection().isEmpty())
            primaryAction(pane()->selection());
        // Accepted even when nothing or several rows are selected, so Return does not travel on to
        // a parent widget.
        event->accept();
        return;
    }
    // Delete as in the desktop's file managers: what F8 does, here and only
    // here, so text fields and the other lists keep the key.
    if (event->key() == Qt::Key_Delete && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // deleteSelection() is not told a side, so this one has to be active before the call.
        m_model->setActiveSide(m_side);
        m_model->deleteSelection();
        event->accept();
        return;
    }
    // Up a folder as in the desktop's file managers, also before the table
    // takes Alt+Up for a row.
    const QKeySequence pressed((event->modifiers() & ~Qt::KeypadModifier) | event->key());
    // The keypad flag, which some systems set for arrow keys, is masked out of `pressed`, so that
    // such a key still matches.
    if (Shortcuts::alsoInFileList(Shortcuts::Command::enclosingFolder).contains(pressed)) {
        m_model->setActiveSide(m_side);
        m_model->goUp(m_side);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The row is looked up before the base class handles the click, whose signals could lead to
    // other rows under the pointer.
    const QModelIndex index = indexAt(event->position().toPoint());
    QTableView::mouseDoubleClickEvent(event);
    // A double click on blank space does nothing, though a row may still be selected.
    if (index.isValid() && event->button() == Qt::LeftButton)
        primaryAction(pane()->selection());
}

void FileTable::contextMenuEvent(QContextMenuEvent* event)
{
    QSet<QString> paths;
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        // A row outside the selection becomes the selection, so the menu acts on what it was opened on.
        if (!selectionModel()->isRowSelected(index.row(), {})) {
            // The selection signal runs takeViewSelection() right away, so the pane's selection
            // read below already holds this row.
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Moves the current cell along without touching the selection just made.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        paths = pane()->selection();
    }
    QMenu* menu = makeMenu(paths, this);
    // Blocks until the menu closes, and a chosen command has run by then, so the menu can be
    // deleted afterwards.
    menu->exec(event->globalPos());
    delete menu;
}

void FileTable::startDrag(Qt::DropActions)
{
    QList<FileEntry> dragged;
    QStringList strings;
    const QModelIndexList rows = selectionModel()->selectedRows();
    QList<int> numbers;
    numbers.reserve(rows.size());
    for (const QModelIndex& index : rows)
        numbers.append(index.row());
    // selectedRows() gives no promise about order; sorted, the strings travel as the table shows
    // them and the pixmap takes its symbol from the topmost item.
    std::sort(numbers.begin(), numbers.end());
    for (int row : std::as_const(numbers)) {
        dragged.append(m_rows->entry(row));
        strings.append(dragString(m_side, dragged.last().path));
    }
    if (strings.isEmpty())
        return;
    // Qt deletes the drag object itself once the drag is over.
    auto* drag = new QDrag(this);
    drag->setMimeData(DragStrings::make(strings));
    drag->setPixmap(dragPixmap(dragged, font(), palette(), devicePixelRatioF()));
    // Offers copying alone, whatever actions the view passes in.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool FileTable::mayDrop(const QMimeData* data) const
{
    // A cheap look at the formats before the strings are decoded, as this runs again for each move
    // of the pointer.
    if (!DragStrings::mayHold(data))
        return false;
    const QString prefix = acceptedPrefix();
    const QStringList strings = DragStrings::read(data);
    // Other applications drag text too, so the content decides: one string from the other pane is
    // enough, and drop() leaves out the rest.
    return std::any_of(strings.begin(), strings.end(), [&](const QString& s) { return s.startsWith(prefix); });
}

void FileTable::dragEnterEvent(QDragEnterEvent* event)
{
    if (mayDrop(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileTable::dragMoveEvent(QDragMoveEvent* event)
{
    // Anywhere over the table, with no highlight of its own.
    if (mayDrop(event->mimeData())) {
        // Sets the action itself instead of taking the proposed one, so held modifier keys do not
        // turn the drop into a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileTable::dropEvent(QDropEvent* event)
{
    if (drop(DragStrings::read(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileTable::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumns();
    // The notice is in no layout and has to be kept at the viewport's size by hand.
    m_empty->setGeometry(viewport()->rect());
}

// Runs at construction and after a change of the text size or compact setting. Fonts come first,
// as the measuring below depends on them, and fitColumns() comes last, as it works from the widths
// found here.
void FileTable::applyStyle()
{
    const FileListStyle::Style style = FileListStyle::current(QApplication::font());
    setFont(style.font);
    horizontalHeader()->setFont(QApplication::font());
    const int height = style.rowHeight();
    verticalHeader()->setMinimumSectionSize(std::min(height, style.minimumRowHeight));
    verticalHeader()->setDefaultSectionSize(height);
    setIconSize(QSize(style.iconSize(), style.iconSize()));

    // The widths at which the widest typical cell and the header fit this font
    // without eliding; the ideal widths never below them.
    const QFontMetrics metrics(style.font);
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    FileEntry sample;
    // Day, month, hour and minute all have two digits, which makes the date text a long one.
    sample.modified = QDateTime(QDate(2026, 12, 28), QTime(22, 58), Qt::LocalTime).toUTC();
    const int padding = 14;
    auto widest = [&metrics](const QStringList& texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width;
    };
    // One entry per column. The name has 0, as its cells may elide; the permissions are measured
    // in their own font.
    const int cells[] = {
        0,
        widest({ TransferMath::bytes(999), TransferMath::bytes(999'900'000), TransferMath::bytes(99'990'000'000) }),
        widest({ FileTableModel::modifiedText(sample) }),
        QFontMetrics(m_rows->permissionsFont()).horizontalAdvance(QStringLiteral("drwxr-xr-x")),
    };
    for (int column = 0; column < FileTableModel::columnTotal; ++column) {
        const QString title = m_rows->headerData(column, Qt::Horizontal).toString();
        // With cells 50 wide and a title of 40 this is 50 + 14 = 64. The size column keeps the 64,
        // while a name column that needs less than 120 is raised to 120.
        const int needed = std::max(cells[column], headerMetrics.horizontalAdvance(title)) + padding;
        m_whole[column] = std::max(column == FileTableModel::nameColumn ? leastNameWidth : leastDraggedWidth, needed);
        // The ideals start over here, widths dragged by hand included.
        m_ideal[column] = std::max(idealWidths[column], m_whole[column]);
    }
    horizontalHeader()->setMinimumSectionSize(leastDraggedWidth);
    // The size hints are built from m_whole, so the surrounding layout has to ask for them again.
    updateGeometry();
    fitColumns();
}

QSize FileTable::minimumSizeHint() const
{
    // The name at its least width, size and date whole and no permissions,
    // beside a vertical scroll bar, so that nothing needs the horizontal one.
    QSize hint = QTableView::minimumSizeHint();
    const int columns = leastNameWidth + m_whole[FileTableModel::sizeColumn] + m_whole[FileTableModel::modifiedColumn];
    hint.setWidth(columns + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return hint;
}

// Unlike the minimum, this has room for the permissions as well, with each column at its whole
// width.
QSize FileTable::sizeHint() const
{
    QSize hint = QTableView::sizeHint();
    const int columns = std::accumulate(m_whole.begin(), m_whole.end(), 0);
    hint.setWidth(columns + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return hint;
}

// Works on a copy of the ideal widths and leaves m_ideal as it is, so the columns get their full
// widths back when the table grows again.
void FileTable::fitColumns()
{
    // Columns keep their ideal widths and the name column takes what is left.
    // When the room is short the name column gives way first, down to where
    // its title still fits, then the others towards their whole widths in
    // proportion to how far above them they are; then the name column
    // elides, down to its least width; then the permissions step aside and
    // the name takes their room. Below that the table scrolls.
    const int room = viewport()->width();
    std::array<int, FileTableModel::columnTotal> widths = m_ideal;
    auto others = [&widths] { return std::accumulate(widths.begin() + 1, widths.end(), 0); };
    // Takes the deficit from the columns after the name, each in proportion to its distance from
    // the floor. With distances of 40, 20 and 0 the slack is 60, and a deficit of 30 takes 20, 10
    // and 0.
    auto giveWay = [&widths](const std::array<int, 4>& floor, int deficit) {
        int slack = 0;
        for (int column = 1; column < FileTableModel::columnTotal; ++column)
            slack += widths[column] - floor[column];
        for (int column = 1; column < FileTableModel::columnTotal; ++column) {
            const int give = widths[column] - floor[column];
            // Dividing with slack - 1 added rounds up, so the shares together cover the deficit,
            // and none passes its floor as the deficit is smaller than the slack. Otherwise the
            // floors are used, which also keeps a slack of 0 from being divided by.
            widths[column] = slack > deficit ? widths[column] - (give * deficit + slack - 1) / slack : floor[column];
        }
    };
    // The name counts with its whole width here: at 120 beside 64, 112 and 88 it needs 384, so a
    // room of 400 leaves all as they are and the name gets 136.
    if (const int deficit = m_whole[0] + others() - room; deficit > 0)
        giveWay(m_whole, deficit);
    // In a room of 300 those columns do not fit even at their floors, as 120 + 264 is 384. The
    // permissions drop to 0 and the name gets 300 - 176 = 124.
    const bool permissions = leastNameWidth + others() <= room;
    if (!permissions)
        widths[FileTableModel::permissionsColumn] = 0;
    widths[0] = std::max(leastNameWidth, room - others());
    // Covers the hiding as well, since the header reports a hidden section as resized to 0, which
    // would otherwise be taken for a width chosen by hand.
    m_fitting = true;
    // Hidden while there is room, or shown while there is none: the two cases that need a switch.
    if (isColumnHidden(FileTableModel::permissionsColumn) == permissions)
        setColumnHidden(FileTableModel::permissionsColumn, !permissions);
    for (int column = 0; column < FileTableModel::columnTotal; ++column) {
        if (!isColumnHidden(column) && horizontalHeader()->sectionSize(column) != widths[column])
            horizontalHeader()->resizeSection(column, widths[column]);
    }
    m_fitting = false;
}

// Translates the pane's paths into rows and selects them in place of what the view had. An empty
// set clears the selection and leaves the current cell where it is.
void FileTable::showPaneSelection()
{
    if (m_syncing)
        return;
    const QSet<QString>& selected = pane()->selection();
    QList<int> rows;
    rows.reserve(selected.size());
    for (const QString& path : selected) {
        const int row = m_rows->rowOf(path);
        // A selected path may have no row in the table; it is passed over here and stays in the
        // pane's selection.
        if (row >= 0)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    const int lastColumn = FileTableModel::columnTotal - 1;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        // Neighbouring rows become one range, which relies on the sorting above: rows 2, 3, 4 and
        // 7 give the ranges 2 to 4 and 7.
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        selection.select(m_rows->index(rows.at(i), 0), m_rows->index(rows.at(j), lastColumn));
        i = j + 1;
    }
    // Selecting emits the view's signal, and without the flag takeViewSelection() would write the
    // rows back and lose paths that have no row.
    m_syncing = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty()) {
        const QModelIndex current = selectionModel()->currentIndex();
        // A current cell already inside the selection stays, so the keyboard position does not
        // jump and the table does not scroll.
        if (!current.isValid() || !rows.contains(current.row())) {
            const QModelIndex first = m_rows->index(rows.first(), 0);
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
            scrollTo(first);
        }
    }
    m_syncing = false;
}

// The way back: the view's rows become paths in the pane. Changes made by showPaneSelection() are
// ignored.
void FileTable::takeViewSelection()
{
    if (m_syncing)
        return;
    // Whole rows are selected, so the ranges name the rows directly.
    QSet<QString> paths;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            paths.insert(m_rows->entry(row).path);
    }
    // The pane's signal comes back to this table, which must not select the same rows again.
    m_syncing = true;
    pane()->setSelection(paths);
    m_syncing = false;
    // May be the second request for the same change, after the one from the pane's signal; the
    // pending flag merges them.
    noteSelection();
}

// Makes this side active after a real change of selection. The check waits for the event loop, so
// several changes in a row count as one, and a selection that is cleared and then restored counts
// as none.
void FileTable::noteSelection()
{
    if (m_selectionCheckPending)
        return;
    m_selectionCheckPending = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the check, so that a change caused by setActiveSide() can ask for another
        // one.
        m_selectionCheckPending = false;
        const QSet<QString>& now = pane()->selection();
        if (now == m_seenSelection)
            return;
        m_seenSelection = now;
        // A selection that became empty does not pull the active side over here.
        if (!now.isEmpty())
            m_model->setActiveSide(m_side);
    });
}

// Sets the place along with the visibility, as the viewport may have its size before the notice is
// first shown.
void FileTable::updateEmptyState()
{
    m_empty->setVisible(m_rows->rowCount() == 0);
    m_empty->setGeometry(viewport()->rect());
}
