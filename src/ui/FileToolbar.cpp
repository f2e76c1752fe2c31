/*
 * Builds a fixed strip of five icon-and-text buttons and routes each click to one AppModel call.
 * The constructor does all the work through a local helper that takes a button's title, icon name,
 * tooltip pattern, command and call. The buttons hold no state of the model.
 */
#include "ui/FileToolbar.h"

#include "app/AppModel.h"
#include "ui/Icons.h"
#include "ui/Shortcuts.h"

#include <QAction>

FileToolbar::FileToolbar(AppModel* model, QWidget* parent)
    : QToolBar(tr("Toolbar"), parent)
{
    setObjectName(QStringLiteral("fileToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    // Without this, a right click would bring up QMainWindow's menu for hiding toolbars.
    setContextMenuPolicy(Qt::PreventContextMenu);
    using Shortcuts::Command;
    // Each tooltip names the key of the menu command that does the same.
    auto add = [this, model](const QString& title, const char* symbol, const QString& tip, Command key,
                   std::function<void(AppModel*)> call) {
        QAction* action = addAction(Icons::symbol(QString::fromLatin1(symbol)), title);
        // No shortcut is set on the action itself: Qt treats a key claimed by two enabled actions
        // as ambiguous and triggers neither.
        action->setToolTip(tip.arg(Shortcuts::text(key)));
        action->setObjectName(QString::fromLatin1(symbol));
        // The lambda keeps the raw model pointer, so the model must outlive the toolbar.
        connect(action, &QAction::triggered, this, [model, call] { call(model); });
    };
    add(tr("Copy"), "copy", tr("Copy to the other pane (%1)"), Command::copyToOtherPane,
        [](AppModel* m) { m->copySelection(false); });
    add(tr("Move"), "move", tr("Move to the other pane (%1)"), Command::moveToOtherPane,
        [](AppModel* m) { m->copySelection(true); });
    add(tr("New Folder"), "folder-plus", tr("New folder (%1)"), Command::newFolder, [](AppModel* m) { m->newFolder(); });
    add(tr("Delete"), "trash", tr("Delete (%1)"), Command::deleteSelection, [](AppModel* m) { m->deleteSelection(); });
    add(tr("Synchronize"), "sync", tr("Synchronize the two folders (%1)"), Command::synchronize,
        [](AppModel* m) { m->showSync(); });
}
