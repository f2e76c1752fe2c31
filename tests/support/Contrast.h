#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

// The contrast ratio of two colours as accessibility guidelines define it
// (1 to 21); a translucent foreground is first laid over the background.
inline double contrastRatio(QColor foreground, const QColor& background)
{
    const double alpha = foreground.alphaF();
    foreground = QColor::fromRgbF(float(foreground.redF() * alpha + background.redF() * (1 - alpha)),
        float(foreground.greenF() * alpha + background.greenF() * (1 - alpha)),
        float(foreground.blueF() * alpha + background.blueF() * (1 - alpha)));
    auto luminance = [](const QColor& color) {
        auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double a = luminance(foreground);
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}
