/*
 * Ties the height of a scroll area to the widget inside it, limited by a cap. Layout requests from
 * the content, resizes and a new cap all lead to follow(), which measures at the current width and
 * compares with the last height. Only a difference invalidates the geometry and emits
 * heightChanged(), and it can also queue fitWindow(). The pending flags merge bursts of requests
 * into one queued call.
 */
#include "ui/FitsContent.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QTimer>

FitsContent::FitsContent(QWidget* content, int max, QWidget* parent)
    : QScrollArea(parent)
    , m_max(max)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // Fixed vertically, so a layout gives the area its hinted height instead of stretching it into
    // spare room.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWidget(content);
    content->installEventFilter(this);
}

FitsContent* fitsContent(QWidget* content, int max)
{
    return new FitsContent(content, max);
}

void FitsContent::setMax(int max)
{
    if (max == m_max)
        return;
    m_max = max;
    follow();
}

int FitsContent::contentHeight(int width) const
{
    const QWidget* content = widget();
    if (!content)
        return 0;
    // Both branches clamp at 0, since Qt reports an unknown height or an invalid size hint as -1.
    if (content->hasHeightForWidth())
        return std::max(0, content->heightForWidth(width));
    return std::max(0, content->sizeHint().height());
}

int FitsContent::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int height = contentHeight(inner);
    // Taller than the cap: the scroll bar takes its share of the width.
    if (height > m_max)
        height = contentHeight(inner - verticalScrollBar()->sizeHint().width());
    // The cap limits the content alone and the margins come on top: content of 320 under a cap of
    // 300, with margins of 2 above and below, gives 304.
    return std::min(height, m_max) + margins.top() + margins.bottom();
}

QSize FitsContent::sizeHint() const
{
    const QWidget* content = widget();
    const QMargins margins = contentsMargins();
    const int hintWidth = content ? content->sizeHint().width() + margins.left() + margins.right() : 0;
    // Once laid out, the height is the one for the width it has.
    const int width = testAttribute(Qt::WA_Resized) || isVisible() ? this->width() : hintWidth;
    return { hintWidth, heightForWidth(width) };
}

QSize FitsContent::minimumSizeHint() const
{
    const QWidget* content = widget();
    const int width = content ? content->minimumSizeHint().width() : 0;
    // The minimum height equals the hint, so a tight layout cannot squeeze the area below its
    // content or cap.
    return { std::max(0, width), sizeHint().height() };
}

bool FitsContent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest && !m_followPending) {
        // The content's layout runs after its filters: measure once it has.
        m_followPending = true;
        QTimer::singleShot(0, this, [this] {
            m_followPending = false;
            follow();
        });
    }
    return QScrollArea::eventFilter(watched, event);
}

void FitsContent::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    follow();
}

void FitsContent::follow()
{
    // Resizing leads back here through resizeEvent(), and the comparison ends that loop. The last
    // height starts at -1, so the first measurement counts as a change.
    const int height = heightForWidth(width());
    if (height == m_lastHeight)
        return;
    m_lastHeight = height;
    updateGeometry();
    if (m_resizesWindow && !m_fitPending) {
        // After the layout pass that got us here, or the window keeps the
        // minimum that pass gave it.
        m_fitPending = true;
        QTimer::singleShot(0, this, &FitsContent::fitWindow);
    }
    Q_EMIT heightChanged(height);
}

void FitsContent::fitWindow()
{
    // Cleared first, because activating the layout below can resize this area and must be able to
    // queue another fit.
    m_fitPending = false;
    QWidget* window = this->window();
    QLayout* layout = window->layout();
    if (window == this || !layout)
        return;
    // Qt grows a window to its layout's minimum but never shrinks it.
    layout->activate();
    const int fitted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width()) : layout->totalSizeHint().height();
    if (fitted != window->height())
        window->resize(window->width(), fitted);
}

void fixWidthAtLeast(QWidget* window, int width)
{
    const QLayout* layout = window->layout();
    // With a width of 420 and a layout minimum of 455 the window becomes 455 wide; without a
    // layout it stays at 420.
    window->setFixedWidth(std::max(width, layout ? layout->totalMinimumSize().width() : 0));
}
