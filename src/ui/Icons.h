#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

// The bundled symbol set (resources/icons): single-colour line drawings that
// take their colour where they are drawn, so they follow the palette, the
// selection and the disabled state like text does.
namespace Icons {

// A symbol drawn in a palette colour: `role` normally, HighlightedText when
// selected, the disabled text colour when disabled.
QIcon symbol(const QString& name, QPalette::ColorRole role = QPalette::WindowText);
// A symbol in one fixed colour (selected rows still get HighlightedText).
QIcon tinted(const QString& name, const QColor& color);
// The symbol rendered at `size` logical pixels.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio);

// Text colour at reduced strength, the secondary style of labels and cells.
QColor secondary(const QPalette& palette);
// The red of failure texts: deeper on a light palette, lighter on a dark one.
QColor failure(const QPalette& palette);
// The red of a destructive button's title, at least 4.5:1 on the button's face.
QColor destructive(const QPalette& palette);
// Draws `widget`'s text in `color` of its surroundings' palette, now and
// after every change of the palette (a switch to dark, say).
void keepTextColor(QWidget* widget, std::function<QColor(const QPalette&)> color);

}
