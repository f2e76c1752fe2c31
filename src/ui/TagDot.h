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
// With a thin ring of `outline` around it, so that a dot keeps its edge
// on a fill of nearly its own colour (a selected row).
void paint(QPainter* painter, const QPointF& center, TagColor color, const QColor& outline);
// The dot alone, `size` logical pixels square.
QPixmap pixmap(TagColor color, qreal devicePixelRatio);
// The dot centred in an icon of `extent` logical pixels, for buttons and menus.
QIcon icon(TagColor color, int extent = 16);
}
