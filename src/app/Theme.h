#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// The appearances a colour can be asked for. Qt cannot tell the high-contrast
// ones, so the application itself passes light or dark only.
enum class ColorAppearance { light, dark, highContrastLight, highContrastDark };

// A colour with a value per appearance, from 0xRRGGBB values; a missing
// high-contrast value falls back to the plain one of the same brightness.
struct AppearanceColor {
    quint32 light = 0;
    quint32 dark = 0;
    std::optional<quint32> highContrastLight;
    std::optional<quint32> highContrastDark;

    QColor resolve(ColorAppearance appearance) const;
};

// One of the built-in accent themes. The system theme has no shades and
// follows the desktop's selection colour.
struct Theme {
    struct Shades {
        quint32 light = 0;
        quint32 base = 0;
        quint32 deep = 0;
        bool operator==(const Shades&) const = default;
    };

    QString id;
    // An English key; show it through name().
    const char* nameKey = "";
    std::optional<Shades> shades;
    // Text and marks drawn on the base shade use dark ink instead of white.
    bool darkText = false;

    bool operator==(const Theme& other) const;

    // The localised display name.
    QString name() const;
    // The accent: the base shade, or `systemAccent` for the system theme.
    QColor accent(const QColor& systemAccent) const;
    // Text and small marks in the accent on a window background: the deep
    // shade in light appearances, the light tint in dark ones.
    QColor accentText(ColorAppearance appearance, const QColor& systemAccent) const;
    // Ink for text on the base shade: dark ink or white.
    QColor onAccent() const;
    // Ink for text on any accent `fill`: white or dark ink, whichever reads
    // better, and black where even the better one stays under 4.5:1.
    static QColor inkOn(const QColor& fill);
    // The contrast ratio of two opaque colours, 1 to 21.
    static qreal contrast(const QColor& a, const QColor& b);

    // The eleven built-in themes, in the order of the swatches.
    static const QList<Theme>& all();
    static const Theme& system();
    // The theme with exactly this id; the system theme when there is none.
    static const Theme& find(const QString& id);

    static QColor rgb(quint32 value);
    static constexpr quint32 darkInk = 0x16161C;
};
