/*
 * Checks the app against real FTP, FTPS and WebDAV servers named in environment variables. Each
 * variable that is set becomes a Target, and run takes one Target through connecting, listing,
 * transfers, file actions, refused connects and the removal of its test folder. Connects that may
 * raise a certificate question go through connectAnswering, which answers while the connect is
 * under way. The trusted-certificates file ties the steps together: the first TLS connect fills
 * it, later connects and the reader rely on it, and changedCertificate replaces its text for a
 * while and puts it back.
 */
#include "diagnostics/ProtocolLiveTest.h"

#include "app/AppModel.h"
#include "diagnostics/LiveGroups.h"
#include "diagnostics/LiveTest.h"
#include "diagnostics/SelfTest.h"
#include "kit/CertificateQuestion.h"
#include "kit/FileEntry.h"
#include "kit/SecretStore.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/Worker.h"
#include "net/FTPFileSystem.h"

#include <QDateTime>
#include <QFile>

namespace {

// Ties an environment variable to the protocol its server is tested with. The name also serves as
// the stem of the companion variable that holds the expected fingerprint.
struct Variable {
    const char* name;
    SiteProtocol protocol;
};

// The order here is the order in which fromEnvironment returns the targets.
const Variable variables[] = {
    { "APP_LIVE_FTP", SiteProtocol::ftp },
    { "APP_LIVE_FTPS", SiteProtocol::ftpsExplicit },
    { "APP_LIVE_FTPS_IMPLICIT", SiteProtocol::ftpsImplicit },
    { "APP_LIVE_WEBDAVS", SiteProtocol::webdavs },
    { "APP_LIVE_WEBDAV", SiteProtocol::webdav },
};

} // namespace

// Returns nothing when there are fewer than four fields or the port is not accepted.
// "h:21:u:p:/a:b" gives host h, port 21, user u, password p and path "/a:b"; "h:21:u:p" gives the
// same with an empty path.
std::optional<ProtocolLiveTest::Target> ProtocolLiveTest::Target::parse(SiteProtocol protocol, const QString& value)
{
    // At most four splits, empty fields kept: a path keeps its ":".
    QStringList fields;
    qsizetype start = 0;
    // Stopping at four fields leaves the rest of the text, colons included, for the append after
    // the loop. Only the path can hold a colon: a password "p:w" would be read as password p and
    // path w.
    for (qsizetype i = 0; i < value.size() && fields.size() < 4; ++i) {
        if (value[i] == QLatin1Char(':')) {
            fields.append(value.mid(start, i - start));
            start = i + 1;
        }
    }
    fields.append(value.mid(start));
    // The size is tested first because fields[1] must exist before it is read. The path may be
    // missing, which is why it is read with value(4), giving an empty string when out of range.
    const std::optional<qint64> port = fields.size() >= 4 ? LiveTest::port(fields[1]) : std::nullopt;
    if (!port)
        return std::nullopt;
    return Target { protocol, fields[0], *port, fields[2], fields[3], fields.value(4), std::nullopt };
}

QList<ProtocolLiveTest::Target> ProtocolLiveTest::Target::fromEnvironment()
{
    QList<Target> targets;
    for (const Variable& variable : variables) {
        const QString value = qEnvironmentVariable(variable.name);
        if (value.isEmpty())
            continue;
        std::optional<Target> target = parse(variable.protocol, value);
        if (!target) {
            SelfTest::print(QStringLiteral("LIVETEST: %1 must be host:port:user:password[:path]").arg(QLatin1String(variable.name)));
            // Port 0 marks a variable that could not be parsed. The target is still returned so
            // that run reports a failed check for it; leaving it out would make a typing error
            // look like a server nobody asked to test.
            targets.append(Target { variable.protocol, {}, 0, {}, {}, {}, std::nullopt });
            continue;
        }
        // For example APP_LIVE_FTPS_CERT. It counts as soon as it is set, so an empty value is
        // still an expected fingerprint and not the same as none.
        const QByteArray companion = QByteArray(variable.name) + "_CERT";
        if (qEnvironmentVariableIsSet(companion.constData()))
            target->certificate = qEnvironmentVariable(companion.constData());
        targets.append(*target);
    }
    return targets;
}

namespace {

bool ready(AppModel* model)
{
    return model->remote()->status().kind == PaneModel::Status::Kind::ready;
}

// One line per entry with name, kind and size, sorted so that two listings compare equal whatever
// order the server sent. An unknown size becomes -1. Times and permissions are left out of the
// comparison.
QStringList listingSummary(const QList<FileEntry>& entries)
{
    QStringList lines;
    for (const FileEntry& entry : entries)
        lines.append(entry.name + QLatin1Char('|') + FileEntry::rawValue(entry.kind) + QLatin1Char('|') + QString::number(entry.size.value_or(-1)));
    return LiveTest::sortedText(lines);
}

// A fingerprint of the summary's form that no certificate has.
const QString madeUpFingerprint = QStringLiteral(
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

// The password of the wrong-password check: the right one and this.
const QString wrongSuffix = QStringLiteral("-wrong");

} // namespace

// Saves the site through made, which the run's clean-up is also given, and stores the password
// under the site's uid. Each call makes a separate site, so a check can use another password
// without touching the first site's.
Site ProtocolLiveTest::makeSite(AppModel* model, ObjectStore& store, LiveTest::MadeSites& made, const Target& target, const QString& password)
{
    Site site;
    site.name = QStringLiteral("Live test ") + target.siteProtocol.title();
    site.setSiteProtocol(target.siteProtocol);
    site.host = target.host;
    site.port = target.port;
    site.user = target.user;
    site.setAuth(SiteAuth::password);
    // Only WebDAV takes the path as part of the site. For FTP the path is left out here, and run
    // uses it as the place for the test folder.
    site.basePath = target.siteProtocol.isWebDAV() ? target.path : QString();
    // Passive unless the variable is exactly "1"; any other value, or none, keeps passive mode.
    site.passiveMode = LiveTest::env().value(QStringLiteral("APP_LIVE_FTP_ACTIVE")) != QStringLiteral("1");
    made.save(store, site);
    try {
        if (model->secrets())
            model->secrets()->set(password, SecretAccount::password(site.uid));
    } catch (...) {
        // The connect then fails on the missing password, which its check shows.
    }
    return site;
}

// Connects and passes each certificate question it sees to decide. Returns the last question, or
// nothing if none came up, so callers can tell a silent connect from one that asked.
QCoro::Task<std::optional<CertificateQuestion>> ProtocolLiveTest::connectAnswering(
    AppModel* model, QUuid site, std::function<bool(const CertificateQuestion&)> decide)
{
    QCoro::Task<void> connecting = model->connect(site);
    std::optional<CertificateQuestion> last;
    while (!connecting.isReady()) {
        if (const std::optional<CertificateQuestion> question = model->certificateQuestion()) {
            last = question;
            model->answerCertificate(decide(*question));
        }
        // The sleep hands control back to the event loop. Without it the connect could not go on
        // and no question could appear, and the loop would spin for ever.
        co_await SelfTest::sleep(std::chrono::milliseconds(20));
    }
    // The task is already finished here, but awaiting it passes on an exception it may have ended
    // with.
    co_await std::move(connecting);
    co_return last;
}

// Lists the same folder with two commands and compares the results. It needs the folder "tree"
// under the base with something in it, so run calls it after the tree group.
QCoro::Task<void> ProtocolLiveTest::listFallback(std::shared_ptr<FTPFileSystem> fileSystem, QString base, QString title)
{
    const QString folder = RemotePath::join(base, QStringLiteral("tree"));
    // This lambda is itself a coroutine, and its captures live in listWith, not in the coroutine's
    // frame. Both calls must therefore be finished before listWith goes out of scope, which
    // awaiting them here ensures.
    auto listWith = [fileSystem, folder](QString command) -> QCoro::Task<QStringList> {
        auto work = [fileSystem, folder, command] { return fileSystem->list(folder, command); };
        try {
            co_return listingSummary(co_await onWorker(std::move(work)));
        } catch (...) {
            // An empty list stands for a failed listing. The check below insists on a non-empty
            // one, so two failures don't pass as equal.
            co_return QStringList {};
        }
    };
    const QStringList mlsd = co_await listWith(QStringLiteral("MLSD"));
    const QStringList list = co_await listWith(QStringLiteral("LIST -a"));
    SelfTest::check(LiveTest::Names(title)(QStringLiteral("LIST -a parses like MLSD: names, kinds, sizes")),
        !mlsd.isEmpty() && mlsd == list,
        QStringLiteral("MLSD ") + SelfTest::listText(mlsd) + QStringLiteral(" LIST ") + SelfTest::listText(list));
}

namespace {

using ProtocolLiveTest::Target;

// Returns whether the model ended up connected; run stops when it did not. Over TLS it also leaves
// the server's certificate in the trust file, which the later steps depend on.
QCoro::Task<bool> firstConnect(AppModel* model, Site site, Target target, LiveTest::Names names)
{
    const bool tls = target.siteProtocol.usesTLS();
    const QString file = model->certificates()->path();
    if (tls) {
        // An entry from an earlier run would let the connect through without the question that the
        // next checks look for.
        QFile::remove(file);
        // With an expected fingerprint only that certificate is trusted, so the
        // password never goes to a server that merely answered.
        const std::optional<QString> expected = target.certificate;
        auto decide = [expected](const CertificateQuestion& q) {
            // Letter case is ignored, so an expected "ab:cd" matches a shown "AB:CD".
            return !expected || q.certificate.fingerprint.compare(*expected, Qt::CaseInsensitive) == 0;
        };
        const std::optional<CertificateQuestion> question
            = co_await ProtocolLiveTest::connectAnswering(model, site.uid, std::move(decide));
        SelfTest::check(names(QStringLiteral("a self-signed certificate asks \u201cTrust this certificate?\u201d")),
            question && !question->changed, LiveGroups::remoteStatus(model));
        // Without a question an empty summary takes its place, so that the failure text can still
        // be put together.
        const CertificateSummary shown = question ? question->certificate : CertificateSummary {};
        SelfTest::check(names(QStringLiteral("the question shows subject, issuer, validity, and the server\u2019s SHA-256 fingerprint")),
            question && !shown.subject.isEmpty() && !shown.issuer.isEmpty() && shown.notAfter && shown.fingerprint.size() == 95
                && (!target.certificate || target.certificate->toUpper() == shown.fingerprint),
            (question ? shown.subject : QStringLiteral("-")) + QLatin1Char(' ') + shown.fingerprint + QStringLiteral(", server has ")
                + target.certificate.value_or(QStringLiteral("?")));
        const QString text = LiveTest::readText(file);
        SelfTest::check(names(QStringLiteral("Trust remembers the fingerprint for host:port in Velmora\u2019s own file in /tmp")),
            file.startsWith(QStringLiteral("/tmp/"))
                && text.contains(TrustedCertificates::serverID(target.host, int(target.port)) + QLatin1Char(' ') + shown.fingerprint),
            text);
    } else {
        co_await model->connect(site.uid);
    }
    SelfTest::check(names(QStringLiteral("log in with the password and list the start folder")),
        ready(model) && !model->remote()->path().isEmpty(),
        LiveGroups::remoteStatus(model) + QLatin1Char(' ') + model->remote()->path());
    if (!ready(model))
        co_return false;
    if (tls) {
        // Any question now gets No, so this connect has to succeed on the remembered fingerprint.
        // A question fails the check even if the pane ends up ready.
        const std::optional<CertificateQuestion> again
            = co_await ProtocolLiveTest::connectAnswering(model, site.uid, [](const CertificateQuestion&) { return false; });
        SelfTest::check(names(QStringLiteral("a second connect doesn\u2019t ask again")), !again && ready(model),
            LiveGroups::remoteStatus(model));
    }
    co_return ready(model);
}

// Answers No to any question, so it gives no new trust. The question itself is dropped; callers
// judge the outcome by the model's state.
QCoro::Task<void> connectQuietly(AppModel* model, QUuid site)
{
    co_await ProtocolLiveTest::connectAnswering(model, site, [](const CertificateQuestion&) { return false; });
}

// Uses a site of its own with "-wrong" added to the password. Over TLS the certificate must
// already be trusted, or the connect would fail on that before the login is tried.
QCoro::Task<void> wrongPassword(AppModel* model, ObjectStore& store, LiveTest::MadeSites& made, Target target, LiveTest::Names names)
{
    const Site site = ProtocolLiveTest::makeSite(model, store, made, target, target.password + wrongSuffix);
    co_await connectQuietly(model, site.uid);
    SelfTest::check(names(QStringLiteral("a wrong password shows a readable error")),
        LiveGroups::failureMessage(model).contains(QStringLiteral("didn\u2019t accept the login")), LiveGroups::remoteStatus(model));
}

QCoro::Task<void> changedCertificate(AppModel* model, ObjectStore& store, LiveTest::MadeSites& made, Target target, LiveTest::Names names)
{
    const QString file = model->certificates()->path();
    // Kept for the end of this check: the last connect in run refuses questions and needs the true
    // entry back.
    const QString saved = LiveTest::readText(file);
    // Replaces the whole file with one line for this server, in the form the app writes: host and
    // port, a space, the fingerprint.
    LiveTest::writeText(file, TrustedCertificates::serverID(target.host, int(target.port)) + QLatin1Char(' ') + madeUpFingerprint + QLatin1Char('\n'));
    // The right password is used, so that the login cannot be the reason for the failure.
    const Site site = ProtocolLiveTest::makeSite(model, store, made, target, target.password);
    const std::optional<CertificateQuestion> question
        = co_await ProtocolLiveTest::connectAnswering(model, site.uid, [](const CertificateQuestion&) { return false; });
    const bool changed = question && question->changed;
    // Three things must hold: the question was marked as a change, the error speaks of the
    // certificate, and the made-up entry is still in the file, so refusing did not store the new
    // one. The file is put back only after this has read it.
    SelfTest::check(names(QStringLiteral("a changed certificate is flagged and rejected")),
        changed && LiveGroups::failureMessage(model).contains(QStringLiteral("certificate"))
            && LiveTest::readText(file).contains(madeUpFingerprint),
        QStringLiteral("changed ") + (changed ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", ")
            + LiveGroups::remoteStatus(model));
    LiveTest::writeText(file, saved);
}

// A second, fresh connection to the site, the run's own, that reads server
// copies back: it takes only certificates already trusted and answers any
// question No. Fails with the connect's error.
QCoro::Task<RemoteFileSystemPtr> openReader(AppModel* model, Site site, QString password)
{
    // The request is put together here, before the work goes to the worker, so the worker doesn't
    // touch the model.
    auto work = [request = ProtocolLiveTest::readerRequest(std::move(site), std::move(password), model->certificates())] {
        return request.connect({});
    };
    co_return co_await onWorker(std::move(work));
}

} // namespace

SiteConnectRequest ProtocolLiveTest::readerRequest(Site site, QString password,
    std::shared_ptr<TrustedCertificatesFile> certificates)
{
    SiteConnectRequest request;
    request.site = std::move(site);
    request.password = std::move(password);
    request.certificates = std::move(certificates);
    // Both askers answer No at once. This connection is not the model's, so nothing would show a
    // question, and the connect must not wait for an answer.
    request.askCertificate = [](const CertificateQuestion&) { return false; };
    request.askTrust = [](const HostKeyQuestion&) { return false; };
    return request;
}

QCoro::Task<void> ProtocolLiveTest::run(AppModel* model, ObjectStore& store, Target target)
{
    const LiveTest::Names names(target.siteProtocol.title());
    if (target.port < 1) {
        SelfTest::check(names(QStringLiteral("the variable is valid")), false);
        co_return;
    }
    const std::optional<LiveTest::WorkFolder> folder = LiveTest::makeWorkFolder();
    if (!folder) {
        SelfTest::check(names(QStringLiteral("make the local test folder in /tmp")), false);
        co_return;
    }
    LiveTest::MadeSites made;
    // Declared after made and folder, so it is destroyed before them on every return below.
    const LiveTest::RunCleanup cleanup { model, store, made, *folder };
    const QString local = folder->path;
    const Site site = makeSite(model, store, made, target, target.password);
    const bool connected = co_await firstConnect(model, site, target, names);
    if (!connected)
        co_return;
    const RemoteFileSystemPtr server = model->server();
    if (!server)
        co_return;
    // An FTP site was saved without its path, so the target's path is used here if there is one.
    // Otherwise the folder the pane opened is the start. With "/pub" the test folder is
    // "/pub/velmora-live-" followed by the run's id.
    const QString start = target.siteProtocol.isFTP() && !target.path.isEmpty() ? target.path : model->remote()->path();
    const QString base = RemotePath::join(start, QStringLiteral("velmora-live-") + folder->id);
    auto makeBase = [server, base] { server->makeDirectory(base); };
    // attempt gives back the error text, or nothing on success. The start folder is listed only
    // after the folder was made, so the failure reported below is the first one.
    const std::optional<QString> notMade = co_await LiveTest::attempt(std::move(makeBase));
    LiveTest::Listed listed;
    if (!notMade)
        listed = co_await LiveTest::listRemote(server, start);
    if (notMade || listed.error) {
        SelfTest::check(names(QStringLiteral("make the test folder ") + base), false, notMade ? *notMade : *listed.error);
        co_return;
    }
    SelfTest::check(names(QStringLiteral("list shows the new test folder ") + base),
        std::any_of(listed.entries.begin(), listed.entries.end(),
            [&base](const FileEntry& entry) { return entry.path == base && entry.isDirectory(); }));

    // Server copies are read back over a connection of the run's own; without
    // one those checks fail with what they could not read.
    RemoteFileSystemPtr reader;
    try {
        reader = co_await openReader(model, site, target.password);
    } catch (...) {
        // The checks it judges fail: they read nothing.
    }
    const LiveTest::CheckerCloser closer { reader };

    co_await LiveGroups::tree(model, base, local, names, true, reader);
    // Only an FTP file system can list with a chosen command, so for WebDAV the cast gives null
    // and the comparison is left out.
    if (auto ftp = std::dynamic_pointer_cast<FTPFileSystem>(model->server()))
        co_await listFallback(ftp, base, names.title());
    // Named before the co_await: g++ 12 destroys a temporary in its operand twice.
    const LiveGroups::BigFile big { names, QStringLiteral("big.bin"), true, false, reader };
    co_await LiveGroups::bigFile(model, base, local, big);
    co_await LiveGroups::pauseAndResume(model, base, local, names, reader);
    co_await LiveGroups::parallel(model, base, local, names, reader);
    co_await LiveGroups::fileActions(model, base, local, names);
    co_await LiveGroups::permissions(model, base, local, names);
    // The groups above need a working connection. The refused connects come after them because
    // they replace it with a failed one.
    co_await wrongPassword(model, store, made, target, names);
    if (target.siteProtocol.usesTLS())
        co_await changedCertificate(model, store, made, target, names);
    // Goes back to the first site, with the right password and the restored trust file, to get a
    // connection for the clean-up.
    co_await connectQuietly(model, site.uid);

    const QString removed = names(QStringLiteral("the remote test folder is removed"));
    // Fetched anew, since the server held from the start belongs to a connection that has been
    // replaced since. If the last connect failed this is null, and there stays without entry or
    // error.
    const RemoteFileSystemPtr cleaner = model->server();
    LiveTest::Found there;
    if (cleaner)
        there = co_await LiveTest::statRemote(cleaner, base);
    if (there.error) {
        SelfTest::check(removed, false, *there.error);
    } else if (!there.entry) {
        SelfTest::check(removed, false, QStringLiteral("no connection for clean-up"));
    } else {
        const FileEntry entry = *there.entry;
        auto remove = [cleaner, entry] { cleaner->deleteItem(entry); };
        // The result of the deletion is not looked at; the second stat decides whether the folder
        // is really gone.
        co_await LiveTest::attempt(std::move(remove));
        const LiveTest::Found gone = co_await LiveTest::statRemote(cleaner, base);
        SelfTest::check(removed, gone.absent(), gone.error.value_or(QString()));
    }
}
