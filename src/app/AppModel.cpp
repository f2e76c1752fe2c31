#include "app/AppModel.h"

#include "app/FolderTreePosition.h"
#include "app/Preferences.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "app/UserDefaults.h"
#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "kit/KnownHostsFile.h"
#include "kit/LocalFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/Worker.h"
#include "net/FTPConnector.h"
#include "net/SSHConnector.h"
#include "net/WebDAVConnector.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThread>

#include <coroutine>
#include <future>
#include <mutex>

// The connected site's file system, readable from the transfer runners' threads.
class ConnectionRegistry {
public:
    void set(const std::optional<QUuid>& site, RemoteFileSystemPtr fileSystem)
    {
        std::lock_guard lock(m_mutex);
        m_site = site;
        m_fileSystem = std::move(fileSystem);
    }
    RemoteFileSystemPtr fileSystem(const QUuid& site) const
    {
        std::lock_guard lock(m_mutex);
        return m_site == site ? m_fileSystem : nullptr;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<QUuid> m_site;
    RemoteFileSystemPtr m_fileSystem;
};

// A waiting operation's way back: called once with the answer.
template <typename Answer>
class AppModel::PendingReply {
public:
    using Resume = std::function<void(Answer)>;

    bool isPending() const { return bool(m_resume); }
    // Stores the new reply and hands back the one it displaces.
    Resume replace(Resume resume) { return std::exchange(m_resume, std::move(resume)); }
    Resume take() { return std::exchange(m_resume, {}); }

private:
    Resume m_resume;
};

namespace {

const QString settingsTabKey = QStringLiteral("settings.tab");

QString messageOf(const std::exception_ptr& error)
{
    return TransferQueue::message(error);
}

// A leading "~" alone or before "/" stands for the home folder.
QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QCoro::Task<void> closeFileSystem(RemoteFileSystemPtr fileSystem)
{
    auto work = [fileSystem] {
        try {
            fileSystem->close();
        } catch (...) {
        }
    };
    co_await onWorker(std::move(work));
}

// Suspends a coroutine until the model's pending reply is answered; the
// coroutine resumes from the event loop, never inside the answering call.
template <typename Answer>
struct ReplyAwaiter {
    std::function<void(std::function<void(Answer)>)> install;
    Answer answer {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        install([this, handle](Answer value) {
            answer = value;
            detail::resumeOnMainThread(handle);
        });
    }
    Answer await_resume() const { return answer; }
};

} // namespace

AppModel::AppModel(ObjectStore* container, std::shared_ptr<SecretStore> secrets,
    std::shared_ptr<KnownHostsFile> knownHosts, std::shared_ptr<TrustedCertificatesFile> certificates,
    QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_secrets(std::move(secrets))
    , m_knownHosts(std::move(knownHosts))
    , m_certificates(std::move(certificates))
    , m_local(new PaneModel(PaneSide::local, std::make_shared<LocalFileSystem>(), this))
    , m_remote(new PaneModel(PaneSide::remote, nullptr, this))
    , m_queue(new TransferQueue(this))
    , m_trustReply(std::make_unique<PendingReply<bool>>())
    , m_certificateReply(std::make_unique<PendingReply<bool>>())
    , m_conflictReply(std::make_unique<PendingReply<ConflictAnswer>>())
    , m_connections(std::make_shared<ConnectionRegistry>())
{
    if (const std::optional<QString> tab = UserDefaults::shared().string(settingsTabKey))
        m_settingsTab = SettingsTabs::fromRaw(*tab).value_or(SettingsTab::general);

    connector = [this](Site site) { return connectServer(std::move(site)); };

    m_queue->setMaxParallel(Preferences::parallelTransfers());
    QPointer<AppModel> weak(this);
    m_queue->onFinish = [weak](const TransferRecord&) {
        if (weak)
            startDetached(weak->reloadBoth(false));
    };
    QObject::connect(m_queue, &TransferQueue::recordsChanged, this, &AppModel::transferCommandsChanged);

    startDetached(loadHome());
}

AppModel::~AppModel()
{
    // Workers blocked in a trust question must not wait for ever.
    if (auto reply = m_trustReply->take())
        reply(false);
    if (auto reply = m_certificateReply->take())
        reply(false);
    if (auto reply = m_conflictReply->take())
        reply(ConflictAnswer::skip);
}

QCoro::Task<void> AppModel::loadHome()
{
    QString home = QDir::homePath();
    if (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    try {
        co_await m_local->load(home);
    } catch (...) {
    }
}

QCoro::Task<void> AppModel::reloadBoth(bool trees)
{
    QPointer<AppModel> self(this);
    co_await m_local->reload();
    if (!self)
        co_return;
    co_await m_remote->reload();
    if (!self || !trees || FolderTreePositions::current() == FolderTreePosition::off)
        co_return;
    co_await m_local->refreshTree();
    if (!self)
        co_return;
    co_await m_remote->refreshTree();
}

// Observed fields.

void AppModel::setActiveSide(PaneSide side)
{
    if (m_activeSide == side)
        return;
    m_activeSide = side;
    Q_EMIT activeSideChanged();
}

void AppModel::setTagFilter(const std::optional<QUuid>& tag)
{
    if (m_tagFilter == tag)
        return;
    m_tagFilter = tag;
    Q_EMIT tagFilterChanged();
}

void AppModel::setSelectedSite(const std::optional<QUuid>& site)
{
    if (m_selectedSite == site)
        return;
    m_selectedSite = site;
    Q_EMIT selectedSiteChanged();
}

void AppModel::setConnectedSite(const std::optional<QUuid>& site)
{
    m_connections->set(site, m_server);
    if (m_connectedSite == site)
        return;
    m_connectedSite = site;
    Q_EMIT connectedSiteChanged();
}

void AppModel::setServer(RemoteFileSystemPtr server)
{
    m_server = std::move(server);
    m_connections->set(m_connectedSite, m_server);
    Q_EMIT serverChanged();
}

void AppModel::setEditor(const std::optional<SiteEditorRequest>& request)
{
    m_editor = request;
    Q_EMIT editorChanged();
}

void AppModel::setProperties(const std::optional<PropertiesRequest>& request)
{
    m_properties = request;
    Q_EMIT propertiesChanged();
}

void AppModel::setSync(const std::optional<SyncRequest>& request)
{
    m_sync = request;
    Q_EMIT syncChanged();
}

void AppModel::setQueueSelection(const QSet<QUuid>& selection)
{
    if (m_queueSelection == selection)
        return;
    m_queueSelection = selection;
    Q_EMIT queueSelectionChanged();
    Q_EMIT transferCommandsChanged();
}

void AppModel::setConfirmation(const std::optional<Confirmation>& confirmation)
{
    m_confirmation = confirmation;
    Q_EMIT confirmationChanged();
}

void AppModel::setNameRequest(const std::optional<NameRequest>& request)
{
    m_nameRequest = request;
    Q_EMIT nameRequestChanged();
}

void AppModel::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void AppModel::setTrustQuestion(const std::optional<HostKeyQuestion>& question)
{
    if (m_trustQuestion == question)
        return;
    m_trustQuestion = question;
    Q_EMIT trustQuestionChanged();
}

void AppModel::setCertificateQuestion(const std::optional<CertificateQuestion>& question)
{
    if (m_certificateQuestion == question)
        return;
    m_certificateQuestion = question;
    Q_EMIT certificateQuestionChanged();
}

void AppModel::setConflictName(const std::optional<QString>& name)
{
    if (m_conflictName == name)
        return;
    m_conflictName = name;
    Q_EMIT conflictNameChanged();
}

void AppModel::setSettingsTab(SettingsTab tab)
{
    if (!Store::isOverridden())
        UserDefaults::shared().setValue(settingsTabKey, SettingsTabs::rawValue(tab));
    if (m_settingsTab == tab)
        return;
    m_settingsTab = tab;
    Q_EMIT settingsTabChanged();
}

std::optional<Site> AppModel::site(const std::optional<QUuid>& id) const
{
    if (!id || !m_container)
        return std::nullopt;
    return m_container->site(*id);
}

// Requests.

QCoro::Task<void> AppModel::confirm()
{
    if (!m_confirmation)
        co_return;
    const Confirmation request = *m_confirmation;
    setConfirmation(std::nullopt);
    if (request.action)
        co_await request.action();
}

QCoro::Task<void> AppModel::submitName(QString text)
{
    if (!m_nameRequest)
        co_return;
    const NameRequest request = *m_nameRequest;
    setNameRequest(std::nullopt);
    if (!request.action)
        co_return;
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        co_await request.action(RemotePath::trimmedSpaces(text));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure && !isCancellation(failure))
        setErrorMessage(messageOf(failure));
}

// Questions.

void AppModel::askTrust(const HostKeyQuestion& question, std::function<void(bool)> reply)
{
    auto earlier = m_trustReply->replace(std::move(reply));
    if (earlier)
        earlier(false);
    setTrustQuestion(question);
}

void AppModel::answerTrust(bool trust)
{
    auto reply = m_trustReply->take();
    setTrustQuestion(std::nullopt);
    if (reply)
        reply(trust);
}

void AppModel::askCertificate(const CertificateQuestion& question, std::function<void(bool)> reply)
{
    auto earlier = m_certificateReply->replace(std::move(reply));
    if (earlier)
        earlier(false);
    setCertificateQuestion(question);
}

void AppModel::answerCertificate(bool trust)
{
    auto reply = m_certificateReply->take();
    setCertificateQuestion(std::nullopt);
    if (reply)
        reply(trust);
}

namespace {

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

std::function<bool(const HostKeyQuestion&)> AppModel::trustAsker()
{
    QPointer<AppModel> model(this);
    return [model](const HostKeyQuestion& question) { return askFromWorker(model, question, &AppModel::askTrust); };
}

std::function<bool(const CertificateQuestion&)> AppModel::certificateAsker()
{
    QPointer<AppModel> model(this);
    return [model](const CertificateQuestion& question) {
        return askFromWorker(model, question, &AppModel::askCertificate);
    };
}

QCoro::Task<ConflictAnswer> AppModel::askConflict(QString name)
{
    ReplyAwaiter<ConflictAnswer> awaiter;
    awaiter.install = [this, name](std::function<void(ConflictAnswer)> resume) {
        auto earlier = m_conflictReply->replace(std::move(resume));
        if (earlier)
            earlier(ConflictAnswer::skip);
        setConflictName(name);
    };
    co_return co_await awaiter;
}

QCoro::Task<ConflictAnswer> AppModel::askConflictOf(QPointer<AppModel> model, QString name)
{
    if (!model)
        co_return ConflictAnswer::skip;
    co_return co_await model->askConflict(name);
}

void AppModel::answerConflict(ConflictAnswer answer)
{
    auto reply = m_conflictReply->take();
    setConflictName(std::nullopt);
    if (reply)
        reply(answer);
}

// Connecting.

QCoro::Task<void> AppModel::connect(std::optional<QUuid> id)
{
    const std::optional<Site> found = site(id ? id : m_selectedSite);
    if (!found)
        co_return;
    QPointer<AppModel> self(this);
    // Claimed before the old connection closes, so a later connect or
    // disconnect made while it closes supersedes this one.
    const quint64 attempt = ++m_attempt;
    co_await tearDown();
    if (!self || m_attempt != attempt)
        co_return;
    setConnectedSite(found->uid);
    setSelectedSite(found->uid);
    m_remote->setStatus(PaneModel::Status::connecting());

    if (!found->localFolder.isEmpty()) {
        try {
            co_await m_local->load(expandTilde(found->localFolder));
        } catch (...) {
        }
        if (!self || m_attempt != attempt)
            co_return;
    }

    RemoteFileSystemPtr fileSystem;
    try {
        fileSystem = co_await connector(*found);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A failure that arrives after the attempt was replaced is dropped.
        if (self && m_attempt == attempt && !isCancellation(failure))
            m_remote->setStatus(PaneModel::Status::failed(messageOf(failure)));
        co_return;
    }
    if (!fileSystem)
        co_return;
    if (!self || m_attempt != attempt) {
        // Too late: another connect or a disconnect ran meanwhile.
        co_await closeFileSystem(fileSystem);
        co_return;
    }
    setServer(fileSystem);
    m_remote->setFileSystem(fileSystem);

    try {
        QString start = found->remoteFolder;
        if (start.isEmpty()) {
            auto work = [fileSystem] { return fileSystem->homeDirectory(); };
            start = co_await onWorker(std::move(work));
            if (!self || m_attempt != attempt)
                co_return;
        }
        co_await m_remote->load(start);
        if (!self || m_attempt != attempt)
            co_return;
        m_remote->setStatus(PaneModel::Status::ready());
        setActiveSide(PaneSide::remote);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && m_attempt == attempt && !isCancellation(failure))
            m_remote->setStatus(PaneModel::Status::failed(messageOf(failure)));
    }
}

QCoro::Task<void> AppModel::disconnect()
{
    ++m_attempt;
    co_await tearDown();
}

QCoro::Task<void> AppModel::tearDown()
{
    m_connectStop.request_stop();
    m_connectStop = std::stop_source();
    // A trust question still open belongs to the connect being abandoned.
    answerTrust(false);
    answerCertificate(false);

    const RemoteFileSystemPtr old = m_server;
    setServer(nullptr);
    setConnectedSite(std::nullopt);
    m_remote->setFileSystem(nullptr);
    m_remote->resetTree();
    m_remote->setEntries({});
    m_remote->setSelection({});
    m_remote->setPath(QString());
    m_remote->setStatus(PaneModel::Status::disconnected());
    if (m_activeSide == PaneSide::remote)
        setActiveSide(PaneSide::local);
    if (old)
        co_await closeFileSystem(old);
}

QCoro::Task<RemoteFileSystemPtr> AppModel::connectServer(Site site)
{
    const std::stop_token stop = m_connectStop.get_token();
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    const QUuid uid = site.uid;
    auto readPassword = [secrets, uid] {
        return secrets ? secrets->get(SecretAccount::password(uid)) : std::nullopt;
    };
    const std::optional<QString> password = co_await onWorker(std::move(readPassword));
    checkCancelled(stop);

    const SiteProtocol protocol = site.siteProtocol();
    std::optional<QString> passphrase;
    const bool keyLogin = protocol.isSSH() && site.auth() == SiteAuth::key;
    if (keyLogin) {
        auto readPassphrase = [secrets, uid] {
            return secrets ? secrets->get(SecretAccount::passphrase(uid)) : std::nullopt;
        };
        passphrase = co_await onWorker(std::move(readPassphrase));
        checkCancelled(stop);
    } else if (!password) {
        throw FileSystemError(tr("No password is saved for this site. Edit the site to add one."));
    }

    if (protocol.isSSH()) {
        SSHConnectRequest request;
        request.protocol = protocol == SiteProtocol::scp ? SSHConnectRequest::Protocol::scp
                                                         : SSHConnectRequest::Protocol::sftp;
        request.host = site.host;
        request.port = int(site.port);
        request.user = site.user;
        request.login = keyLogin ? SFTPLogin::keyFile(site.keyPath, passphrase) : SFTPLogin::password(*password);
        request.knownHosts = m_knownHosts;
        request.askTrust = trustAsker();
        request.stop = stop;
        auto work = [request] { return connectSSH(request); };
        co_return co_await onWorker(std::move(work));
    }
    if (protocol.isFTP()) {
        FTPConnectRequest request;
        request.security = protocol == SiteProtocol::ftpsExplicit ? FTPFileSystem::Security::explicitTLS
            : protocol == SiteProtocol::ftpsImplicit              ? FTPFileSystem::Security::implicitTLS
                                                                  : FTPFileSystem::Security::none;
        request.host = site.host;
        request.port = int(site.port);
        request.user = site.user;
        request.password = *password;
        request.passive = site.passiveMode;
        request.certificates = m_certificates;
        request.ask = certificateAsker();
        request.stop = stop;
        auto work = [request] { return connectFTP(request); };
        co_return co_await onWorker(std::move(work));
    }
    WebDAVConnectRequest request;
    request.secure = protocol == SiteProtocol::webdavs;
    request.host = site.host;
    request.port = int(site.port);
    request.user = site.user;
    request.password = *password;
    request.basePath = site.basePath;
    request.certificates = m_certificates;
    request.ask = certificateAsker();
    auto work = [request, stop] { return connectWebDAV(request, stop); };
    co_return co_await onWorker(std::move(work));
}

// Browsing and file operations.

QCoro::Task<void> AppModel::navigate(PaneModel* pane, QString path, std::optional<QString> select)
{
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        co_await pane->load(path, select);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure && !isCancellation(failure))
        setErrorMessage(tr("Velmora can’t open “%1”. %2").arg(RemotePath::name(path), messageOf(failure)));
}

void AppModel::goUp(std::optional<PaneSide> side)
{
    PaneModel* target = side ? pane(*side) : activePane();
    const QString path = target->path();
    if (!target->isReady() || path.isEmpty() || path == QLatin1String("/"))
        return;
    startDetached(navigate(target, RemotePath::parent(path), RemotePath::name(path)));
}

void AppModel::refresh()
{
    startDetached(reloadBoth(true));
}

void AppModel::open(const FileEntry& entry, PaneSide side)
{
    if (!pane(side)->fileSystem())
        return;
    startDetached(openEntry(entry, side));
}

QCoro::Task<void> AppModel::openEntry(FileEntry entry, PaneSide side)
{
    PaneModel* target = pane(side);
    const FileBrowsingPtr fs = target->fileSystem();
    FileEntry resolved = entry;
    if (entry.kind == FileEntry::Kind::symlink && fs) {
        QPointer<AppModel> self(this);
        try {
            auto work = [fs, path = entry.path] { return fs->stat(path); };
            if (const std::optional<FileEntry> found = co_await onWorker(std::move(work)))
                resolved = *found;
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    if (resolved.isDirectory())
        co_await navigate(target, entry.path);
}

void AppModel::openSelection()
{
    const QList<FileEntry> selected = activePane()->selectedEntries();
    if (selected.size() == 1)
        open(selected.first(), m_activeSide);
}

void AppModel::renameSelection()
{
    PaneModel* target = activePane();
    const QList<FileEntry> selected = target->selectedEntries();
    const FileBrowsingPtr fs = target->fileSystem();
    if (!target->isReady() || selected.size() != 1 || !fs)
        return;
    const FileEntry entry = selected.first();
    setNameRequest(NameRequest::make(tr("Rename “%1”").arg(entry.name), entry.name, tr("Rename"),
        [this, target, fs, entry](QString name) { return renameAction(target, fs, entry, std::move(name)); }));
}

QCoro::Task<void> AppModel::renameAction(PaneModel* pane, FileBrowsingPtr fs, FileEntry entry, QString newName)
{
    if (newName == entry.name)
        co_return;
    if (!RemotePath::isValidName(newName))
        throw FileSystemError(tr("“%1” can’t be used as a name.").arg(newName));
    const QString target = RemotePath::join(RemotePath::parent(entry.path), newName);
    auto work = [fs, from = entry.path, target] { fs->rename(from, target); };
    QPointer<AppModel> self(this);
    co_await onWorker(std::move(work));
    if (self)
        co_await navigate(pane, pane->path(), newName);
}

void AppModel::newFolder()
{
    PaneModel* target = activePane();
    const FileBrowsingPtr fs = target->fileSystem();
    if (!target->isReady() || !fs)
        return;
    setNameRequest(NameRequest::make(tr("New Folder"), tr("New Folder"), tr("Create"),
        [this, target, fs](QString name) { return newFolderAction(target, fs, std::move(name)); }));
}

QCoro::Task<void> AppModel::newFolderAction(PaneModel* pane, FileBrowsingPtr fs, QString name)
{
    if (!RemotePath::isValidName(name))
        throw FileSystemError(tr("“%1” can’t be used as a name.").arg(name));
    auto work = [fs, path = RemotePath::join(pane->path(), name)] { fs->makeDirectory(path); };
    QPointer<AppModel> self(this);
    co_await onWorker(std::move(work));
    if (self)
        co_await navigate(pane, pane->path(), name);
}

void AppModel::deleteSelection()
{
    PaneModel* target = activePane();
    const QList<FileEntry> selected = target->selectedEntries();
    const FileBrowsingPtr fs = target->fileSystem();
    if (!target->isReady() || selected.isEmpty() || !fs)
        return;
    const bool one = selected.size() == 1;
    const bool local = target->side() == PaneSide::local;
    const QString title = one ? tr("Delete “%1”?").arg(selected.first().name)
                              : tr("Delete %1 items?").arg(selected.size());
    QString message;
    if (local)
        message = one ? tr("It moves to the Trash.") : tr("They move to the Trash.");
    else
        message = one ? tr("This deletes it on the server. You can’t undo this.")
                      : tr("This deletes them on the server. You can’t undo this.");
    setConfirmation(Confirmation::make(title, message, local ? tr("Move to Trash") : tr("Delete"), true,
        [this, target, fs, selected] { return deleteAction(target, fs, selected); }));
}

QCoro::Task<void> AppModel::deleteAction(PaneModel* pane, FileBrowsingPtr fs, QList<FileEntry> entries)
{
    QPointer<AppModel> self(this);
    for (const FileEntry& entry : std::as_const(entries)) {
        std::exception_ptr failure;
        try {
            auto work = [fs, entry] { fs->deleteItem(entry); };
            co_await onWorker(std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            setErrorMessage(tr("Velmora couldn’t delete “%1”. %2").arg(entry.name, messageOf(failure)));
            break;
        }
    }
    co_await pane->reload();
}

void AppModel::editSelection()
{
    // Opening files in an external editor arrives with the editing sessions.
}

void AppModel::showProperties()
{
    const QList<FileEntry> selected = m_remote->selectedEntries();
    if (m_activeSide != PaneSide::remote || !m_remote->isReady() || !m_server || selected.size() != 1)
        return;
    setProperties(PropertiesRequest::make(selected.first()));
}

QCoro::Task<void> AppModel::applyPermissions(FileEntry entry, quint32 mode, bool recursive)
{
    const RemoteFileSystemPtr server = m_server;
    if (!server)
        co_return;
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        auto work = [server, entry, mode, recursive] {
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
        setErrorMessage(
            tr("Velmora couldn’t change the permissions of “%1”. %2").arg(entry.name, messageOf(failure)));
    co_await m_remote->reload();
}

void AppModel::copyPath()
{
    PaneModel* target = activePane();
    if (!target->isReady())
        return;
    QStringList paths;
    for (const FileEntry& entry : target->selectedEntries())
        paths.append(entry.path);
    const QString text = paths.isEmpty() ? target->path() : paths.join(QLatin1Char('\n'));
    if (workspace.copyText)
        workspace.copyText(text);
}

void AppModel::revealInFinder()
{
    if (m_activeSide != PaneSide::local || !m_local->isReady())
        return;
    QStringList paths;
    for (const FileEntry& entry : m_local->selectedEntries())
        paths.append(entry.path);
    if (!paths.isEmpty()) {
        if (workspace.reveal)
            workspace.reveal(paths);
    } else if (workspace.openFolder) {
        workspace.openFolder(m_local->path());
    }
}

// Copying and the queue commands.

void AppModel::copySelection(bool move)
{
    copy(activePane()->selectedEntries(), m_activeSide, move);
}

void AppModel::copy(const QList<FileEntry>& entries, PaneSide from, bool move)
{
    if (entries.isEmpty() || !m_server || !m_remote->isReady() || !m_local->isReady())
        return;
    PaneModel* target = pane(PaneSides::other(from));
    QString title;
    if (entries.size() == 1)
        title = move ? tr("Move “%1”?").arg(entries.first().name) : tr("Copy “%1”?").arg(entries.first().name);
    else
        title = move ? tr("Move %1 items?").arg(entries.size()) : tr("Copy %1 items?").arg(entries.size());
    setConfirmation(Confirmation::make(title, tr("To %1").arg(target->path()), move ? tr("Move") : tr("Copy"),
        false, [this, entries, from, move] { return enqueue(entries, from, move); }));
}

QCoro::Task<void> AppModel::enqueue(QList<FileEntry> entries, PaneSide from, bool move)
{
    const RemoteFileSystemPtr server = m_server;
    const FileBrowsingPtr sourceFs = pane(from)->fileSystem();
    PaneModel* destination = pane(PaneSides::other(from));
    const FileBrowsingPtr destinationFs = destination->fileSystem();
    if (!server || !sourceFs || !destinationFs || !m_connectedSite)
        co_return;
    const QString folder = destination->path();
    const QUuid site = *m_connectedSite;
    QPointer<AppModel> self(this);

    QList<TransferJob> jobs;
    for (const FileEntry& entry : std::as_const(entries)) {
        TransferJob job;
        job.direction = from == PaneSide::local ? TransferDirection::upload : TransferDirection::download;
        job.source = entry.path;
        job.destination = RemotePath::join(folder, entry.name);
        job.isDirectory = entry.isDirectory();
        if (entry.kind == FileEntry::Kind::symlink) {
            try {
                auto work = [sourceFs, path = entry.path] { return sourceFs->stat(path); };
                const std::optional<FileEntry> found = co_await onWorker(std::move(work));
                job.isDirectory = found && found->isDirectory();
            } catch (...) {
            }
            if (!self)
                co_return;
        }
        job.deleteSource = move;
        job.canResume = server->canResume();
        jobs.append(job);
    }

    const bool askBeforeReplacing = Preferences::askBeforeReplacing();
    // A target that cannot be checked counts as present, so it is asked about
    // (or, with asking off, replaced as every existing target is).
    auto exists = [destinationFs](const TransferJob& job) {
        try {
            return destinationFs->stat(job.destination).has_value();
        } catch (...) {
            return true;
        }
    };
    auto ask = [self](const TransferJob& job) { return askConflictOf(self, job.name()); };
    const QList<TransferJob> kept = co_await ConflictPolicy::resolve<TransferJob>(jobs, askBeforeReplacing, exists, ask);
    if (!self)
        co_return;

    const std::shared_ptr<ConnectionRegistry> connections = m_connections;
    for (const TransferJob& job : kept) {
        m_queue->enqueue(job, [connections, site](const TransferJob& job, TransferProgress& progress, std::stop_token stop) {
            // The site's file system of now: a retry after a reconnect uses the new connection.
            const RemoteFileSystemPtr fileSystem = connections->fileSystem(site);
            if (!fileSystem)
                throw FileSystemError(QCoreApplication::translate("AppModel",
                    "The site of this transfer isn’t connected. Connect to it, then retry the transfer."));
            TreeCopier::run(job, fileSystem, progress, stop);
        });
    }
}

QList<TransferRecord> AppModel::queueTargets() const
{
    QList<TransferRecord> selected;
    for (const TransferRecord& record : m_queue->records()) {
        if (m_queueSelection.contains(record.id))
            selected.append(record);
    }
    return selected.isEmpty() ? m_queue->records() : selected;
}

bool AppModel::canPauseTransfers() const
{
    const QList<TransferRecord> targets = queueTargets();
    return std::any_of(targets.begin(), targets.end(), [](const TransferRecord& r) { return r.canPause(); });
}

bool AppModel::canResumeTransfers() const
{
    const QList<TransferRecord> targets = queueTargets();
    return std::any_of(targets.begin(), targets.end(), [](const TransferRecord& r) { return r.canResume(); });
}

bool AppModel::canCancelTransfers() const
{
    const QList<TransferRecord> targets = queueTargets();
    return std::any_of(targets.begin(), targets.end(), [](const TransferRecord& r) { return r.canCancel(); });
}

void AppModel::pauseTransfers()
{
    for (const TransferRecord& record : queueTargets()) {
        if (record.canPause())
            m_queue->pause(record.id);
    }
}

void AppModel::resumeTransfers()
{
    for (const TransferRecord& record : queueTargets()) {
        if (record.canResume())
            m_queue->resume(record.id);
    }
}

void AppModel::cancelTransfers()
{
    for (const TransferRecord& record : queueTargets()) {
        if (record.canCancel())
            m_queue->cancel(record.id);
    }
}

// Site commands and bookmarks.

void AppModel::editSite(std::optional<QUuid> id)
{
    const std::optional<QUuid> target = id ? id : m_selectedSite;
    if (!target || !site(target))
        return;
    setEditor(SiteEditorRequest::make(target));
}

void AppModel::duplicateSite(const QUuid& id)
{
    const std::optional<Site> source = site(id);
    if (!source)
        return;
    Site copy;
    copy.name = source->name.isEmpty() ? QString() : tr("%1 copy").arg(source->name);
    copy.protocolID = source->protocolID;
    copy.host = source->host;
    copy.port = source->port;
    copy.user = source->user;
    copy.authID = source->authID;
    copy.keyPath = source->keyPath;
    copy.localFolder = source->localFolder;
    copy.remoteFolder = source->remoteFolder;
    copy.passiveMode = source->passiveMode;
    copy.basePath = source->basePath;
    copy.folder = source->folder;
    copy.tags = source->tags;
    try {
        m_container->save(copy);
    } catch (...) {
    }
    if (m_secrets) {
        try {
            m_secrets->set(m_secrets->get(SecretAccount::password(id)), SecretAccount::password(copy.uid));
        } catch (...) {
        }
        try {
            m_secrets->set(m_secrets->get(SecretAccount::passphrase(id)), SecretAccount::passphrase(copy.uid));
        } catch (...) {
        }
    }
    setSelectedSite(copy.uid);
}

void AppModel::deleteSite(const QUuid& id)
{
    const std::optional<Site> found = site(id);
    if (!found)
        return;
    const Site record = *found;
    setConfirmation(Confirmation::make(tr("Delete “%1”?").arg(record.title()),
        tr("Its saved password is removed from the Keychain too."), tr("Delete"), true,
        [this, id, record] { return deleteSiteAction(id, record); }));
}

QCoro::Task<void> AppModel::deleteSiteAction(QUuid id, Site site)
{
    if (m_connectedSite == id) {
        QPointer<AppModel> self(this);
        co_await disconnect();
        if (!self)
            co_return;
    }
    if (m_secrets) {
        const QStringList accounts { SecretAccount::password(id), SecretAccount::passphrase(id) };
        for (const QString& account : accounts) {
            try {
                m_secrets->set(std::nullopt, account);
            } catch (...) {
            }
        }
    }
    try {
        ObjectStore::Transaction transaction(*m_container);
        for (const SyncRule& rule : syncRules(id))
            m_container->remove(rule);
        for (const Bookmark& bookmark : bookmarks(id))
            m_container->remove(bookmark);
        m_container->remove(site);
        transaction.commit();
    } catch (...) {
    }
    if (m_selectedSite == id)
        setSelectedSite(std::nullopt);
}

void AppModel::addBookmark()
{
    if (!m_connectedSite || !m_remote->isReady() || m_remote->path().isEmpty() || !m_container)
        return;
    const QString path = m_remote->path();
    for (const Bookmark& bookmark : bookmarks(*m_connectedSite)) {
        if (bookmark.path == path)
            return;
    }
    Bookmark bookmark;
    bookmark.siteUID = *m_connectedSite;
    bookmark.path = path;
    try {
        m_container->save(bookmark);
    } catch (...) {
    }
}

void AppModel::open(const Bookmark& bookmark)
{
    startDetached(navigate(m_remote, bookmark.path));
}

QList<SyncRule> AppModel::syncRules(const QUuid& site) const
{
    return m_container ? m_container->syncRules(site) : QList<SyncRule>();
}

QList<Bookmark> AppModel::bookmarks(const QUuid& site) const
{
    return m_container ? m_container->bookmarks(site) : QList<Bookmark>();
}

void AppModel::showSync()
{
    // The synchronise sheet arrives with folder synchronisation.
}

void AppModel::newSiteFolder(std::optional<QUuid> moving)
{
    setNameRequest(NameRequest::make(tr("New Folder"), QString(), tr("Create"), [this, moving](QString name) {
        return newSiteFolderAction(std::move(name), moving);
    }));
}

QCoro::Task<void> AppModel::newSiteFolderAction(QString name, std::optional<QUuid> moving)
{
    if (name.isEmpty() || !m_container)
        co_return;
    SiteFolder folder;
    folder.name = name;
    qint64 last = -1;
    for (const SiteFolder& existing : m_container->siteFolders())
        last = std::max(last, existing.order);
    folder.order = last + 1;
    try {
        m_container->save(folder);
    } catch (...) {
        co_return;
    }
    if (moving)
        moveSite(*moving, folder.uid);
}

void AppModel::renameSiteFolder(const QUuid& uid)
{
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        return;
    setNameRequest(NameRequest::make(tr("Rename Folder"), folder->name, tr("Rename"), [this, uid](QString name) {
        return renameSiteFolderAction(uid, std::move(name));
    }));
}

QCoro::Task<void> AppModel::renameSiteFolderAction(QUuid uid, QString name)
{
    std::optional<SiteFolder> folder = siteFolder(uid);
    if (name.isEmpty() || !folder)
        co_return;
    folder->name = name;
    try {
        m_container->save(*folder);
    } catch (...) {
    }
}

void AppModel::deleteSiteFolder(const QUuid& uid)
{
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        return;
    setConfirmation(Confirmation::make(tr("Delete the folder “%1”?").arg(folder->name),
        tr("Its servers move to the top level."), tr("Delete"), true, [this, uid] { return deleteSiteFolderAction(uid); }));
}

QCoro::Task<void> AppModel::deleteSiteFolderAction(QUuid uid)
{
    const std::optional<SiteFolder> folder = siteFolder(uid);
    if (!folder)
        co_return;
    // The store moves the folder's sites to the top level.
    try {
        m_container->remove(*folder);
    } catch (...) {
    }
}

std::optional<SiteFolder> AppModel::siteFolder(const std::optional<QUuid>& uid) const
{
    if (!uid || !m_container)
        return std::nullopt;
    return m_container->siteFolder(*uid);
}

void AppModel::moveSite(const QUuid& uid, const std::optional<QUuid>& folder)
{
    std::optional<Site> found = site(uid);
    if (!found)
        return;
    found->folder = siteFolder(folder);
    try {
        m_container->save(*found);
    } catch (...) {
    }
}

void AppModel::toggleTag(const SiteTag& tag, const Site& site)
{
    std::optional<Site> stored = this->site(site.uid);
    if (!stored)
        return;
    const auto held = std::find_if(stored->tags.begin(), stored->tags.end(),
        [&](const SiteTag& each) { return each.uid == tag.uid; });
    if (held != stored->tags.end())
        stored->tags.erase(held);
    else
        stored->tags.append(tag);
    try {
        m_container->save(*stored);
    } catch (...) {
    }
}
