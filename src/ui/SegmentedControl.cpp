/*
 * Draws a row of buttons as one joined control and translates between the checked button and a
 * string value. A button's id in the group is its index in m_values, and value(), setValue() and
 * segment() all depend on that match. Clicks leave through picked(), while setValue() changes the
 * checked button without a signal from the control.
 */
#include "ui/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolButton>

namespace {

// One segment: a flat button; the control draws the frame they share.
class Segment : public QToolButton {
public:
    // A sole segment is both first and last, and so gets all four corners rounded.
    Segment(const QString& title, bool first, bool last)
        : m_first(first)
        , m_last(last)
    {
        setText(title);
        setCheckable(true);
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Tab reaches a segment, but a click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp
        // under antialiasing.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        const qreal radius = 6;
        // Round only the outer corners of the row.
        shape.addRoundedRect(box.adjusted(m_first ? 0 : -radius, 0, m_last ? 0 : radius, 0), radius, radius);
        // The clip cuts off what was stretched past an inner side. In a middle segment 80 wide the
        // shape runs from -5.5 to 85.5, so its curves and side lines fall outside and the
        // neighbours join.
        painter.setClipRect(rect());
        if (isChecked()) {
            painter.fillPath(shape, pal.color(QPalette::Highlight));
        } else {
            painter.fillPath(shape, pal.color(QPalette::Button));
            if (underMouse() && isEnabled()) {
                QColor hover = pal.color(QPalette::ButtonText);
                hover.setAlphaF(0.06);
                painter.fillPath(shape, hover);
            }
        }
        QColor border = pal.color(QPalette::WindowText);
        border.setAlphaF(0.22);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
        if (hasFocus()) {
            QColor ring = pal.color(QPalette::Highlight);
            painter.setPen(QPen(ring, 2));
            painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1, radius - 1);
        }
        // Enabled text takes the active colours even when the window is inactive.
        const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
        painter.setPen(pal.color(group, isChecked() ? QPalette::HighlightedText : QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Leaves 12 pixels on either side of the text and keeps the height at 24 or more: a font
        // height of 13 gives 24, one of 16 gives 26.
        return { metrics.horizontalAdvance(text()) + 24, std::max(24, metrics.height() + 10) };
    }

private:
    bool m_first;
    bool m_last;
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& values, const QStringList& titles, QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_group(new QButtonGroup(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < values.size(); ++i) {
        // value(i) gives an empty title when there are fewer titles than values; surplus titles
        // are ignored.
        auto* segment = new Segment(titles.value(i), i == 0, i == values.size() - 1);
        segment->setObjectName(values.at(i));
        m_group->addButton(segment, i);
        layout->addWidget(segment);
    }
    // idClicked follows clicks and not setChecked(), which keeps setValue() silent. Clicking the
    // segment already checked emits its value again.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT picked(m_values.value(id)); });
}

QString SegmentedControl::value() const
{
    const int id = m_group->checkedId();
    return id < 0 ? QString() : m_values.value(id);
}

void SegmentedControl::setValue(const QString& value)
{
    const int id = int(m_values.indexOf(value));
    if (id >= 0) {
        // The exclusive group unchecks the previous segment by itself.
        m_group->button(id)->setChecked(true);
        return;
    }
    // An exclusive group will not uncheck its last button.
    m_group->setExclusive(false);
    for (QAbstractButton* button : m_group->buttons())
        button->setChecked(false);
    // Must come after the loop, or the last checked button would stay checked; without it, later
    // clicks could leave several segments checked.
    m_group->setExclusive(true);
}

QAbstractButton* SegmentedControl::segment(const QString& value) const
{
    const int id = int(m_values.indexOf(value));
    return id < 0 ? nullptr : m_group->button(id);
}
