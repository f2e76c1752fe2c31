/*
 * Runs two groups of checks against the one AppModel and its store: the site draft's save rule
 * with the place a password ends up, then the host-key question, a refused login and a successful
 * connect. Results go to the shared report, and a failed check doesn't stop its group, while a
 * save that throws ends the first one. The host-key check needs two tasks at once, one verifying
 * the key and one answering the question through the model. The second group swaps the model's
 * connector before each connect and leaves the last one in place.
 */
#include "diagnostics/SiteChecks.h"

#include "app/AppModel.h"
#include "app/Store.h"
#include "diagnostics/RecordingServer.h"
#include "diagnostics/SelfTest.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/SiteDraft.h"
#include "kit/Worker.h"

#include <QFile>

namespace {

// Thrown by refuseLogin and compared with the pane's status, so the check passes only if the
// message arrives unchanged.
const QString loginRefused = QStringLiteral("The server didn’t accept the login.");

// A file that can't be opened reads as empty text, so a missing known_hosts fails its check
// instead of ending the run.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// None of the store's files holds the bytes; a missing file is clean.
bool storeFilesAreFreeOf(const QByteArray& secret)
{
    // SQLite keeps recent writes in the "-wal" file until a checkpoint, so looking at the main
    // file alone could miss a password just saved.
    const QString store = Store::url();
    for (const QString& path : { store, store + QStringLiteral("-wal"), store + QStringLiteral("-shm") }) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            return false;
    }
    return true;
}

QCoro::Task<bool> verifyOnWorker(std::shared_ptr<KnownHostsFile> file, KnownHostsFile::Ask ask)
{
    auto work = [file, ask] { return file->verify(SelfTest::sampleSSHHost, 22, SelfTest::sampleHostKey, ask); };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<RemoteFileSystemPtr> refuseLogin(Site)
{
    // The co_return below is never reached, but it makes this function a coroutine: the exception
    // is kept in the task and rises at the co_await, not at the call.
    throw FileSystemError(loginRefused);
    co_return RemoteFileSystemPtr();
}

} // namespace

QCoro::Task<RemoteFileSystemPtr> SelfTest::handOut(RemoteFileSystemPtr server)
{
    co_return server;
}

QCoro::Task<void> SelfTest::sites(AppModel* model, ObjectStore& store)
{
    SiteDraft draft;
    check(QStringLiteral("S-001 Save is disabled with no host and no user"), !draft.canSave());
    draft.host = sampleSSHHost;
    check(QStringLiteral("S-001 Save is disabled with no user"), !draft.canSave());
    draft.host.clear();
    draft.user = testUser;
    check(QStringLiteral("S-001 Save is disabled with no host"), !draft.canSave());
    draft.host = sampleSSHHost;
    check(QStringLiteral("S-001 Save is enabled with host and user"), draft.canSave());

    // 45 characters, new in every run.
    const QString password = QStringLiteral("selftest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The name and password are set only after Save was found enabled, so the check above also
    // shows that neither is needed.
    draft.name = QStringLiteral("Self-test");
    draft.password = password;
    Site site;
    try {
        site = draft.save(std::nullopt, store, *model->secrets());
    } catch (...) {
        check(QStringLiteral("S-001 saving a site works"), false);
        co_return;
    }
    const QString account = SecretAccount::password(site.uid);
    if (Store::usesKeychain())
        check(QStringLiteral("S-001 the password is in the keyring"), model->secrets()->get(account) == password);
    else
        print(QStringLiteral("SKIP keyring checks (set APP_SELFTEST_KEYCHAIN=1)"));
    // Has to run before the clean-up below, while the saved site is still in the store.
    check(QStringLiteral("S-001 the password is not in the store"), storeFilesAreFreeOf(password.toUtf8()));

    // Each clean-up step has its own try, so a secret store that throws doesn't keep the site from
    // being removed.
    try {
        model->secrets()->set(std::nullopt, account);
    } catch (...) {
        // The check is over; a secret left behind is the secret store's to report.
    }
    try {
        store.remove(site);
    } catch (...) {
        // As above: clean-up failures are not checks.
    }
}

QCoro::Task<void> SelfTest::connecting(AppModel* model, ObjectStore& store)
{
    const std::shared_ptr<KnownHostsFile> knownHosts = model->knownHosts();
    // A key trusted in an earlier run would raise no question, and the wait below would run out.
    QFile::remove(knownHosts->path());

    // Started but not awaited: the task ends only after answerTrust below, so awaiting it here
    // would never return.
    QCoro::Task<bool> verification = verifyOnWorker(knownHosts, model->trustAsker());
    co_await wait([model] { return model->trustQuestion().has_value(); });
    const std::optional<HostKeyQuestion> question = model->trustQuestion();
    check(QStringLiteral("S-002 an unknown host key asks “Trust this server?”"), question.has_value());
    check(QStringLiteral("S-002 the question shows the SHA256 fingerprint"),
        question && question->fingerprint == sampleHostKeyFingerprint);
    model->answerTrust(true);
    const bool trusted = co_await std::move(verification);
    check(QStringLiteral("S-002 Trust lets the connection go on"), trusted);

    check(QStringLiteral("S-002 the trusted key is in Velmora’s known_hosts"),
        readText(knownHosts->path()).contains(sampleSSHHost + QStringLiteral(" ssh-ed25519")));
    // This answer refuses every key, so the verification can succeed only if known_hosts settles
    // it without asking.
    const KnownHostsFile::Ask refuse = [](const HostKeyQuestion&) { return false; };
    const bool trustedAgain = co_await verifyOnWorker(knownHosts, refuse);
    check(QStringLiteral("S-002 a trusted key does not ask again"), trustedAgain);

    Site site;
    site.name = QStringLiteral("Self-test server");
    site.host = sampleSSHHost;
    site.user = testUser;
    try {
        store.save(site);
    } catch (...) {
        // The connects below find no site and their checks fail.
    }

    model->connector = refuseLogin;
    co_await model->connect(site.uid);
    check(QStringLiteral("S-002 a failed login shows an error in the remote pane"),
        model->remote()->status() == PaneModel::Status::failed(loginRefused));

    const QString home = QStringLiteral("/home/ulvo");
    auto server = std::make_shared<InMemoryFileSystem>(home, 65536);
    server->addDirectory(home + QStringLiteral("/www"), QDateTime::currentDateTimeUtc(), 0755);
    server->addFile(home + QStringLiteral("/www/index.html"), "<h1>Self-test</h1>", QDateTime::currentDateTimeUtc(), 0644);
    server->addFile(home + QStringLiteral("/.profile"), "x", QDateTime::currentDateTimeUtc(), 0644);
    // Through a recorder, so S-031 can see the order of copies and deletions.
    auto recorded = std::make_shared<RecordingServer>(server);
    // A plain lambda that calls a coroutine: handOut keeps its own pointer in its frame, so
    // nothing depends on the lambda living on. Each connect gets the same server.
    model->connector = [recorded](Site) { return handOut(recorded); };
    co_await model->connect(site.uid);
    const PaneModel* remote = model->remote();
    // The two entries are www and .profile: the dot file counts, and index.html lies one level
    // deeper.
    check(QStringLiteral("S-002 connecting lists the remote home folder"),
        remote->isReady() && remote->path() == home && remote->entries().size() == 2);
}
