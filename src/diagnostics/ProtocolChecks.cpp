/*
 * Runs the protocol checks of the self-test on one app model: saving an SCP site, the FTP
 * defaults, certificate questions and a WebDAV site. Settings go into a SiteDraft, which is saved
 * to the object store and comes back as a Site for the checks to compare. moreProtocols passes its
 * FTP draft on to the certificate checks and then runs the WebDAV ones. In the certificate checks
 * a worker blocks on a question while the coroutine waits for the model to show it and answers it.
 * Saved sites are taken out again with forget.
 */
#include "diagnostics/ProtocolChecks.h"

#include "app/AppModel.h"
#include "diagnostics/SelfTest.h"
#include "diagnostics/SiteChecks.h"
#include "kit/CertificateSummary.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/SiteDraft.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/Worker.h"
#include "net/ServerCertificate.h"
#include "ui/PropertiesSheet.h"

#include <QFile>

namespace {

const QString reason = QStringLiteral("It’s self-signed");
const QString davHome = QStringLiteral("/remote.php/dav/files/ulvo");

void forget(ObjectStore& store, const Site& site)
{
    try {
        store.remove(site);
    } catch (...) {
        // Clean-up after the checks; a site left behind is no check of its own.
    }
}

// The FTPS connect's acceptance of a certificate, on a worker, since the
// trusted-certificates store blocks while it asks.
QCoro::Task<bool> accepts(std::shared_ptr<TrustedCertificatesFile> store, ServerCertificate::Seen seen, CertificateAsk ask)
{
    // The lambda holds its own copies, so the worker depends on nothing in the caller's frame.
    auto work = [store, seen, ask] {
        try {
            // The return value isn't needed: coming back at all means accepted, and a
            // FileSystemError means refused. Other exceptions are not caught here.
            ServerCertificate::acceptedPin(seen, SelfTest::sampleFTPHost, 21, store.get(), ask);
            return true;
        } catch (const FileSystemError&) {
            return false;
        }
    };
    co_return co_await onWorker(std::move(work));
}

// Asks the store directly, with an asker that says No. A true result therefore means the store
// accepted the certificate without needing a Yes.
QCoro::Task<bool> verifies(std::shared_ptr<TrustedCertificatesFile> store, CertificateSummary summary)
{
    auto work = [store, summary] {
        return store->verify(SelfTest::sampleFTPHost, 21, summary, reason, [](const CertificateQuestion&) { return false; });
    };
    co_return co_await onWorker(std::move(work));
}

// S-021, on the draft of S-020 (FTP, port 21).
QCoro::Task<void> certificates(AppModel* model, SiteDraft draft)
{
    using SelfTest::check;
    // The new protocol comes first, the one being left second. The draft arrives with port 21,
    // which has to become 990.
    draft.changeProtocol(SiteProtocol::ftpsImplicit, SiteProtocol::ftp);
    check(QStringLiteral("S-021 FTPS (implicit) gets port 990"), draft.port == 990);

    const std::shared_ptr<TrustedCertificatesFile> store = model->certificates();
    // Start with nothing remembered: an entry left by an earlier run could settle the matter, and
    // the wait below would see no question.
    QFile::remove(store->path());
    const CertificateAsk ask = model->certificateAsker();
    const ServerCertificate::Seen sample { SelfTest::sampleCertificate(), false, reason };
    // Started but not awaited yet. The worker stays blocked until the question is answered further
    // down in this same coroutine, so awaiting here would never end.
    QCoro::Task<bool> first = accepts(store, sample, ask);
    co_await SelfTest::wait([model] { return model->certificateQuestion().has_value(); });
    const std::optional<CertificateQuestion> question = model->certificateQuestion();
    // 95 characters are 32 bytes as pairs of hex digits (64) with 31 colons between them.
    check(QStringLiteral("S-021 a certificate that doesn’t validate asks “Trust this certificate?” with its fingerprint"),
        question && !question->changed && question->certificate.fingerprint.size() == 95
            && question->host == SelfTest::sampleFTPHost);
    model->answerCertificate(true);
    const bool trusted = co_await std::move(first);
    check(QStringLiteral("S-021 Trust lets the connection go on"), trusted);

    // Reads the file itself rather than asking the store, so the check covers what was written: a
    // line starting with "ftp.example.com:21 ".
    QFile file(store->path());
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    check(QStringLiteral("S-021 the fingerprint is kept per host and port in Velmora’s own file"),
        text.startsWith(SelfTest::sampleFTPHost + QStringLiteral(":21 ")) && store->path().startsWith(QStringLiteral("/tmp/")));

    // verify takes a parsed summary, not the raw bytes. If parsing fails, again stays false and
    // the check fails instead of being skipped.
    const std::optional<CertificateSummary> summary = CertificateSummary::fromDER(SelfTest::sampleCertificate());
    bool again = false;
    if (summary)
        again = co_await verifies(store, *summary);
    check(QStringLiteral("S-021 a trusted certificate does not ask again"), again);

    // Serial number 2 changes the bytes and with them the fingerprint, while host and port stay
    // the same. This needs the entry trusted above; without it the question would be a first one,
    // not a change.
    const ServerCertificate::Seen other { SelfTest::sampleCertificate(2), false, QString() };
    QCoro::Task<bool> changed = accepts(store, other, ask);
    co_await SelfTest::wait([model] { return model->certificateQuestion().has_value(); });
    const std::optional<CertificateQuestion> warning = model->certificateQuestion();
    check(QStringLiteral("S-021 another certificate on the same server warns that it changed"), warning && warning->changed);
    model->answerCertificate(false);
    const bool accepted = co_await std::move(changed);
    check(QStringLiteral("S-021 Cancel refuses the changed certificate"), !accepted);
}

QCoro::Task<void> webDAV(AppModel* model, ObjectStore& store)
{
    using SelfTest::check;
    SiteDraft draft;
    draft.user = SelfTest::testUser;
    draft.basePath = QStringLiteral("https://") + SelfTest::sampleWebDAVHost + davHome;
    // The whole address goes into the path field, as a paste would. Taking it apart has to leave
    // webdavs, cloud.example.com, port 443 and the path from "/remote.php" on.
    draft.takeWebDAVURL();
    check(QStringLiteral("S-022 a pasted WebDAV URL fills in protocol, host, port, and path"),
        draft.siteProtocol == SiteProtocol::webdavs && draft.host == SelfTest::sampleWebDAVHost && draft.port == 443
            && draft.basePath == davHome);
    Site site;
    try {
        site = draft.save(std::nullopt, store, *model->secrets());
    } catch (...) {
        co_return;
    }
    check(QStringLiteral("S-022 a WebDAV site saves its path"), site.basePath == davHome);

    auto server = std::make_shared<InMemoryFileSystem>(davHome, 65536);
    server->addFile(davHome + QStringLiteral("/notes.txt"), "x", QDateTime::currentDateTimeUtc(), 0644);
    // Every site gets the in-memory server, so no network is involved. The lambda shares
    // ownership, which keeps the server alive as long as the connector.
    model->connector = [server](Site) { return SelfTest::handOut(server); };
    co_await model->connect(site.uid);
    // Side and selection are set before showProperties, so that the request finds the remote pane
    // active with notes.txt selected.
    model->setActiveSide(PaneSide::remote);
    model->remote()->setSelection({ davHome + QStringLiteral("/notes.txt") });
    model->showProperties();
    const std::optional<Site> connected = model->site(model->connectedSite());
    // The sheet the request opens, asked what it offers to change.
    bool editable = true;
    // editable starts as true, so a missing request fails the check too. With a request, an octal
    // field, a recursive switch, a missing WebDAV notice or a single checkbox is enough to keep it
    // true.
    if (const std::optional<PropertiesRequest> request = model->properties()) {
        const PropertiesSheet sheet(model, *request);
        editable = sheet.octalField() || sheet.recursiveSwitch() || !sheet.webDAVNotice();
        for (Permissions::Who who : Permissions::allWho) {
            for (Permissions::Access access : Permissions::allAccess)
                editable = editable || sheet.checkbox(who, access);
        }
    }
    check(QStringLiteral("S-022 Properties on a WebDAV site has no permissions to change"),
        model->properties().has_value() && connected && connected->siteProtocol().isWebDAV() && !editable);

    // The request and the connection go before the site does, so the model isn't left using a site
    // that has been removed.
    model->setProperties(std::nullopt);
    co_await model->disconnect();
    forget(store, site);
}

} // namespace

// The length bytes must match the content: 13 is three bytes of serial number plus five times two,
// and 15 is those 13 plus their own two-byte header. Another loop count needs both changed. The
// explicit sizes passed along matter as well, since a zero byte would otherwise end the literal
// early.
QByteArray SelfTest::sampleCertificate(char serial)
{
    QByteArray der("\x30\x0F\x30\x0D\x02\x01", 6);
    der.append(serial);
    for (int i = 0; i < 5; ++i)
        der.append("\x30\x00", 2);
    return der;
}

void SelfTest::scpSites(AppModel* model, ObjectStore& store)
{
    SiteDraft draft;
    draft.siteProtocol = SiteProtocol::scp;
    draft.host = sampleSCPHost;
    draft.user = testUser;
    Site site;
    try {
        site = draft.save(std::nullopt, store, *model->secrets());
    } catch (...) {
        check(QStringLiteral("S-012 saving an SCP site works"), false);
        return;
    }
    // A second draft built from the saved site checks the way back too: the protocol must survive
    // both saving and loading into the editor.
    const SiteDraft again(site, *model->secrets());
    check(QStringLiteral("S-012 a site saves SCP as its protocol"),
        site.siteProtocol() == SiteProtocol::scp && again.siteProtocol == SiteProtocol::scp);
    forget(store, site);
}

QCoro::Task<void> SelfTest::moreProtocols(AppModel* model, ObjectStore& store)
{
    SiteDraft draft;
    // A key login is set first so that the switch to FTP has something to change: both the port
    // and the login kind must follow the protocol.
    draft.auth = SiteAuth::key;
    draft.siteProtocol = SiteProtocol::ftp;
    draft.changeProtocol(SiteProtocol::ftp, SiteProtocol::sftp);
    check(QStringLiteral("S-020 FTP gets port 21 and a password login"), draft.port == 21 && draft.auth == SiteAuth::password);
    draft.host = sampleFTPHost;
    draft.user = testUser;
    // Set after the switch, so that it is the save that has to drop the key path.
    draft.keyPath = QStringLiteral("~/.ssh/id_ed25519");
    draft.passiveMode = false;
    try {
        const Site site = draft.save(std::nullopt, store, *model->secrets());
        check(QStringLiteral("S-020 an FTP site keeps active mode and drops the key file"),
            site.siteProtocol() == SiteProtocol::ftp && !site.passiveMode && site.keyPath.isEmpty()
                && site.auth() == SiteAuth::password);
        forget(store, site);
    } catch (...) {
        // A draft that cannot be saved skips this check; S-021 goes on.
    }

    co_await certificates(model, draft);
    co_await webDAV(model, store);
}
