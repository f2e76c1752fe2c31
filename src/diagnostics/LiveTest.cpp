/*
 * Runs the live checks against a real SSH server named in the environment, first over SFTP and
 * then over SCP, and reports each through the self-test. The model has one remote connection that
 * the stages share and replace, so the run reconnects its SFTP site after the SCP stage and again
 * after the failed logins. Results on the server are mostly judged over a second SFTP connection
 * that the model doesn't know of. The first connect has to come first: it alone accepts the host
 * key, and the later connects refuse questions and depend on the known_hosts entry it leaves. The
 * remote folder is removed last, while local items go through destructors.
 */
#include "diagnostics/LiveTest.h"

#include "app/AppModel.h"
#include "app/Tasks.h"
#include "diagnostics/LiveGroups.h"
#include "diagnostics/SelfTest.h"
#include "kit/FileEntry.h"
#include "kit/FileSystemError.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TransferQueue.h"
#include "kit/Worker.h"
#include "net/SCPFileSystem.h"
#include "net/SSHConnector.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

using LiveGroups::modelError;
using LiveGroups::remoteStatus;

// Part of the sentence a refused login must show. The apostrophe is the typographic one, U+2019; a
// plain one would not match.
const QString readable = QStringLiteral("didn\u2019t accept the login");

// Builds the site without saving it. Callers change the key or the user first where they need to,
// then save it, and connect by its uid.
Site liveSite(const LiveTest::Target& target, SiteProtocol protocol = SiteProtocol::sftp)
{
    Site site;
    site.name = QStringLiteral("Live test");
    site.setSiteProtocol(protocol);
    site.host = target.host;
    site.port = target.port;
    site.user = target.user;
    site.setAuth(SiteAuth::key);
    site.keyPath = target.keyPath;
    return site;
}

// Looks at the remote pane, so it tells the outcome of the latest connect or navigation, not just
// that a connection exists.
bool ready(AppModel* model)
{
    return model->remote()->status().kind == PaneModel::Status::Kind::ready;
}

// Called between checks, because several of them demand that no error is showing and would fail on
// one left by an earlier step.
void clearError(AppModel* model)
{
    if (model->errorMessage())
        model->setErrorMessage(std::nullopt);
}

} // namespace

std::optional<qint64> LiveTest::port(const QString& text)
{
    // Anchored at the very end: "$" would also match before a final line feed.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    // The form comes first, as toLongLong alone would accept "+22" or " 22", and five digits can't
    // overflow. "00022" passes as 22, while "0" and "65536" have the right form but fail the range
    // below.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    return value >= 1 && value <= 65535 ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<LiveTest::Target> LiveTest::Target::parse(const QString& value)
{
    // At most three splits; an empty field is dropped and does not count as one.
    QStringList fields;
    qsizetype start = 0;
    // The loop stops at three fields so that a key path may contain colons: "h:22:u:/k:1" gives
    // "h", "22" and "u", and the rest "/k:1" is taken whole below.
    for (qsizetype i = 0; i < value.size() && fields.size() < 3; ++i) {
        if (value[i] != QLatin1Char(':'))
            continue;
        if (i > start)
            fields.append(value.mid(start, i - start));
        start = i + 1;
    }
    if (start < value.size())
        fields.append(value.mid(start));
    // The count is tested before field 1 is read, so a text with too few fields is refused without
    // touching the list.
    const std::optional<qint64> number = fields.size() == 4 ? LiveTest::port(fields[1]) : std::nullopt;
    if (!number)
        return std::nullopt;
    return Target { fields[0], *number, fields[2], fields[3] };
}

// There are three outcomes: an unset variable gives nothing, a good value its target, and a bad
// value an empty target. The last is kept apart from the first so that a typing mistake can be
// reported by the run's port test and not pass for a run nobody asked for.
std::optional<LiveTest::Target> LiveTest::Target::fromEnvironment()
{
    const QString value = qEnvironmentVariable("APP_LIVE_SFTP");
    if (value.isEmpty())
        return std::nullopt;
    if (std::optional<Target> target = parse(value))
        return target;
    SelfTest::print(QStringLiteral("LIVETEST: APP_LIVE_SFTP must be host:port:user:keyfile"));
    return Target {};
}

const QHash<QString, QString>& LiveTest::env()
{
    // Read once, at the first call; later changes to the environment don't show. The returned
    // reference stays valid until the program ends.
    static const QHash<QString, QString> snapshot = [] {
        QHash<QString, QString> values;
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            values.insert(name, environment.value(name));
        return values;
    }();
    return snapshot;
}

QCoro::Task<void> LiveTest::run(AppModel* model, ObjectStore& store, Target target)
{
    if (target.port < 1) {
        SelfTest::check(QStringLiteral("LIVE APP_LIVE_SFTP is valid"), false);
        co_return;
    }
    const std::optional<WorkFolder> folder = makeWorkFolder();
    if (!folder) {
        SelfTest::check(QStringLiteral("LIVE make the local test folder in /tmp"), false);
        co_return;
    }
    MadeSites made;
    // Declared after `made`, so it is destroyed before it and can still use the list. From here on
    // every co_return also removes the local folder and the saved sites.
    const LiveTest::RunCleanup cleanup { model, store, made, *folder };
    // Shares the id with the local folder but not the path, so the two stay apart even when the
    // server is this machine.
    const QString base = QStringLiteral("/tmp/velmora-live-") + folder->id;
    const QString local = folder->path;
    const QString knownHosts = model->knownHosts()->path();
    // The file has to be gone for the first connect to meet an unknown key. The model must
    // therefore already use a known_hosts of its own for tests, since this deletes whatever its
    // path names.
    QFile::remove(knownHosts);

    Site site = liveSite(target);
    made.save(store, site);
    const TrustWatch first = co_await connectAnswering(model, site.uid, true);
    SelfTest::check(QStringLiteral("LIVE host key: an unknown key asks \u201cTrust this server?\u201d"),
        first.first && !first.first->changed);
    // The variable may list several fingerprints separated by white space, one for each host key
    // the server has. When it is unset the list is empty, and the check below asks just for the
    // "SHA256:" form.
    QStringList expected = env().value(QStringLiteral("APP_LIVE_FINGERPRINTS")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QString shown = first.first ? first.first->fingerprint : QString();
    SelfTest::check(QStringLiteral("LIVE host key: the question shows the server\u2019s SHA256 fingerprint"),
        shown.startsWith(QStringLiteral("SHA256:")) && (expected.isEmpty() || expected.contains(shown)),
        (first.first ? first.first->keyType : QStringLiteral("-")) + QLatin1Char(' ') + shown + QStringLiteral(", server has ")
            + SelfTest::listText(expected));
    // The check looks for host, key type and a space after each, so a key type that is merely the
    // start of a longer one doesn't match.
    const QString hosts = readText(knownHosts);
    SelfTest::check(QStringLiteral("LIVE host key: Trust writes it to a known_hosts in /tmp"),
        knownHosts.startsWith(QStringLiteral("/tmp/"))
            && hosts.contains(KnownHosts::hostID(target.host, int(target.port)) + QLatin1Char(' ')
                + (first.first ? first.first->keyType : QStringLiteral("?")) + QLatin1Char(' ')),
        knownHosts + QStringLiteral(": ") + hosts);
    SelfTest::check(QStringLiteral("LIVE login with the Ed25519 key file, home folder listed"),
        ready(model) && model->remote()->path().startsWith(QLatin1Char('/')),
        remoteStatus(model) + QStringLiteral(" home ") + model->remote()->path());
    // The later stages all need this login, so the run ends here after a failed one.
    if (!ready(model))
        co_return;

    // The answer is now false: had the key not been stored, the question would come and be
    // refused, and both halves of the check would fail.
    bool asked = co_await connectWatchingTrust(model, site.uid, false);
    SelfTest::check(QStringLiteral("LIVE host key: a second connect doesn\u2019t ask again"), !asked && ready(model),
        QStringLiteral("asked ") + (asked ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ") + remoteStatus(model));
    const RemoteFileSystemPtr server = model->server();
    if (!server)
        co_return;
    // The folder is made and listed over the connection under test. The listing is skipped when
    // the folder could not be made, so at most one of the two errors is set and the message below
    // can pick it.
    auto makeBase = [server, base] { server->makeDirectory(base); };
    const std::optional<QString> notMade = co_await attempt(std::move(makeBase));
    Listed tmp;
    if (!notMade)
        tmp = co_await listRemote(server, QStringLiteral("/tmp"));
    if (notMade || tmp.error) {
        SelfTest::check(QStringLiteral("LIVE make the test folder ") + base, false, notMade ? *notMade : *tmp.error);
        co_return;
    }
    SelfTest::check(QStringLiteral("LIVE list shows the new test folder ") + base,
        std::any_of(tmp.entries.begin(), tmp.entries.end(),
            [&base](const FileEntry& entry) { return entry.path == base && entry.isDirectory(); }));

    // Server copies are judged over a connection of the run's own; without
    // one those checks fail with what they could not read.
    RemoteFileSystemPtr checker;
    try {
        checker = co_await openChecker(model, target);
    } catch (...) {
        // The checks it judges fail: they read nothing.
    }
    // Closes the second connection when the run's scope ends; a checker that never opened is left
    // alone.
    const CheckerCloser closer { checker };

    const Names names;
    // Arguments are named before the co_await: g++ 12 destroys a temporary
    // in its operand twice.
    const LiveGroups::BigFile sftpBig { names, QStringLiteral("big.bin"), true, true, checker };
    // The groups run one after another on the same two folders and the same connection. They come
    // before the SCP stage because that one replaces the model's server.
    co_await LiveGroups::bigFile(model, base, local, sftpBig);
    co_await LiveGroups::tree(model, base, local, names, false, checker);
    co_await LiveGroups::fileActions(model, base, local, names);
    co_await LiveGroups::pauseAndResume(model, base, local, names, checker);
    co_await LiveGroups::parallel(model, base, local, names, checker);
    co_await LiveGroups::permissions(model, base, local, names);
    co_await scp(model, store, made, target, base, local);

    // The SCP stage leaves the model on its own site. This way back gives a result line only when
    // it fails.
    asked = co_await connectWatchingTrust(model, site.uid, false);
    if (asked || !ready(model))
        SelfTest::check(QStringLiteral("LIVE reconnect over SFTP after the SCP checks"), false, remoteStatus(model));
    co_await wrongLogins(model, store, made, target);
    // The last of the wrong logins leaves the model without a usable connection, and the clean-up
    // needs one. It also depends on known_hosts having been put back.
    asked = co_await connectWatchingTrust(model, site.uid, false);

    const QString removed = QStringLiteral("LIVE the remote test folder is removed");
    const RemoteFileSystemPtr cleaner = model->server();
    Found there;
    // Without a usable connection `there` keeps neither entry nor error, and the branch below
    // fails the check. Finding no folder before the delete must not count as having removed it.
    if (!asked && cleaner)
        there = co_await statRemote(cleaner, base);
    if (there.error) {
        SelfTest::check(removed, false, *there.error);
    } else if (!there.entry) {
        SelfTest::check(removed, false, QStringLiteral("no connection for clean-up"));
    } else {
        const FileEntry entry = *there.entry;
        auto remove = [cleaner, entry] { cleaner->deleteItem(entry); };
        // The result of the delete is not looked at, since the stat that follows decides.
        co_await attempt(std::move(remove));
        const Found gone = co_await statRemote(cleaner, base);
        // Only a stat that finds nothing shows the folder gone.
        SelfTest::check(removed, gone.absent(), gone.error.value_or(QString()));
    }
}

// Three connects that must fail, each for one reason: a wrong key, an unknown user and a changed
// host key. The first two need the stored host key, so the case that overwrites known_hosts comes
// last. The model's connection is not restored here.
QCoro::Task<void> LiveTest::wrongLogins(AppModel* model, ObjectStore& store, MadeSites& made, Target target)
{
    const QString wrongKey = env().value(QStringLiteral("APP_LIVE_WRONG_KEY"));
    // A missing variable fails the check, so the case can't drop out unnoticed.
    if (wrongKey.isEmpty()) {
        SelfTest::check(QStringLiteral("LIVE a wrong key shows a readable error (APP_LIVE_WRONG_KEY not set)"), false);
    } else {
        Site site = liveSite(target);
        // Only the key differs from the working site, so a refusal comes from the login and not
        // from the host or the user.
        site.keyPath = wrongKey;
        made.save(store, site);
        co_await connectWatchingTrust(model, site.uid, false);
        SelfTest::check(QStringLiteral("LIVE a wrong key shows a readable error"),
            LiveGroups::failureMessage(model).contains(readable), remoteStatus(model));
    }

    Site stranger = liveSite(target);
    // Six random characters make it practically certain that the server has no such account. It
    // must show the same sentence as a wrong key.
    stranger.user = QStringLiteral("velmora-nobody-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toUpper();
    made.save(store, stranger);
    co_await connectWatchingTrust(model, stranger.uid, false);
    SelfTest::check(QStringLiteral("LIVE a wrong user shows a readable error"),
        LiveGroups::failureMessage(model).contains(readable), remoteStatus(model));

    const QString path = model->knownHosts()->path();
    // Read before the planted line replaces the file, and written back at the end. Otherwise the
    // next connect would meet the planted key and be refused.
    const QString saved = readText(path);
    // The planted line carries this server's host ID with another key, so the connect finds a
    // known host whose key differs, not an unknown one.
    const QString planted = KnownHosts::hostID(target.host, int(target.port)) + QLatin1Char(' ') + plantedKey;
    writeText(path, planted + QLatin1Char('\n'));
    Site changed = liveSite(target);
    made.save(store, changed);
    const TrustWatch watch = co_await connectAnswering(model, changed.uid, false);
    const bool flagged = watch.first && watch.first->changed;
    // Three things must hold: the question is marked as a change, the connect fails with a message
    // about the host key, and the file still has the planted key. The last shows that a refusal
    // doesn't rewrite the stored key.
    SelfTest::check(QStringLiteral("LIVE a changed host key is flagged and rejected"),
        flagged && LiveGroups::failureMessage(model).contains(QStringLiteral("host key")) && readText(path).contains(plantedKey),
        QStringLiteral("changed ") + (flagged ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ")
            + remoteStatus(model));
    writeText(path, saved);
}

// Opens an SFTP connection beside the model's, with the same key and known_hosts. It refuses
// host-key questions, so it works only after the first connect has stored the key. A failure is
// thrown: the run goes on without a checker, the SCP stage stops.
QCoro::Task<RemoteFileSystemPtr> LiveTest::openChecker(AppModel* model, Target target)
{
    SSHConnectRequest request;
    request.protocol = SSHConnectRequest::Protocol::sftp;
    request.host = target.host;
    request.port = int(target.port);
    request.user = target.user;
    request.login = SFTPLogin::keyFile(target.keyPath);
    request.knownHosts = model->knownHosts();
    request.askTrust = [](const HostKeyQuestion&) { return false; };
    request.timeout = std::chrono::seconds(20);
    auto work = [request] { return connectSSH(request, {}); };
    co_return co_await onWorker(std::move(work));
}

// A destructor can't wait, so the close is started as a task of its own and finishes later on the
// worker pool.
LiveTest::CheckerCloser::~CheckerCloser()
{
    if (!checker)
        return;
    // The file system is passed as a parameter, not captured. The coroutine keeps its parameters
    // in its frame, while the lambda object with its captures is gone once this statement ends.
    // attempt() takes up an error from the close.
    startDetached([](RemoteFileSystemPtr fs) -> QCoro::Task<void> {
        auto close = [fs] { fs->close(); };
        co_await LiveTest::attempt(std::move(close));
    }(checker));
}

// Repeats the large-file checks over SCP and adds those for difficult names. SCP results are
// judged over SFTP, so a mistake in one protocol's handling can't confirm itself. The model is
// left connected to the SCP site.
QCoro::Task<void> LiveTest::scp(AppModel* model, ObjectStore& store, MadeSites& made, Target target, QString base, QString local)
{
    RemoteFileSystemPtr checker;
    try {
        checker = co_await openChecker(model, target);
    } catch (...) {
        SelfTest::check(QStringLiteral("LIVE SCP: open a checking SFTP connection"), false,
            DescribedError::textOf(std::current_exception()));
        co_return;
    }
    const CheckerCloser closer { checker };

    Site site = liveSite(target, SiteProtocol::scp);
    made.save(store, site);
    co_await connectWatchingTrust(model, site.uid, false);
    // Asks for the actual class, so a model that connected over SFTP instead would not pass. A
    // null server gives false as well.
    const bool isSCP = dynamic_cast<SCPFileSystem*>(model->server().get()) != nullptr;
    PaneModel* remote = model->remote();
    // The listing must have items, because output that could not be read might otherwise look like
    // an empty home folder.
    SelfTest::check(QStringLiteral("LIVE SCP: connect and list the home folder"),
        isSCP && ready(model) && remote->path().startsWith(QLatin1Char('/')) && !remote->entries().isEmpty(),
        remoteStatus(model) + QLatin1Char(' ') + remote->path() + QLatin1Char(' ') + QString::number(remote->entries().size())
            + QStringLiteral(" items"));
    if (!isSCP || !ready(model))
        co_return;

    // Lies inside the run's remote folder, so the last clean-up of the run takes it along even if
    // a step here fails.
    const QString folder = RemotePath::join(base, QStringLiteral("scp"));
    // The pane has to show the parent and be the active one before the new folder is asked for,
    // since newFolder is told neither. submitName then supplies the name.
    co_await model->navigate(remote, base);
    model->setActiveSide(PaneSide::remote);
    model->newFolder();
    co_await model->submitName(QStringLiteral("scp"));
    const Found made7 = co_await statRemote(checker, folder);
    SelfTest::check(QStringLiteral("LIVE SCP: F7 makes a folder"), made7.entry && made7.entry->isDirectory(), modelError(model));
    clearError(model);

    // The flags go by position: no check for a failed write, no row state in the details, then the
    // checker, and last the SHA-256 in the check's name.
    const LiveGroups::BigFile scpBig { Names(QStringLiteral("SCP")), QStringLiteral("scp-big.bin"), false, false, checker, true };
    co_await LiveGroups::bigFile(model, folder, local, scpBig);
    co_await scpNames(model, checker, folder, local);
}

namespace {

// One line for each entry, so two listings can be compared and printed as text. A file of 1000
// bytes with mode 0644 ends in "|1000|644"; an unknown size shows as -1 and unknown permissions as
// 0. Sorting removes the order in which the server listed them.
QStringList summary(const QList<FileEntry>& entries)
{
    QStringList lines;
    for (const FileEntry& entry : entries) {
        lines.append(entry.name + QLatin1Char('|') + FileEntry::rawValue(entry.kind) + QLatin1Char('|')
            + QString::number(entry.size.value_or(-1)) + QLatin1Char('|') + QString::number(entry.permissions.value_or(0), 8));
    }
    return LiveTest::sortedText(lines);
}

// The mode is printed in decimal, so 0750 shows as "Optional(488)".
QString optionalMode(const std::optional<FileEntry>& entry)
{
    return entry && entry->permissions ? QStringLiteral("Optional(%1)").arg(*entry->permissions) : QStringLiteral("nil");
}

} // namespace

// Takes one folder with difficult names through upload, listing, download, rename, chmod and
// delete. The steps build on each other: the chmod needs the renamed file, and the listing check
// counts the items before a further folder is made. Keep the order when adding a step.
QCoro::Task<void> LiveTest::scpNames(AppModel* model, RemoteFileSystemPtr checker, QString base, QString local)
{
    const QString folderName = QStringLiteral("quote's \"dir\"");
    // The names hold what an unquoted shell word would lose or run: both kinds of quotes, double
    // and leading spaces, a semicolon and two command substitutions. Those two would create a file
    // called "injected", which is looked for later.
    const QStringList files { QStringLiteral("it's a \"test\" file.txt"), QStringLiteral("two  spaces.txt"),
        QStringLiteral("$(touch injected) `touch injected`;x.txt"), QStringLiteral(" leading space.txt") };
    const QString subName = QStringLiteral("sub 'dir'");
    const QString innerName = QStringLiteral("inner \"x\".bin");
    const QString renamedName = QStringLiteral("renamed 'one' \"x\".txt");
    const QString quotedFolder = QStringLiteral("new 'folder' \"two\"");
    const QString marker = QStringLiteral("injected");
    const QString localFolder = local + QStringLiteral("/up/") + folderName;
    const QString remoteFolder = RemotePath::join(base, folderName);
    const QString remoteSub = RemotePath::join(remoteFolder, subName);
    const QString renamedPath = RemotePath::join(remoteFolder, renamedName);
    PaneModel* remote = model->remote();

    QDir().mkpath(localFolder + QLatin1Char('/') + subName);
    // The files get 1,000, 78,777, 156,554 and 234,331 bytes. As the sizes differ, files mixed up
    // on the way would show in the listing as well.
    for (qsizetype i = 0; i < files.size(); ++i)
        co_await writeRandomOnWorker(localFolder + QLatin1Char('/') + files[i], 1'000 + 77'777 * i);
    co_await writeRandomOnWorker(localFolder + QLatin1Char('/') + subName + QLatin1Char('/') + innerName, 300'000);

    co_await LiveGroups::showFolders(model, local + QStringLiteral("/up"), base);
    model->setActiveSide(PaneSide::local);
    model->local()->setSelection({ localFolder });
    // Waits until the queue is idle, so the listing that follows sees the finished upload. The
    // timing isn't needed here.
    co_await copyTimed(model, false);
    Listed listed = co_await listRemote(checker, remoteFolder);
    const QStringList listedNames = sortedNames(listed.entries);
    std::optional<TransferRecord> row = LiveGroups::lastRow(model);
    SelfTest::check(QStringLiteral("LIVE SCP: upload a folder with spaces and quotes in its names"),
        row && row->state == TransferRecord::State::done && listedNames == sortedText(QStringList(files) << subName),
        LiveGroups::errorText(row) + QLatin1Char(' ') + SelfTest::listText(listedNames));

    // Loads the pane over SCP; its entries are then set against the same folder listed by the
    // checker over SFTP.
    co_await model->navigate(remote, remoteFolder);
    listed = co_await listRemote(checker, remoteFolder);
    const QStringList scpSummary = summary(remote->entries());
    const QStringList sftpSummary = summary(listed.entries);
    // Five items are expected, the four files and the subfolder. Without the count two empty
    // listings would agree and pass.
    SelfTest::check(QStringLiteral("LIVE SCP: the listing (ls) matches SFTP: names, kinds, sizes, permissions"),
        scpSummary == sftpSummary && sftpSummary.size() == 5,
        QStringLiteral("scp ") + SelfTest::listText(scpSummary) + QStringLiteral(" sftp ") + SelfTest::listText(sftpSummary));

    // A marker anywhere shows a name that reached a shell unquoted; a stat
    // that fails proves nothing and fails the check with its sentence.
    QString home = base;
    // A shell command sent over SSH starts in the login's home folder unless it changes it, so a
    // marker could land there and not beside the files.
    try {
        auto work = [checker] { return checker->homeDirectory(); };
        home = co_await onWorker(std::move(work));
    } catch (...) {
        // The home folder stays unknown; base is looked at twice.
    }
    QStringList markerErrors;
    bool clean = true;
    for (const QString& folder : { remoteFolder, base, home }) {
        const Found found = co_await statRemote(checker, RemotePath::join(folder, marker));
        // An error clears the flag as a found marker does, and the loop still visits the other
        // folders so that their errors are reported too.
        clean = clean && found.absent();
        if (found.error)
            markerErrors.append(*found.error);
    }
    SelfTest::check(QStringLiteral("LIVE SCP: shell characters in names run nothing"), clean, markerErrors.join(QStringLiteral("; ")));

    try {
        co_await model->local()->load(local + QStringLiteral("/down"));
    } catch (...) {
        // The download check shows what a failed load costs.
    }
    co_await model->navigate(remote, base);
    model->setActiveSide(PaneSide::remote);
    remote->setSelection({ remoteFolder });
    co_await copyTimed(model, false);
    row = LiveGroups::lastRow(model);
    // Compares the files as first written with those that went up and came down again: relative
    // paths and contents must both agree.
    SelfTest::check(QStringLiteral("LIVE SCP: download the folder back, byte-identical"),
        row && row->state == TransferRecord::State::done
            && snapshot(localFolder) == snapshot(local + QStringLiteral("/down/") + folderName),
        LiveGroups::errorText(row));

    co_await model->navigate(remote, remoteFolder);
    model->setActiveSide(PaneSide::remote);
    remote->setSelection({ RemotePath::join(remoteFolder, files[0]) });
    model->renameSelection();
    co_await model->submitName(renamedName);
    listed = co_await listRemote(checker, remoteFolder);
    QStringList inOrder;
    for (const FileEntry& entry : std::as_const(listed.entries))
        inOrder.append(entry.name);
    // The old name must be gone as well as the new one present, so a copy under the new name would
    // not pass.
    SelfTest::check(QStringLiteral("LIVE SCP: F2 renames to a name with quotes"),
        containsName(inOrder, renamedName) && !containsName(inOrder, files[0]) && !model->errorMessage(),
        SelfTest::listText(inOrder) + QLatin1Char(' ') + modelError(model));
    clearError(model);

    // The remote pane is still active and inside the uploaded folder, so the new folder is made
    // there.
    model->newFolder();
    co_await model->submitName(quotedFolder);
    const Found quoted = co_await statRemote(checker, RemotePath::join(remoteFolder, quotedFolder));
    SelfTest::check(QStringLiteral("LIVE SCP: F7 makes a folder with quotes in its name"),
        quoted.entry && quoted.entry->isDirectory(), modelError(model));
    clearError(model);

    remote->setSelection({ renamedPath });
    model->showProperties();
    if (model->properties()) {
        // The entry is copied before the properties are cleared, because clearing them destroys
        // the original.
        const FileEntry entry = model->properties()->entry;
        model->setProperties(std::nullopt);
        co_await model->applyPermissions(entry, 0640, false);
    }
    // Read twice: the checker shows what the server has, and the model's server shows that the SCP
    // stat reports the same.
    const Found overSFTP = co_await statRemote(checker, renamedPath);
    const Found overSCP = co_await statRemote(model->server(), renamedPath);
    // Gives an empty mode when the stat found nothing or failed. An empty optional equals no
    // number, so the comparisons below then fail without a separate test.
    auto mode = [](const Found& found) { return found.entry ? found.entry->permissions : std::nullopt; };
    SelfTest::check(QStringLiteral("LIVE SCP: chmod 640 through Properties, verified with stat over SFTP and SCP"),
        mode(overSFTP) == 0640u && mode(overSCP) == 0640u && !model->errorMessage(),
        QStringLiteral("sftp ") + QString::number(mode(overSFTP).value_or(0), 8) + QStringLiteral(" scp ")
            + QString::number(mode(overSCP).value_or(0), 8) + QLatin1Char(' ') + modelError(model));

    // Applied to the subfolder with the enclosed items included. The file inside it is then
    // checked for 0750 too, which shows that the change went down the tree.
    const Found sub = co_await statRemote(model->server(), remoteSub);
    if (sub.entry)
        co_await model->applyPermissions(*sub.entry, 0750, true);
    const Found subSeen = co_await statRemote(checker, remoteSub);
    const Found innerSeen = co_await statRemote(checker, RemotePath::join(remoteSub, innerName));
    SelfTest::check(QStringLiteral("LIVE SCP: chmod 750 with \u201cApply to enclosed items\u201d"),
        mode(subSeen) == 0750u && mode(innerSeen) == 0750u,
        QLatin1Char('[') + optionalMode(subSeen.entry) + QStringLiteral(", ") + optionalMode(innerSeen.entry) + QLatin1Char(']'));
    clearError(model);

    // Back to the parent, so that the pane lists the folder to be deleted and doesn't stand inside
    // it.
    co_await model->navigate(remote, base);
    model->setActiveSide(PaneSide::remote);
    remote->setSelection({ remoteFolder });
    model->deleteSelection();
    co_await model->confirm();
    const Found gone = co_await statRemote(checker, remoteFolder);
    // Gone only when the checker finds nothing; a failed stat proves nothing.
    SelfTest::check(QStringLiteral("LIVE SCP: F8 deletes a folder tree"), gone.absent(),
        gone.error ? *gone.error : modelError(model));
    clearError(model);

    // Removes the local source so that its odd names don't stay in the upload folder. The
    // downloaded copy remains until the run's clean-up.
    QDir(localFolder).removeRecursively();
}
