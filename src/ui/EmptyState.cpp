/*
 * Lays out a symbol, a title, a description and an optional button between two stretches, and
 * hides the symbol when the height runs short. Resize, layout and show events lead to fitSymbol(),
 * which compares the height with what the texts need plus the symbol. Both size calculations leave
 * the symbol's present state out of the result, so hiding it does not change the limit at which it
 * returns. Palette and style changes repaint the symbol.
 */
#include "ui/EmptyState.h"

#include "ui/Icons.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_icon(new QLabel)
    , m_title(new QLabel(title))
    , m_description(new QLabel(description))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(6);
    // This stretch and the one at the end share the spare height, which centres the content.
    layout->addStretch(1);

    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(m_icon);
    layout->addSpacing(4);

    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont heading = m_title->font();
    heading.setPointSizeF(heading.pointSizeF() + 4);
    heading.setBold(true);
    m_title->setFont(heading);
    layout->addWidget(m_title);

    m_description->setObjectName(QStringLiteral("description"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    // A hidden label takes no room or spacing in the layout.
    m_description->setVisible(!description.isEmpty());
    layout->addWidget(m_description);

    layout->addStretch(1);
    paintSymbol();
}

QString EmptyState::title() const
{
    return m_title->text();
}

QString EmptyState::description() const
{
    return m_description->text();
}

void EmptyState::setDescription(const QString& description)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
}

// The first call makes the button; later calls change its text and return the same one, so
// connections made to it remain.
QPushButton* EmptyState::setAction(const QString& title)
{
    if (!m_button) {
        m_button = new QPushButton(title);
        m_button->setObjectName(QStringLiteral("action"));
        m_button->setAutoDefault(false);
        // The constructor installs this very layout type, which the cast relies on.
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        // Just above the trailing stretch, centred.
        layout->insertSpacing(layout->count() - 1, 8);
        // The count is read again because the spacing above has just been added. With six items
        // the spacing goes in at 5, the button at 6, and the stretch ends up at 7.
        layout->insertWidget(layout->count() - 1, m_button, 0, Qt::AlignHCenter);
    }
    m_button->setText(title);
    return m_button;
}

// isHidden() tells the symbol's own state even while the whole view is not on screen; isVisible()
// would be false then.
bool EmptyState::showsSymbol() const
{
    return !m_icon->isHidden();
}

int EmptyState::symbolHeight() const
{
    // The layout puts its spacing only between shown items, so the symbol
    // takes its own height and one spacing.
    return m_icon->minimumSizeHint().height() + layout()->spacing();
}

// The base hint includes the symbol while it is shown, so its share is taken off; the result is
// the same with and without it.
QSize EmptyState::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (!m_icon->isHidden())
        hint.rheight() -= symbolHeight();
    return hint;
}

// The base class goes first, so the layout has dealt with the event before the height is judged.
bool EmptyState::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fitSymbol();
    return handled;
}

// If the texts need 120 pixels and the symbol 50, the symbol shows from a height of 170.
void EmptyState::fitSymbol()
{
    const bool room = height() >= minimumSizeHint().height() + symbolHeight();
    // Hidden although there is room, or shown although there is none: just these two cases need a
    // change. Setting visibility asks for a new layout, which comes back here.
    if (m_icon->isHidden() == room)
        m_icon->setVisible(room);
}

void EmptyState::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        paintSymbol();
}

void EmptyState::paintSymbol()
{
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, Icons::secondary(palette()));
    // This sets the child's palette and not the view's own, so changeEvent() is not set off again.
    m_description->setPalette(muted);
    QColor iconColor = palette().color(QPalette::WindowText);
    iconColor.setAlphaF(0.45);
    m_icon->setPixmap(Icons::pixmap(m_symbol, iconColor, 44, devicePixelRatioF()));
}
