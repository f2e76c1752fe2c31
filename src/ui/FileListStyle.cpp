/*
 * Turns the two appearance settings into a font, a row height and an icon size, and paints the
 * selection and focus of lists that draw their own rows. current() reads the settings and passes
 * them to make(), which depends on its arguments alone. follow() calls a view back when either
 * setting changes, and the view then asks for the current style again.
 */
#include "ui/FileListStyle.h"

#include "app/UserDefaults.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {
const QString textSizeKey = QStringLiteral("appearance.textSize");
const QString compactKey = QStringLiteral("appearance.compactRows");
}

// With a font line of 15 pixels a normal row is max(24, 23) = 24 high and a compact one max(18,
// 19) = 19; a line of 20 makes the normal row 28.
int FileListStyle::Style::rowHeight() const
{
    const QFontMetrics metrics(font);
    return std::max(minimumRowHeight, metrics.height() + (smallControls ? 4 : 8));
}

// Follows the font's line height, but stays within 14 to 22 pixels.
int FileListStyle::Style::iconSize() const
{
    const QFontMetrics metrics(font);
    return std::clamp(metrics.height(), 14, 22);
}

FileListStyle::Style FileListStyle::make(const QString& textSize, bool compact, const QFont& body)
{
    Style style;
    style.font = body;
    // QFontInfo gives a point size even for a font set in pixels, for which QFont itself returns
    // -1.
    const qreal base = QFontInfo(body).pointSizeF();
    // Callout and title 3 sit one step below and two steps above the body size.
    if (textSize == QLatin1String("small"))
        style.font.setPointSizeF(std::max(6.0, base - 1));
    else if (textSize == QLatin1String("large"))
        style.font.setPointSizeF(base + 2);
    style.minimumRowHeight = compact ? 18 : 24;
    style.smallControls = compact;
    return style;
}

FileListStyle::Style FileListStyle::current(const QFont& body)
{
    // A setting that is not stored counts as medium text and normal rows.
    const UserDefaults& defaults = UserDefaults::shared();
    return make(defaults.string(textSizeKey).value_or(QStringLiteral("medium")),
        defaults.boolean(compactKey).value_or(false), body);
}

QColor FileListStyle::selectionFill(const QPalette& palette, bool windowActive)
{
    // The active group is asked for in both cases, so an inactive window tints the same highlight
    // colour.
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    if (!windowActive)
        fill.setAlphaF(0.22);
    return fill;
}

void FileListStyle::paintFocusRing(QPainter* painter, const QRectF& pill, const QStyleOptionViewItem& option, const QColor& accent)
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    const bool strong = (option.state & QStyle::State_Selected) && (option.state & QStyle::State_Active);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(strong ? option.palette.color(QPalette::HighlightedText) : accent, 2));
    painter->setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the path, so moving the path in by 1 keeps the whole ring
    // inside the pill.
    painter->drawRoundedRect(pill.adjusted(1, 1, -1, -1), 6, 6);
    painter->restore();
}

// The first call of `apply` happens before this returns, so whatever it touches must exist
// already. The connection holds its own copy and ends with `owner`.
void FileListStyle::follow(QObject* owner, std::function<void()> apply)
{
    apply();
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, owner, [apply](const QString& key) {
        if (key == textSizeKey || key == compactKey)
            apply();
    });
}
