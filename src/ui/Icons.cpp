/*
 * Draws bundled SVG symbols in a colour chosen at drawing time and supplies the palette-based text
 * colours that go with them. An icon made by symbol() or tinted() holds a SymbolEngine, which
 * keeps a name and a colour rule; on each draw it picks the colour for the icon's mode and asks
 * Icons::pixmap for the picture. That function looks in QPixmapCache first and otherwise recolours
 * the SVG text and renders it. Separately, TextColorKeeper reapplies a computed text colour to a
 * widget when its palette changes.
 */
#include "ui/Icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>

#include <optional>

namespace {

// Returns the SVG text for a name, read once and then kept. A file that cannot be opened is
// remembered as empty text, which render and isNull take to mean that there is no such symbol.
QByteArray source(const QString& name)
{
    static QHash<QString, QByteArray> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    cache.insert(name, text);
    return text;
}

void render(QPainter* painter, const QRectF& rect, const QString& name, const QColor& color)
{
    QByteArray text = source(name);
    if (text.isEmpty())
        return;
    // Only colours written as #000000 are replaced. HexRgb leaves out the alpha, so it is applied
    // as opacity below: a colour at alpha 0.6 is drawn opaque under an opacity of 0.6.
    text.replace("#000000", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    painter->save();
    if (color.alphaF() < 1.0)
        painter->setOpacity(painter->opacity() * color.alphaF());
    renderer.render(painter, rect);
    painter->restore();
}

class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QPalette::ColorRole role, std::optional<QColor> fixed)
        : m_name(std::move(name))
        , m_role(role)
        , m_fixed(std::move(fixed))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(rect.width(), rect.height());
        // Centres the largest square: a rect of 24 by 16 at 0,0 gives side 16 at x 4, y 0.
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(square, Icons::pixmap(m_name, colorFor(mode), side, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return Icons::pixmap(m_name, colorFor(mode), std::min(size.width(), size.height()), scale);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QString key() const override { return QStringLiteral("VelmoraSymbol"); }
    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_role, m_fixed); }
    QString iconName() override { return m_name; }
    // Makes QIcon::isNull true for a name without a drawing, so callers can test for it.
    bool isNull() override { return source(m_name).isEmpty(); }

private:
    // Reads the application palette on every call, so a changed palette shows at the next paint.
    // Disabled and Selected win over a fixed colour; Normal and Active use it if there is one.
    QColor colorFor(QIcon::Mode mode) const
    {
        const QPalette palette = QApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        default:
            return m_fixed ? *m_fixed : palette.color(QPalette::Active, m_role);
        }
    }

    QString m_name;
    QPalette::ColorRole m_role;
    std::optional<QColor> m_fixed;
};

} // namespace

QIcon Icons::symbol(const QString& name, QPalette::ColorRole role)
{
    return QIcon(new SymbolEngine(name, role, std::nullopt));
}

QIcon Icons::tinted(const QString& name, const QColor& color)
{
    // The role is only a filler here, as the fixed colour takes its place in colorFor.
    return QIcon(new SymbolEngine(name, QPalette::WindowText, color));
}

// The cache key holds everything that changes the picture, alpha included: opaque black at size 16
// and ratio 2 ends in "ff000000:16:2". A name without a drawing gives a transparent pixmap.
QPixmap Icons::pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    // Lists draw the same few symbols on every row: render each once.
    const QString key = QStringLiteral("velmora-symbol:%1:%2:%3:%4")
                            .arg(name, QString::number(color.rgba(), 16), QString::number(size), QString::number(devicePixelRatio));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.fill(Qt::transparent);
    {
        // The painter must be gone before the pixmap is used further. It works in device pixels,
        // as the ratio is set only afterwards: size 16 at ratio 2 fills 32 by 32.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        render(&painter, QRectF(0, 0, size * devicePixelRatio, size * devicePixelRatio), name, color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QColor Icons::failure(const QPalette& palette)
{
    // Dark means that the window colour has a lower lightness than the text on it; equal values
    // count as light.
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    return dark ? QColor(0xFF, 0x69, 0x61) : QColor(0xD7, 0x26, 0x1E);
}

QColor Icons::destructive(const QPalette& palette)
{
    // A dark button's face is lighter than the window, so its red is lighter too.
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    return dark ? QColor(0xFF, 0xC4, 0xBF) : QColor(0xC4, 0x1E, 0x16);
}

namespace {

// Sets the text roles again whenever the widget's palette changes.
class TextColorKeeper : public QObject {
public:
    // The widget is the parent and so owns the keeper, which lives exactly as long as it is
    // needed.
    TextColorKeeper(QWidget* widget, std::function<QColor(const QPalette&)> color)
        : QObject(widget)
        , m_widget(widget)
        , m_color(std::move(color))
    {
        widget->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::PaletteChange)
            apply();
        // The event is only watched, not consumed, so the widget still handles its own palette
        // change.
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        // The surroundings' palette: the widget's own text roles are ours.
        const QWidget* parent = m_widget->parentWidget();
        const QColor color = m_color(parent ? parent->palette() : QApplication::palette(m_widget));
        QPalette palette = m_widget->palette();
        // setPalette below sends another PaletteChange, which leads back here; this test ends that
        // loop. The role must also be set, not just happen to have the same colour.
        if (palette.isBrushSet(QPalette::Active, QPalette::WindowText) && palette.color(QPalette::WindowText) == color)
            return;
        for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
            palette.setColor(role, color);
        m_widget->setPalette(palette);
    }

    QWidget* m_widget;
    std::function<QColor(const QPalette&)> m_color;
};

}

void Icons::keepTextColor(QWidget* widget, std::function<QColor(const QPalette&)> color)
{
    new TextColorKeeper(widget, std::move(color));
}

QColor Icons::secondary(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}
