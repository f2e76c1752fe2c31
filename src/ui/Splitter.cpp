/*
 * Draws a split's dividers as one-pixel lines, lays wider invisible strips over them to take the
 * mouse, and holds one part of a two-part split at a kept size. A strip turns mouse moves into
 * divider positions for dragDivider, which uses QSplitter's moveSplitter; the splitterMoved signal
 * that follows places the strips anew and records the size as the user's. Showing, layout requests
 * and resizing run applyKeptSize first and placeGrips second, because the strips copy the geometry
 * of the handles. setSizes does not emit splitterMoved, so a size set by applyKeptSize is not
 * mistaken for a drag.
 */
#include "ui/Splitter.h"

#include "app/UserDefaults.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Pixels a strip extends to each side of its line: with the one-pixel handle it is 3 + 1 + 3 = 7
// wide.
constexpr int reach = 3;

class LineHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.16);
        // The line colour is translucent, so the window colour goes under it first.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(rect(), line);
    }
};

// An invisible strip over a divider and a little of its neighbours that
// drags the divider.
class Grip : public QWidget {
public:
    Grip(Splitter* splitter, int index)
        : QWidget(splitter)
        , m_splitter(splitter)
        , m_index(index)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setCursor(splitter->orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

    int index() const { return m_index; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // The line starts `reach` pixels into the strip. A press at 5 gives an offset of 2, which
        // every move subtracts, so the line keeps its distance to the pointer instead of jumping
        // to it.
        m_offset = pick(event->position().toPoint()) - reach;
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Measured in the splitter, because the strip itself moves along with the divider during
        // the drag.
        const QPoint inSplitter = mapTo(m_splitter, event->position().toPoint());
        m_splitter->dragDivider(pick(inSplitter) - m_offset, m_index);
        event->accept();
    }

private:
    int pick(const QPoint& point) const { return m_splitter->orientation() == Qt::Horizontal ? point.x() : point.y(); }

    Splitter* m_splitter;
    int m_index;
    int m_offset = 0;
};

} // namespace

Splitter::Splitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(1);
    connect(this, &QSplitter::splitterMoved, this, &Splitter::placeGrips);
    connect(this, &QSplitter::splitterMoved, this, &Splitter::userMoved);
}

void Splitter::keepSize(int part, int size, const QString& key)
{
    m_keptPart = part;
    m_keptKey = key;
    const std::optional<qint64> stored = key.isEmpty() ? std::nullopt : UserDefaults::shared().integer(key);
    // A stored value of zero or less counts as none, and the cap below keeps the conversion to int
    // in range.
    m_keptByUser = stored && *stored > 0;
    m_keptSize = m_keptByUser ? int(std::min<qint64>(*stored, 100000)) : size;
    applyKeptSize();
}

void Splitter::setOtherClaim(std::function<int(int length)> claim, bool overUsersSize)
{
    m_otherClaim = std::move(claim);
    m_claimOverUsersSize = overUsersSize;
    applyKeptSize();
}

void Splitter::applyKeptSize()
{
    // A hidden part leaves the whole length to the other.
    if (m_keptPart < 0 || count() != 2 || widget(0)->isHidden() || widget(1)->isHidden())
        return;
    const bool horizontal = orientation() == Qt::Horizontal;
    auto pick = [horizontal](const QSize& size) { return horizontal ? size.width() : size.height(); };
    // The larger of the explicit minimum and the size hint's minimum, along the split's direction.
    auto minimum = [&](QWidget* part) { return pick(part->minimumSize().expandedTo(part->minimumSizeHint())); };
    QWidget* kept = widget(m_keptPart);
    QWidget* other = widget(1 - m_keptPart);
    const int total = pick(size()) - handleWidth();
    if (total <= 0)
        return;
    int otherNeeds = minimum(other);
    if (m_otherClaim && (m_claimOverUsersSize || !m_keptByUser))
        otherNeeds = std::max(otherNeeds, m_otherClaim(total));
    // The inner max keeps clamp's bounds in order when a part's maximum lies below its minimum.
    int size = std::clamp(m_keptSize, minimum(kept), std::max(minimum(kept), pick(kept->maximumSize())));
    // With a total of 799, a kept size of 250 and 600 needed by the other part, the kept part gets
    // 199, or its own minimum if that is more. m_keptSize stays 250, which is how the part grows
    // back later.
    size = std::max(minimum(kept), std::min(size, total - otherNeeds));
    QList<int> sizes { size, total - size };
    if (m_keptPart == 1)
        std::swap(sizes[0], sizes[1]);
    if (sizes != this->sizes())
        setSizes(sizes);
}

void Splitter::userMoved()
{
    if (m_keptPart < 0)
        return;
    m_keptSize = sizes().value(m_keptPart);
    m_keptByUser = true;
    if (!m_keptKey.isEmpty())
        UserDefaults::shared().setValue(m_keptKey, m_keptSize);
}

QSplitterHandle* Splitter::createHandle()
{
    return new LineHandle(orientation(), this);
}

void Splitter::dragDivider(int position, int index)
{
    moveSplitter(closestLegalPosition(position, index), index);
}

bool Splitter::event(QEvent* event)
{
    // The base class goes first, so that the steps below see its updated minimums and handles.
    const bool handled = QSplitter::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        // A part's minimum may have changed (a new font, another layout):
        // QSplitter takes it in but does not tell its own parent.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        applyKeptSize();
        placeGrips();
    }
    return handled;
}

void Splitter::childEvent(QChildEvent* event)
{
    QObject* child = event->child();
    // QSplitter would insert a strip as another pane, so its child events bypass that class. The
    // flag covers creation and deletion, when the strip is not in the list; the list covers events
    // in between.
    if (m_placing || m_grips.contains(child)) {
        QObject::childEvent(event);
        return;
    }
    QSplitter::childEvent(event);
    if (event->added() || event->removed())
        placeGrips();
}

void Splitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    applyKeptSize();
    placeGrips();
}

void Splitter::placeGrips()
{
    if (m_placing)
        return;
    m_placing = true;
    // Divider 0 stands before the first widget and is never shown.
    const int dividers = std::max(0, count() - 1);
    // List slot 0 holds the strip of divider 1, so three panes have strips for dividers 1 and 2.
    while (m_grips.size() < dividers)
        m_grips.append(new Grip(this, int(m_grips.size()) + 1));
    while (m_grips.size() > dividers)
        delete m_grips.takeLast();
    for (QWidget* grip : std::as_const(m_grips)) {
        QSplitterHandle* line = handle(static_cast<Grip*>(grip)->index());
        if (!line || line->isHidden()) {
            grip->hide();
            continue;
        }
        const QRect area = orientation() == Qt::Horizontal ? line->geometry().adjusted(-reach, 0, reach, 0)
                                                           : line->geometry().adjusted(0, -reach, 0, reach);
        grip->setGeometry(area);
        grip->show();
        // Panes are siblings of the strips, and one stacked above would take the mouse in the
        // overlap.
        grip->raise();
    }
    m_placing = false;
}
