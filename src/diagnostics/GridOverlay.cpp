/*
 * Paints a translucent grid and the frames of a probe registry on a child widget that covers a
 * window. The registry's change signal triggers a repaint, and an event filter on the window keeps
 * the overlay's size and stacking order right. Each paint reads the registry anew, so no frame is
 * cached here.
 */
#include "diagnostics/GridOverlay.h"

#include "diagnostics/GridProbes.h"
#include "ui/Appearance.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

// Full-strength colours for one theme; painting thins them with withOpacity where the content
// beneath should show through.
struct Colors {
    QColor grid;
    QColor area;
    QColor probe;
};

Colors colors(const QPalette& palette)
{
    if (Appearance::isDark(palette))
        return { QColor(100, 210, 255), QColor(64, 156, 255), QColor(255, 92, 138) };
    return { QColor(0, 160, 210), QColor(0, 106, 230), QColor(230, 36, 100) };
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

GridOverlay::GridOverlay(QWidget* window, GridProbes* registry)
    : QWidget(window)
    , m_registry(registry)
{
    setObjectName(QStringLiteral("gridOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    connect(registry, &GridProbes::probesChanged, this, qOverload<>(&QWidget::update));
    raise();
}

bool GridOverlay::enabled()
{
    static const bool on = enabledIn(QProcessEnvironment::systemEnvironment());
    return on;
}

bool GridOverlay::enabledIn(const QProcessEnvironment& environment)
{
    return environment.contains(QStringLiteral("APP_GRID")) && environment.value(QStringLiteral("APP_GRID")) == QLatin1String("1");
}

GridOverlay* GridOverlay::install(QWidget* window)
{
    if (!enabled())
        return nullptr;
    // The window becomes the Qt parent and deletes the overlay with itself, so callers only borrow
    // the pointer.
    auto* overlay = new GridOverlay(window, &GridProbes::shared());
    overlay->show();
    return overlay;
}

// An extent of 20 gives 0, 8 and 16, and so does 16 itself; a negative extent gives an empty list.
QList<double> GridOverlay::gridLines(double extent)
{
    QList<double> lines;
    // k × 8 each time: adding 8 up would carry rounding along a long edge.
    for (int k = 0; k * 8.0 <= extent; ++k)
        lines.append(k * 8.0);
    return lines;
}

bool GridOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // ChildAdded can arrive while the new child is still being constructed, so raising waits for
    // the next pass of the event loop.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // A child made later would be stacked over the grid.
        else if (event->type() == QEvent::ChildAdded)
            QTimer::singleShot(0, this, &QWidget::raise);
    }
    return QWidget::eventFilter(watched, event);
}

void GridOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors palette = colors(this->palette());
    const double width = this->width();
    const double height = this->height();

    // All strips go into one path that is filled once. With the winding rule a crossing is painted
    // like the rest; separate fills would darken it, and the default odd-even rule would leave a
    // hole.
    QPainterPath grid;
    grid.setFillRule(Qt::WindingFill);
    for (const double x : gridLines(width))
        grid.addRect(QRectF(x, 0, 0.5, height));
    for (const double y : gridLines(height))
        grid.addRect(QRectF(0, y, width, 0.5));
    painter.fillPath(grid, withOpacity(palette.grid, 0.12));

    // Probes are in window coordinates.
    const QPointF origin = window() == this ? QPointF() : QPointF(mapTo(window(), QPoint()));
    painter.setBrush(Qt::NoBrush);
    for (const auto& [key, probe] : m_registry->probes()) {
        // With the overlay's corner at (0, 30) in the window, a probe at y = 50 is drawn at y =
        // 20.
        const QRectF frame(probe.x - origin.x(), probe.y - origin.y(), probe.width, probe.height);
        if (probe.kind == GridProbes::Kind::area) {
            painter.setPen(QPen(withOpacity(palette.area, 0.6), 1));
            painter.drawRect(frame);
            // A frame 100 wide with an inset of 16 leaves 68; an inset of half the width or more
            // leaves nothing to outline.
            const QRectF inner = frame.adjusted(probe.inset, probe.inset, -probe.inset, -probe.inset);
            if (inner.width() <= 0 || inner.height() <= 0)
                continue;
            // Dash lengths count in pen widths, so a pen of width 1 draws 4 units and skips 4.
            QPen dashed(withOpacity(palette.area, 0.35), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            dashed.setMiterLimit(10);
            dashed.setDashPattern({ 4, 4 });
            dashed.setDashOffset(0);
            painter.setPen(dashed);
            painter.drawRect(inner);
        } else {
            painter.setPen(QPen(withOpacity(palette.probe, 0.8), 1));
            painter.drawRect(frame);
            QFont font = this->font();
            font.setPointSizeF(9);
            font.setWeight(QFont::Medium);
            // With a frame top of 100, a height of 12 and an ascent of 9, the baseline is 100 - 6
            // - 6 + 9 = 97, which centres the text at 94.
            const QFontMetricsF metrics(font);
            // The label's left edge is centred on a point just above the frame's corner.
            const double baseline = frame.top() - 6 - metrics.height() / 2 + metrics.ascent();
            painter.setFont(font);
            painter.setPen(palette.probe);
            painter.drawText(QPointF(frame.left() + 2, baseline), probe.name);
        }
    }
}
