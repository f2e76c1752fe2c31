/*
 * Shows the known editors in a list and stores the picked one as a setting. The constructor fills
 * the list, keeping each application's id in its item, and ties the Choose button to the list's
 * current item. ask() opens the dialog without blocking; when it is accepted, a handler reads the
 * id through chosenID(), writes the setting and then runs the caller's callback.
 */
#include "ui/EditorChooser.h"

#include "app/UserDefaults.h"
#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

EditorChooser::EditorChooser(QWidget* parent)
    : QDialog(parent)
    , m_list(new QListWidget)
{
    setObjectName(QStringLiteral("editorChooser"));
    setWindowTitle(tr("Choose an Editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* prompt = new QLabel(tr("The app F4 opens files in:"));
    layout->addWidget(prompt);

    m_list->setObjectName(QStringLiteral("applications"));
    m_list->setIconSize(QSize(24, 24));
    m_list->setUniformItemSizes(true);
    for (const EditorApplication& app : ExternalEditor::editors()) {
        // Given the list as its parent, the item appends itself and belongs to the list.
        auto* item = new QListWidgetItem(icon(app), app.name, m_list);
        // chosenID() reads the id back from this role; the visible text is the name, which need
        // not be unique.
        item->setData(Qt::UserRole, app.id);
        item->setToolTip(app.id);
    }
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_choose = buttons->button(QDialogButtonBox::Ok);
    m_choose->setText(tr("Choose"));
    m_choose->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The current item can also become null again, which turns Choose off.
    connect(m_list, &QListWidget::currentItemChanged, this,
        [this](QListWidgetItem* current) { m_choose->setEnabled(current != nullptr); });
    // Activating a row, as by a double click or Return, accepts without the Choose button.
    connect(m_list, &QListWidget::itemActivated, this, &QDialog::accept);
    // Choose stays off until a pick, so the arrow keys go to the list.
    new WindowHook(this, m_list);
    new OnScreen(this);
    resize(380, 440);
}

QString EditorChooser::chosenID() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Returns while the dialog is still open. The dialog deletes itself on closing, so the returned
// pointer must not be used after that.
EditorChooser* EditorChooser::ask(QWidget* parent, std::function<void()> chosen)
{
    auto* chooser = new EditorChooser(parent);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    // The chooser is the context object, so the handler and the callback it holds go away with it;
    // cancelling runs neither.
    connect(chooser, &QDialog::accepted, chooser, [chooser, chosen = std::move(chosen)] {
        // Nothing picked: the earlier choice stays.
        const QString id = chooser->chosenID();
        if (id.isEmpty())
            return;
        UserDefaults::shared().setValue(QStringLiteral("externalEditor"), id);
        // The setting is written first, so the callback already reads the new editor.
        if (chosen)
            chosen();
    });
    chooser->open();
    return chooser;
}

// An absolute path is loaded as an image file, any other text is looked up in the icon theme, and
// an empty one gives a null icon.
QIcon EditorChooser::icon(const EditorApplication& application)
{
    if (application.icon.isEmpty())
        return {};
    if (QDir::isAbsolutePath(application.icon))
        return QIcon(application.icon);
    return QIcon::fromTheme(application.icon);
}
