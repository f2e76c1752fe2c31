/*
 * Makes a separator line whose colour comes from another widget's palette.
 */
#include "ui/Divider.h"

#include <QFrame>

// The colour is read once, and the line has no parent until the caller places it.
QFrame* horizontalDivider(const QWidget* reference)
{
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette line = divider->palette();
    QColor color = reference->palette().color(QPalette::WindowText);
    color.setAlphaF(0.15);
    // A plain frame line is drawn in this role.
    line.setColor(QPalette::WindowText, color);
    divider->setPalette(line);
    return divider;
}
