/*
 * Chooses fonts by measuring them. monospace() lists candidates, gives them the requested size and
 * returns the first whose sample glyphs have equal advances; caption() derives a smaller copy of a
 * given font.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <cmath>

bool Fonts::rendersMonospaced(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
    for (const QChar glyph : QStringLiteral("irwx-l0.:")) {
        // The tolerance absorbs rounding in fractional advances.
        if (std::abs(metrics.horizontalAdvance(glyph) - width) > 0.01)
            return false;
    }
    return width > 0;
}

QFont Fonts::firstMonospaced(const QList<QFont>& candidates)
{
    for (const QFont& font : candidates) {
        if (rendersMonospaced(font))
            return font;
    }
    // value(0) yields a default QFont for an empty list, where at(0) would assert.
    return candidates.value(0);
}

QFont Fonts::monospace(qreal pointSize)
{
    QList<QFont> candidates { QFontDatabase::systemFont(QFontDatabase::FixedFont) };
    for (const char* family : { "DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Noto Mono", "Monospace" }) {
        QFont font(QString::fromLatin1(family));
        // Qt substitutes another font for a family that is not installed; the hint steers it
        // towards a typewriter face.
        font.setStyleHint(QFont::TypeWriter);
        candidates.append(font);
    }
    for (QFont& font : candidates)
        font.setPointSizeF(pointSize);
    return firstMonospaced(candidates);
}

QFont Fonts::caption(const QFont& font)
{
    QFont caption = font;
    // QFontInfo also gives points for a font sized in pixels, whose own pointSizeF() is -1. A size
    // of 10 becomes 8.5, and 7 stops at 6.
    caption.setPointSizeF(std::max(6.0, QFontInfo(font).pointSizeF() - 1.5));
    return caption;
}
