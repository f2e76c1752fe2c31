/*
 * Builds the sheet that asks whether an existing item gives way to the one being copied, and
 * reports the pick through answered(). The constructor lays out the widgets once and leaves the
 * texts to setQuestion, which can run again for another question while the sheet stays open. The
 * four buttons share one click handler that emits the answer and then accepts the dialog. A
 * rejected dialog takes the same path, as reject() presses Skip.
 */
#include "ui/ConflictSheet.h"

#include "ui/Accent.h"
#include "ui/FileTableModel.h"
#include "ui/FitsContent.h"
#include "ui/Icons.h"
#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int sheetWidth = 440;
constexpr int padding = 20;
}

// The labels are made without a parent; the layouts hand them to the sheet as they are added to
// it.
ConflictSheet::ConflictSheet(const QString& name, const ConflictFiles& files, QWidget* parent)
    : QDialog(parent)
    , m_headline(new QLabel)
    , m_details(new QFormLayout)
    , m_existing(new QLabel)
    , m_copying(new QLabel)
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
    // File names may hold characters such as "<", which a label left to detect its format could
    // read as markup.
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

    // Both items, the one there first, as the question names them.
    m_details->setContentsMargins(0, 6, 0, 0);
    m_details->setHorizontalSpacing(8);
    m_details->setVerticalSpacing(2);
    m_details->setLabelAlignment(Qt::AlignLeft);
    m_details->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The order of this list is the order of the rows, and details() reports them in the same
    // order.
    for (auto [field, label, name] : { std::tuple { m_existing, tr("Existing"), "existing" },
             std::tuple { m_copying, tr("Copying"), "copying" } }) {
        field->setObjectName(QString::fromLatin1(name));
        field->setTextFormat(Qt::PlainText);
        field->setWordWrap(true);
        auto* caption = new QLabel(label);
        caption->setForegroundRole(QPalette::PlaceholderText);
        m_details->addRow(caption, field);
    }
    texts->addLayout(m_details);
    label->addLayout(texts, 1);
    layout->addLayout(label);

    // The answers for all items on the left, a space, then the answers for
    // this item; Skip is the cancel action (Escape), Replace the default (Return).
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    // The click handler captures the answer by value, as make's own parameter is gone by the time
    // of a click.
    auto make = [this, buttons](ConflictAnswer answer) {
        auto* button = new QPushButton(ConflictPolicy::title(answer));
        // A push button in a dialog is auto-default unless told otherwise, and a focused one would
        // then take Return away from Replace.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, answer] {
            // The answer goes out before the sheet closes, so a directly connected receiver runs
            // while the sheet is still open.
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

    // Comes last, as it hides rows of the form and sizes the sheet to the finished layout.
    setQuestion(name, files);
}

QString ConflictSheet::headline(const QString& name)
{
    return tr("“%1” already exists.").arg(name);
}

// A folder's size is left out even if the entry has one. A file with neither size nor date gives
// an empty text, which makes setQuestion hide its row.
QString ConflictSheet::detail(const FileEntry& entry)
{
    QStringList parts;
    if (entry.isDirectory())
        parts.append(tr("Folder"));
    else if (entry.size)
        parts.append(FileTableModel::sizeText(entry));
    if (entry.modified)
        parts.append(FileTableModel::modifiedText(entry));
    return parts.join(QStringLiteral(", "));
}

// Changes the texts in place and emits nothing, so a question that is replaced gets no answer from
// here.
void ConflictSheet::setQuestion(const QString& name, const ConflictFiles& files)
{
    m_headline->setText(headline(name));
    setWindowTitle(headline(name));
    // The pairs hold pointers to the optional entries: the first star reaches the optional, the
    // second the entry in it.
    for (auto [field, entry] : { std::pair { m_existing, &files.existing }, std::pair { m_copying, &files.copying } }) {
        const QString text = *entry ? detail(**entry) : QString();
        field->setText(text);
        // Hides the caption along with the field, so no "Existing" is left standing without a
        // value.
        m_details->setRowVisible(field, !text.isEmpty());
    }
    // The wrapped name and the number of rows may have changed, so the sheet takes its new height.
    adjustSize();
}

// Hidden rows still count in rowCount(), so each is checked. Both cells of a row must be labels,
// as the constructor makes them; the casts are not tested for null.
QStringList ConflictSheet::details() const
{
    QStringList shown;
    for (int row = 0; row < m_details->rowCount(); ++row) {
        auto* caption = qobject_cast<QLabel*>(m_details->itemAt(row, QFormLayout::LabelRole)->widget());
        auto* field = qobject_cast<QLabel*>(m_details->itemAt(row, QFormLayout::FieldRole)->widget());
        if (m_details->isRowVisible(row))
            shown.append(caption->text() + QStringLiteral(": ") + field->text());
    }
    return shown;
}

QString ConflictSheet::headline() const
{
    return m_headline->text();
}

// The switch has no default, which lets a compiler point out an answer added later; a value
// outside the four gives null.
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

// QDialog::reject() is not called, so a skipped sheet finishes as accepted and the answer is told
// through answered(). A disabled Skip button would ignore click() and leave the sheet open.
void ConflictSheet::reject()
{
    // Escape and the close button press Skip.
    m_skip->click();
}
