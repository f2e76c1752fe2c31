/*
 * Wraps child items into rows. arrange() is the one place where rows are worked out, and measuring
 * and placing both go through it, so the height promised for a width matches the positions used at
 * that width. Nothing is cached between calls. The layout owns its items from addItem() until
 * takeAt() hands them back.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

#include <limits>

FlowLayout::FlowLayout(int spacing, QWidget* parent)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout leaves the items to the subclass. Deleting an item does not delete the widget it
    // wraps.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

void FlowLayout::setSpacing(int spacing)
{
    m_spacing = spacing;
    invalidate();
}

FlowLayout::Arrangement FlowLayout::arrange(int width) const
{
    Arrangement result;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    int widest = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            // Hidden children take no place; they keep an origin so the list
            // stays one entry per child.
            result.origins.append(QPoint(x, y));
            continue;
        }
        const QSize size = item->sizeHint();
        // Strict: a child ending exactly at the edge stays; a row's first child never wraps.
        if (x > 0 && qint64(x) + size.width() > width) {
            y += rowHeight + m_spacing;
            x = 0;
            rowHeight = 0;
        }
        result.origins.append(QPoint(x, y));
        x += size.width() + m_spacing;
        rowHeight = std::max(rowHeight, size.height());
        widest = std::max(widest, x - m_spacing);
    }
    result.size = QSize(widest, y + rowHeight);
    return result;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return arrange(width - margins.left() - margins.right()).size.height() + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // With unlimited width nothing wraps, so the preferred size is a single row.
    return arrange(std::numeric_limits<int>::max()).size.grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    QSize widest(0, 0);
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            widest = widest.expandedTo(item->sizeHint());
    }
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Arrangement arrangement = arrange(inner.width());
    for (int i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items.at(i);
        // Origins are relative to the inner rectangle and share their index with the items, which
        // is why arrange() also records one for empty items.
        if (!item->isEmpty())
            item->setGeometry(QRect(inner.topLeft() + arrangement.origins.at(i), item->sizeHint()));
    }
}
