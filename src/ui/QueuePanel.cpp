/*
 * Shows the transfer queue as a list of self-painted rows under a header with a summary. Changes
 * in the queue reach QueueModel, which gathers them into one refresh, compares the new records
 * with its own copy and announces what differs; the list and the header react to those signals.
 * The delegate's geometry places the pieces of a row, and painting, hit testing, tooltips and
 * failure labels read it, so they agree. The selection is kept by transfer id in the AppModel and
 * mirrored in the view both ways, with a flag that stops the echo.
 */
#include "ui/QueuePanel.h"

#include "app/AppModel.h"
#include "kit/TransferQueue.h"
#include "ui/Accent.h"
#include "ui/Divider.h"
#include "ui/EmptyState.h"
#include "ui/FileListStyle.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/QueueRow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sizes in pixels. textWidth and geometry both work from these, so a new column or gap has to be
// entered in both.
constexpr int inset = 6;
constexpr int padding = 8;
constexpr int gap = 12;
constexpr int iconFrame = 16;
constexpr int progressWidth = 160;
constexpr int speedWidth = 84;
constexpr int timeWidth = 96;
constexpr int buttonsWidth = 48;

QFont captionFont(const QFont& list)
{
    Q_UNUSED(list);
    return Fonts::caption(QApplication::font());
}

// Where the pieces of one row go; the fixed widths keep the columns aligned
// from row to row.
struct RowGeometry {
    QRect icon;
    QRect name;
    QRect status;
    QRect progress;
    QRect speed;
    QRect time;
    QRect buttons[2];
};

// Draws the rows, including their buttons, which are no widgets: QueueList works out what the
// mouse is over and stores it in the hovered and pressed fields for paint to read. A row or button
// of -1 means none. The list also sets style, which the measurements depend on, so a change of
// style needs a new layout.
class QueueRowDelegate : public QStyledItemDelegate {
public:
    QueueRowDelegate(QListView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    FileListStyle::Style style;
    int hoveredRow = -1;
    int hoveredButton = -1;
    bool pressed = false;

    int buttonSize() const { return style.smallControls ? 18 : 22; }

    // Wraps the error to the given width in a rectangle tall enough not to limit it, and counts
    // anything beyond one line as two. Longer errors are cut at two lines, so a row's height stays
    // bounded. The extra pixel keeps a rounding difference from counting as a second line.
    int statusLines(const TransferRecord& record, int width) const
    {
        if (!record.error || record.error->isEmpty())
            return 1;
        const QFontMetrics metrics(captionFont(style.font));
        const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(1, width), 10000),
            Qt::TextWordWrap | Qt::AlignLeft, *record.error);
        return needed.height() > metrics.lineSpacing() + 1 ? 2 : 1;
    }

    // The failure label lays its lines out as rich text does, a little taller than the font's line spacing.
    int statusHeight(const TransferRecord& record, int width) const
    {
        const QFont caption = captionFont(style.font);
        const int lines = statusLines(record, width);
        if (!record.error || record.error->isEmpty())
            return QFontMetrics(caption).lineSpacing() * lines;
        // One line is laid out to learn its real height. Rounding up before multiplying leaves
        // each line enough room: a height of 15.2 becomes 16, and two lines get 32.
        QTextLayout layout(QStringLiteral("X"), caption);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return int(std::ceil(line.height())) * lines;
    }

    // Has to give the same width that geometry arrives at from the right edge, or a row would be
    // measured for one wrapping and drawn with another. A row 800 wide leaves 800 - 28 - 16 - 60 -
    // 160 - 84 - 96 - 48 = 308. On a very narrow row the result is negative; statusLines raises it
    // to 1.
    int textWidth(int rowWidth) const
    {
        return rowWidth - 2 * (inset + padding) - iconFrame - 5 * gap - progressWidth - speedWidth - timeWidth
            - buttonsWidth;
    }

    // The name, a space of 2 and the status, plus the 2 that geometry takes off at the top and
    // bottom and 6 to spare. A name of 17 over a status of 14 gives 33 + 10 = 43, unless the
    // style's minimum is larger.
    int heightFor(const TransferRecord& record, int rowWidth) const
    {
        const QFontMetrics name(style.font);
        const int block = name.height() + 2 + statusHeight(record, textWidth(rowWidth));
        return std::max(style.minimumRowHeight, block + 2 * 2 + 6);
    }

    // Places the fixed columns from the right edge inwards and gives the name and status what is
    // left. The result is in the coordinates of the row passed in, so a visualRect gives places in
    // the viewport that can be compared with mouse positions.
    RowGeometry geometry(const QRect& row, const TransferRecord& record) const
    {
        RowGeometry g;
        const QRect inner = row.adjusted(inset + padding, 2, -(inset + padding), -2);
        const int midY = inner.center().y();
        // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge
        // that widths are subtracted from.
        int right = inner.right() + 1;
        const QRect buttons(right - buttonsWidth, inner.top(), buttonsWidth, inner.height());
        right = buttons.left() - gap;
        g.time = QRect(right - timeWidth, inner.top(), timeWidth, inner.height());
        right = g.time.left() - gap;
        g.speed = QRect(right - speedWidth, inner.top(), speedWidth, inner.height());
        right = g.speed.left() - gap;
        g.progress = QRect(right - progressWidth, midY - 3, progressWidth, 6);
        right = g.progress.left() - gap;
        g.icon = QRect(inner.left(), inner.top(), iconFrame, inner.height());
        const int textLeft = g.icon.right() + 1 + gap;
        const int width = std::max(0, right - textLeft);
        const QFontMetrics name(style.font);
        const int status = statusHeight(record, width);
        // Name and status are centred as one block, so a row raised to the minimum height has
        // equal space above and below them.
        const int block = name.height() + 2 + status;
        const int top = inner.top() + (inner.height() - block) / 2;
        g.name = QRect(textLeft, top, width, name.height());
        g.status = QRect(textLeft, top + name.height() + 2, width, status);
        const int size = buttonSize();
        const QList<QueueRow::Control> controls = QueueRow::controls(record);
        int x = buttons.right() + 1;
        // Filled from the right, so a single button sits at the row's end. Two buttons of 22 with
        // 4 between them take exactly the 48 of buttonsWidth. The array has two slots, so a record
        // may have no more than two controls; an unused slot stays an empty rectangle, which
        // contains no point.
        for (int i = int(controls.size()) - 1; i >= 0; --i) {
            g.buttons[i] = QRect(x - size, midY - size / 2, size, size);
            x -= size + 4;
        }
        return g;
    }

    // The height depends on the width, because a failure text may wrap to a second line, so the
    // viewport's width is used. The cast needs the view to be attached to the QueueModel itself,
    // with no proxy between them.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const QueueModel*>(index.model());
        const int width = m_view->viewport()->width();
        return QSize(width, heightFor(model->record(index.row()), width));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const QueueModel*>(index.model());
        const TransferRecord& record = model->record(index.row());
        const RowGeometry g = geometry(option.rect, record);
        const qreal ratio = painter->device()->devicePixelRatioF();
        const bool selected = option.state & QStyle::State_Selected;
        const bool active = option.state & QStyle::State_Active;
        // On the highlight of an active selection the text, symbols and progress all use the
        // highlighted text colour; the accent and failure colours are for the other rows.
        const bool strong = selected && active;
        const QPalette& palette = option.palette;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(FileListStyle::selectionFill(palette, active));
            painter->drawRoundedRect(QRectF(option.rect.adjusted(inset, 1, -inset, -1)), 6, 6);
        }
        FileListStyle::paintFocusRing(painter, QRectF(option.rect.adjusted(inset, 1, -inset, -1)), option, Accent::color(m_view));
        const QColor ink = strong ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        QColor muted = ink;
        muted.setAlphaF(strong ? 0.8 : 0.6);
        const QColor accent = strong ? ink : Accent::color(m_view);

        // Direction.
        const int arrow = 14;
        painter->drawPixmap(QRect(g.icon.left() + (g.icon.width() - arrow) / 2, g.icon.center().y() - arrow / 2 + 1, arrow, arrow),
            Icons::pixmap(QueueRow::directionSymbol(record), accent, arrow, ratio));

        // Name with its symbol, then the status line.
        const int symbol = std::min(14, g.name.height());
        painter->drawPixmap(QRect(g.name.left(), g.name.top() + (g.name.height() - symbol) / 2, symbol, symbol),
            Icons::pixmap(QueueRow::nameSymbol(record), muted, symbol, ratio));
        const QRect nameText = g.name.adjusted(symbol + 5, 0, 0, 0);
        painter->setFont(style.font);
        painter->setPen(ink);
        const QFontMetrics nameMetrics(style.font);
        painter->drawText(nameText, Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(QueueRow::name(record), Qt::ElideMiddle, nameText.width()));

        const QFont caption = captionFont(style.font);
        painter->setFont(caption);
        if (record.error) {
            // An open failure label shows the text itself, and painting it here as well would draw
            // it twice. This branch covers a failed row whose label is not open yet.
            if (!m_view->isPersistentEditorOpen(index)) {
                painter->setPen(strong ? ink : Icons::failure(option.palette));
                painter->drawText(g.status, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *record.error);
            }
        } else {
            painter->setPen(muted);
            painter->drawText(g.status, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(caption).elidedText(QueueRow::detail(record), Qt::ElideRight, g.status.width()));
        }

        // Progress.
        QColor track = ink;
        track.setAlphaF(0.14);
        painter->setPen(Qt::NoPen);
        painter->setBrush(track);
        painter->drawRoundedRect(QRectF(g.progress), 3, 3);
        // Clamped so that a fraction outside 0 to 1 cannot draw past the track.
        const double fraction = std::clamp(record.fraction(), 0.0, 1.0);
        if (fraction > 0) {
            QRectF filled(g.progress);
            // At least 6 wide, so both rounded ends of radius 3 fit. One percent of 160 would be
            // 1.6 and is drawn as 6; from 3.75 percent on the width is true to the fraction.
            filled.setWidth(std::max(6.0, filled.width() * fraction));
            painter->setBrush(accent);
            painter->drawRoundedRect(filled, 3, 3);
        }

        // Speed and time left, trailing (the interface fonts' digits share one width).
        painter->setFont(style.font);
        painter->setPen(muted);
        // A running transfer that has stalled shows no time left, so its speed text may use both
        // columns and the gap between them: 84 + 12 + 96 = 192.
        if (record.stalled && record.state == TransferRecord::State::running) {
            const QRect both = g.speed.united(g.time);
            painter->drawText(both, Qt::AlignRight | Qt::AlignVCenter,
                QFontMetrics(style.font).elidedText(QueueRow::speed(record), Qt::ElideRight, both.width()));
        } else {
            painter->drawText(g.speed, Qt::AlignRight | Qt::AlignVCenter, QueueRow::speed(record));
            painter->drawText(g.time, Qt::AlignRight | Qt::AlignVCenter, QueueRow::timeLeft(record));
        }

        // Buttons.
        const QList<QueueRow::Control> controls = QueueRow::controls(record);
        const int iconSize = style.smallControls ? 12 : 14;
        for (int i = 0; i < controls.size(); ++i) {
            const QRect box = g.buttons[i];
            if (index.row() == hoveredRow && i == hoveredButton) {
                QColor hover = ink;
                hover.setAlphaF(pressed ? 0.22 : 0.12);
                painter->setBrush(hover);
                painter->setPen(Qt::NoPen);
                painter->drawRoundedRect(QRectF(box), 5, 5);
            }
            painter->drawPixmap(QRect(box.left() + (box.width() - iconSize) / 2, box.top() + (box.height() - iconSize) / 2,
                                    iconSize, iconSize),
                Icons::pixmap(controls.at(i).symbol, muted, iconSize, ratio));
        }
        painter->restore();
    }

    // The failure text as a selectable label, so it can be copied.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* label = new QLabel(parent);
        label->setObjectName(QStringLiteral("failure"));
        label->setWordWrap(true);
        // Plain text, so an error that contains angle brackets is shown as it reads and not taken
        // for markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Focused by a click on it only, so Tab and the arrow keys stay with the list.
        label->setFocusPolicy(Qt::ClickFocus);
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFont(captionFont(style.font));
        // Inside the list's viewport a label draws with the Text role, not WindowText.
        return label;
    }

    // The view calls this when the label opens and again after dataChanged, so a new error text
    // reaches a label that is already open. The tooltip holds the whole text where two lines cut
    // it short.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const QueueModel*>(index.model());
        const TransferRecord& record = model->record(index.row());
        auto* label = static_cast<QLabel*>(editor);
        label->setText(record.error.value_or(QString()));
        label->setToolTip(record.error.value_or(QString()));
        label->setFont(captionFont(style.font));
    }

    // Puts the label exactly where paint would have drawn the status text.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const QueueModel*>(index.model());
        editor->setGeometry(geometry(option.rect, model->record(index.row())).status);
    }

private:
    QListView* m_view;
};

} // namespace

// The model.

QueueModel::QueueModel(TransferQueue* queue, QObject* parent)
    : QAbstractListModel(parent)
    , m_queue(queue)
{
    // The first refresh is called directly, so the model already holds its rows when the list and
    // the header are set up on it.
    connect(queue, &TransferQueue::recordsChanged, this, &QueueModel::scheduleRefresh);
    refresh();
}

int QueueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

// The delegate paints from the records themselves; these roles serve assistive technology and the
// view's keyboard search. A failed transfer is described by its error in place of its detail.
QVariant QueueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const TransferRecord& row = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QueueRow::name(row);
    case Qt::AccessibleDescriptionRole:
        return row.error ? *row.error : QueueRow::detail(row);
    }
    return {};
}

// Turns a burst of queue signals into one refresh: the first sets the flag and a zero timer, and
// the rest return until the event loop comes round. If refresh has run by then, the flag is clear
// and the timer does nothing.
void QueueModel::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending)
            refresh();
    });
}

// Brings the copy in line with the queue by the smallest signal that fits. If the ids held so far
// still lead the queue in the same order, changed rows and appended rows are announced; otherwise
// the model is reset. Holding A, B, C, a queue of A, B, C, D inserts one row, while A, C resets.
void QueueModel::refresh()
{
    // Cleared first, so a queue change set off by the signals below schedules another refresh and
    // is not lost.
    m_refreshPending = false;
    const QList<TransferRecord>& now = m_queue->records();
    const qsizetype kept = m_records.size();
    bool sameRows = now.size() >= kept;
    for (qsizetype i = 0; sameRows && i < kept; ++i)
        sameRows = now.at(i).id == m_records.at(i).id;
    if (!sameRows) {
        beginResetModel();
        m_records = now;
        // m_rows maps an id to its row. A removal or a new order moves rows, so the map is rebuilt
        // here; the other paths leave the existing places valid and only add to it.
        m_rows.clear();
        for (qsizetype i = 0; i < m_records.size(); ++i)
            m_rows.insert(m_records.at(i).id, int(i));
        endResetModel();
        return;
    }
    // Rows that changed, in runs.
    for (qsizetype i = 0; i < kept;) {
        if (now.at(i) == m_records.at(i)) {
            ++i;
            continue;
        }
        // Collects neighbouring changes into one signal: if rows 2, 3 and 5 differ, this announces
        // 2 to 3 and then 5 alone. The records are copied before the signal, so whoever receives
        // it reads the new values.
        qsizetype j = i;
        while (j < kept && !(now.at(j) == m_records.at(j))) {
            m_records[j] = now.at(j);
            ++j;
        }
        Q_EMIT dataChanged(index(int(i)), index(int(j - 1)));
        i = j;
    }
    if (now.size() > kept) {
        // The new rows have to be announced before they are appended, since rowCount reads the
        // size of m_records directly.
        beginInsertRows({}, int(kept), int(now.size() - 1));
        for (qsizetype i = kept; i < now.size(); ++i) {
            m_records.append(now.at(i));
            m_rows.insert(now.at(i).id, int(i));
        }
        endInsertRows();
    }
}

// The list.

QueueList::QueueList(AppModel* model, QueueModel* rows, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_rows(rows)
{
    setObjectName(QStringLiteral("queueList"));
    setModel(rows);
    auto* delegate = new QueueRowDelegate(this);
    setItemDelegate(delegate);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A row at a time, so the top row always shows whole.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setMouseTracking(true);
    setResizeMode(QListView::Adjust);

    // Both the row heights and the places inside a row come from the style and its font, so a new
    // style needs a layout as well as a repaint.
    FileListStyle::follow(this, [this, delegate] {
        delegate->style = FileListStyle::current(QApplication::font());
        setFont(delegate->style.font);
        scheduleDelayedItemsLayout();
        viewport()->update();
    });

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueueList::takeViewSelection);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &QueueList::tintErrorLabels);
    connect(model, &AppModel::queueSelectionChanged, this, &QueueList::showModelSelection);
    // A reset drops the view's selection and its open labels, so both are put back from the
    // model's state. setModel connected the view earlier, so its own handling of the reset is done
    // when this runs.
    connect(rows, &QAbstractItemModel::modelReset, this, [this] {
        showModelSelection();
        openErrorLabels();
        showNewRecords();
    });
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this] {
        showModelSelection();
        openErrorLabels();
        showNewRecords();
    });
    // actionTriggered reports the user working the scroll bar and not a plain setValue, so the
    // list's own scrolling to new rows does not count as the user's.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_userScrolled.start(); });
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, &QueueList::trimToWholeRows);
    // Records present from the start count as seen, so a later insertion scrolls to the rows it
    // really added.
    for (const TransferRecord& record : rows->records())
        m_seen.insert(record.id);
    connect(rows, &QAbstractItemModel::dataChanged, this, [this] {
        // An error may have appeared or gone with the change, and its label has to follow.
        openErrorLabels();
        // A row's height follows its status line.
        scheduleDelayedItemsLayout();
    });
    showModelSelection();
    openErrorLabels();
}

// Runs after the base class has settled the scroll range, since the trim is measured from the row
// then at the top. Changing the margin can lead back here; the trim comes out the same the second
// time, which ends it.
void QueueList::updateGeometries()
{
    QListView::updateGeometries();
    trimToWholeRows();
}

// Adds up row heights from the top row down until the next one no longer fits, and turns the rest
// into a bottom margin so no row is cut. With room for 100 and rows of 43, two rows take 86 and
// the margin becomes 14. Next time 86 + 14 gives 100 again, so the result is stable.
void QueueList::trimToWholeRows()
{
    // The room the list has, with what was left empty last time.
    const int room = viewport()->height() + m_trim;
    const QModelIndex top = indexAt(QPoint(0, 0));
    int row = top.isValid() ? top.row() : m_rows->rowCount();
    int whole = 0;
    for (; row < m_rows->rowCount(); ++row) {
        const int height = visualRect(m_rows->index(row)).height();
        if (whole + height > room)
            break;
        whole += height;
    }
    // A row taller than the whole room shows as much of it as there is.
    const int trim = row < m_rows->rowCount() && whole > 0 ? room - whole : 0;
    if (trim == m_trim)
        return;
    m_trim = trim;
    setViewportMargins(0, 0, 0, trim);
}

// True while the slider is held and for a second and a half after the last scroll action. The
// timer is invalid until the user first scrolls, hence the test before reading it.
bool QueueList::userIsScrolling() const
{
    constexpr qint64 settleMs = 1500;
    return verticalScrollBar()->isSliderDown() || (m_userScrolled.isValid() && m_userScrolled.elapsed() < settleMs);
}

// Finds the rows whose ids were not there last time and scrolls to them, unless the user is
// scrolling. The seen ids are replaced before that test, so rows passed over then are not scrolled
// to later, and ids that have left the queue are forgotten.
void QueueList::showNewRecords()
{
    int first = -1;
    int last = -1;
    QSet<QUuid> now;
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QUuid id = m_rows->record(row).id;
        now.insert(id);
        if (m_seen.contains(id))
            continue;
        if (first < 0)
            first = row;
        last = row;
    }
    m_seen = std::move(now);
    if (first < 0 || userIsScrolling())
        return;
    // As many of the new rows as fit, the first of them always; the new rows
    // need their places before the list can scroll to them.
    executeDelayedItemsLayout();
    // The order matters. With rows 10 to 14 new and room for three, the first call brings up 12 to
    // 14 and the second moves back to show 10 to 12.
    scrollTo(m_rows->index(last), EnsureVisible);
    scrollTo(m_rows->index(first), EnsureVisible);
}

// In viewport coordinates, and empty when the row does not exist or its record has no such button
// at present, so callers can test it with contains.
QRect QueueList::buttonRect(int row, int button) const
{
    if (row < 0 || row >= m_rows->rowCount() || button < 0 || button > 1)
        return {};
    auto* delegate = static_cast<QueueRowDelegate*>(itemDelegate());
    const TransferRecord& record = m_rows->record(row);
    if (button >= QueueRow::controls(record).size())
        return {};
    return delegate->geometry(visualRect(m_rows->index(row)), record).buttons[button];
}

// Builds the menu for the given ids; those no longer in the queue drop out. The targets follow the
// order of the queue, because a set has none of its own. With no ids the entries are still there
// but disabled.
QMenu* QueueList::makeMenu(const QSet<QUuid>& ids, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QList<TransferRecord> targets;
    for (const TransferRecord& record : m_rows->records()) {
        if (ids.contains(record.id))
            targets.append(record);
    }
    AppModel* model = m_model;
    using Allows = bool (TransferRecord::*)() const;
    // An entry acts on those targets that allow it: if two of three can be paused, Pause is
    // enabled and acts on the two. Which ones is settled when the menu is built.
    auto add = [&](const QString& title, Allows allows, void (AppModel::*call)(const QUuid&)) {
        QList<QUuid> acting;
        for (const TransferRecord& record : std::as_const(targets)) {
            if ((record.*allows)())
                acting.append(record.id);
        }
        QAction* action = menu->addAction(title);
        action->setEnabled(!acting.isEmpty());
        // Captured by value, because the list of ids ends with this call while the menu lives on.
        connect(action, &QAction::triggered, menu, [model, acting, call] {
            for (const QUuid& id : acting)
                (model->*call)(id);
        });
    };
    add(tr("Pause"), &TransferRecord::canPause, &AppModel::pauseTransfer);
    add(tr("Resume"), &TransferRecord::canResume, &AppModel::resumeTransfer);
    menu->addSeparator();
    add(tr("Cancel Transfer"), &TransferRecord::canCancel, &AppModel::cancelTransfer);
    return menu;
}

// A click on a selected row offers the menu for the whole selection; on another row it is for that
// row alone. Over empty space the set stays empty.
void QueueList::contextMenuEvent(QContextMenuEvent* event)
{
    QSet<QUuid> ids;
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        const QUuid clicked = m_rows->record(index.row()).id;
        if (selectionModel()->isSelected(index))
            ids = m_model->queueSelection();
        else
            ids = { clicked };
    }
    QMenu* menu = makeMenu(ids, this);
    menu->exec(event->globalPos());
    delete menu;
}

// Gives row and button for a point in the viewport: -1 for both off the rows, and a row with
// button -1 when the point is elsewhere on that row.
std::pair<int, int> QueueList::buttonAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return { -1, -1 };
    for (int button = 0; button < 2; ++button) {
        if (buttonRect(index.row(), button).contains(point))
            return { index.row(), button };
    }
    return { index.row(), -1 };
}

// Returns early when nothing changed, so moving the mouse within one button causes no repaint. The
// whole viewport is updated because the row left behind has to lose its highlight too.
void QueueList::hover(int row, int button, bool pressed)
{
    auto* delegate = static_cast<QueueRowDelegate*>(itemDelegate());
    if (delegate->hoveredRow == row && delegate->hoveredButton == button && delegate->pressed == pressed)
        return;
    delegate->hoveredRow = row;
    delegate->hoveredButton = button;
    delegate->pressed = pressed;
    viewport()->update();
}

// Presses on a row button stay away from the base class, which would change the selection. pressed
// then marks that a release is awaited.
void QueueList::mousePressEvent(QMouseEvent* event)
{
    const auto [row, button] = buttonAt(event->position().toPoint());
    if (button >= 0 && event->button() == Qt::LeftButton) {
        // A row button acts on its row without selecting it.
        hover(row, button, true);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void QueueList::mouseMoveEvent(QMouseEvent* event)
{
    const auto [row, button] = buttonAt(event->position().toPoint());
    auto* delegate = static_cast<QueueRowDelegate*>(itemDelegate());
    // Moving off the button ends the press for good: pressed becomes false, and coming back only
    // hovers, so the release that follows performs nothing.
    if (delegate->pressed) {
        hover(row, button, delegate->hoveredRow == row && delegate->hoveredButton == button);
        event->accept();
        return;
    }
    hover(row, button, false);
    QListView::mouseMoveEvent(event);
}

// Performs the control if the release falls on the button that was pressed. The pressed place is
// read before hover overwrites it, and the press is cleared before the control runs.
void QueueList::mouseReleaseEvent(QMouseEvent* event)
{
    auto* delegate = static_cast<QueueRowDelegate*>(itemDelegate());
    if (delegate->pressed) {
        const int pressedRow = delegate->hoveredRow;
        const int pressedButton = delegate->hoveredButton;
        const auto [row, button] = buttonAt(event->position().toPoint());
        hover(row, button, false);
        if (row == pressedRow && button == pressedButton && row >= 0 && button >= 0) {
            // A copy, so the id stays valid whatever perform sets off. The controls are asked for
            // again because the record may have changed since the press and have fewer of them
            // now.
            const TransferRecord record = m_rows->record(row);
            const QList<QueueRow::Control> controls = QueueRow::controls(record);
            if (button < controls.size())
                controls.at(button).perform(m_model, record.id);
        }
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void QueueList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // No primary action: a double click only selects, and on a button it is a second press.
    if (buttonAt(event->position().toPoint()).second >= 0) {
        mousePressEvent(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

// Clears a held press along with the highlight.
void QueueList::leaveEvent(QEvent* event)
{
    hover(-1, -1, false);
    QListView::leaveEvent(event);
}

// The buttons and the direction symbol are painted, not widgets, so their tooltips are found here
// through the same geometry that paint uses.
bool QueueList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            auto* delegate = static_cast<QueueRowDelegate*>(itemDelegate());
            const TransferRecord& record = m_rows->record(index.row());
            const RowGeometry g = delegate->geometry(visualRect(index), record);
            QString tip;
            QRect area;
            const QList<QueueRow::Control> controls = QueueRow::controls(record);
            for (int i = 0; i < controls.size(); ++i) {
                if (g.buttons[i].contains(help->pos())) {
                    tip = controls.at(i).tooltip;
                    area = g.buttons[i];
                }
            }
            if (g.icon.contains(help->pos())) {
                tip = QueueRow::directionTooltip(record);
                area = g.icon;
            }
            if (!tip.isEmpty()) {
                // Passing the area makes the tooltip close as soon as the mouse leaves that button
                // or symbol.
                QToolTip::showText(help->globalPos(), tip, viewport(), area);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QListView::viewportEvent(event);
}

// Selects the rows of the ids the model holds, skipping ids that have no row in the list yet.
void QueueList::showModelSelection()
{
    if (m_syncing)
        return;
    QItemSelection selection;
    for (const QUuid& id : m_model->queueSelection()) {
        const int row = m_rows->rowOf(id);
        if (row >= 0)
            selection.select(m_rows->index(row), m_rows->index(row));
    }
    // The select call makes the view report a change. Without the flag takeViewSelection would
    // write the visible rows back and drop from the model the ids skipped above.
    m_syncing = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

// The other direction: the view's rows become ids, which still name the same transfers after rows
// move. The flag keeps the model's answer from selecting the same rows again.
void QueueList::takeViewSelection()
{
    if (m_syncing)
        return;
    QSet<QUuid> ids;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        ids.insert(m_rows->record(index.row()).id);
    m_syncing = true;
    m_model->setQueueSelection(ids);
    m_syncing = false;
}

// Opens a label on failed rows that lack one and closes it where the error has gone, for instance
// after a resume. Rows already in the right state are left alone, so it can be called after any
// change.
void QueueList::openErrorLabels()
{
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex index = m_rows->index(row);
        const bool failed = m_rows->record(row).error.has_value();
        const bool open = isPersistentEditorOpen(index);
        if (failed && !open)
            openPersistentEditor(index);
        else if (!failed && open)
            closePersistentEditor(index);
    }
    // Newly opened labels come with the default colours, so the tint is applied last.
    tintErrorLabels();
}

// The labels are widgets and do not get the colours paint chooses, so they are recoloured here by
// the same rule: highlighted text on an active selection, the failure colour elsewhere.
void QueueList::tintErrorLabels()
{
    // Rows are drawn highlighted while the list has the focus in the active window.
    const bool active = isActiveWindow() && hasFocus();
    for (int row = 0; row < m_rows->rowCount(); ++row) {
        const QModelIndex index = m_rows->index(row);
        QWidget* label = indexWidget(index);
        if (!label)
            continue;
        const bool strong = active && selectionModel()->isSelected(index);
        const QColor ink = strong ? palette().color(QPalette::Active, QPalette::HighlightedText) : Icons::failure(palette());
        // Inside the list's viewport a label draws with the Text role, not WindowText.
        QPalette tinted = label->palette();
        tinted.setColor(QPalette::WindowText, ink);
        tinted.setColor(QPalette::Text, ink);
        label->setPalette(tinted);
    }
}

bool QueueList::edit(const QModelIndex&, EditTrigger, QEvent*)
{
    // Nothing is edited; the view would otherwise hand the keyboard focus to a
    // row's failure label whenever that row becomes current.
    return false;
}

// Focus, window activation and the palette alter the labels' colours without any change of
// selection, so the tint is renewed for them here.
bool QueueList::event(QEvent* event)
{
    const bool handled = QListView::event(event);
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut
        || event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate
        || event->type() == QEvent::PaletteChange)
        tintErrorLabels();
    return handled;
}

// The panel.

QueuePanel::QueuePanel(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_rows(new QueueModel(model->queue(), this))
    , m_list(new QueueList(model, m_rows))
    , m_empty(new EmptyState(QStringLiteral("transfers"), tr("No Transfers"), tr("Press F5 or drag files to the other pane.")))
    , m_body(new QStackedWidget)
    , m_summary(new QLabel)
    , m_clear(new QToolButton)
{
    // Named for the layout probe of the screenshot mode.
    setObjectName(QStringLiteral("queue"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    auto* title = new QLabel(tr("Queue"));
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_summary);
    header->addStretch(1);
    m_clear->setObjectName(QStringLiteral("clearFinished"));
    m_clear->setText(tr("Clear Finished"));
    m_clear->setToolTip(tr("Remove finished transfers from the queue"));
    m_clear->setAutoRaise(true);
    m_clear->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Without focus of its own, the button leaves the keyboard with the list when clicked, and the
    // selected rows keep their active highlight.
    m_clear->setFocusPolicy(Qt::NoFocus);
    header->addWidget(m_clear);
    layout->addLayout(header);

    layout->addWidget(horizontalDivider(this));

    // Adding the two pages and then the stack hands them over to their parents; refreshHeader
    // picks the page.
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    layout->addWidget(m_body, 1);

    connect(m_clear, &QToolButton::clicked, this, [this] { m_model->clearFinishedTransfers(); });
    // These three signals cover each way QueueModel announces a change.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &QueuePanel::refreshHeader);
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &QueuePanel::refreshHeader);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &QueuePanel::refreshHeader);
    // The model was filled before these connections were made, so the first state is set by hand.
    refreshHeader();
}

// The height at which the rows would all show without scrolling. In a panel 300 high with a body
// of 260, three rows of 43 give 40 + 129 = 169, plus the frame. Row heights are measured at the
// list's present width, so another width can change the answer.
int QueuePanel::heightForEveryRow() const
{
    int rows = 0;
    for (int row = 0; row < m_rows->rowCount(); ++row)
        rows += m_list->sizeHintForRow(row);
    // Everything above the list (header and divider) keeps its present height.
    const int above = height() - m_body->height();
    return above + rows + 2 * m_list->frameWidth();
}

// Counts queued and running transfers together and leaves out zero counts: two running, one queued
// and one failed read as "3 to go, 1 failed". Records in other states, done among them, are not
// mentioned, so the text can be empty.
QString QueuePanel::summary(const QList<TransferRecord>& records)
{
    qint64 toGo = 0;
    qint64 paused = 0;
    qint64 failed = 0;
    for (const TransferRecord& record : records) {
        switch (record.state) {
        case TransferRecord::State::queued:
        case TransferRecord::State::running:
            ++toGo;
            break;
        case TransferRecord::State::paused:
            ++paused;
            break;
        case TransferRecord::State::failed:
            ++failed;
            break;
        default:
            break;
        }
    }
    QStringList parts;
    if (toGo > 0)
        parts.append(tr("%1 to go").arg(toGo));
    if (paused > 0)
        parts.append(tr("%1 paused").arg(paused));
    if (failed > 0)
        parts.append(tr("%1 failed").arg(failed));
    return parts.join(QStringLiteral(", "));
}

void QueuePanel::refreshHeader()
{
    const QList<TransferRecord>& records = m_rows->records();
    m_summary->setText(summary(records));
    // Enabled by a record in the done state; failed ones alone leave the button disabled.
    m_clear->setEnabled(std::any_of(records.begin(), records.end(),
        [](const TransferRecord& record) { return record.state == TransferRecord::State::done; }));
    m_body->setCurrentWidget(records.isEmpty() ? static_cast<QWidget*>(m_empty) : m_list);
}
