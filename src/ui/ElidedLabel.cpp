/*
 * Shows as much of a text as fits the label's width. The full text is kept apart from the shown
 * one, and each new text, width or font cuts it afresh.
 */
#include "ui/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its text, which is what leaves something
    // to elide.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (m_text == text && !text.isEmpty())
        return;
    m_text = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for three ellipses, whatever the text.
    return { metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height() };
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The 2 pixels are those elide() takes off the width, so a label of this size shows its text
    // whole.
    return { metrics.horizontalAdvance(m_text) + 2, metrics.height() };
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

// Starts from m_text and not from the shown text, so a label that grows gets its letters back.
void ElidedLabel::elide()
{
    const QFontMetrics metrics(font());
    const QString shown = metrics.elidedText(m_text, m_mode, std::max(0, width() - 2));
    // Setting a label's text asks for a new layout, so an unchanged one is left alone.
    if (shown != text())
        QLabel::setText(shown);
}
