/*
 * Draws a theme as a round checkable button and limits its clicks to the circle. The checked and
 * focus states come from QAbstractButton; paintEvent turns them into a centre dot and a ring,
 * painted over the fill in that order.
 */
#include "ui/AccentSwatch.h"

#include "ui/Appearance.h"

#include <QConicalGradient>
#include <QPainter>

AccentSwatch::AccentSwatch(const Theme& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("swatch-") + theme.id);
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab but not focused by a click, so the focus ring does not appear for mouse
    // users.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(theme.name());
    setAccessibleName(theme.name());
    setCheckable(true);
}

bool AccentSwatch::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    // Measures from the middle of the pixel. In a 16-pixel swatch the corner pixel is 7.5 off both
    // ways, 112.5 against a squared radius of 64, and misses; the pixel at (0, 8) gives 56.5 and
    // hits.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    const qreal radius = std::min(width(), height()) / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void AccentSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_theme.shades) {
        painter.setBrush(Theme::rgb(m_theme.shades->base));
    } else {
        // A theme without shades has no base colour of its own. The eight stops lie a seventh of
        // the turn apart, and the last repeats the first so that no seam shows where the wheel
        // closes.
        QConicalGradient wheel(circle.center(), 0);
        const QColor stops[] = { QColor(0xFF, 0x3B, 0x30), QColor(0xFF, 0x95, 0x00), QColor(0xFF, 0xCC, 0x00),
            QColor(0x34, 0xC7, 0x59), QColor(0x00, 0x7A, 0xFF), QColor(0xAF, 0x52, 0xDE), QColor(0xFF, 0x2D, 0x55),
            QColor(0xFF, 0x3B, 0x30) };
        for (int i = 0; i < 8; ++i)
            wheel.setColorAt(i / 7.0, stops[i]);
        painter.setBrush(wheel);
    }
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(circle);
    if (isChecked()) {
        painter.setBrush(m_theme.onAccent());
        painter.drawEllipse(QRectF(circle.center() - QPointF(3, 3), QSizeF(6, 6)));
    }
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.15);
    // No brush from here on, or the outline and the ring would paint over the fill and the dot.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, 1));
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawEllipse(circle.adjusted(-0.25, -0.25, 0.25, 0.25));
    }
}
