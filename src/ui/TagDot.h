#pragma once

#include "kit/SiteProtocol.h"

#include <QColor>
#include <QPointF>

class QPainter;

// The small coloured dot of a tag.
namespace TagDot {
constexpr int size = 8;
// The system colour of the same name.
QColor color(TagColor color);
void paint(QPainter* painter, const QPointF& center, TagColor color);
}
