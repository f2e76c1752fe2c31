/*
 * Drives the two panes through the file commands and checks the result on disk, in the listings
 * and in the model's state. Each group is a coroutine that starts an action, waits for the pane or
 * the queue to settle and records named checks. The groups share one model, so each sets the
 * active side itself, while selections and files carry over from step to step within a group.
 * Copying and file actions begin by recreating the local test folder.
 */
#include "diagnostics/FileChecks.h"

#include "app/AppModel.h"
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/SelfTest.h"
#include "diagnostics/Trash.h"
#include "kit/TransferQueue.h"
#include "ui/FileTable.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

namespace {

const QString home = QStringLiteral("/home/ulvo");
const QString www = QStringLiteral("/home/ulvo/www");

// Tab as the active pane's file table receives it: the window's table, or
// one made for the check where no window shows the pane. Key events the
// table leaves go on to its parents, as typed keys do.
void tab(AppModel* model)
{
    PaneModel* pane = model->activePane();
    FileTable* table = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (FileTable* each : window->findChildren<FileTable*>()) {
            if (each->pane() == pane)
                table = each;
        }
    }
    // Declared outside the branch, so a table made here lives until both key events are delivered
    // and is destroyed on return.
    std::unique_ptr<FileTable> own;
    if (!table) {
        own = std::make_unique<FileTable>(model, pane->side());
        table = own.get();
    }
    // sendEvent delivers at once and takes no ownership, so the events can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(table, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(table, &release);
}

QStringList namesOf(const QList<FileEntry>& entries)
{
    QStringList names;
    for (const FileEntry& entry : entries)
        names.append(entry.name);
    return names;
}

// Returns a copy of the entry, which stays valid when the pane later replaces its list.
std::optional<FileEntry> entryNamed(const QList<FileEntry>& entries, const QString& name)
{
    for (const FileEntry& entry : entries) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

// A local test folder that cannot be made afresh (a link, or another user's)
// is never written through: every check of the group fails instead.
bool failWithoutFolder(const QStringList& checks)
{
    const QString detail = QStringLiteral("%1 isn’t a folder of this user").arg(SelfTest::localTestFolder);
    for (const QString& name : checks)
        SelfTest::check(name, false, detail);
    // The fixed result lets the caller record the failures and answer "not prepared" in one
    // statement.
    return false;
}

// Takes the names by value: a coroutine keeps its parameters in its frame, so the list stays valid
// across the suspension below.
QCoro::Task<bool> prepareLocalFolder(AppModel* model, QStringList checks)
{
    const std::optional<QString> folder = co_await SelfTest::localFolder(model);
    if (!folder)
        co_return failWithoutFolder(checks);
    co_return true;
}

} // namespace

// Loading the pane may throw, and the path is returned even then; none means only that the folder
// could not be recreated.
QCoro::Task<std::optional<QString>> SelfTest::localFolder(AppModel* model)
{
    if (!PrivateFolder::recreate(localTestFolder))
        co_return std::nullopt;
    try {
        co_await model->local()->load(localTestFolder);
    } catch (...) {
        // The checks that follow look at the pane and fail.
    }
    co_return localTestFolder;
}

// The remote pane must already list `www` on entry, because the folder is looked up among the
// loaded entries.
QCoro::Task<void> SelfTest::browsing(AppModel* model)
{
    PaneModel* remote = model->remote();
    model->setActiveSide(PaneSide::local);
    tab(model);
    check(QStringLiteral("S-003 Tab makes the remote pane active"), model->activeSide() == PaneSide::remote);
    // From the remote pane whatever the first Tab did.
    model->setActiveSide(PaneSide::remote);
    tab(model);
    check(QStringLiteral("S-003 Tab again makes the local pane active"), model->activeSide() == PaneSide::local);

    model->setActiveSide(PaneSide::remote);
    if (const std::optional<FileEntry> folder = entryNamed(remote->entries(), QStringLiteral("www"))) {
        model->open(*folder, PaneSide::remote);
        co_await wait([remote] { return remote->path() == www; });
    }
    check(QStringLiteral("S-003 opening a folder shows its files"), remote->path() == www);

    model->goUp();
    // The wait watches only the path, so the selection has to be in place by the time the path has
    // changed.
    co_await wait([remote] { return remote->path() == home; });
    check(QStringLiteral("S-003 Command-Up goes to the enclosing folder and selects the folder"),
        remote->path() == home && remote->selection() == QSet<QString> { www });
}

// Presses F5's command three times: with no selection, onto a free target and onto an existing
// file. The third run gets its conflict from the file that the second one left behind.
QCoro::Task<void> SelfTest::copying(AppModel* model)
{
    // Named up front so that a failed preparation can fail each check by name; the indexes below
    // follow this order.
    const QStringList checks {
        QStringLiteral("S-004 F5 with nothing selected does nothing"),
        QStringLiteral("S-004 F5 asks first and shows the target folder"),
        QStringLiteral("S-004 the file is copied to the local folder"),
        QStringLiteral("S-004 an existing file asks Replace / Skip"),
        QStringLiteral("S-004 Skip copies nothing"),
    };
    const bool prepared = co_await prepareLocalFolder(model, checks);
    if (!prepared)
        co_return;
    PaneModel* remote = model->remote();
    TransferQueue* queue = model->queue();

    model->setActiveSide(PaneSide::remote);
    // Cleared explicitly, because the browsing group ends with a folder selected in this pane.
    remote->setSelection({});
    const qsizetype before = queue->records().size();
    model->copySelection(false);
    check(checks[0], !model->confirmation() && queue->records().size() == before);

    co_await model->navigate(remote, www);
    remote->setSelection({ www + QStringLiteral("/index.html") });
    model->copySelection(false);
    const std::optional<Confirmation> confirmation = model->confirmation();
    check(checks[1], confirmation && confirmation->title == QStringLiteral("Copy “index.html”?")
            && confirmation->message == QStringLiteral("To ") + localTestFolder);

    // The answer is awaited first and the queue second, so the file is read only once no transfer
    // is left running.
    co_await model->confirm();
    co_await queue->waitUntilIdle();
    QFile copied(localTestFolder + QStringLiteral("/index.html"));
    const QByteArray contents = copied.open(QIODevice::ReadOnly) ? copied.readAll() : QByteArray();
    check(checks[2], contents == "<h1>Self-test</h1>");

    // Counted again after the first copy, so that only a record added by the skipped one would
    // make a difference.
    const qsizetype kept = queue->records().size();
    model->copySelection(false);
    // The confirmed copy waits in its own task for the replace-or-skip answer.
    QCoro::Task<void> copy = model->confirm();
    // Awaiting `copy` at this point would hang, since it waits for an answer that is given only
    // further down.
    co_await wait([model] { return model->conflictName().has_value(); });
    check(checks[3], model->conflictName() == QStringLiteral("index.html"));

    model->answerConflict(ConflictAnswer::skip);
    // The copy has to finish before the records are counted, or one added late would be missed.
    co_await std::move(copy);
    check(checks[4], queue->records().size() == kept);
}

// Sends three local files to the Trash, then makes, renames and deletes a remote folder, and
// finally moves a file from the server. The rename and delete steps set no selection of their own
// and rely on the one left by the command before.
QCoro::Task<void> SelfTest::fileActions(AppModel* model)
{
    const QStringList checks {
        QStringLiteral("S-005 F8 asks “Delete 3 items?”"),
        QStringLiteral("S-005 local items go to the Trash"),
        QStringLiteral("S-005 after confirm the items are gone"),
        QStringLiteral("S-005 F7 makes a new folder"),
        QStringLiteral("S-005 F2 asks for the new name"),
        QStringLiteral("S-005 F2 renames"),
        QStringLiteral("S-005 F8 on one remote item asks by name"),
        QStringLiteral("S-005 the remote folder is deleted"),
        QStringLiteral("S-005 F6 moves: the file is here and gone from the server"),
    };
    const bool prepared = co_await prepareLocalFolder(model, checks);
    if (!prepared)
        co_return;
    PaneModel* local = model->local();
    PaneModel* remote = model->remote();

    QStringList paths;
    for (int number = 1; number <= 3; ++number) {
        // Six hex digits of a fresh UUID, such as 3FA09C, keep the name from matching an item that
        // an earlier run left in the Trash.
        const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
        const QString path = QStringLiteral("%1/Velmora self-test %2 %3.txt").arg(localTestFolder).arg(number).arg(random);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        paths.append(path);
    }
    // The files were written directly to disk, so the pane must reload before its listing includes
    // them.
    co_await local->reload();

    model->setActiveSide(PaneSide::local);
    local->setSelection(QSet<QString>(paths.begin(), paths.end()));
    model->deleteSelection();
    const std::optional<Confirmation> deletion = model->confirmation();
    // The detail is put together before confirming, as the deletion changes the selection and the
    // entries it describes.
    const QStringList firstEntry = local->entries().isEmpty() ? QStringList() : QStringList { local->entries().first().path };
    const QString deletionDetail = (deletion ? deletion->title : QStringLiteral("no question"))
        + QStringLiteral(", active ") + sideText(model->activeSide()) + QStringLiteral(", selected ")
        + QString::number(local->selection().size()) + QStringLiteral(", entries ") + listText(firstEntry)
        + QStringLiteral(", status ") + statusText(local->status());
    check(checks[0], deletion && deletion->title == QStringLiteral("Delete 3 items?"), deletionDetail);

    co_await model->confirm();
    const bool gone = std::none_of(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo::exists(path); });
    // Taking each item out of the Trash again also shows that it went there.
    qsizetype trashed = 0;
    for (const QString& path : std::as_const(paths))
        trashed += Trash::removeTrashed(path) ? 1 : 0;
    // Every file has to be found again: two of them would give "2 of 3" in the detail and fail the
    // check.
    check(checks[1], deletion && deletion->actionTitle == QStringLiteral("Move to Trash") && trashed == paths.size(),
        QStringLiteral("button ") + (deletion ? deletion->actionTitle : QStringLiteral("-")) + QStringLiteral(", in the Trash ")
            + QString::number(trashed) + QStringLiteral(" of ") + QString::number(paths.size()));
    // The folder was recreated for this group, so removing the three files must leave the listing
    // empty.
    check(checks[2], gone && local->entries().isEmpty());

    model->setActiveSide(PaneSide::remote);
    // The copying group leaves this pane in `www`, so the home folder is opened explicitly.
    co_await model->navigate(remote, home);
    model->newFolder();
    co_await model->submitName(QStringLiteral("Self-test folder"));
    const std::optional<FileEntry> made = entryNamed(remote->entries(), QStringLiteral("Self-test folder"));
    const QString newFolderDetail = listText(namesOf(remote->entries())) + QStringLiteral(" error ")
        + model->errorMessage().value_or(QStringLiteral("-")) + QStringLiteral(" active ")
        + sideText(model->activeSide()) + QLatin1Char(' ') + statusText(remote->status());
    check(checks[3], made && made->kind == FileEntry::Kind::directory, newFolderDetail);

    // Works on the new folder only if creating it also selected it; the proposed name checked next
    // shows whether it did.
    model->renameSelection();
    check(checks[4], model->nameRequest() && model->nameRequest()->initial == QStringLiteral("Self-test folder"));
    co_await model->submitName(QStringLiteral("Renamed folder"));
    const QStringList renamed = namesOf(remote->entries());
    check(checks[5], renamed.contains(QStringLiteral("Renamed folder")) && !renamed.contains(QStringLiteral("Self-test folder")));

    // The renamed folder must still be the selected item, which the name in the question confirms.
    model->deleteSelection();
    check(checks[6], model->confirmation() && model->confirmation()->title == QStringLiteral("Delete “Renamed folder”?"));
    co_await model->confirm();
    check(checks[7], !namesOf(remote->entries()).contains(QStringLiteral("Renamed folder")));

    remote->setSelection({ home + QStringLiteral("/.profile") });
    // The same call as for F5, with true in place of false to make it a move.
    model->copySelection(true);
    co_await model->confirm();
    co_await model->queue()->waitUntilIdle();
    // The server's side is listed afresh, so the check doesn't rest on entries loaded before the
    // move.
    co_await remote->reload();
    check(checks[8], QFileInfo::exists(localTestFolder + QStringLiteral("/.profile"))
            && !namesOf(remote->entries()).contains(QStringLiteral(".profile")));
}
