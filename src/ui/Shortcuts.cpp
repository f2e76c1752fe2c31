/*
 * Maps each menu command to its key in one switch, which text() reads too, so a shown key cannot
 * drift from the real one. alsoInFileList() stands apart and holds only additional keys, so a
 * caller that wants them all has to join it with key().
 */
#include "ui/Shortcuts.h"

QKeySequence Shortcuts::key(Command command)
{
    const auto ctrl = Qt::CTRL;
    const auto shift = Qt::SHIFT;
    const auto alt = Qt::ALT;
    // The sequences are all different, and a new one must be too: when two enabled shortcuts in
    // one context share a key, Qt reports it as ambiguous instead of triggering either action.
    switch (command) {
    case Command::newSite: return QKeySequence(ctrl | Qt::Key_N);
    case Command::settings: return QKeySequence(ctrl | Qt::Key_Comma);
    case Command::quit: return QKeySequence(ctrl | Qt::Key_Q);
    case Command::showHiddenFiles: return QKeySequence(ctrl | shift | Qt::Key_Period);
    // The side panel's key in the desktop's file managers.
    case Command::showFolderTree: return QKeySequence(Qt::Key_F9);
    case Command::connect: return QKeySequence(ctrl | Qt::Key_K);
    case Command::disconnect: return QKeySequence(shift | ctrl | Qt::Key_K);
    case Command::editSite: return QKeySequence(alt | ctrl | Qt::Key_I);
    case Command::newSiteFolder: return QKeySequence(shift | ctrl | Qt::Key_N);
    case Command::addBookmark: return QKeySequence(ctrl | Qt::Key_D);
    case Command::copyToOtherPane: return QKeySequence(Qt::Key_F5);
    case Command::moveToOtherPane: return QKeySequence(Qt::Key_F6);
    case Command::rename: return QKeySequence(Qt::Key_F2);
    case Command::newFolder: return QKeySequence(Qt::Key_F7);
    case Command::deleteSelection: return QKeySequence(Qt::Key_F8);
    case Command::editExternally: return QKeySequence(Qt::Key_F4);
    case Command::properties: return QKeySequence(ctrl | Qt::Key_I);
    case Command::synchronize: return QKeySequence(shift | ctrl | Qt::Key_S);
    case Command::copyPath: return QKeySequence(alt | ctrl | Qt::Key_C);
    case Command::showInFileManager: return QKeySequence(shift | ctrl | Qt::Key_R);
    case Command::open: return QKeySequence(ctrl | Qt::Key_Down);
    case Command::enclosingFolder: return QKeySequence(ctrl | Qt::Key_Up);
    case Command::refresh: return QKeySequence(ctrl | Qt::Key_R);
    case Command::pauseTransfers: return QKeySequence(alt | ctrl | Qt::Key_P);
    case Command::resumeTransfers: return QKeySequence(alt | ctrl | Qt::Key_R);
    // Ctrl+Alt+Backspace ends the X session on some servers.
    case Command::cancelTransfers: return QKeySequence(shift | ctrl | Qt::Key_Backspace);
    }
    // Reached only for a value outside the enum; the empty sequence means no shortcut, and text()
    // turns it into an empty string.
    return {};
}

QString Shortcuts::text(Command command)
{
    return key(command).toString(QKeySequence::NativeText);
}

QList<QKeySequence> Shortcuts::alsoInFileList(Command command)
{
    // Going up gets Alt+Up and Backspace besides its Ctrl+Up; other commands get an empty list.
    if (command == Command::enclosingFolder)
        return { QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::Key_Backspace) };
    return {};
}
