/*
 * Reads the Active group's highlight, so inactive windows keep the accent; without a widget, the
 * application's palette serves.
 */
#include "ui/Accent.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QColor Accent::color(const QWidget* widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Active, QPalette::Highlight);
}
