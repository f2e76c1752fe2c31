/*
 * Builds the menu bar in one pass: populate adds the menus in order, and item gives an entry its
 * title, optional shortcut and callback. Choosing an entry calls the model, one of the Windows
 * callbacks, or code that flips a setting. State comes back along two signals:
 * UserDefaults::changed sets the check marks of the View menu through follow, and
 * AppModel::transferCommandsChanged enables or disables the pause, resume and cancel entries. Both
 * are also read once while the menus are built, since a signal only tells of later changes.
 */
#include "ui/MenuBar.h"

#include "app/AppModel.h"
#include "app/FolderTreePosition.h"
#include "app/UserDefaults.h"
#include "kit/TransferQueue.h"
#include "ui/Shortcuts.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

// The View entry writes under this key, showsHidden reads it and follow compares against it, so
// all three have to use the same one.
const QString showHiddenKey = QStringLiteral("showHiddenFiles");
const QString treePositionKey = QStringLiteral("folderTree.position");

// The menus' texts, under the translation context "MenuBar".
struct MenuText {
    Q_DECLARE_TR_FUNCTIONS(MenuBar)
};

// The menu owns the returned action; callers keep the pointer only to set a role, a check mark or
// the enabled state.
QAction* item(QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> action)
{
    QAction* added = menu->addAction(title);
    if (!key.isEmpty())
        added->setShortcut(key);
    // The action is also the context object, so the connection and the captured callback go away
    // with it. The callback is tested first because the members of Windows may be left empty, and
    // calling an empty std::function throws.
    QObject::connect(added, &QAction::triggered, added, [action = std::move(action)] {
        if (action)
            action();
    });
    return added;
}

bool showsHidden()
{
    // With nothing stored, hidden files count as shown, so the first use of the menu entry stores
    // false.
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
    // The defaults object is shared, so the toggle is the context that ends the connection when
    // the menu is destroyed. setChecked emits toggled but not triggered, so following a change
    // never runs the entry's own action again.
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, toggle, [toggle, key, read](const QString& changed) {
        if (changed == key)
            toggle->setChecked(read());
    });
}

} // namespace

void MenuBar::populate(QMenuBar* bar, AppModel* model, Windows windows)
{
    using Shortcuts::Command;
    auto key = [](Command command) { return Shortcuts::key(command); };

    QMenu* file = bar->addMenu(MenuText::tr("&File"));
    item(file, MenuText::tr("&New Site…"), key(Command::newSite),
        [model] { model->setEditor(SiteEditorRequest::make(std::nullopt)); });
    file->addSeparator();
    QAction* settings = item(file, MenuText::tr("&Settings…"), key(Command::settings), windows.settings);
    // On macOS the role lets Qt move the entry into the application menu, whatever its translated
    // title is.
    settings->setMenuRole(QAction::PreferencesRole);
    QAction* quit = item(file, MenuText::tr("&Quit"), key(Command::quit), windows.quit);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* view = bar->addMenu(MenuText::tr("&View"));
    // The new value is computed from the stored setting, not from the check mark, which Qt has
    // already flipped by the time triggered is emitted.
    QAction* hidden = item(view, MenuText::tr("Show &Hidden Files"), key(Command::showHiddenFiles),
        [] { UserDefaults::shared().setValue(showHiddenKey, !showsHidden()); });
    follow(hidden, showHiddenKey, &showsHidden);
    QAction* tree = item(view, MenuText::tr("Show Folder &Tree"), key(Command::showFolderTree),
        [] { FolderTreePositions::toggle(); });
    follow(tree, treePositionKey, &showsTree);

    QMenu* site = bar->addMenu(MenuText::tr("&Site"));
    item(site, MenuText::tr("&Connect"), key(Command::connect), [model] { model->requestConnect(); });
    item(site, MenuText::tr("&Disconnect"), key(Command::disconnect), [model] { model->requestDisconnect(); });
    site->addSeparator();
    item(site, MenuText::tr("&Edit Site…"), key(Command::editSite), [model] { model->editSite(); });
    // The selection is looked up when the entry is chosen, not when the menu is built; with no
    // site selected nothing happens.
    item(site, MenuText::tr("D&uplicate Site"), {}, [model] {
        if (const std::optional<QUuid> selected = model->selectedSite())
            model->duplicateSite(*selected);
    });
    item(site, MenuText::tr("De&lete Site…"), {}, [model] {
        if (const std::optional<QUuid> selected = model->selectedSite())
            model->deleteSite(*selected);
    });
    site->addSeparator();
    item(site, MenuText::tr("&New Site Folder…"), key(Command::newSiteFolder), [model] { model->newSiteFolder(); });
    site->addSeparator();
    item(site, MenuText::tr("Add &Bookmark"), key(Command::addBookmark), [model] { model->addBookmark(); });

    QMenu* files = bar->addMenu(MenuText::tr("F&iles"));
    // The flag tells the two transfers apart: false copies the selection, true moves it.
    item(files, MenuText::tr("&Copy to Other Pane"), key(Command::copyToOtherPane), [model] { model->copySelection(false); });
    item(files, MenuText::tr("&Move to Other Pane"), key(Command::moveToOtherPane), [model] { model->copySelection(true); });
    item(files, MenuText::tr("&Rename…"), key(Command::rename), [model] { model->renameSelection(); });
    item(files, MenuText::tr("&New Folder…"), key(Command::newFolder), [model] { model->newFolder(); });
    item(files, MenuText::tr("&Delete…"), key(Command::deleteSelection), [model] { model->deleteSelection(); });
    item(files, MenuText::tr("&Edit in External Editor"), key(Command::editExternally), [model] { model->editSelection(); });
    item(files, MenuText::tr("&Properties…"), key(Command::properties), [model] { model->showProperties(); });
    item(files, MenuText::tr("&Synchronize…"), key(Command::synchronize), [model] { model->showSync(); });
    item(files, MenuText::tr("Copy P&ath"), key(Command::copyPath), [model] { model->copyPath(); });
    item(files, MenuText::tr("S&how in File Manager"), key(Command::showInFileManager), [model] { model->revealInFinder(); });
    files->addSeparator();
    item(files, MenuText::tr("&Open"), key(Command::open), [model] { model->openSelection(); });
    item(files, MenuText::tr("Enc&losing Folder"), key(Command::enclosingFolder), [model] { model->goUp(); });
    // Tab itself belongs to the file table.
    item(files, MenuText::tr("S&witch Pane (Tab)"), {},
        [model] { model->setActiveSide(PaneSides::other(model->activeSide())); });
    item(files, MenuText::tr("Re&fresh"), key(Command::refresh), [model] { model->refresh(); });

    QMenu* queue = bar->addMenu(MenuText::tr("&Queue"));
    QAction* pause = item(queue, MenuText::tr("&Pause"), key(Command::pauseTransfers), [model] { model->pauseTransfers(); });
    QAction* resume
        = item(queue, MenuText::tr("&Resume"), key(Command::resumeTransfers), [model] { model->resumeTransfers(); });
    QAction* cancel = item(queue, MenuText::tr("&Cancel Transfer"), key(Command::cancelTransfers),
        [model] { model->cancelTransfers(); });
    queue->addSeparator();
    item(queue, MenuText::tr("C&lear Finished Transfers"), {}, [model] { model->clearFinishedTransfers(); });
    auto enable = [model, pause, resume, cancel] {
        pause->setEnabled(model->canPauseTransfers());
        resume->setEnabled(model->canResumeTransfers());
        cancel->setEnabled(model->canCancelTransfers());
    };
    // Sets the starting state; without this call the three entries would stay enabled until the
    // model's first signal.
    enable();
    // The bar is the context because it owns the menu whose actions the lambda holds as plain
    // pointers: the connection ends before they are deleted.
    QObject::connect(model, &AppModel::transferCommandsChanged, bar, enable);

    QMenu* help = bar->addMenu(MenuText::tr("&Help"));
    QAction* about = item(help, MenuText::tr("&About Velmora"), {}, windows.about);
    about->setMenuRole(QAction::AboutRole);
}
