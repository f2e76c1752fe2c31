/*
 * Draws tag dots through one base routine: the plain paint fills a circle in the tag's colour, the
 * outlined paint lays a larger disc under it, and pixmap and icon call it on transparent images.
 * Both paint overloads restore the caller's painter state.
 */
#include "ui/TagDot.h"

#include <QPainter>

QColor TagDot::color(TagColor color)
{
    switch (color) {
    case TagColor::red: return QColor(0xFF, 0x3B, 0x30);
    case TagColor::orange: return QColor(0xFF, 0x95, 0x00);
    case TagColor::yellow: return QColor(0xFF, 0xCC, 0x00);
    case TagColor::green: return QColor(0x34, 0xC7, 0x59);
    case TagColor::blue: return QColor(0x00, 0x7A, 0xFF);
    case TagColor::purple: return QColor(0xAF, 0x52, 0xDE);
    // Gray leaves the switch for the shared return below, which also catches a value outside the
    // enumerators.
    case TagColor::gray: break;
    }
    return QColor(0x8E, 0x8E, 0x93);
}

void TagDot::paint(QPainter* painter, const QPointF& center, TagColor tag)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color(tag));
    painter->drawEllipse(center, size / 2.0, size / 2.0);
    painter->restore();
}

void TagDot::paint(QPainter* painter, const QPointF& center, TagColor tag, const QColor& outline)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(outline);
    // With size 8 the disc has radius 5.5 and the dot covers the inner 4, leaving a ring 1.5 wide.
    painter->drawEllipse(center, size / 2.0 + 1.5, size / 2.0 + 1.5);
    painter->restore();
    paint(painter, center, tag);
}

QPixmap TagDot::pixmap(TagColor tag, qreal devicePixelRatio)
{
    QPixmap image(QSize(size, size) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QPointF(size / 2.0, size / 2.0), tag);
    return image;
}

QIcon TagDot::icon(TagColor tag, int extent)
{
    QIcon icon;
    for (const qreal ratio : { 1.0, 2.0 }) {
        // Extent 16 at ratio 2 gives 32 device pixels, while painting still uses logical
        // coordinates centred on 8.
        QPixmap image(QSize(extent, extent) * ratio);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QPointF(extent / 2.0, extent / 2.0), tag);
        painter.end();
        icon.addPixmap(image);
    }
    return icon;
}
