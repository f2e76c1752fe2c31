/*
 * Builds a modal dialog whose texts are fixed in width while its height follows the contents. The
 * constructor sets up the labels and an empty button box; callers then add buttons, choose a
 * default and may add a field, and showEvent uses those choices to place the focus. Each button's
 * click runs its action first and then ends the dialog through accept() or reject().
 */
#include "ui/Alert.h"

#include "ui/Icons.h"

#include "ui/Mnemonics.h"
#include "ui/OnScreen.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int alertWidth = 420;
constexpr int widestAlert = 640;
constexpr int sideMargin = 20;
}

Alert::Alert(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent)
    , m_title(new QLabel)
    , m_message(new QLabel)
    , m_layout(new QVBoxLayout(this))
    , m_buttonBox(new QDialogButtonBox(Qt::Horizontal))
{
    setWindowModality(Qt::WindowModal);
    new OnScreen(this);
    setFixedWidth(alertWidth);
    setSizeGripEnabled(false);

    m_layout->setContentsMargins(sideMargin, 18, sideMargin, 16);
    m_layout->setSpacing(8);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);

    m_title->setObjectName(QStringLiteral("title"));
    // Plain text, so a name with markup characters in it appears as written.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFixedWidth(alertWidth - 2 * sideMargin);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    m_title->setFont(bold);
    m_layout->addWidget(m_title);

    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFixedWidth(alertWidth - 2 * sideMargin);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_layout->addWidget(m_message);

    m_buttonBox->setObjectName(QStringLiteral("buttons"));
    m_layout->addSpacing(8);
    m_layout->addWidget(m_buttonBox);

    // Comes after the labels are in the layout and so have this dialog as parent; making a label
    // visible without a parent would open it as a window.
    setTexts(title, message);
}

QString Alert::title() const
{
    return m_title->text();
}

QString Alert::message() const
{
    return m_message->text();
}

void Alert::setTexts(const QString& title, const QString& message)
{
    setWindowTitle(title);
    m_title->setText(title);
    m_message->setText(message);
    // A hidden label takes no room in the layout, so an alert without a message has no gap under
    // its title.
    m_message->setVisible(!message.isEmpty());
}

void Alert::keepOnOneLine(const QString& line)
{
    // One spare pixel: the label wraps a line that fills it exactly.
    const int needed = m_message->fontMetrics().horizontalAdvance(line) + 1;
    // The present width is the lower bound, so repeated calls only widen. From 380, a line of 450
    // gives a text width of 451 and an alert of 491; a line of 700 stops at 600, with the alert at
    // 640, and still wraps.
    const int text = std::clamp(needed, m_message->width(), widestAlert - 2 * sideMargin);
    m_title->setFixedWidth(text);
    m_message->setFixedWidth(text);
    setFixedWidth(text + 2 * sideMargin);
}

QPushButton* Alert::addButton(const QString& text, Role role, std::function<void()> action)
{
    // Collects the texts of the earlier buttons for the choice of mnemonic, so the order in which
    // buttons are added can matter.
    QStringList taken;
    for (const QPushButton* each : std::as_const(m_buttons))
        taken.append(each->text());
    auto* button = new QPushButton(Mnemonics::add(text, taken));
    button->setMinimumWidth(84);
    if (role == Role::destructive)
        Icons::keepTextColor(button, &Icons::destructive);
    // A destructive action is still the affirmative answer to the question;
    // the desktop's destructive role means "discard", which stands elsewhere.
    m_buttonBox->addButton(button, role == Role::cancel ? QDialogButtonBox::RejectRole : QDialogButtonBox::AcceptRole);
    m_buttons.append(button);
    m_roles.insert(button, role);
    // The action runs while the alert is still open, so it can read the text field. Escape calls
    // reject() without passing through here, so a cancel button's action runs only when that
    // button is pressed.
    connect(button, &QPushButton::clicked, this, [this, role, action = std::move(action)] {
        if (action)
            action();
        if (role == Role::cancel)
            reject();
        else
            accept();
    });
    return button;
}

void Alert::setDefaultButton(QPushButton* button)
{
    // Goes through all the buttons so that the previous default loses its mark.
    for (QPushButton* each : std::as_const(m_buttons))
        each->setDefault(each == button);
    m_default = button;
}

QLineEdit* Alert::addTextField(const QString& placeholder, const QString& text)
{
    // There is one field at most: a second call keeps it and replaces its placeholder and text.
    if (!m_field) {
        m_field = new QLineEdit;
        m_field->setObjectName(QStringLiteral("field"));
        // Below the texts, above the buttons.
        m_layout->insertWidget(m_layout->indexOf(m_message) + 1, m_field);
    }
    m_field->setPlaceholderText(placeholder);
    m_field->setText(text);
    return m_field;
}

void Alert::showEvent(QShowEvent* event)
{
    // The base class may pick a focus widget itself, so it runs first and the choice below has the
    // last word. A field wins over the default button, and its text is selected so that typing
    // replaces it.
    QDialog::showEvent(event);
    if (m_field) {
        m_field->setFocus(Qt::OtherFocusReason);
        m_field->selectAll();
    } else if (m_default) {
        m_default->setFocus(Qt::OtherFocusReason);
    }
}
