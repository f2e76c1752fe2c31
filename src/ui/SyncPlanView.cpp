/*
 * Paints a sync plan's rows through a delegate, flips ticks on a click or Space, and fixes the
 * list's height to its number of rows. Both inputs end in toggle, which reads the tick through
 * CheckStateRole and writes the opposite with setData; the model's dataChanged then repaints the
 * row. The delegate takes its content from the model's roles and holds no state of its own. A
 * model reset recomputes the height.
 */
#include "ui/SyncPlanView.h"

#include "ui/Icons.h"
#include "ui/SyncPlanModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int margin = 0;
constexpr int gap = 8;

QColor conflictColor(const QPalette& palette)
{
    // Judged by the palette's window colour, so the warning colour follows a dark or light theme.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(0xFF, 0xA5, 0x3D) : QColor(0xB5, 0x4A, 0x00);
}

QFont captionFont(const QFont& font)
{
    QFont caption = font;
    // A 13 point font gives 11.5, a 7 point font stops at 6. A font sized in pixels reports -1
    // points and also ends at 6.
    caption.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
    return caption;
}

// Paints headers and action rows; nothing per row is a widget, so a plan of
// any length costs only the rows on screen.
class PlanDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The view flips ticks itself: the toolkit's own handling of a click on
    // the box would flip it back on the same release.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Has to equal SyncPlanView::rowHeight, from which the view's height is computed;
        // otherwise the list would no longer end at a row's edge.
        return QSize(option.rect.width(), option.fontMetrics.height() + 10);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QRect row = option.rect.adjusted(margin, 0, -margin, 0);
        const QPalette& palette = option.palette;
        if (index.data(SyncPlanModel::HeaderRole).toBool()) {
            QFont bold = option.font;
            bold.setBold(true);
            painter->setFont(bold);
            painter->setPen(palette.color(QPalette::WindowText));
            // Measured with the bold font, since the option's metrics belong to the regular one
            // and would cut the text at the wrong place.
            const QString text = QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, row.width());
            painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter, text);
            painter->restore();
            return;
        }
        // The view has no selection, so this tint is what shows which row Space will flip.
        if (option.state & QStyle::State_HasFocus) {
            QColor focus = palette.color(QPalette::Highlight);
            focus.setAlphaF(0.14f);
            painter->fillRect(option.rect, focus);
        }

        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        QStyleOptionButton box;
        box.state = QStyle::State_Enabled
            | (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        box.rect = SyncPlanView::boxRect(option.rect, option.widget);
        box.palette = palette;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);

        // The box takes the left end and the size the right; `left` and `right` then bound what
        // the path and the note share.
        int right = row.right();
        const QString size = index.data(SyncPlanModel::SizeRole).toString();
        if (!size.isEmpty()) {
            const int width = option.fontMetrics.horizontalAdvance(size);
            painter->setPen(Icons::secondary(palette));
            painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignRight | Qt::AlignVCenter, size);
            right -= width + gap;
        }
        int left = box.rect.right() + gap;
        // What the user decides by, in the warning colour: both sides changed,
        // or the copy replaces the newer file.
        const QString note = index.data(SyncPlanModel::NoteRole).toString();
        const QFont caption = captionFont(option.font);
        const int noteWidth = note.isEmpty() ? 0 : QFontMetrics(caption).horizontalAdvance(note);
        // With left 24, right 442 and a note 80 wide, the path gets 442 - 24 - 88 = 330 pixels.
        // Only the path is shortened, never the note, and the room stops at 0 in a narrow row.
        const int pathRoom = std::max(0, right - left - (noteWidth ? noteWidth + gap : 0));
        const QString path = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, pathRoom);
        painter->setPen(palette.color(QPalette::Text));
        const int pathWidth = option.fontMetrics.horizontalAdvance(path);
        painter->drawText(QRect(left, row.top(), pathWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter, path);
        if (noteWidth) {
            // The note follows the path's drawn end rather than lining up at the right edge.
            left += pathWidth + gap;
            painter->setFont(caption);
            painter->setPen(conflictColor(palette));
            painter->drawText(QRect(left, row.top(), noteWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter, note);
        }
        painter->restore();
    }
};

} // namespace

SyncPlanView::SyncPlanView(SyncPlanModel* model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("planRows"));
    setModel(model);
    setItemDelegate(new PlanDelegate(this));
    // Lets the view measure a single row for all of them, which holds because the delegate gives
    // headers and actions one height.
    setUniformItemSizes(true);
    // Without a selection there is still a current row, moved by the keyboard and used by Space.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideMiddle);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(model, &QAbstractItemModel::modelReset, this, &SyncPlanView::fitHeight);
    // The model may already hold a plan, for which no reset signal will come.
    fitHeight();
}

int SyncPlanView::rowHeight() const
{
    return fontMetrics().height() + 10;
}

QSize SyncPlanView::sizeHint() const
{
    // An empty model still gets the height of one row, and 40 rows get that of 12.
    const int rows = std::clamp(m_model->rowCount(), 1, visibleRows);
    return QSize(QListView::sizeHint().width(), rows * rowHeight() + 2 * frameWidth());
}

QSize SyncPlanView::minimumSizeHint() const
{
    return QSize(QListView::minimumSizeHint().width(), sizeHint().height());
}

void SyncPlanView::fitHeight()
{
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

QRect SyncPlanView::boxRect(const QRect& row, const QWidget* widget)
{
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    // The width metric serves for both sides. In a row 26 high starting at 0, the centre is 12, so
    // a 16 pixel box starts at 4.
    return QRect(row.left() + margin, row.center().y() - size / 2, size, size);
}

void SyncPlanView::toggle(const QModelIndex& index)
{
    // A header has no action, so clicking it or pressing Space on it does nothing.
    if (!index.isValid() || !m_model->action(index.row()))
        return;
    const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    m_model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void SyncPlanView::keyPressEvent(QKeyEvent* event)
{
    // Taken before the base class, which has its own handling of Space; with a modifier held the
    // key goes there.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        toggle(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void SyncPlanView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    // The whole row counts, not just the box. Below the last row indexAt gives an invalid index,
    // which toggle ignores.
    if (event->button() == Qt::LeftButton)
        toggle(indexAt(event->position().toPoint()));
}
