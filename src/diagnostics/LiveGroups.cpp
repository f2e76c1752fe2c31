/*
 * Runs live checks against a connected server: files go through the panes and the transfer queue
 * as a user would send them, then the outcome is read back from the server or the local disk and
 * compared by state, size and SHA256. The groups share the remote folder `base` and a local folder
 * with `up` for sources, `down` for copies coming back and `moved` for moves. tree() leaves its
 * folder on both sides and fileActions() works on it, so tree() has to run first; the other groups
 * bring their own test files. LiveTest::Names words the checks and, through isProtocol(), picks
 * between the SFTP and the protocol variant of a step. The coroutines wait with co_await, which
 * keeps the event loop turning while the queue works.
 */
#include "diagnostics/LiveGroups.h"

#include "app/AppModel.h"
#include "diagnostics/SelfTest.h"
#include "kit/FileEntry.h"
#include "kit/TransferQueue.h"
#include "kit/Worker.h"
#include "net/FTPFileSystem.h"
#include "net/WebDAVFileSystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Decimal, so byte counts divided by it match the "MB" in the printed lines: 70,500,000 bytes
// print as 70.
constexpr qint64 megabyte = 1'000'000;
// Upper limit for the memory growth seen during a big transfer. It lies far below the file's size,
// so a transfer that held the whole file in memory would exceed it.
constexpr qint64 memoryBound = 64'000'000;
// The SFTP twin pauses and cancels once this much has moved.
constexpr qint64 pausePoint = LiveGroups::bigSize / 3;

QString number(qint64 value)
{
    return QString::number(value);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A file that cannot be opened is skipped without a word; the snapshot and listing comparisons
// later notice that it is absent. Truncating lets a repeated run start from the same bytes.
void writeSmall(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Several checks print the model's error or demand that there is none, so it is cleared between
// steps; a leftover message would otherwise be charged to the next action.
void clearError(AppModel* model)
{
    if (model->errorMessage())
        model->setErrorMessage(std::nullopt);
}

// Selects exactly `path` in the side's pane, makes that side active and copies
// (or moves) it to the other pane through the queue.
QCoro::Task<std::pair<double, qint64>> copyOne(AppModel* model, PaneSide side, QString path, bool move = false)
{
    model->setActiveSide(side);
    model->pane(side)->setSelection({ path });
    co_return co_await LiveTest::copyTimed(model, move);
}

// Prepares a download: the local pane moves to the folder that shall receive the file, and the
// remote pane is listed again so that what was just uploaded can be selected there.
QCoro::Task<void> reloadRemote(AppModel* model, QString localFolder)
{
    try {
        co_await model->local()->load(localFolder);
    } catch (...) {
        // The checks that follow show what a failed load costs.
    }
    co_await model->remote()->reload();
}

// Cleanup that must not disturb the results: a null file system is accepted, and the outcome of
// the attempt is dropped, so a file that is already gone fails no check.
QCoro::Task<void> removeRemote(RemoteFileSystemPtr fileSystem, QString path)
{
    if (!fileSystem)
        co_return;
    // The shared pointer is captured by copy, which keeps the file system alive for as long as the
    // worker holds the job.
    auto work = [fileSystem, path] { fileSystem->removeFile(path); };
    co_await LiveTest::attempt(std::move(work));
}

// A stat that proves absence or finds the entry; a failure's sentence otherwise.
QString sizeText(const LiveTest::Found& found)
{
    // Minus one covers both a missing entry and an entry without a size, and so stays distinct
    // from a real file of 0 bytes.
    return number(found.entry && found.entry->size ? *found.entry->size : -1);
}

// A server copy's digest against the source's: "identical", "different" or "unread".
QString hashWord(const std::optional<QByteArray>& server, const QByteArray& source)
{
    // Also the word when the caller never asked for the digest, as bigFile() does after an upload
    // that failed or came out at the wrong size.
    if (!server)
        return QStringLiteral("unread");
    return *server == source ? QStringLiteral("identical") : QStringLiteral("different");
}

// Pauses or cancels the row inside the very refresh that first shows it past
// its point (the first bytes for the protocol twin, a third of the file for
// the SFTP twin): a link faster than the main thread moves the rest of the
// file within a turn or two of the event loop, so a later look may find
// nothing left to stop. A row that never gets there is stopped when the
// queue is idle or the time is up.
QCoro::Task<void> stopAtPausePoint(AppModel* model, QUuid id, bool protocol, void (TransferQueue::*stop)(const QUuid&))
{
    TransferQueue* queue = model->queue();
    const qint64 point = protocol ? 0 : pausePoint;
    // Shared, because `act` is copied into the connection and `over` is moved into the wait; all
    // of them have to see the same flag.
    const auto stopped = std::make_shared<bool>(false);
    // The stop's own change of the rows comes back here: it acts once.
    auto act = [queue, id, stop, stopped] {
        // The flag is set before the stop is called. The stop changes the rows and may raise
        // recordsChanged from inside this call; that nested visit then finds true and leaves.
        if (!std::exchange(*stopped, true))
            (queue->*stop)(id);
    };
    // The comparison is strict: with a point of 0 a row that has moved nothing does not count, and
    // its first byte does. A row that is not in the queue never passes.
    auto passed = [model, id, point] {
        const std::optional<TransferRecord> row = LiveTest::record(model, id);
        return row && row->doneBytes > point;
    };
    const QMetaObject::Connection watching = QObject::connect(queue, &TransferQueue::recordsChanged, queue, [passed, act] {
        if (passed())
            act();
    });
    // The row may have passed its point before the connection existed, and no further refresh is
    // certain to come, so it is looked at once by hand.
    if (passed())
        act();
    // An idle queue ends the wait too; a transfer that failed or finished early would otherwise
    // use up the whole time limit.
    auto over = [stopped, queue] { return *stopped || queue->isIdle(); };
    co_await LiveTest::waitFor(protocol ? 60 : 30, std::move(over));
    // Disconnected before the last call so that its own change of the rows no longer comes back
    // here. If the stop already happened, `act` does nothing.
    QObject::disconnect(watching);
    act();
}

} // namespace

// A dash stands for a row that does not exist, which keeps it apart from every real state in the
// comparisons with "paused", "done" and "cancelled".
QString LiveGroups::stateWord(const std::optional<TransferRecord>& row)
{
    return row ? TransferRecord::rawValue(row->state) : QStringLiteral("-");
}

QString LiveGroups::errorText(const std::optional<TransferRecord>& row)
{
    return row && row->error ? *row->error : QString();
}

// Relies on the queue appending new records at the end. The row is returned as a copy, so a caller
// can keep it across a co_await while the queue goes on changing its list.
std::optional<TransferRecord> LiveGroups::lastRow(AppModel* model)
{
    const QList<TransferRecord>& rows = model->queue()->records();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.last();
}

QString LiveGroups::remoteStatus(AppModel* model)
{
    return SelfTest::statusText(model->remote()->status());
}

// The message counts only while the pane's status is `failed`; in other states the result is
// empty.
QString LiveGroups::failureMessage(AppModel* model)
{
    const PaneModel::Status& status = model->remote()->status();
    return status.kind == PaneModel::Status::Kind::failed ? status.message : QString();
}

QString LiveGroups::modelError(AppModel* model)
{
    return model->errorMessage().value_or(QString());
}

// Sets source and destination for the next copy, since a copy runs from one pane's folder to the
// other's. An exception from the local load is swallowed, one from the remote navigation is passed
// on to the caller.
QCoro::Task<void> LiveGroups::showFolders(AppModel* model, QString localFolder, QString remote)
{
    try {
        co_await model->local()->load(localFolder);
    } catch (...) {
        // The copy then enqueues nothing, which the checks report.
    }
    co_await model->navigate(model->remote(), remote);
}

// One random file goes up from `up` and comes back into `down`, and both ends are compared with
// the digest taken while writing it. Along the way each direction yields a time and a memory peak,
// which are reported after both transfers. A failed check does not end the group, so the download
// is tried even after a bad upload.
QCoro::Task<void> LiveGroups::bigFile(AppModel* model, QString base, QString local, BigFile how)
{
    // The reference stays valid across every co_await because `how` is a by-value parameter and
    // lives in the coroutine's frame.
    const LiveTest::Names& names = how.names;
    const QString source = local + QStringLiteral("/up/") + how.fileName;
    const QString copy = local + QStringLiteral("/down/") + how.fileName;
    const QString remoteFile = RemotePath::join(base, how.fileName);
    const std::optional<QByteArray> digest = co_await LiveTest::writeRandomOnWorker(source, bigSize);
    if (!digest) {
        // Without a source file there is nothing to test. Whether that counts as a failed check or
        // ends the group quietly is the caller's choice.
        if (how.reportWriteFailure)
            SelfTest::check(names(QStringLiteral("write the 200 MB test file")), false);
        co_return;
    }
    co_await showFolders(model, local + QStringLiteral("/up"), base);
    // The first value goes into the throughput line, the second is the memory peak judged by the
    // last check.
    const std::pair<double, qint64> up = co_await copyOne(model, PaneSide::local, source);

    std::optional<TransferRecord> row = lastRow(model);
    const bool upDone = row && row->state == TransferRecord::State::done;
    if (how.hashInName) {
        // The digest is known to be present here, so an unreadable server copy, an empty optional,
        // can never compare equal to it.
        const std::optional<QByteArray> server = co_await LiveTest::remoteSHA(how.checker, remoteFile, local);
        SelfTest::check(names(QStringLiteral("upload 200 MB through the queue, SHA256 identical")), upDone && server == digest,
            errorText(row));
    } else {
        const LiveTest::Found found = co_await LiveTest::statRemote(how.checker, remoteFile);
        const bool sized = found.entry && found.entry->size == bigSize;
        // Reading the copy back costs another full transfer, so it is done only when the row is
        // done and the size is right. Otherwise `server` stays empty, which fails the check and
        // prints as "unread".
        std::optional<QByteArray> server;
        if (upDone && sized)
            server = co_await LiveTest::remoteSHA(how.checker, remoteFile, local);
        const QString head = how.stateInDetails ? stateWord(row) + QLatin1Char(' ') : QString();
        SelfTest::check(names(QStringLiteral("upload 200 MB through the queue")), upDone && sized && server == digest,
            head + errorText(row) + QStringLiteral(" size ") + sizeText(found) + QStringLiteral(", SHA256 ")
                + hashWord(server, *digest));
    }

    // The local pane has to leave `up` first: a download into that folder would meet the source
    // file of the same name.
    co_await reloadRemote(model, local + QStringLiteral("/down"));
    const std::pair<double, qint64> down = co_await copyOne(model, PaneSide::remote, remoteFile);
    row = lastRow(model);
    const bool downDone = row && row->state == TransferRecord::State::done;
    // No co_await inside a condition: g++ 12 miscompiles it.
    bool same = downDone;
    // The local copy is hashed only for a finished row; a partial file could not match anyway.
    if (same)
        same = co_await LiveTest::sha256OnWorker(copy) == digest;
    const QString head = how.stateInDetails ? stateWord(row) + QLatin1Char(' ') : QString();
    SelfTest::check(names(QStringLiteral("download 200 MB through the queue, SHA256 identical")), same, head + errorText(row));

    const double size = double(bigSize) / double(megabyte);
    const QString title = names.title();
    SelfTest::print(LiveTest::throughputLine(title, QStringLiteral("upload"), size, up.first, up.second));
    SelfTest::print(LiveTest::throughputLine(title, QStringLiteral("download"), size, down.first, down.second));
    // The worse of the two directions decides. The bound itself is already too much: 63,999,999
    // bytes pass and print as +63 MB, 64,000,000 fail.
    const qint64 peak = std::max(up.second, down.second);
    SelfTest::check(names(QStringLiteral("memory stays bounded during the 200 MB transfers")), peak < memoryBound,
        QStringLiteral("peak +") + number(peak / megabyte) + QStringLiteral(" MB"));

    QFile::remove(source);
    QFile::remove(copy);
    // Removed through the checking connection if there is one, else through the model's own; if
    // both are null, removeRemote() returns at once.
    co_await removeRemote(how.checker ? how.checker : model->server(), remoteFile);
}

// Sends a small folder tree up and fetches it back, with the awkward cases in it: spaces, a dot
// file, an empty folder, an empty file, nested folders and, on request, umlauts. Both the local
// source and the remote `tree` are left in place, since fileActions() moves the remote one and
// compares it with the local one.
QCoro::Task<void> LiveGroups::tree(
    AppModel* model, QString base, QString local, LiveTest::Names names, bool umlauts, RemoteFileSystemPtr checker)
{
    const QString root = local + QStringLiteral("/up/tree");
    QDir dir;
    // `sub/deep` makes two folders, as mkpath creates the missing parent `sub` as well.
    QStringList folders { QStringLiteral("a b"), QStringLiteral("empty folder"), QStringLiteral("sub/deep") };
    if (umlauts)
        folders.append(QStringLiteral("Ordner \u00e4\u00f6\u00fc"));
    for (const QString& folder : std::as_const(folders))
        dir.mkpath(root + QLatin1Char('/') + folder);
    writeSmall(root + QStringLiteral("/a b/c d.txt"), "spaces\n");
    writeSmall(root + QStringLiteral("/.hidden"), "dot\n");
    if (umlauts)
        writeSmall(root + QStringLiteral("/\u00dcmlaut \u00e4\u00f6\u00fc \u00df.txt"), "umlaut\n");
    writeSmall(root + QStringLiteral("/sub/empty.txt"), {});
    // An odd length, 3 * 1,048,576 + 17, so a transfer in power-of-two blocks ends with a short
    // block.
    const std::optional<QByteArray> data = co_await LiveTest::writeRandomOnWorker(root + QStringLiteral("/sub/deep/data.bin"), 3'145'745);

    co_await showFolders(model, local + QStringLiteral("/up"), base);
    co_await copyOne(model, PaneSide::local, root);

    const QString remoteTree = RemotePath::join(base, QStringLiteral("tree"));
    const LiveTest::Listed listed = co_await LiveTest::listRemote(checker, remoteTree);
    const QStringList listedNames = LiveTest::sortedNames(listed.entries);
    // Only the top level is listed, hence `sub` without `deep`. What lies further down is covered
    // by the digest of data.bin and by the download that follows.
    QStringList expected { QStringLiteral(".hidden"), QStringLiteral("a b"), QStringLiteral("empty folder"), QStringLiteral("sub") };
    if (umlauts)
        expected << QStringLiteral("Ordner \u00e4\u00f6\u00fc") << QStringLiteral("\u00dcmlaut \u00e4\u00f6\u00fc \u00df.txt");
    std::optional<TransferRecord> row = lastRow(model);
    bool done = row && row->state == TransferRecord::State::done;
    // The largest file's bytes as the server keeps them.
    std::optional<QByteArray> served;
    if (done)
        served = co_await LiveTest::remoteSHA(checker, RemotePath::join(remoteTree, QStringLiteral("sub/deep/data.bin")), local);
    // `data` is tested on its own because two empty optionals are equal: if the file could not be
    // written and the server copy could not be read, `served == data` alone would be true.
    SelfTest::check(names(umlauts ? QStringLiteral("upload a folder: the listing shows names with spaces, umlauts, and dot files")
                                  : QStringLiteral("upload a folder tree: the server lists every item")),
        done && listedNames == LiveTest::sortedText(expected) && data && served == data,
        errorText(row) + QLatin1Char(' ') + (listed.error ? *listed.error : SelfTest::listText(listedNames))
            + QStringLiteral(", data.bin SHA256 ") + hashWord(served, data.value_or(QByteArray())));

    co_await reloadRemote(model, local + QStringLiteral("/down"));
    co_await copyOne(model, PaneSide::remote, remoteTree);
    // The source is read again from disk rather than taken from the list above, so the comparison
    // is between two real folders.
    const LiveTest::Snapshot source = LiveTest::snapshot(root);
    const LiveTest::Snapshot back = LiveTest::snapshot(local + QStringLiteral("/down/tree"));
    row = lastRow(model);
    done = row && row->state == TransferRecord::State::done;
    const QString paths = SelfTest::listText(LiveTest::sortedText(source.keys())) + QStringLiteral(" vs ")
        + SelfTest::listText(LiveTest::sortedText(back.keys()));
    // Equal snapshots are not enough, since two trees lacking the same items are equal too. The
    // count ties them to the plan: folders `a b`, `empty folder`, `sub` and `sub/deep` plus four
    // files make 8, and the umlaut folder and file make 10.
    SelfTest::check(names(umlauts ? QStringLiteral("download the folder back: byte-identical, with the empty folder and the dot file")
                                  : QStringLiteral("download the folder tree: byte-identical, with the empty folder and the dot file")),
        done && source == back && source.size() == (umlauts ? 10 : 8),
        umlauts ? errorText(row) + QLatin1Char(' ') + paths : paths);
}

// Walks one folder through its life with the commands behind F7, F2 and F8, and moves the tree
// from tree() with F6 in between. Each step needs the one before: the folder made is renamed, the
// renamed one is filled and then deleted. What happened is judged from a new listing by the
// server, not from what the pane shows.
QCoro::Task<void> LiveGroups::fileActions(AppModel* model, QString base, QString local, LiveTest::Names names)
{
    const bool protocol = names.isProtocol();
    const QString newName = protocol ? QStringLiteral("Live folder \u00e4") : QStringLiteral("Live folder");
    const QString renamed = protocol ? QStringLiteral("Renamed live folder \u00f6") : QStringLiteral("Renamed live folder");
    const QString renamedPath = RemotePath::join(base, renamed);
    // A coroutine lambda reads its captures from the closure object, not from its own frame.
    // `listing` is a named local and each call is awaited within this function, so the closure
    // outlives them all.
    auto listing = [model, base]() -> QCoro::Task<LiveTest::Listed> {
        co_return co_await LiveTest::listRemote(model->server(), base);
    };
    auto namesOf = [](const LiveTest::Listed& listed) {
        QStringList list;
        for (const FileEntry& entry : listed.entries)
            list.append(entry.name);
        return list;
    };

    co_await model->navigate(model->remote(), base);

    // newFolder() acts on the active pane and asks for a name; submitName() answers in place of
    // the user. With the local side active the folder would be made here.
    model->setActiveSide(PaneSide::remote);
    model->newFolder();
    co_await model->submitName(newName);
    QStringList listed = namesOf(co_await listing());
    SelfTest::check(names(protocol ? QStringLiteral("F7 makes a folder") : QStringLiteral("F7 makes a folder on the server")),
        LiveTest::containsName(listed, newName), modelError(model));
    clearError(model);

    model->remote()->setSelection({ RemotePath::join(base, newName) });
    model->renameSelection();
    co_await model->submitName(renamed);
    listed = namesOf(co_await listing());
    // Both halves are needed: a copy under the new name with the old folder still there would
    // satisfy the first one alone.
    SelfTest::check(names(protocol ? QStringLiteral("F2 renames") : QStringLiteral("F2 renames on the server")),
        LiveTest::containsName(listed, renamed) && !LiveTest::containsName(listed, newName),
        SelfTest::listText(listed) + QLatin1Char(' ') + modelError(model));
    clearError(model);

    // Gone means listed without it: a listing that failed proves nothing.
    co_await reloadRemote(model, local + QStringLiteral("/moved"));
    // The move goes to `moved`, not `down`, where tree() has already put a folder of the same
    // name. The original in `up` stays as the reference for the check below.
    co_await copyOne(model, PaneSide::remote, RemotePath::join(base, QStringLiteral("tree")), true);
    const LiveTest::Snapshot moved = LiveTest::snapshot(local + QStringLiteral("/moved/tree"));
    LiveTest::Listed afterMove = co_await listing();
    std::optional<TransferRecord> row = lastRow(model);
    const bool done = row && row->state == TransferRecord::State::done;
    SelfTest::check(names(QStringLiteral("F6 moves a folder from the server: here, and gone there")),
        done && moved == LiveTest::snapshot(local + QStringLiteral("/up/tree")) && !afterMove.error
            && !LiveTest::containsName(namesOf(afterMove), QStringLiteral("tree")),
        afterMove.error ? *afterMove.error : errorText(row) + QLatin1Char(' ') + SelfTest::listText(namesOf(afterMove)));

    // The renamed folder is filled first so that the deletion has to descend into a tree. The
    // calls go straight to the server, past the queue, and their outcomes are dropped.
    if (const RemoteFileSystemPtr server = model->server()) {
        const QString inner = RemotePath::join(renamedPath, QStringLiteral("inner"));
        const QString text = local + QStringLiteral("/up/tree/a b/c d.txt");
        const QString hidden = local + QStringLiteral("/up/tree/.hidden");
        // Each lambda is named before its co_await (see onWorker).
        auto makeInner = [server, inner] { server->makeDirectory(inner); };
        // Has to finish before the upload below, whose target lies inside `inner`.
        co_await LiveTest::attempt(std::move(makeInner));
        auto sendText = [server, text, renamedPath] {
            server->upload(text, RemotePath::join(renamedPath, QStringLiteral("inner/c d.txt")), 0, [](qint64) {});
        };
        co_await LiveTest::attempt(std::move(sendText));
        if (!protocol) {
            auto sendHidden = [server, hidden, renamedPath] {
                server->upload(hidden, RemotePath::join(renamedPath, QStringLiteral(".hidden")), 0, [](qint64) {});
            };
            co_await LiveTest::attempt(std::move(sendHidden));
        }
    }
    // The pane has not seen the uploads made behind its back, so it is listed again before the
    // folder is selected and deleted.
    co_await model->remote()->reload();
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ renamedPath });
    model->deleteSelection();
    co_await model->confirm();
    const LiveTest::Listed afterDelete = co_await listing();
    SelfTest::check(names(protocol ? QStringLiteral("F8 deletes a folder tree") : QStringLiteral("F8 deletes a folder tree on the server")),
        !afterDelete.error && !LiveTest::containsName(namesOf(afterDelete), renamed) && !model->errorMessage(),
        afterDelete.error ? *afterDelete.error
                          : SelfTest::listText(namesOf(afterDelete)) + QLatin1Char(' ') + modelError(model));
    clearError(model);
}

// Stops an upload with Pause and a download with Cancel, resumes each and checks that the rest
// alone was sent. The proof is arithmetic plus digest: sentBytes must equal the full size minus
// what was kept. For a file of 200,000,000 bytes with 70,000,000 kept, the second run has to send
// exactly 130,000,000, and the check's name says "from 70 MB".
QCoro::Task<void> LiveGroups::pauseAndResume(
    AppModel* model, QString base, QString local, LiveTest::Names names, RemoteFileSystemPtr checker)
{
    const RemoteFileSystemPtr server = model->server();
    if (!server)
        co_return;
    const bool protocol = names.isProtocol();
    TransferQueue* queue = model->queue();
    // Pause and cancel act on the refresh that shows their point passed, so
    // the queue reports progress every 2 ms meanwhile: at the queue's own
    // 0.25 s a fast link moves most of the file between two refreshes. Every
    // way out puts the interval back.
    struct Interval {
        TransferQueue* queue;
        std::chrono::milliseconds saved;
        ~Interval() { queue->setRefreshInterval(saved); }
    } interval { queue, queue->refreshInterval() };
    // Must come after `interval` is built, which reads the old value; the other way round 2 ms
    // would be saved and put back.
    queue->setRefreshInterval(std::chrono::milliseconds(2));

    const QString source = local + QStringLiteral("/up/resume.bin");
    const QString target = local + QStringLiteral("/down/resume.bin");
    const QString remoteFile = RemotePath::join(base, QStringLiteral("resume.bin"));
    const std::optional<QByteArray> digest = co_await LiveTest::writeRandomOnWorker(source, bigSize);
    if (!digest) {
        if (!protocol)
            SelfTest::check(names(QStringLiteral("write the file for pause and resume")), false);
        co_return;
    }
    co_await showFolders(model, local + QStringLiteral("/up"), base);
    // copyOne() is of no use here, as it returns when the transfer is over. Starting the copy by
    // hand gives control back while the row is still running.
    model->setActiveSide(PaneSide::local);
    model->local()->setSelection({ source });
    model->copySelection(false);
    co_await model->confirm();
    if (queue->records().isEmpty())
        co_return;
    // The id is kept instead of a reference, because the queue's list changes during the waits;
    // the row is looked up again by it each time.
    const QUuid upload = queue->records().last().id;
    co_await stopAtPausePoint(model, upload, protocol, &TransferQueue::pause);
    // A stop is complete only once the queue is idle. Measured earlier, the partial file could
    // still grow and the sum after the resume would not add up.
    co_await queue->waitUntilIdle();

    // Only a stat that finds nothing means nothing was kept; a failed one
    // proves nothing and fails the check with its sentence.
    const LiveTest::Found kept = co_await LiveTest::statRemote(server, remoteFile);
    const qint64 partial = kept.entry && kept.entry->size ? *kept.entry->size : 0;
    QString state = stateWord(LiveTest::record(model, upload));
    const bool paused = state == QStringLiteral("paused") && !kept.error;
    const QString pauseDetail = kept.error ? *kept.error : state + QStringLiteral(" partial ") + number(partial);
    // The protocol variant accepts a partial size of 0, since not every server keeps the start of
    // a broken upload. The SFTP variant demands that something was kept.
    if (protocol) {
        SelfTest::check(names(QStringLiteral("Pause stops an upload")), paused && partial < bigSize, pauseDetail);
    } else {
        SelfTest::check(names(QStringLiteral("Pause stops an upload and keeps the partial file")),
            paused && partial > 0 && partial < bigSize, pauseDetail);
    }

    queue->resume(upload);
    co_await queue->waitUntilIdle();
    std::optional<TransferRecord> row = LiveTest::record(model, upload);
    state = stateWord(row);
    // Minus one for a missing row, a value that none of the expected byte counts can take.
    const qint64 sent = row ? row->sentBytes : -1;
    const bool hash = co_await LiveTest::remoteSHA(checker, remoteFile, local) == digest;
    const bool done = state == QStringLiteral("done");
    const QString from = number(partial / megabyte) + QStringLiteral(" MB), SHA256 identical");
    const QString sentText = QStringLiteral("sent ") + number(sent) + QStringLiteral(" of ") + number(bigSize);
    // Three outcomes are right, depending on the server. SFTP must continue from the partial file;
    // so must a protocol server that can resume uploads, provided something was kept. One that
    // cannot has to send the whole file again, so there the partial size is left out of the sum.
    if (!protocol) {
        SelfTest::check(names(QStringLiteral("Resume uploads only the rest (from ") + from),
            done && sent == bigSize - partial && hash,
            state + QLatin1Char(' ') + sentText + QStringLiteral(", partial ") + number(partial) + QStringLiteral(", hash ") + yesNo(hash));
    } else if (server->canResumeUploads()) {
        SelfTest::check(names(QStringLiteral("Resume uploads only the rest (APPE from ") + from),
            done && partial > 0 && sent == bigSize - partial && hash,
            sentText + QStringLiteral(", partial ") + number(partial) + QStringLiteral(", hash ") + yesNo(hash));
    } else {
        SelfTest::check(names(QStringLiteral("Resume starts a stopped upload over (no partial PUT), SHA256 identical")),
            done && sent == bigSize && hash, sentText + QStringLiteral(", hash ") + yesNo(hash));
    }

    co_await reloadRemote(model, local + QStringLiteral("/down"));
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ remoteFile });
    model->copySelection(false);
    co_await model->confirm();
    if (queue->records().isEmpty())
        co_return;
    const QUuid download = queue->records().last().id;
    // The download is cancelled rather than paused, so the resume below starts from a cancelled
    // row instead of a paused one.
    co_await stopAtPausePoint(model, download, protocol, &TransferQueue::cancel);
    co_await queue->waitUntilIdle();
    const qint64 partialLocal = LiveTest::fileSize(target);
    state = stateWord(LiveTest::record(model, download));
    SelfTest::check(names(QStringLiteral("Cancel stops a download and keeps the partial file")),
        state == QStringLiteral("cancelled") && partialLocal > 0 && partialLocal < bigSize,
        state + QStringLiteral(" partial ") + number(partialLocal));

    queue->resume(download);
    co_await queue->waitUntilIdle();
    row = LiveTest::record(model, download);
    state = stateWord(row);
    const qint64 sentAgain = row ? row->sentBytes : -1;
    // The byte count comes first: a download that began again from zero would give the right
    // digest too, and only `sentAgain` tells the two apart.
    bool same = state == QStringLiteral("done") && sentAgain == bigSize - partialLocal;
    if (same)
        same = co_await LiveTest::sha256OnWorker(target) == digest;
    const QString rest = QStringLiteral(" sent ") + number(sentAgain) + QStringLiteral(", partial ") + number(partialLocal);
    const QString fromLocal = number(partialLocal / megabyte) + QStringLiteral(" MB), SHA256 identical");
    if (protocol) {
        // The cast chooses just the word in the check's name, Range for WebDAV and REST otherwise;
        // the condition is the same for both.
        const bool dav = dynamic_cast<WebDAVFileSystem*>(server.get()) != nullptr;
        SelfTest::check(names(QStringLiteral("Retry downloads only the rest (") + (dav ? QStringLiteral("Range") : QStringLiteral("REST"))
                            + QStringLiteral(" from ") + fromLocal),
            same, errorText(row) + rest);
    } else {
        SelfTest::check(names(QStringLiteral("Retry after Cancel downloads only the rest (from ") + fromLocal), same, state + rest);
    }

    QFile::remove(source);
    QFile::remove(target);
    co_await removeRemote(server, remoteFile);
}

// Uploads two files of 64 MiB at once and watches the queue from outside, counting running rows
// until it is idle. The files have to be large enough to overlap for at least one look.
QCoro::Task<void> LiveGroups::parallel(
    AppModel* model, QString base, QString local, LiveTest::Names names, RemoteFileSystemPtr checker)
{
    TransferQueue* queue = model->queue();
    const QString folder = local + QStringLiteral("/up/parallel");
    QDir().mkpath(folder);
    QList<std::pair<QString, QByteArray>> expected;
    for (const QString& name : { QStringLiteral("one.bin"), QStringLiteral("two.bin") }) {
        // A file that could not be written is left out of `expected` and so of the selection. A
        // single transfer then runs, and the demand for a peak of 2 fails the check.
        if (const std::optional<QByteArray> digest = co_await LiveTest::writeRandomOnWorker(folder + QLatin1Char('/') + name, 67'108'864))
            expected.append({ name, *digest });
    }
    // The queue belongs to the model and is used by other groups, so its limit is remembered here
    // and put back once the transfers are over.
    const int limit = queue->maxParallel();
    queue->setMaxParallel(2);
    // The pane shows the `parallel` folder itself and the files are selected one by one, so they
    // arrive directly in `base` and not in a subfolder.
    co_await showFolders(model, folder, base);
    model->setActiveSide(PaneSide::local);
    QSet<QString> selection;
    for (const auto& file : std::as_const(expected))
        selection.insert(folder + QLatin1Char('/') + file.first);
    model->local()->setSelection(selection);
    model->copySelection(false);
    co_await model->confirm();

    qsizetype peak = 0;
    while (!queue->isIdle()) {
        // Fetched again on every turn, because the sleep below lets the queue change its rows.
        const QList<TransferRecord>& rows = queue->records();
        peak = std::max(peak, std::count_if(rows.begin(), rows.end(),
                                  [](const TransferRecord& row) { return row.state == TransferRecord::State::running; }));
        co_await SelfTest::sleep(std::chrono::milliseconds(10));
    }
    queue->setMaxParallel(limit);

    // The last two rows are the ones started here: with 7 records mid(5) yields the sixth and
    // seventh. With a single record the start is held at 0, and the size test below fails.
    const QList<TransferRecord> rows = queue->records().mid(std::max<qsizetype>(0, queue->records().size() - 2));
    QStringList states;
    QStringList errors;
    bool done = rows.size() == 2;
    for (const TransferRecord& row : rows) {
        states.append(TransferRecord::rawValue(row.state));
        done = done && row.state == TransferRecord::State::done;
        if (row.error)
            errors.append(*row.error);
    }
    bool same = true;
    if (const RemoteFileSystemPtr server = model->server()) {
        for (const auto& file : std::as_const(expected)) {
            const std::optional<QByteArray> read = co_await LiveTest::remoteSHA(checker, RemotePath::join(base, file.first), local);
            if (read != file.second)
                same = false;
        }
        // A loop of its own, so both digests have been read before anything is deleted.
        for (const auto& file : std::as_const(expected))
            co_await removeRemote(server, RemotePath::join(base, file.first));
    }
    SelfTest::check(names(QStringLiteral("two transfers run at the same time, both complete with identical SHA256")),
        peak == 2 && done && same,
        QStringLiteral("at most ") + number(peak) + QStringLiteral(" running, ") + SelfTest::listText(states)
            + QStringLiteral(", same ") + yesNo(same)
            + (errors.isEmpty() ? QString() : QStringLiteral(", errors ") + SelfTest::listText(errors)));
    QDir(folder).removeRecursively();
}

// Changes a file's mode through the model, as the Properties dialog would, and reads it back from
// the server. WebDAV takes a branch of its own, where the right result is a refusal.
QCoro::Task<void> LiveGroups::permissions(AppModel* model, QString base, QString local, LiveTest::Names names)
{
    const RemoteFileSystemPtr server = model->server();
    if (!server)
        co_return;
    const bool protocol = names.isProtocol();
    const QString source = local + QStringLiteral("/up/mode.txt");
    const QString remoteFile = RemotePath::join(base, QStringLiteral("mode.txt"));
    writeSmall(source, "mode\n");
    auto send = [server, source, remoteFile] { server->upload(source, remoteFile, 0, [](qint64) {}); };
    co_await LiveTest::attempt(std::move(send));
    co_await model->navigate(model->remote(), base);
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ remoteFile });
    model->showProperties();
    if (!model->properties()) {
        SelfTest::check(names(QStringLiteral("Properties\u2026 opens for a remote file")), false);
        co_return;
    }
    // Copied before the next line closes the dialog, which destroys the entry it holds;
    // applyPermissions() needs it afterwards.
    const FileEntry entry = model->properties()->entry;
    model->setProperties(std::nullopt);

    const std::optional<Site> site = model->site(model->connectedSite());
    if (protocol && site && site->siteProtocol().isWebDAV()) {
        auto change = [server, remoteFile] { server->setPermissions(remoteFile, 0640); };
        // attempt() hands back a sentence when the call failed and nothing when it went through,
        // so a filled value is the success here.
        const std::optional<QString> refused = co_await LiveTest::attempt(std::move(change));
        SelfTest::check(names(QStringLiteral("Properties has no permissions to change for WebDAV")),
            refused && dynamic_cast<WebDAVFileSystem*>(server.get()) != nullptr);
        clearError(model);
        co_await removeRemote(server, remoteFile);
        co_return;
    }

    co_await model->applyPermissions(entry, 0640, false);
    const LiveTest::Found found = co_await LiveTest::statRemote(server, remoteFile);
    std::optional<quint32> seen = found.entry ? found.entry->permissions : std::nullopt;
    // A stat may find the file without telling its mode. For FTP the mode is then looked for in a
    // plain LIST of the folder, which carries it in its text.
    if (protocol && !seen) {
        if (auto* ftp = dynamic_cast<FTPFileSystem*>(server.get())) {
            // The listing is read through the same connection the model uses,
            // so it goes on the worker like every other call.
            std::shared_ptr<RemoteFileSystem> keep = server;
            // `ftp` is a raw pointer out of the cast and owns nothing; `keep` travels with the job
            // and holds the object until the worker is done.
            auto work = [ftp, keep, base, remoteFile]() -> std::optional<quint32> {
                for (const FileEntry& listed : ftp->list(base, QStringLiteral("LIST -a"))) {
                    // A file listed without a mode gives 0, a file not listed gives nothing. Both
                    // leave `seen` empty below, as 0 is not taken for a real mode.
                    if (listed.path == remoteFile)
                        return listed.permissions ? listed.permissions : std::optional<quint32>(0);
                }
                return std::nullopt;
            };
            try {
                const std::optional<quint32> listed = co_await onWorker(std::move(work));
                if (listed && *listed != 0)
                    seen = listed;
            } catch (...) {
                // A listing that fails leaves the mode unknown, which fails the check.
            }
        }
    }
    // Printed in octal to match the check's name: 0640 is 416 in decimal and shows as "640". An
    // unknown mode shows as "0".
    const QString detail = QStringLiteral("mode ") + QString::number(seen.value_or(0), 8) + QLatin1Char(' ') + modelError(model);
    SelfTest::check(names(protocol ? QStringLiteral("chmod 640 through Properties (SITE CHMOD), verified in the listing")
                                   : QStringLiteral("chmod 640 through Properties, verified with stat")),
        seen == 0640u && !model->errorMessage(), detail);
    clearError(model);
    co_await removeRemote(server, remoteFile);
}
