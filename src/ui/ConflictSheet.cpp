#include "ui/ConflictSheet.h"

#include "ui/Accent.h"
#include "ui/FitsContent.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int sheetWidth = 440;
constexpr int padding = 20;
}

ConflictSheet::ConflictSheet(const QString& name, QWidget* parent)
    : QDialog(parent)
    , m_headline(new QLabel)
{
    setWindowModality(Qt::WindowModal);
    // No button starts with the keyboard focus; Return and Escape still work.
    new WindowHook(this);
    new OnScreen(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(16);

    // The label: a large tinted symbol beside the two texts.
    auto* label = new QHBoxLayout;
    label->setSpacing(12);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(Icons::pixmap(QStringLiteral("copy"), Accent::color(this), 28, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    label->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setWordWrap(true);
    QFont headlineFont = m_headline->font();
    headlineFont.setBold(true);
    m_headline->setFont(headlineFont);
    texts->addWidget(m_headline);
    auto* question = new QLabel(tr("Replace it with the one you’re copying?"));
    question->setObjectName(QStringLiteral("question"));
    question->setWordWrap(true);
    question->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(question);
    label->addLayout(texts, 1);
    layout->addLayout(label);

    // The answers for all items on the left, a space, then the answers for
    // this item; Skip is the cancel action (Escape), Replace the default (Return).
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    auto make = [this, buttons](ConflictAnswer answer) {
        auto* button = new QPushButton(ConflictPolicy::title(answer));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, answer] {
            Q_EMIT answered(answer);
            accept();
        });
        buttons->addWidget(button);
        return button;
    };
    m_skipAll = make(ConflictAnswer::skipAll);
    m_replaceAll = make(ConflictAnswer::replaceAll);
    buttons->addStretch(1);
    m_skip = make(ConflictAnswer::skip);
    m_replace = make(ConflictAnswer::replace);
    m_replace->setDefault(true);
    layout->addLayout(buttons);
    fixWidthAtLeast(this, sheetWidth);

    setName(name);
}

QString ConflictSheet::headline(const QString& name)
{
    return tr("“%1” already exists.").arg(name);
}

void ConflictSheet::setName(const QString& name)
{
    m_headline->setText(headline(name));
    setWindowTitle(headline(name));
    adjustSize();
}

QString ConflictSheet::headline() const
{
    return m_headline->text();
}

QPushButton* ConflictSheet::button(ConflictAnswer answer) const
{
    switch (answer) {
    case ConflictAnswer::replace: return m_replace;
    case ConflictAnswer::skip: return m_skip;
    case ConflictAnswer::replaceAll: return m_replaceAll;
    case ConflictAnswer::skipAll: return m_skipAll;
    }
    return nullptr;
}

void ConflictSheet::reject()
{
    // Escape and the close button press Skip.
    m_skip->click();
}
