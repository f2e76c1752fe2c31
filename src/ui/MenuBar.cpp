#include "ui/MenuBar.h"

#include "app/AppModel.h"
#include "app/FolderTreePosition.h"
#include "app/Tasks.h"
#include "app/UserDefaults.h"
#include "kit/TransferQueue.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

const QString showHiddenKey = QStringLiteral("showHiddenFiles");
const QString treePositionKey = QStringLiteral("folderTree.position");

QString text(const char* source)
{
    return QCoreApplication::translate("MenuBar", source);
}

QAction* item(QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> action)
{
    QAction* added = menu->addAction(title);
    if (!key.isEmpty())
        added->setShortcut(key);
    QObject::connect(added, &QAction::triggered, added, [action = std::move(action)] {
        if (action)
            action();
    });
    return added;
}

bool showsHidden()
{
    return UserDefaults::shared().boolean(showHiddenKey).value_or(true);
}

// Any stored text but "off" shows the tree; nothing stored means "beside".
bool showsTree()
{
    return UserDefaults::shared().string(treePositionKey).value_or(QStringLiteral("beside")) != QLatin1String("off");
}

// A check mark that follows a user default wherever it is changed.
void follow(QAction* toggle, const QString& key, bool (*read)())
{
    toggle->setCheckable(true);
    toggle->setChecked(read());
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, toggle, [toggle, key, read](const QString& changed) {
        if (changed == key)
            toggle->setChecked(read());
    });
}

} // namespace

void MenuBar::populate(QMenuBar* bar, AppModel* model, Windows windows)
{
    const auto ctrl = Qt::CTRL;
    const auto shift = Qt::SHIFT;
    const auto alt = Qt::ALT;
    const auto meta = Qt::META;

    QMenu* file = bar->addMenu(text("File"));
    item(file, text("New Site…"), QKeySequence(ctrl | Qt::Key_N),
        [model] { model->setEditor(SiteEditorRequest::make(std::nullopt)); });
    file->addSeparator();
    QAction* settings = item(file, text("Settings…"), QKeySequence(ctrl | Qt::Key_Comma), windows.settings);
    settings->setMenuRole(QAction::PreferencesRole);
    QAction* quit = item(file, text("Quit"), QKeySequence(ctrl | Qt::Key_Q), windows.quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* view = bar->addMenu(text("View"));
    QAction* hidden = item(view, text("Show Hidden Files"), QKeySequence(ctrl | shift | Qt::Key_Period),
        [] { UserDefaults::shared().setValue(showHiddenKey, !showsHidden()); });
    follow(hidden, showHiddenKey, &showsHidden);
    QAction* tree = item(view, text("Show Folder Tree"), QKeySequence(meta | ctrl | Qt::Key_T),
        [] { FolderTreePositions::toggle(); });
    follow(tree, treePositionKey, &showsTree);

    QMenu* site = bar->addMenu(text("Site"));
    item(site, text("Connect"), QKeySequence(ctrl | Qt::Key_K), [model] { model->connect(); });
    item(site, text("Disconnect"), QKeySequence(shift | ctrl | Qt::Key_K),
        [model] { startDetached(model->disconnect()); });
    site->addSeparator();
    item(site, text("Edit Site…"), QKeySequence(alt | ctrl | Qt::Key_I), [model] { model->editSite(); });
    item(site, text("Duplicate Site"), {}, [model] {
        if (const std::optional<QUuid> selected = model->selectedSite())
            model->duplicateSite(*selected);
    });
    item(site, text("Delete Site…"), {}, [model] {
        if (const std::optional<QUuid> selected = model->selectedSite())
            model->deleteSite(*selected);
    });
    site->addSeparator();
    item(site, text("New Site Folder…"), QKeySequence(shift | ctrl | Qt::Key_N), [model] { model->newSiteFolder(); });
    site->addSeparator();
    item(site, text("Add Bookmark"), QKeySequence(ctrl | Qt::Key_D), [model] { model->addBookmark(); });

    QMenu* files = bar->addMenu(text("Files"));
    item(files, text("Copy to Other Pane"), QKeySequence(Qt::Key_F5), [model] { model->copySelection(false); });
    item(files, text("Move to Other Pane"), QKeySequence(Qt::Key_F6), [model] { model->copySelection(true); });
    item(files, text("Rename…"), QKeySequence(Qt::Key_F2), [model] { model->renameSelection(); });
    item(files, text("New Folder…"), QKeySequence(Qt::Key_F7), [model] { model->newFolder(); });
    item(files, text("Delete…"), QKeySequence(Qt::Key_F8), [model] { model->deleteSelection(); });
    item(files, text("Edit in External Editor"), QKeySequence(Qt::Key_F4), [model] { model->editSelection(); });
    item(files, text("Properties…"), QKeySequence(ctrl | Qt::Key_I), [model] { model->showProperties(); });
    item(files, text("Synchronize…"), QKeySequence(shift | ctrl | Qt::Key_S), [model] { model->showSync(); });
    item(files, text("Copy Path"), QKeySequence(alt | ctrl | Qt::Key_C), [model] { model->copyPath(); });
    item(files, text("Reveal in Finder"), QKeySequence(shift | ctrl | Qt::Key_R), [model] { model->revealInFinder(); });
    files->addSeparator();
    item(files, text("Open"), QKeySequence(ctrl | Qt::Key_Down), [model] { model->openSelection(); });
    item(files, text("Enclosing Folder"), QKeySequence(ctrl | Qt::Key_Up), [model] { model->goUp(); });
    // Tab itself belongs to the file table.
    item(files, text("Switch Pane (Tab)"), {},
        [model] { model->setActiveSide(PaneSides::other(model->activeSide())); });
    item(files, text("Refresh"), QKeySequence(ctrl | Qt::Key_R), [model] { model->refresh(); });

    QMenu* queue = bar->addMenu(text("Queue"));
    QAction* pause = item(queue, text("Pause"), QKeySequence(alt | ctrl | Qt::Key_P), [model] { model->pauseTransfers(); });
    QAction* resume
        = item(queue, text("Resume"), QKeySequence(alt | ctrl | Qt::Key_R), [model] { model->resumeTransfers(); });
    // Ctrl+Alt+Backspace ends the X session on some servers.
    QAction* cancel = item(queue, text("Cancel Transfer"), QKeySequence(shift | ctrl | Qt::Key_Backspace),
        [model] { model->cancelTransfers(); });
    queue->addSeparator();
    item(queue, text("Clear Finished Transfers"), {}, [model] { model->clearFinishedTransfers(); });
    auto enable = [model, pause, resume, cancel] {
        pause->setEnabled(model->canPauseTransfers());
        resume->setEnabled(model->canResumeTransfers());
        cancel->setEnabled(model->canCancelTransfers());
    };
    enable();
    QObject::connect(model, &AppModel::transferCommandsChanged, bar, enable);

    QMenu* help = bar->addMenu(text("Help"));
    QAction* about = item(help, text("About Velmora"), {}, windows.about);
    about->setMenuRole(QAction::AboutRole);
}
