#include "ui/Appearance.h"

#include "app/ThemeStore.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

struct State {
    QPalette desktop;
    bool started = false;
    bool dark = false;
};

State& state()
{
    static State s;
    return s;
}

// Every role of one group.
struct Roles {
    QColor window, windowText, base, alternateBase, text, button, buttonText, brightText;
    QColor light, midlight, mid, dark, shadow;
    QColor highlight, highlightedText, link, linkVisited, toolTipBase, toolTipText, placeholder;
};

void fill(QPalette& palette, QPalette::ColorGroup group, const Roles& r)
{
    palette.setColor(group, QPalette::Window, r.window);
    palette.setColor(group, QPalette::WindowText, r.windowText);
    palette.setColor(group, QPalette::Base, r.base);
    palette.setColor(group, QPalette::AlternateBase, r.alternateBase);
    palette.setColor(group, QPalette::Text, r.text);
    palette.setColor(group, QPalette::Button, r.button);
    palette.setColor(group, QPalette::ButtonText, r.buttonText);
    palette.setColor(group, QPalette::BrightText, r.brightText);
    palette.setColor(group, QPalette::Light, r.light);
    palette.setColor(group, QPalette::Midlight, r.midlight);
    palette.setColor(group, QPalette::Mid, r.mid);
    palette.setColor(group, QPalette::Dark, r.dark);
    palette.setColor(group, QPalette::Shadow, r.shadow);
    palette.setColor(group, QPalette::Highlight, r.highlight);
    palette.setColor(group, QPalette::HighlightedText, r.highlightedText);
    palette.setColor(group, QPalette::Link, r.link);
    palette.setColor(group, QPalette::LinkVisited, r.linkVisited);
    palette.setColor(group, QPalette::ToolTipBase, r.toolTipBase);
    palette.setColor(group, QPalette::ToolTipText, r.toolTipText);
    palette.setColor(group, QPalette::PlaceholderText, r.placeholder);
}

QPalette make(const Roles& active, const Roles& disabled)
{
    QPalette palette;
    fill(palette, QPalette::Active, active);
    fill(palette, QPalette::Inactive, active);
    fill(palette, QPalette::Disabled, disabled);
    return palette;
}

// Fusion with check box frames that stand out from a dark background too:
// its own frame is the window colour darkened, about 1.3:1 there.
class ApplicationStyle : public QProxyStyle {
public:
    ApplicationStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox)
            return;
        // The keyboard focus keeps Fusion's accent frame.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->translate(0.5, 0.5);
        QColor frame = Appearance::checkBoxFrame(option->palette);
        if (!(option->state & State_Enabled))
            frame.setAlphaF(0.5);
        painter->setPen(QPen(frame));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

void applyNow()
{
    const QPalette base = state().dark ? Appearance::darkPalette() : Appearance::lightPalette();
    QApplication::setPalette(Appearance::themed(base, ThemeStore::shared().theme()));
}

} // namespace

void Appearance::start()
{
    State& s = state();
    if (s.started)
        return;
    s.started = true;
    s.desktop = QApplication::palette();
    QApplication::setStyle(makeStyle());
    s.dark = isDark(s.desktop);
    applyNow();
    ThemeStore& store = ThemeStore::shared();
    QObject::connect(&store, &ThemeStore::themeIDChanged, &store, &applyNow);
    QObject::connect(&store, &ThemeStore::macIsMulticolorChanged, &store, &applyNow);
}

void Appearance::apply(AppearanceMode mode)
{
    State& s = state();
    if (!s.started)
        start();
    switch (mode) {
    case AppearanceMode::system: s.dark = isDark(s.desktop); break;
    case AppearanceMode::light: s.dark = false; break;
    case AppearanceMode::dark: s.dark = true; break;
    }
    applyNow();
}

QPalette Appearance::lightPalette()
{
    const QColor accent = systemAccent();
    Roles active {
        .window = QColor(0xEC, 0xEC, 0xEC),
        .windowText = QColor(0x1D, 0x1D, 0x1F),
        .base = QColor(0xFF, 0xFF, 0xFF),
        .alternateBase = QColor(0xF4, 0xF5, 0xF5),
        .text = QColor(0x1D, 0x1D, 0x1F),
        .button = QColor(0xFA, 0xFA, 0xFA),
        .buttonText = QColor(0x1D, 0x1D, 0x1F),
        .brightText = QColor(0xFF, 0xFF, 0xFF),
        .light = QColor(0xFF, 0xFF, 0xFF),
        .midlight = QColor(0xE4, 0xE4, 0xE6),
        .mid = QColor(0xB9, 0xB9, 0xBD),
        .dark = QColor(0x9E, 0x9E, 0xA3),
        .shadow = QColor(0x76, 0x76, 0x7A),
        .highlight = accent,
        .highlightedText = Theme::inkOn(accent),
        .link = accent,
        .linkVisited = accent,
        .toolTipBase = QColor(0xFB, 0xFB, 0xFB),
        .toolTipText = QColor(0x1D, 0x1D, 0x1F),
        .placeholder = QColor(0x68, 0x68, 0x6D),
    };
    Roles disabled = active;
    disabled.windowText = disabled.text = disabled.buttonText = QColor(0xA4, 0xA4, 0xA8);
    disabled.button = QColor(0xF2, 0xF2, 0xF2);
    disabled.highlight = QColor(0xC8, 0xC8, 0xCC);
    disabled.highlightedText = QColor(0x6E, 0x6E, 0x73);
    disabled.placeholder = QColor(0xB4, 0xB4, 0xB8);
    return make(active, disabled);
}

QPalette Appearance::darkPalette()
{
    const QColor accent = systemAccent();
    Roles active {
        .window = QColor(0x2A, 0x2A, 0x2C),
        .windowText = QColor(0xE8, 0xE8, 0xEA),
        .base = QColor(0x1E, 0x1E, 0x20),
        .alternateBase = QColor(0x26, 0x26, 0x28),
        .text = QColor(0xE8, 0xE8, 0xEA),
        .button = QColor(0x3C, 0x3C, 0x3F),
        .buttonText = QColor(0xE8, 0xE8, 0xEA),
        .brightText = QColor(0xFF, 0xFF, 0xFF),
        .light = QColor(0x55, 0x55, 0x58),
        .midlight = QColor(0x47, 0x47, 0x4A),
        .mid = QColor(0x30, 0x30, 0x32),
        .dark = QColor(0x18, 0x18, 0x1A),
        .shadow = QColor(0x00, 0x00, 0x00),
        .highlight = accent,
        .highlightedText = Theme::inkOn(accent),
        .link = accent,
        .linkVisited = accent,
        .toolTipBase = QColor(0x3C, 0x3C, 0x3F),
        .toolTipText = QColor(0xE8, 0xE8, 0xEA),
        .placeholder = QColor(0x98, 0x98, 0x9D),
    };
    Roles disabled = active;
    disabled.windowText = disabled.text = disabled.buttonText = QColor(0x72, 0x72, 0x77);
    disabled.button = QColor(0x33, 0x33, 0x36);
    disabled.highlight = QColor(0x4A, 0x4A, 0x4D);
    disabled.highlightedText = QColor(0x9A, 0x9A, 0x9F);
    disabled.placeholder = QColor(0x5E, 0x5E, 0x63);
    return make(active, disabled);
}

QPalette Appearance::themed(QPalette palette, const Theme& theme)
{
    if (!theme.shades)
        return palette;
    const QColor accent = theme.accent(systemAccent());
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, theme.onAccent());
    }
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Link, accent);
        palette.setColor(group, QPalette::LinkVisited, accent);
    }
    return palette;
}

QPalette Appearance::desktopPalette()
{
    State& s = state();
    return s.started ? s.desktop : QApplication::palette();
}

bool Appearance::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness()
        < palette.color(QPalette::Active, QPalette::WindowText).lightness();
}

QColor Appearance::systemAccent()
{
    return desktopPalette().color(QPalette::Active, QPalette::Highlight);
}

QStyle* Appearance::makeStyle()
{
    return new ApplicationStyle;
}

QColor Appearance::checkBoxFrame(const QPalette& palette)
{
    return isDark(palette) ? QColor(0x8E, 0x8E, 0x93) : QColor(0x7A, 0x7A, 0x7F);
}
