#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ui_test {

// The contrast ratio of two colours (1 to 21), as accessibility guidelines count it.
inline qreal contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label's text colour over the background it sits on (translucent text
// blended onto it), for checking that it reads.
inline std::pair<QColor, QColor> inkAndGround(const QLabel* label)
{
    const QWidget* parent = label->parentWidget() ? label->parentWidget() : label;
    QColor ground = parent->palette().color(parent->backgroundRole());
    QColor ink = label->palette().color(label->foregroundRole());
    const qreal a = ink.alphaF();
    ink = QColor::fromRgbF(ink.redF() * a + ground.redF() * (1 - a), ink.greenF() * a + ground.greenF() * (1 - a),
        ink.blueF() * a + ground.blueF() * (1 - a));
    return { ink, ground };
}

}
