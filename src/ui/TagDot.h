#pragma once

#include "kit/SiteProtocol.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPointF>

class QPainter;

// The small coloured dot of a tag.
namespace TagDot {
constexpr int size = 8;
// The system colour of the same name.
QColor color(TagColor color);
void paint(QPainter* painter, const QPointF& center, TagColor color);
// The dot alone, `size` logical pixels square.
QPixmap pixmap(TagColor color, qreal devicePixelRatio);
// The dot centred in an icon of `extent` logical pixels, for buttons and menus.
QIcon icon(TagColor color, int extent = 16);
}
