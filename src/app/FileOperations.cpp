/*
 * Runs the file-system calls off the main thread and shows their results in the panes. Rename, new
 * folder and delete have two halves: a plain method checks the pane and its selection, then gives
 * the model a request whose callback returns the coroutine that does the work through onWorker and
 * loads the folder again. The model can be gone after any co_await, so the coroutines hold a
 * QPointer to it and test that before they use m_model or a pane again. Navigation, delete and
 * permission failures become the error message here; rename and new folder let theirs pass to
 * whoever awaits the callback's coroutine.
 */
#include "app/FileOperations.h"

#include "app/AppModel.h"
#include "app/FolderTreePosition.h"
#include "app/Reach.h"
#include "app/Tasks.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/Worker.h"

#include <QDir>
#include <QPointer>

FileOperations::FileOperations(AppModel& model)
    : m_model(model)
{
}

QCoro::Task<void> FileOperations::loadHome()
{
    QString home = QDir::homePath();
    // The size test keeps a home of "/" whole, while "/srv/home/" becomes "/srv/home".
    if (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    try {
        co_await m_model.local()->load(home);
    } catch (...) {
        // An unreadable home folder leaves the local pane empty, ready for the user to go elsewhere.
    }
}

QCoro::Task<void> FileOperations::reloadBoth(bool trees)
{
    // The pane pointers are raw, so self is tested after each await before the next pane is used.
    QPointer<AppModel> self(&m_model);
    PaneModel* local = m_model.local();
    PaneModel* remote = m_model.remote();
    co_await local->reload();
    if (!self)
        co_return;
    co_await remote->reload();
    if (!self || !trees || FolderTreePositions::current() == FolderTreePosition::off)
        co_return;
    co_await local->refreshTree();
    if (!self)
        co_return;
    co_await remote->refreshTree();
}

// The path and the selection are taken by value because the caller's own strings may be gone while
// the load is awaited. A cancelled load ends without a message.
QCoro::Task<void> FileOperations::navigate(PaneModel* pane, QString path, std::optional<QString> select)
{
    QPointer<AppModel> self(&m_model);
    std::exception_ptr failure;
    try {
        co_await pane->load(path, select);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure && !isCancellation(failure))
        m_model.setErrorMessage(tr("Velmora can’t open “%1”. %2").arg(RemotePath::name(path), DescribedError::textOf(failure)));
}

void FileOperations::goUp(std::optional<PaneSide> side)
{
    PaneModel* target = side ? m_model.pane(*side) : m_model.activePane();
    const QString path = target->path();
    if (!target->isReady() || path.isEmpty() || path == QLatin1String("/"))
        return;
    // The folder just left is selected in its parent: from "/srv/www" this loads "/srv" and
    // selects "www".
    startDetached(navigate(target, RemotePath::parent(path), RemotePath::name(path)));
}

// The entry itself is the first one put to Reach::refuse, so the check also covers an entry the
// pane no longer lists.
void FileOperations::open(const FileEntry& entry, PaneSide side)
{
    PaneModel* pane = m_model.pane(side);
    if (!pane->fileSystem())
        return;
    // Whatever else the pane lists under this path may be what it names.
    QList<FileEntry> named {entry};
    for (const qsizetype at : pane->listing().positionsOf(entry.path))
        named.append(pane->entries().at(at));
    if (Reach::refuse(m_model, named))
        return;
    startDetached(openEntry(entry, side));
}

// A link is looked up only to learn whether it leads to a folder. When the lookup fails or finds
// nothing, the entry is judged as it was listed, and anything that is not a folder ends here with
// nothing done.
QCoro::Task<void> FileOperations::openEntry(FileEntry entry, PaneSide side)
{
    PaneModel* target = m_model.pane(side);
    const FileBrowsingPtr fs = target->fileSystem();
    FileEntry resolved = entry;
    if (entry.kind == FileEntry::Kind::symlink && fs) {
        QPointer<AppModel> self(&m_model);
        try {
            auto work = [fs, path = entry.path] { return fs->stat(path); };
            if (const std::optional<FileEntry> found = co_await onWorker(std::move(work)))
                resolved = *found;
        } catch (...) {
            // A link that cannot be followed is not a folder to open.
        }
        if (!self)
            co_return;
    }
    // The load gets the link's own path, not its target's: a link "/srv/current" to "/srv/v2" is
    // loaded as "/srv/current".
    if (resolved.isDirectory())
        co_await navigate(target, entry.path, std::nullopt);
}

void FileOperations::openSelection()
{
    // Reach::refuse is asked before the count, so a selection of several is checked too, although
    // only a single entry opens.
    const QList<FileEntry> selected = m_model.activePane()->selectedEntries();
    if (!Reach::refuse(m_model, selected) && selected.size() == 1)
        open(selected.first(), m_model.activeSide());
}

void FileOperations::renameSelection()
{
    PaneModel* target = m_model.activePane();
    const QList<FileEntry> selected = target->selectedEntries();
    const FileBrowsingPtr fs = target->fileSystem();
    // The count comes last and leaves exactly one entry, which first() below relies on.
    if (!target->isReady() || !fs || Reach::refuse(m_model, selected) || selected.size() != 1)
        return;
    const FileEntry entry = selected.first();
    // The entry and its file system are captured now, so a selection that changes while the name
    // is being typed doesn't change what is renamed.
    m_model.setNameRequest(NameRequest::make(tr("Rename “%1”").arg(entry.name), entry.name, tr("Rename"),
        [this, target, fs, entry](QString name) { return renameAction(target, fs, entry, std::move(name)); }));
}

QCoro::Task<void> FileOperations::renameAction(PaneModel* pane, FileBrowsingPtr fs, FileEntry entry, QString newName)
{
    // An unchanged name is a finished rename: no call to the file system and no reload.
    if (newName == entry.name)
        co_return;
    if (!RemotePath::isValidName(newName))
        throw FileSystemError(tr("“%1” can’t be used as a name.").arg(newName));
    // The new path stays in the entry's own folder, whatever the pane shows by now: "/srv/a.txt"
    // renamed to "b.txt" becomes "/srv/b.txt".
    const QString target = RemotePath::join(RemotePath::parent(entry.path), newName);
    auto work = [fs, from = entry.path, target] { fs->rename(from, target); };
    QPointer<AppModel> self(&m_model);
    co_await onWorker(std::move(work));
    // The pane's path is read after the await, so a pane that moved on meanwhile reloads where it
    // is now instead of being pulled back.
    if (self)
        co_await navigate(pane, pane->path(), newName);
}

void FileOperations::newFolder()
{
    PaneModel* target = m_model.activePane();
    const FileBrowsingPtr fs = target->fileSystem();
    if (!target->isReady() || !fs)
        return;
    m_model.setNameRequest(NameRequest::make(tr("New Folder"), tr("New Folder"), tr("Create"),
        [this, target, fs](QString name) { return newFolderAction(target, fs, std::move(name)); }));
}

QCoro::Task<void> FileOperations::newFolderAction(PaneModel* pane, FileBrowsingPtr fs, QString name)
{
    if (!RemotePath::isValidName(name))
        throw FileSystemError(tr("“%1” can’t be used as a name.").arg(name));
    // The path is built here on the main thread, from the folder the pane shows when the name is
    // confirmed; the worker gets the finished string and never touches the pane.
    auto work = [fs, path = RemotePath::join(pane->path(), name)] { fs->makeDirectory(path); };
    QPointer<AppModel> self(&m_model);
    co_await onWorker(std::move(work));
    if (self)
        co_await navigate(pane, pane->path(), name);
}

void FileOperations::deleteSelection()
{
    PaneModel* target = m_model.activePane();
    const QList<FileEntry> selected = target->selectedEntries();
    const FileBrowsingPtr fs = target->fileSystem();
    if (!target->isReady() || selected.isEmpty() || !fs || Reach::refuse(m_model, selected))
        return;
    const bool one = selected.size() == 1;
    // The side only picks the words. deleteAction makes the same deleteItem call for both panes,
    // so the file system behind the pane decides what deleting means.
    const bool local = target->side() == PaneSide::local;
    const QString title = one ? tr("Delete “%1”?").arg(selected.first().name)
                              : tr("Delete %1 items?").arg(selected.size());
    QString message;
    if (local)
        message = one ? tr("It moves to the Trash.") : tr("They move to the Trash.");
    else
        message = one ? tr("This deletes it on the server. You can’t undo this.")
                      : tr("This deletes them on the server. You can’t undo this.");
    m_model.setConfirmation(Confirmation::make(title, message, local ? tr("Move to Trash") : tr("Delete"), true,
        [this, target, fs, selected] { return deleteAction(target, fs, selected); }));
}

// Deletes one entry at a time and stops at the first failure. With three entries and a failure on
// the second, the first is gone, the third is untouched, and the reload that follows shows both
// that remain.
QCoro::Task<void> FileOperations::deleteAction(PaneModel* pane, FileBrowsingPtr fs, QList<FileEntry> entries)
{
    QPointer<AppModel> self(&m_model);
    for (const FileEntry& entry : std::as_const(entries)) {
        std::exception_ptr failure;
        try {
            auto work = [fs, entry] { fs->deleteItem(entry); };
            co_await onWorker(std::move(work));
        } catch (...) {
            // The failure is kept and handled after the catch block, once self has been tested,
            // because setting the message needs a living model.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            m_model.setErrorMessage(tr("Velmora couldn’t delete “%1”. %2").arg(entry.name, DescribedError::textOf(failure)));
            break;
        }
    }
    co_await pane->reload();
}

void FileOperations::showProperties()
{
    PaneModel* remote = m_model.remote();
    const QList<FileEntry> selected = remote->selectedEntries();
    if (m_model.activeSide() != PaneSide::remote || !remote->isReady() || !m_model.server()
        || Reach::refuse(m_model, selected) || selected.size() != 1)
        return;
    m_model.setProperties(PropertiesRequest::make(selected.first()));
}

QCoro::Task<void> FileOperations::applyPermissions(FileEntry entry, quint32 mode, bool recursive)
{
    // The server is taken once, so the work goes to this one even if the model's server changes
    // before it is done.
    const RemoteFileSystemPtr server = m_model.server();
    if (!server)
        co_return;
    QPointer<AppModel> self(&m_model);
    std::exception_ptr failure;
    try {
        auto work = [server, entry, mode, recursive] {
            // The recursive flag counts only for a folder; a file or a link not listed as a folder
            // gets the single call.
            if (recursive && entry.isDirectory())
                server->setPermissionsRecursively(entry, mode);
            else
                server->setPermissions(entry.path, mode);
        };
        co_await onWorker(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_model.setErrorMessage(
            tr("Velmora couldn’t change the permissions of “%1”. %2").arg(entry.name, DescribedError::textOf(failure)));
    // The list is reloaded after a failure too, so that it shows the modes the server has now.
    co_await m_model.remote()->reload();
}

void FileOperations::copyPath()
{
    PaneModel* target = m_model.activePane();
    if (!target->isReady())
        return;
    QStringList paths;
    for (const FileEntry& entry : target->selectedEntries())
        paths.append(entry.path);
    // Several paths go one to a line; with nothing selected, the path of the folder itself is
    // copied.
    const QString text = paths.isEmpty() ? target->path() : paths.join(QLatin1Char('\n'));
    if (m_model.workspace.copyText)
        m_model.workspace.copyText(text);
}

void FileOperations::revealInFinder()
{
    PaneModel* local = m_model.local();
    if (m_model.activeSide() != PaneSide::local || !local->isReady())
        return;
    QStringList paths;
    for (const FileEntry& entry : local->selectedEntries())
        paths.append(entry.path);
    // The selection alone picks the hook: with entries selected and no reveal hook set, nothing
    // happens, and the folder is not opened instead.
    if (!paths.isEmpty()) {
        if (m_model.workspace.reveal)
            m_model.workspace.reveal(paths);
    } else if (m_model.workspace.openFolder) {
        m_model.workspace.openFolder(local->path());
    }
}
