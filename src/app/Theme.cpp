/*
 * Turns the stored 0xRRGGBB shades of a theme into colours for an appearance, and picks readable
 * ink by measured contrast. Lookups go through one table built on first use, where an unknown id
 * ends at the system theme. That theme has no shades, so the accent methods hand back the desktop
 * colour passed to them.
 */
#include "app/Theme.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

QColor AppearanceColor::resolve(ColorAppearance appearance) const
{
    switch (appearance) {
    case ColorAppearance::light: return Theme::rgb(light);
    case ColorAppearance::dark: return Theme::rgb(dark);
    case ColorAppearance::highContrastLight: return Theme::rgb(highContrastLight.value_or(light));
    case ColorAppearance::highContrastDark: return Theme::rgb(highContrastDark.value_or(dark));
    }
    // Reached just by a value outside the four enumerators.
    return Theme::rgb(light);
}

bool Theme::operator==(const Theme& other) const
{
    // The name keys are C strings, so the views compare their text; comparing the pointers could
    // tell equal themes apart.
    return id == other.id && QByteArrayView(nameKey) == QByteArrayView(other.nameKey) && shades == other.shades
        && darkText == other.darkText;
}

QString Theme::name() const
{
    // The context must match the one in the table's QT_TRANSLATE_NOOP entries, or the translation
    // isn't found.
    return QCoreApplication::translate("Theme", nameKey);
}

QColor Theme::accent(const QColor& systemAccent) const
{
    return shades ? rgb(shades->base) : systemAccent;
}

QColor Theme::accentText(ColorAppearance appearance, const QColor& systemAccent) const
{
    if (!shades)
        return systemAccent;
    // The deep shade goes in the light slot and the tint in the dark one: blue gives 0x0064D2 on
    // light and 0x7CC0FF on dark, and the same in high contrast.
    return AppearanceColor { shades->deep, shades->light, std::nullopt, std::nullopt }.resolve(appearance);
}

QColor Theme::onAccent() const
{
    // darkText names the swatches' ink; on the middle accents (blue, pink,
    // orange) neither ink reads that well, so the ratio decides.
    return shades ? inkOn(rgb(shades->base)) : QColor(Qt::white);
}

qreal Theme::contrast(const QColor& a, const QColor& b)
{
    // Channels are made linear before they are weighted. White comes to 1 and black to 0, so the
    // pair gives 1.05 / 0.05 = 21.
    auto luminance = [](const QColor& c) {
        auto channel = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Theme::inkOn(const QColor& fill)
{
    const QColor white(Qt::white);
    const QColor ink = rgb(darkInk);
    const QColor better = contrast(white, fill) >= contrast(ink, fill) ? white : ink;
    // At a fill luminance of 0.2, white gives 1.05 / 0.25 = 4.2 and the dark ink about 4.3; both
    // miss, and black wins with 0.25 / 0.05 = 5.
    if (contrast(better, fill) >= 4.5)
        return better;
    // Only a fill of middle brightness gets here, and black reads on it at 4.6:1 or more.
    return contrast(white, fill) >= contrast(QColor(Qt::black), fill) ? white : QColor(Qt::black);
}

const QList<Theme>& Theme::all()
{
    // The system theme must stay first, as system() takes the front entry. Static storage keeps
    // the references handed out by find() valid.
    static const QList<Theme> themes {
        { QStringLiteral("system"), QT_TRANSLATE_NOOP("Theme", "System"), std::nullopt, false },
        { QStringLiteral("blue"), QT_TRANSLATE_NOOP("Theme", "Blue"), Shades { 0x7CC0FF, 0x0A84FF, 0x0064D2 }, false },
        { QStringLiteral("indigo"), QT_TRANSLATE_NOOP("Theme", "Indigo"), Shades { 0xA5ADFF, 0x5E6AD2, 0x4650B8 }, false },
        { QStringLiteral("violet"), QT_TRANSLATE_NOOP("Theme", "Violet"), Shades { 0xB9A6FF, 0x7B5CFF, 0x6342E6 }, false },
        { QStringLiteral("pink"), QT_TRANSLATE_NOOP("Theme", "Pink"), Shades { 0xFF9CCB, 0xE84A93, 0xC0306F }, false },
        { QStringLiteral("red"), QT_TRANSLATE_NOOP("Theme", "Red"), Shades { 0xFF8A9A, 0xE11D48, 0xBE123C }, false },
        { QStringLiteral("orange"), QT_TRANSLATE_NOOP("Theme", "Orange"), Shades { 0xFFB87A, 0xF97316, 0xC2410C }, false },
        { QStringLiteral("yellow"), QT_TRANSLATE_NOOP("Theme", "Yellow"), Shades { 0xFFE17A, 0xF5B800, 0x946800 }, true },
        { QStringLiteral("mint"), QT_TRANSLATE_NOOP("Theme", "Mint"), Shades { 0x8EEBC4, 0x2BC48A, 0x0F7A55 }, true },
        { QStringLiteral("teal"), QT_TRANSLATE_NOOP("Theme", "Teal"), Shades { 0x8BE9F5, 0x06B6D4, 0x0E7490 }, true },
        { QStringLiteral("graphite"), QT_TRANSLATE_NOOP("Theme", "Graphite"), Shades { 0xC7C7CC, 0x7C7C84, 0x55555C }, false },
    };
    return themes;
}

const Theme& Theme::system()
{
    return all().front();
}

const Theme& Theme::find(const QString& id)
{
    for (const Theme& theme : all()) {
        if (theme.id == id)
            return theme;
    }
    return system();
}

QColor Theme::rgb(quint32 value)
{
    // 0x0A84FF gives 10, 132, 255; bits above the low 24 are ignored.
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}
