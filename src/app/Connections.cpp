#include "app/Connections.h"

#include "app/AppModel.h"
#include "app/SiteConnectRequest.h"
#include "app/SiteTimes.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "app/UserDefaults.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "kit/SecretStore.h"
#include "kit/Worker.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <future>

void ConnectionRegistry::set(const std::optional<QUuid>& site, RemoteFileSystemPtr fileSystem)
{
    std::lock_guard lock(m_mutex);
    m_site = site;
    m_fileSystem = std::move(fileSystem);
}

RemoteFileSystemPtr ConnectionRegistry::fileSystem(const QUuid& site) const
{
    std::lock_guard lock(m_mutex);
    return m_site == site ? m_fileSystem : nullptr;
}

namespace {

const QString lastConnectedKey = QStringLiteral("sites.lastConnected");

QCoro::Task<void> closeFileSystem(RemoteFileSystemPtr fileSystem)
{
    auto work = [fileSystem] {
        try {
            fileSystem->close();
        } catch (...) {
            // The connection is being let go: a failed goodbye has nobody left to hear of it.
        }
    };
    co_await onWorker(std::move(work));
}

// Runs on a worker: hands the question to the main thread and waits for the
// answer. A promise that is dropped unanswered (the model or the application
// gone) reads as No.
template <typename Question>
bool askFromWorker(QPointer<AppModel> model, const Question& question,
    void (AppModel::*ask)(const Question&, std::function<void(bool)>))
{
    QCoreApplication* app = QCoreApplication::instance();
    // Blocking the main thread on its own answer would never end.
    if (!app || QThread::currentThread() == app->thread())
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    QMetaObject::invokeMethod(
        app,
        [model, question, promise, ask] {
            if (!model) {
                promise->set_value(false);
                return;
            }
            ((*model).*ask)(question, [promise](bool trust) { promise->set_value(trust); });
        },
        Qt::QueuedConnection);
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false;
    }
}

} // namespace

Connections::Connections(AppModel& model)
    : m_model(model)
    , m_registry(std::make_shared<ConnectionRegistry>())
{
}

std::optional<QUuid> Connections::lastConnected()
{
    const QUuid site = QUuid::fromString(UserDefaults::shared().string(lastConnectedKey).value_or(QString()));
    return site.isNull() ? std::nullopt : std::optional(site);
}

std::function<bool(const HostKeyQuestion&)> Connections::trustAsker()
{
    QPointer<AppModel> model(&m_model);
    return [model](const HostKeyQuestion& question) { return askFromWorker(model, question, &AppModel::askTrust); };
}

std::function<bool(const CertificateQuestion&)> Connections::certificateAsker()
{
    QPointer<AppModel> model(&m_model);
    return [model](const CertificateQuestion& question) {
        return askFromWorker(model, question, &AppModel::askCertificate);
    };
}

QCoro::Task<void> Connections::connect(std::optional<QUuid> id)
{
    const std::optional<Site> found = m_model.site(id ? id : m_model.selectedSite());
    if (!found)
        co_return;
    QPointer<AppModel> self(&m_model);
    PaneModel* remote = m_model.remote();
    // Claimed before the old connection closes, so a later connect or
    // disconnect made while it closes supersedes this one.
    const quint64 attempt = ++m_attempt;
    co_await tearDown();
    if (!self || m_attempt != attempt)
        co_return;
    m_model.setConnectedSite(found->uid);
    m_model.setSelectedSite(found->uid);
    if (!Store::isOverridden())
        UserDefaults::shared().setValue(lastConnectedKey, found->uid.toString(QUuid::WithoutBraces));
    remote->setStatus(PaneModel::Status::connecting());

    if (!found->localFolder.isEmpty()) {
        try {
            co_await m_model.local()->load(LocalFileSystem::expandTilde(found->localFolder));
        } catch (...) {
            // A local start folder that is gone leaves the local pane where it was; connecting goes on.
        }
        if (!self || m_attempt != attempt)
            co_return;
    }

    RemoteFileSystemPtr fileSystem;
    try {
        fileSystem = co_await m_model.connector(*found);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failure that arrives after the attempt was replaced is dropped.
        if (self && m_attempt == attempt && !isCancellation(failure))
            remote->setStatus(PaneModel::Status::failed(DescribedError::textOf(failure)));
        co_return;
    }
    if (!fileSystem)
        co_return;
    // A connector of its own (the demo data's, the tests') opened none.
    if (self && m_attempt == attempt && !m_model.siteTimes()->of(found->uid))
        co_await m_model.siteTimes()->open(*found);
    if (!self || m_attempt != attempt) {
        // Too late: another connect or a disconnect ran meanwhile.
        co_await closeFileSystem(fileSystem);
        co_return;
    }
    m_model.setServer(fileSystem);
    remote->setFileSystem(fileSystem);
    // Heard on the thread that found out; acted on in the main thread's order,
    // so the request that failed ends after the site counts as disconnected.
    std::weak_ptr<RemoteFileSystem> weak = fileSystem;
    fileSystem->setOnLost([this, self, weak](const QString& cause) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [this, self, weak, cause] {
                    if (self)
                        lost(weak.lock(), cause);
                },
                Qt::QueuedConnection);
        }
    });

    try {
        QString start = found->remoteFolder;
        if (start.isEmpty()) {
            auto work = [fileSystem] { return fileSystem->homeDirectory(); };
            start = co_await onWorker(std::move(work));
            if (!self || m_attempt != attempt)
                co_return;
        }
        co_await remote->load(start);
        if (!self || m_attempt != attempt)
            co_return;
        remote->setStatus(PaneModel::Status::ready());
        m_model.setActiveSide(PaneSide::remote);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && m_attempt == attempt && !isCancellation(failure))
            remote->setStatus(PaneModel::Status::failed(DescribedError::textOf(failure)));
    }
}

void Connections::lost(const RemoteFileSystemPtr& fileSystem, const QString& cause)
{
    if (!fileSystem || m_model.server() != fileSystem)
        return;
    const std::optional<Site> site = m_model.site(m_model.connectedSite());
    const quint64 attempt = ++m_attempt;
    // Its first steps run at once: the pane shows Not Connected before this.
    startDetached(tearDown());
    if (m_attempt != attempt || !site)
        return;
    QString why = tr("The connection to %1 was lost.").arg(site->host);
    if (!cause.isEmpty())
        why += QLatin1Char(' ') + cause;
    m_model.remote()->setStatus(PaneModel::Status::disconnected(why));
}

QCoro::Task<void> Connections::disconnect()
{
    ++m_attempt;
    co_await tearDown();
}

QCoro::Task<void> Connections::tearDown()
{
    m_connectStop.request_stop();
    m_connectStop = std::stop_source();
    // A trust question still open belongs to the connect being abandoned.
    m_model.answerTrust(false);
    m_model.answerCertificate(false);
    m_model.answerPassword(std::nullopt);

    if (const std::optional<QUuid> site = m_model.connectedSite())
        m_model.stopEditing(*site);

    QPointer<AppModel> self(&m_model);
    const RemoteFileSystemPtr old = m_model.server();
    PaneModel* remote = m_model.remote();
    m_model.setServer(nullptr);
    m_model.setConnectedSite(std::nullopt);
    remote->setFileSystem(nullptr);
    remote->resetTree();
    remote->setEntries({});
    remote->setSelection({});
    remote->setPath(QString());
    remote->setStatus(PaneModel::Status::disconnected());
    if (m_model.activeSide() == PaneSide::remote)
        m_model.setActiveSide(PaneSide::local);
    if (old)
        co_await closeFileSystem(old);
    if (self)
        co_await m_model.siteTimes()->close();
}

QCoro::Task<RemoteFileSystemPtr> Connections::connectServer(Site site)
{
    // Before the secrets are read: nothing is asked for a site that cannot connect.
    SiteConnectRequest::checkPort(site);
    const std::stop_token stop = m_connectStop.get_token();
    const std::shared_ptr<SecretStore> secrets = m_model.secrets();
    const QUuid uid = site.uid;
    auto readPassword = [secrets, uid] {
        return secrets ? secrets->read(SecretAccount::password(uid)) : SecretReading {};
    };
    const SecretReading reading = co_await onWorker(std::move(readPassword));
    checkCancelled(stop);
    std::optional<QString> password;
    if (reading.outcome == SecretReading::Outcome::secret)
        password = reading.value;

    const SiteProtocol protocol = site.siteProtocol();
    std::optional<QString> passphrase;
    const bool keyLogin = protocol.isSSH() && site.auth() == SiteAuth::key;
    if (keyLogin) {
        auto readPassphrase = [secrets, uid] {
            return secrets ? secrets->get(SecretAccount::passphrase(uid)) : std::nullopt;
        };
        passphrase = co_await onWorker(std::move(readPassphrase));
        checkCancelled(stop);
    } else if (reading.outcome != SecretReading::Outcome::secret) {
        QString reason;
        switch (reading.outcome) {
        case SecretReading::Outcome::secret:
            break;
        // Only when the keyring said it holds none.
        case SecretReading::Outcome::none:
            reason = tr("No password is saved for this site. Edit the site to add one.");
            break;
        case SecretReading::Outcome::unreadable:
            reason = tr("The keyring didn’t give Velmora this site’s password. Unlock the keyring, then connect again.");
            break;
        case SecretReading::Outcome::unreachable:
            reason = tr("Velmora can’t reach the keyring, so it can’t read this site’s password.");
            break;
        }
        // Typed for this connection: it goes to the server and nowhere else.
        // Named: g++ 12 destroys a temporary inside a co_await operand twice.
        PasswordQuestion question { site.title(), reason };
        password = co_await m_model.askPassword(std::move(question));
        // A disconnect or another connect answered it, or the user cancelled.
        checkCancelled(stop);
        if (!password)
            throw FileSystemError(reason);
    }

    SiteConnectRequest request;
    request.site = std::move(site);
    request.password = password;
    request.passphrase = passphrase;
    request.knownHosts = m_model.knownHosts();
    request.askTrust = trustAsker();
    request.certificates = m_model.certificates();
    request.askCertificate = certificateAsker();
    // Read before the file system is made: it asks the server less.
    co_await m_model.siteTimes()->open(request.site);
    checkCancelled(stop);
    request.times = m_model.siteTimes()->of(request.site.uid);
    auto work = [request, stop] { return request.connect(stop); };
    co_return co_await onWorker(std::move(work));
}
