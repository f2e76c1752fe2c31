/*
 * Drives the permission and synchronize features through the model and then reads the outcome back
 * from the server itself. The helpers at the top run blocking server calls on the worker and
 * swallow their errors, so a failed set-up appears as a failed check instead of ending the run.
 * The synchronize group makes two folder pairs, one that copies freely and one whose upload is
 * refused, and judges the order of copies and removals from the events a RecordingServer collects.
 * Without such a recorder the group still runs, but its main check fails.
 */
#include "diagnostics/PropertiesChecks.h"

#include "app/AppModel.h"
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/RecordingServer.h"
#include "diagnostics/SelfTest.h"
#include "kit/SyncAction.h"
#include "kit/SyncOptions.h"
#include "kit/TransferQueue.h"
#include "kit/Worker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const QString home = QStringLiteral("/home/ulvo");
const QString perms = QStringLiteral("/home/ulvo/perms");
const QString inner = QStringLiteral("/home/ulvo/perms/inner");
const QString innerFile = QStringLiteral("/home/ulvo/perms/inner/a.txt");
const QString notes = QStringLiteral("/home/ulvo/notes.txt");

// Set-up and reads on the server whose failures only show in the checks after them.
QCoro::Task<void> tryMakeDirectory(RemoteFileSystemPtr server, QString path)
{
    try {
        // The closure is a named local, here and in the helpers below, because g++ 12 destroys a
        // temporary in a co_await operand twice. It captures by value, so the worker does not
        // depend on this frame's variables.
        auto work = [server, path] { server->makeDirectory(path); };
        co_await onWorker(std::move(work));
    } catch (...) {
        // Shows in the checks that follow.
    }
}

QCoro::Task<void> tryUpload(RemoteFileSystemPtr server, QString local, QString remote)
{
    try {
        auto work = [server, local, remote] { server->upload(local, remote, 0, [](qint64) {}); };
        co_await onWorker(std::move(work));
    } catch (...) {
        // Shows in the checks that follow.
    }
}

// Gives nothing both for a missing item and for a failed call; where the two must be told apart,
// presence is used instead.
QCoro::Task<std::optional<FileEntry>> tryStat(RemoteFileSystemPtr server, QString path)
{
    try {
        auto work = [server, path] { return server->stat(path); };
        co_return co_await onWorker(std::move(work));
    } catch (...) {
        co_return std::nullopt;
    }
}

// What a stat found; a stat that failed is neither there nor gone.
struct Presence {
    std::optional<FileEntry> entry;
    bool failed = false;

    // True only when the server answered and had no such item, so a broken connection cannot pass
    // for a successful deletion.
    bool gone() const { return !failed && !entry; }
};

QCoro::Task<Presence> presence(RemoteFileSystemPtr server, QString path)
{
    Presence result;
    try {
        auto work = [server, path] { return server->stat(path); };
        result.entry = co_await onWorker(std::move(work));
    } catch (...) {
        result.failed = true;
    }
    co_return result;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Prints the modes in decimal: 0750 appears as 488, and an item without a known mode as "none".
QString modeList(const QList<std::optional<quint32>>& modes)
{
    QStringList texts;
    for (const std::optional<quint32>& mode : modes)
        texts.append(mode ? QString::number(*mode) : QStringLiteral("none"));
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A new folder under a random name in /tmp: nobody can have put anything there first.
QString makeLocalRoot()
{
    const QString root = QStringLiteral("/tmp/velmora-sync-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ::mkdir(QFile::encodeName(root).constData(), 0700);
    return root;
}

// Turns each action into "kind path" and sorts the texts, so a plan is compared by content,
// whatever order it came in. Expected lists have to be written in sorted order too.
QStringList plannedOf(const QList<SyncAction>& actions)
{
    QStringList planned;
    for (const SyncAction& action : actions)
        planned.append(SyncAction::rawValue(action.kind) + QLatin1Char(' ') + action.relative);
    planned.sort();
    return planned;
}

// Whether every copy named ended before the first removal started, with each
// copy and removal seen.
bool deletedAfterCopies(const QStringList& events, const QStringList& copies, const QString& removal)
{
    // Events are texts such as "copied <path>" and "removing <path>". For copied a, copied b,
    // removing old, the removal is at 2 and the copies at 0 and 1, which passes. An empty list
    // fails here.
    const qsizetype firstRemoval = events.indexOf(QStringLiteral("removing ") + removal);
    if (firstRemoval < 0)
        return false;
    // The named removal must also be the first of all, so an unexpected earlier one fails the
    // check.
    for (qsizetype i = 0; i < firstRemoval; ++i) {
        if (events[i].startsWith(QStringLiteral("removing ")))
            return false;
    }
    return std::all_of(copies.begin(), copies.end(), [&events, firstRemoval](const QString& copy) {
        const qsizetype at = events.indexOf(QStringLiteral("copied ") + copy);
        return at >= 0 && at < firstRemoval;
    });
}

// The row a refused copy left runs again, now allowed, so later groups find
// the queue without a failed row.
QCoro::Task<void> retryFailedRows(TransferQueue* queue, QString remoteFolder)
{
    QList<QUuid> failed;
    for (const TransferRecord& record : queue->records()) {
        // The added slash limits the match to items inside the folder: a destination in
        // /home/ulvo/sync does not match /home/ulvo/sync-guard. The ids are gathered first, so no
        // row is resumed while the records are being walked.
        if (record.state == TransferRecord::State::failed && record.job.destination.startsWith(remoteFolder + QLatin1Char('/')))
            failed.append(record.id);
    }
    for (const QUuid& id : std::as_const(failed))
        queue->resume(id);
    // The resumed rows have to end before the finished ones are cleared, or they would stay in the
    // queue. The caller must have lifted the refusal by now, otherwise they fail again.
    co_await queue->waitUntilIdle();
    queue->clearFinished();
}

} // namespace

QCoro::Task<void> SelfTest::properties(AppModel* model)
{
    const RemoteFileSystemPtr server = model->server();
    if (!server) {
        check(QStringLiteral("S-011 a server is connected for Properties"), false);
        co_return;
    }
    // The outer folder comes first because the inner one is made inside it. A folder left from an
    // earlier group makes the call fail, which is harmless here.
    co_await tryMakeDirectory(server, perms);
    co_await tryMakeDirectory(server, inner);

    // A private folder: nobody else can swap the source file for another.
    const QTemporaryDir temporary;
    const QString source = temporary.filePath(QStringLiteral("velmora-perms.txt"));
    QFile file(source);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("x");
        // Closed before the upload, which reads the file by its path, so that the buffered byte is
        // on disk.
        file.close();
    }
    co_await tryUpload(server, source, innerFile);
    co_await tryUpload(server, source, notes);

    PaneModel* remote = model->remote();
    co_await model->navigate(remote, home);
    model->setActiveSide(PaneSide::remote);
    // The selection is set after the navigation, once the pane shows the folder that holds the
    // file.
    remote->setSelection({ notes });
    model->showProperties();
    const std::optional<PropertiesRequest> request = model->properties();
    check(QStringLiteral("S-011 Properties… opens for the selected remote file"), request && request->entry.path == notes);

    if (request) {
        // Closes the request as the dialog would and applies the mode directly. Clearing it also
        // matters for the last check, which expects no request to be open.
        model->setProperties(std::nullopt);
        co_await model->applyPermissions(request->entry, 0640, false);
    }
    const std::optional<FileEntry> applied = co_await tryStat(server, notes);
    // The 0 for a missing mode serves only the message; the check compares the optional itself, so
    // an unknown mode does not pass.
    const quint32 mode = applied ? applied->permissions.value_or(0) : 0;
    check(QStringLiteral("S-011 Apply sets 640 on the server"), applied && applied->permissions == 0640u,
        QStringLiteral("mode ") + QString::number(mode, 8));

    const std::optional<FileEntry> folder = co_await tryStat(server, perms);
    if (folder)
        co_await model->applyPermissions(*folder, 0750, true);
    // One entry per path, in the order of `tree`, with nothing where the stat failed, so a missing
    // item cannot shorten the list unnoticed.
    QList<std::optional<quint32>> modes;
    const QStringList tree { perms, inner, innerFile };
    for (const QString& path : tree) {
        const std::optional<FileEntry> entry = co_await tryStat(server, path);
        modes.append(entry ? entry->permissions : std::nullopt);
    }
    // The file is expected to get the same 0750 as the folders: the mode is applied unchanged,
    // execute bits included.
    const QList<std::optional<quint32>> expected { 0750u, 0750u, 0750u };
    check(QStringLiteral("S-011 Apply to enclosed items sets every item"), modes == expected, modeList(modes));

    model->setActiveSide(PaneSide::local);
    model->showProperties();
    check(QStringLiteral("S-011 Properties… is for remote items only"), !model->properties());
}

QCoro::Task<void> SelfTest::synchronize(AppModel* model, SyncRunner run)
{
    const RemoteFileSystemPtr server = model->server();
    const std::optional<Site> site = model->site(model->connectedSite());
    if (!server || !site) {
        check(QStringLiteral("S-031 a server is connected for Synchronize"), false);
        co_return;
    }
    // An empty runner means the model's own runSync; a caller can pass another way of running the
    // same plan.
    if (!run) {
        run = [](AppModel* target, QList<SyncAction> actions, QString localFolder, QString remoteFolder) {
            return target->runSync(std::move(actions), std::move(localFolder), std::move(remoteFolder));
        };
    }
    // Null when the server is not a RecordingServer. The order of calls cannot be proved then, so
    // the S-031 copy check fails and its message says why.
    const auto recorder = std::dynamic_pointer_cast<RecordingServer>(server);
    const QString remote = QStringLiteral("/home/ulvo/sync");
    const QString root = makeLocalRoot();
    QDir(root).mkdir(QStringLiteral("sub"));
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/sub/b.txt"), "bb");
    writeFile(root + QStringLiteral("/skip.tmp"), "x");
    co_await tryMakeDirectory(server, remote);
    // old.txt exists only on the server, which makes it the extra item that deleteExtra has to
    // plan for removal. Its content does not matter, so a.txt is reused.
    co_await tryUpload(server, root + QStringLiteral("/a.txt"), remote + QStringLiteral("/old.txt"));

    SyncOptions options;
    options.direction = SyncDirection::localToRemote;
    options.compare = SyncCompare::timeAndSize;
    options.deleteExtra = true;
    options.excludes = QStringList { QStringLiteral("*.tmp") };
    QList<SyncAction> actions;
    try {
        actions = co_await model->planSync(root, remote, options);
    } catch (...) {
        // An empty plan: the preview check fails.
    }
    const QStringList expected { QStringLiteral("deleteRemote old.txt"), QStringLiteral("upload a.txt"),
        QStringLiteral("upload sub/b.txt") };
    check(QStringLiteral("S-030 the preview lists 2 uploads and 1 delete, without the excluded file"), plannedOf(actions) == expected);

    // Drops what the set-up recorded, so the events read after the run belong to the synchronize
    // alone.
    if (recorder)
        recorder->takeEvents();
    co_await run(model, actions, root, remote);
    const QStringList events = recorder ? recorder->takeEvents() : QStringList();
    const Presence copied = co_await presence(server, remote + QStringLiteral("/sub/b.txt"));
    const Presence deleted = co_await presence(server, remote + QStringLiteral("/old.txt"));
    const Presence excluded = co_await presence(server, remote + QStringLiteral("/skip.tmp"));
    const bool ordered = deletedAfterCopies(events, { remote + QStringLiteral("/a.txt"), remote + QStringLiteral("/sub/b.txt") },
        remote + QStringLiteral("/old.txt"));

    // A second pair whose one copy the server refuses: its deletion must not run.
    const QString guardRemote = QStringLiteral("/home/ulvo/sync-guard");
    const QString guardRoot = makeLocalRoot();
    writeFile(guardRoot + QStringLiteral("/c.txt"), "c");
    co_await tryMakeDirectory(server, guardRemote);
    co_await tryUpload(server, guardRoot + QStringLiteral("/c.txt"), guardRemote + QStringLiteral("/extra.txt"));
    SyncOptions guardOptions = options;
    // This pair has no file to exclude; direction, comparison and deletion stay as in the first
    // pair.
    guardOptions.excludes.clear();
    QList<SyncAction> guardActions;
    try {
        guardActions = co_await model->planSync(guardRoot, guardRemote, guardOptions);
    } catch (...) {
        // An empty plan fails the check below.
    }
    // Without this an empty plan would satisfy the guard: nothing would be removed and extra.txt
    // would be kept for the wrong reason.
    const bool guardPlanned = plannedOf(guardActions)
        == QStringList { QStringLiteral("deleteRemote extra.txt"), QStringLiteral("upload c.txt") };
    if (recorder) {
        recorder->takeEvents();
        // Refuses the only copy of the plan, so the removal of extra.txt has a failed copy before
        // it.
        recorder->refuseUploads({ guardRemote + QStringLiteral("/c.txt") });
    }
    co_await run(model, guardActions, guardRoot, guardRemote);
    // Lifted before the failed row is retried below, since the same upload has to succeed then.
    if (recorder)
        recorder->refuseUploads({});
    const QStringList guardEvents = recorder ? recorder->takeEvents() : QStringList();
    const Presence kept = co_await presence(server, guardRemote + QStringLiteral("/extra.txt"));
    // Asks for both signs: the file is still on the server, and no removal was even started.
    const bool guarded = guardPlanned && kept.entry.has_value() && guardEvents.filter(QStringLiteral("removing ")).isEmpty();
    co_await retryFailedRows(model->queue(), guardRemote);
    // The refused copy may have left an error message in the model, which later groups should not
    // find.
    model->setErrorMessage(std::nullopt);

    // The size of 2 is that of "bb" in sub/b.txt, so the content arrived and not just the name.
    // old.txt and skip.tmp must be provably absent; a failed stat does not count.
    check(QStringLiteral("S-031 Synchronize copies the checked rows through the queue and deletes after"),
        recorder && copied.entry && copied.entry->size == 2 && deleted.gone() && excluded.gone() && ordered && guarded,
        (recorder ? QString() : QStringLiteral("the server keeps no record of its calls; "))
            + QStringLiteral("order ") + listText(events) + QStringLiteral(", after a failed copy ") + listText(guardEvents)
            + QStringLiteral(", extra.txt ") + (kept.entry ? QStringLiteral("kept") : QStringLiteral("gone")));

    // Neither the default direction nor the default comparison, so a rule
    // store that drops either field reads back something else.
    SyncOptions ruleOptions = options;
    ruleOptions.direction = SyncDirection::remoteToLocal;
    ruleOptions.compare = SyncCompare::size;
    model->saveSyncRule(site->uid, root, remote, ruleOptions);
    std::optional<SyncRule> rule;
    for (const SyncRule& each : model->syncRules(site->uid)) {
        // The local folder carries a random name made for this run, so a rule saved earlier for
        // the same site cannot match.
        if (each.localFolder == root) {
            rule = each;
            break;
        }
    }
    check(QStringLiteral("S-031 Save Rule keeps the setup"), rule && rule->options() == ruleOptions);

    // Both roots lie in /tmp, so they are removed under the checks of PrivateFolder. The early
    // return above happens before either is made and leaves nothing behind.
    PrivateFolder::remove(root);
    PrivateFolder::remove(guardRoot);
}
