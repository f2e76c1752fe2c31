/*
 * Builds a form section: an optional bold heading above a painted box whose two-column grid
 * receives the rows. Both addRow() overloads take their position from the same counter, so rows
 * appear in the order of the calls.
 */
#include "ui/FormGroup.h"

#include "ui/Icons.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The rounded box, a shade apart from the window.
class Box : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor window = palette().color(QPalette::Window);
        // A dark window gets a box lighter than itself: lighter(125) raises a brightness of 40 to
        // 50. Otherwise the palette's base colour is used.
        const bool dark = window.lightness() < 128;
        const QColor fill = dark ? window.lighter(125) : palette().color(QPalette::Base);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(dark ? 0.16 : 0.12);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // A one pixel pen is centred on its path, so the half pixel inset keeps the border inside
        // the widget and on whole pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

FormGroup::FormGroup(const QString& heading, QWidget* parent)
    : QWidget(parent)
    , m_box(new Box)
    , m_grid(new QGridLayout(m_box))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!heading.isEmpty()) {
        auto* title = new QLabel(heading);
        title->setObjectName(QStringLiteral("heading"));
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    m_grid->setContentsMargins(12, 10, 12, 10);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(10);
    // The label column takes the spare width, which pushes the controls to the right edge.
    m_grid->setColumnStretch(0, 1);
    // The box was created without a parent; adding it here makes this widget its owner.
    layout->addWidget(m_box);
}

QLabel* FormGroup::addRow(const QString& label, QWidget* control)
{
    const int row = m_rows++;
    auto* text = new QLabel(label);
    m_grid->addWidget(text, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->addWidget(control, row, 1, Qt::AlignRight | Qt::AlignVCenter);
    return text;
}

void FormGroup::addRow(QWidget* wide)
{
    // Spans both columns without an alignment, so the widget fills the row's width instead of
    // keeping its size hint.
    m_grid->addWidget(wide, m_rows++, 0, 1, 2);
}
