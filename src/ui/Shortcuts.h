#pragma once

#include <QKeySequence>
#include <QString>

// The keys of the application's menu commands, kept in one place so that a
// tooltip names the key its menu item really carries, as this desktop writes
// it ("Ctrl+Alt+R").
namespace Shortcuts {

enum class Command {
    newSite,
    settings,
    quit,
    showHiddenFiles,
    showFolderTree,
    connect,
    disconnect,
    editSite,
    newSiteFolder,
    addBookmark,
    copyToOtherPane,
    moveToOtherPane,
    rename,
    newFolder,
    deleteSelection,
    editExternally,
    properties,
    synchronize,
    copyPath,
    showInFileManager,
    open,
    enclosingFolder,
    refresh,
    pauseTransfers,
    resumeTransfers,
    cancelTransfers,
};

QKeySequence key(Command command);
// The key in the desktop's own words, translated like the menus show it.
QString text(Command command);
// The keys a file list also takes for the command, as the desktop's file
// managers do; the menu names only key().
QList<QKeySequence> alsoInFileList(Command command);

}
