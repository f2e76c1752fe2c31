#include "ui/FileToolbar.h"

#include "app/AppModel.h"
#include "ui/Icons.h"

#include <QAction>

FileToolbar::FileToolbar(AppModel* model, QWidget* parent)
    : QToolBar(tr("Toolbar"), parent)
{
    setObjectName(QStringLiteral("fileToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto add = [this, model](const QString& title, const char* symbol, const QString& tip, std::function<void(AppModel*)> call) {
        QAction* action = addAction(Icons::symbol(QString::fromLatin1(symbol)), title);
        action->setToolTip(tip);
        action->setObjectName(QString::fromLatin1(symbol));
        connect(action, &QAction::triggered, this, [model, call] { call(model); });
    };
    add(tr("Copy"), "copy", tr("Copy to the other pane (F5)"), [](AppModel* m) { m->copySelection(false); });
    add(tr("Move"), "move", tr("Move to the other pane (F6)"), [](AppModel* m) { m->copySelection(true); });
    add(tr("New Folder"), "folder-plus", tr("New folder (F7)"), [](AppModel* m) { m->newFolder(); });
    add(tr("Delete"), "trash", tr("Delete (F8)"), [](AppModel* m) { m->deleteSelection(); });
    add(tr("Synchronize"), "sync", tr("Synchronize the two folders (Command-Shift-S)"), [](AppModel* m) { m->showSync(); });
}
