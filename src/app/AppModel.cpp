/*
 * Keeps the application's observable state and turns calls from the views into work for the
 * subsystem objects it owns, many of them by a plain forward. State goes back to the views through
 * setters that store a value and emit its signal; the connected site and server also go to the
 * connection registry handed to transfers and syncing. Questions share one path: the reply is
 * stored, the question published, and the answer method takes the reply, clears the question and
 * calls the reply last. Conflict and password questions wrap that path in a coroutine.
 */
#include "app/AppModel.h"

#include "app/Observed.h"
#include "app/Connections.h"
#include "app/EditCommands.h"
#include "app/FileOperations.h"
#include "app/Leaving.h"
#include "app/LocalFolderWatch.h"
#include "app/Preferences.h"
#include "app/SiteCommands.h"
#include "app/SiteTimes.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "app/Transfers.h"
#include "app/UserDefaults.h"
#include "kit/Cancellation.h"
#include "kit/KnownHostsFile.h"
#include "kit/LocalFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TransferQueue.h"
#include "kit/TrustedCertificatesFile.h"
#include "kit/Worker.h"

#include <coroutine>

// A waiting operation's way back: called once with the answer.
template <typename Answer>
class AppModel::PendingReply {
public:
    using Resume = std::function<void(Answer)>;

    bool isPending() const { return bool(m_resume); }
    // Stores the new reply and hands back the one it displaces.
    Resume replace(Resume resume) { return std::exchange(m_resume, std::move(resume)); }
    // Leaves the slot empty, so a second answer to the same question finds nothing to call. This
    // is what makes each reply run at most once.
    Resume take() { return std::exchange(m_resume, {}); }

private:
    // Empty while no question of this kind is waiting.
    Resume m_resume;
};

namespace {

// Read by the constructor and written by setSettingsTab(); changing it loses the tab already
// stored.
const QString settingsTabKey = QStringLiteral("settings.tab");

// Suspends a coroutine until the model's pending reply is answered; the
// coroutine resumes from the event loop, never inside the answering call.
template <typename Answer>
struct ReplyAwaiter {
    // Runs while the coroutine suspends. It receives the callback that delivers the answer, and
    // must store it before publishing the question.
    std::function<void(std::function<void(Answer)>)> install;
    Answer answer {};

    // There is no answer before install has asked for one, so the coroutine suspends every time.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Capturing this works because the awaiter is a local of the suspended coroutine and stays
        // in place in its frame. The answer is written before the resumption is scheduled, so
        // await_resume() finds it.
        install([this, handle](Answer value) {
            answer = value;
            detail::resumeOnMainThread(handle);
        });
    }
    Answer await_resume() const { return answer; }
};

} // namespace

// Members are built in the order the header declares them. The registry is fetched from
// m_connections for m_transfers and m_syncDriver, and m_queue is passed to three subsystems, so
// both must stay declared ahead of their users.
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
    , m_passwordReply(std::make_unique<PendingReply<std::optional<QString>>>())
    , m_siteTimes(std::make_unique<SiteTimes>(Store::serverTimesURL()))
    , m_connections(std::make_unique<Connections>(*this))
    , m_transfers(std::make_unique<Transfers>(*this, m_queue, m_connections->registry()))
    , m_files(std::make_unique<FileOperations>(*this))
    , m_siteCommands(std::make_unique<SiteCommands>(*this, container))
    , m_editing(std::make_unique<EditCommands>(*this, m_queue))
    , m_syncDriver(std::make_unique<SyncDriver>(*this, container, m_queue, m_connections->registry()))
    , m_leaving(std::make_unique<Leaving>(*this))
    , m_localWatch(std::make_unique<LocalFolderWatch>(m_local))
{
    // The field is assigned directly, so restoring neither writes the setting back nor emits a
    // signal. A stored text that fromRaw() does not recognise falls back to the general tab.
    if (const std::optional<QString> tab = UserDefaults::shared().string(settingsTabKey))
        m_settingsTab = SettingsTabs::fromRaw(*tab).value_or(SettingsTab::general);

    // Assigning another function to this field later bypasses Connections::connectServer()
    // altogether.
    connector = [this](Site site) { return m_connections->connectServer(std::move(site)); };

    m_queue->setMaxParallel(Preferences::parallelTransfers());
    // The queue keeps the callback, so it holds a weak pointer and does nothing once the model is
    // gone. The record is ignored: whichever transfer finishes, both panes are reloaded, with
    // false where refresh() passes true.
    QPointer<AppModel> weak(this);
    m_queue->onFinish = [weak](const TransferRecord&) {
        if (weak)
            startDetached(weak->reloadBoth(false));
    };
    // The three enablings depend on the queue's rows as well as on the selection;
    // setQueueSelection() emits the same signal for the other half.
    QObject::connect(m_queue, &TransferQueue::recordsChanged, this, &AppModel::transferCommandsChanged);

    // Comes last, so the load finds the subsystems, the connector and the queue callback in place.
    startDetached(m_files->loadHome());
}

// Uses take() instead of the answer methods, which would also clear the questions and emit signals
// from a model that is going away. The body runs before the members are destroyed, so the reply
// slots still exist.
AppModel::~AppModel()
{
    // Workers blocked in a trust question must not wait for ever.
    if (auto reply = m_trustReply->take())
        reply(false);
    if (auto reply = m_certificateReply->take())
        reply(false);
    // This reply and the password one only schedule a coroutine, which may resume after the model
    // is gone. askConflict() and askPassword() therefore must not touch the model after their
    // await.
    if (auto reply = m_conflictReply->take())
        reply(ConflictAnswer::skip);
    if (auto reply = m_passwordReply->take())
        reply(std::nullopt);
}

// Not a coroutine itself: it passes on the subsystem's task, so no frame of its own is kept alive.
// The other forwards returning a task work the same way.
QCoro::Task<void> AppModel::reloadBoth(bool trees)
{
    return m_files->reloadBoth(trees);
}

// Observed fields.

void AppModel::setActiveSide(PaneSide side)
{
    setObserved(this, m_activeSide, side, &AppModel::activeSideChanged);
}

void AppModel::setTagFilter(const std::optional<QUuid>& tag)
{
    setObserved(this, m_tagFilter, tag, &AppModel::tagFilterChanged);
}

void AppModel::setSelectedSite(const std::optional<QUuid>& site)
{
    setObserved(this, m_selectedSite, site, &AppModel::selectedSiteChanged);
}

// The registry takes site and server as a pair, and each of the two setters sends its new value
// with the other's present one. With neither set, setServer(s) registers (none, s), and a
// following setConnectedSite(a) registers (a, s).
void AppModel::setConnectedSite(const std::optional<QUuid>& site)
{
    // Done ahead of the signal, so a listener that consults the registry finds the new site there.
    // It happens even when the site is unchanged.
    m_connections->registry()->set(site, m_server);
    setObserved(this, m_connectedSite, site, &AppModel::connectedSiteChanged);
}

void AppModel::setServer(RemoteFileSystemPtr server)
{
    // Stored first because the next line reads the member; the parameter is empty after the move.
    m_server = std::move(server);
    m_connections->registry()->set(m_connectedSite, m_server);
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
    // setObserved() reports whether the value changed, so an equal selection emits neither signal.
    if (setObserved(this, m_queueSelection, selection, &AppModel::queueSelectionChanged))
        Q_EMIT transferCommandsChanged();
}

void AppModel::setConfirmation(const std::optional<Confirmation>& confirmation)
{
    m_confirmation = confirmation;
    Q_EMIT confirmationChanged();
}

void AppModel::setNotice(const std::optional<Notice>& notice)
{
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void AppModel::setEditorFailure(const std::optional<EditorFailure>& failure)
{
    m_editorFailure = failure;
    Q_EMIT editorFailureChanged();
}

void AppModel::setNameRequest(const std::optional<NameRequest>& request)
{
    m_nameRequest = request;
    Q_EMIT nameRequestChanged();
}

void AppModel::setErrorMessage(const std::optional<QString>& message)
{
    setObserved(this, m_errorMessage, message, &AppModel::errorMessageChanged);
}

void AppModel::setTrustQuestion(const std::optional<HostKeyQuestion>& question)
{
    setObserved(this, m_trustQuestion, question, &AppModel::trustQuestionChanged);
}

void AppModel::setCertificateQuestion(const std::optional<CertificateQuestion>& question)
{
    setObserved(this, m_certificateQuestion, question, &AppModel::certificateQuestionChanged);
}

void AppModel::setConflict(const std::optional<QString>& name, ConflictFiles files)
{
    // A question about another pair of the same name shows the new pair.
    const bool others = !(files == m_conflictFiles);
    // Stored before the name, because the signal for the name also announces the files and
    // listeners read both. The comparison above has to come before this move.
    m_conflictFiles = std::move(files);
    // Emits once at most. If the name changes, setObserved() has already signalled and the second
    // test is not reached. If "a.txt" follows "a.txt" with different files, setObserved() returns
    // false and the signal is sent here.
    if (!setObserved(this, m_conflictName, name, &AppModel::conflictNameChanged) && others)
        Q_EMIT conflictNameChanged();
}

void AppModel::setSettingsTab(SettingsTab tab)
{
    // Only the write is skipped for an overridden store; the constructor reads the key in either
    // case.
    if (!Store::isOverridden())
        UserDefaults::shared().setValue(settingsTabKey, SettingsTabs::rawValue(tab));
    setObserved(this, m_settingsTab, tab, &AppModel::settingsTabChanged);
}

std::optional<Site> AppModel::site(const std::optional<QUuid>& id) const
{
    // A null container counts as no match.
    if (!id || !m_container)
        return std::nullopt;
    return m_container->site(*id);
}

// Requests.

QCoro::Task<void> AppModel::confirm()
{
    if (!m_confirmation)
        co_return;
    // The copy keeps the action alive in the coroutine frame, since clearing the request destroys
    // the stored one.
    const Confirmation request = *m_confirmation;
    // Cleared before the action runs, so a second confirm() finds nothing to run, and a new
    // confirmation set by the action is not wiped afterwards.
    setConfirmation(std::nullopt);
    if (request.action)
        co_await request.action();
}

void AppModel::showNoticeFolder()
{
    // openFolder is a replaceable function and may be empty; the notice is then just cleared.
    if (m_notice && workspace.openFolder)
        workspace.openFolder(m_notice->folder);
    setNotice(std::nullopt);
}

QCoro::Task<void> AppModel::submitName(QString text)
{
    if (!m_nameRequest)
        co_return;
    // Copied and cleared first for the same reasons as in confirm(): the action outlives the
    // request and may ask for another name.
    const NameRequest request = *m_nameRequest;
    setNameRequest(std::nullopt);
    if (!request.action)
        co_return;
    // The model can be destroyed while the action is suspended, so members may be used after the
    // await only if this pointer is still set.
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        // Blank input is not turned away here, so each action has to cope with a text that
        // trimming leaves empty.
        co_await request.action(RemotePath::trimmedSpaces(text));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled action ends silently; other failures become the error message.
    if (self && failure && !isCancellation(failure))
        setErrorMessage(DescribedError::textOf(failure));
}

// Questions.

void AppModel::askTrust(const HostKeyQuestion& question, std::function<void(bool)> reply)
{
    // The new reply is in its slot before the displaced one is called. If question B arrives while
    // A is open, A receives false, B is published, and the user's next answer goes to B.
    auto earlier = m_trustReply->replace(std::move(reply));
    if (earlier)
        earlier(false);
    // An equal question emits no signal, as the one already shown still fits.
    setTrustQuestion(question);
}

void AppModel::answerTrust(bool trust)
{
    // The reply is called last, because it may lead to another question; clearing afterwards would
    // remove that new one. With no reply waiting, such as when an alert closes after its button
    // was pressed, only the field is cleared.
    auto reply = m_trustReply->take();
    setTrustQuestion(std::nullopt);
    if (reply)
        reply(trust);
}

void AppModel::askCertificate(const CertificateQuestion& question, std::function<void(bool)> reply)
{
    // Certificates have a slot of their own, so a host key question can wait at the same time
    // without being displaced.
    auto earlier = m_certificateReply->replace(std::move(reply));
    if (earlier)
        earlier(false);
    setCertificateQuestion(question);
}

void AppModel::answerCertificate(bool trust)
{
    // Same order as answerTrust(): take, clear, then reply.
    auto reply = m_certificateReply->take();
    setCertificateQuestion(std::nullopt);
    if (reply)
        reply(trust);
}

std::function<bool(const HostKeyQuestion&)> AppModel::trustAsker()
{
    return m_connections->trustAsker();
}

std::function<bool(const CertificateQuestion&)> AppModel::certificateAsker()
{
    return m_connections->certificateAsker();
}

// Name and files are taken by value because the coroutine can outlive the caller's arguments.
QCoro::Task<ConflictAnswer> AppModel::askConflict(QString name, ConflictFiles files)
{
    ReplyAwaiter<ConflictAnswer> awaiter;
    awaiter.install = [this, name, files](std::function<void(ConflictAnswer)> resume) {
        auto earlier = m_conflictReply->replace(std::move(resume));
        // This only schedules the earlier coroutine, so it continues after the new question has
        // been published.
        if (earlier)
            earlier(ConflictAnswer::skip);
        setConflict(name, files);
    };
    co_return co_await awaiter;
}

QCoro::Task<ConflictAnswer> AppModel::askConflictOf(QPointer<AppModel> model, QString name, ConflictFiles files)
{
    // Covers a model already gone before asking. If it goes while the question is open, its
    // destructor answers Skip.
    if (!model)
        co_return ConflictAnswer::skip;
    co_return co_await model->askConflict(std::move(name), std::move(files));
}

QCoro::Task<std::optional<QString>> AppModel::askPassword(PasswordQuestion question)
{
    ReplyAwaiter<std::optional<QString>> awaiter;
    awaiter.install = [this, question](std::function<void(std::optional<QString>)> resume) {
        auto earlier = m_passwordReply->replace(std::move(resume));
        if (earlier)
            earlier(std::nullopt);
        // Set without a comparison, unlike the trust questions, so asking the same question twice
        // notifies twice.
        m_passwordQuestion = question;
        Q_EMIT passwordQuestionChanged();
    };
    co_return co_await awaiter;
}

void AppModel::answerPassword(const std::optional<QString>& password)
{
    auto reply = m_passwordReply->take();
    // A late cancel, sent when the question is already cleared, emits no signal.
    if (m_passwordQuestion) {
        m_passwordQuestion.reset();
        Q_EMIT passwordQuestionChanged();
    }
    if (reply)
        reply(password);
}

void AppModel::answerConflict(ConflictAnswer answer)
{
    // Taken before clearing and called last, as in answerTrust(). The empty name and files also
    // drop the old pair, so conflictFiles() does not keep it.
    auto reply = m_conflictReply->take();
    setConflict(std::nullopt, {});
    if (reply)
        reply(answer);
}

// Connecting.

QCoro::Task<void> AppModel::connect(std::optional<QUuid> id)
{
    return m_connections->connect(id);
}

// Asks a static function, so the result does not depend on whether this model is connected.
std::optional<QUuid> AppModel::lastConnectedSite() const
{
    return Connections::lastConnected();
}

QCoro::Task<void> AppModel::disconnect()
{
    return m_connections->disconnect();
}

void AppModel::stopEditing(const QUuid& site)
{
    m_editing->stop(site);
}

// The asking path for views; disconnect() goes straight to Connections without a question.
void AppModel::requestDisconnect()
{
    m_leaving->disconnect();
}

void AppModel::requestConnect(std::optional<QUuid> id)
{
    m_leaving->connect(id);
}

bool AppModel::requestQuit(std::function<void()> quit)
{
    return m_leaving->quit(std::move(quit));
}

EditSessions* AppModel::edits() const
{
    return m_editing->sessions();
}

// Browsing and file operations.

QCoro::Task<void> AppModel::navigate(PaneModel* pane, QString path, std::optional<QString> select)
{
    return m_files->navigate(pane, std::move(path), std::move(select));
}

void AppModel::goUp(std::optional<PaneSide> side)
{
    m_files->goUp(side);
}

void AppModel::refresh()
{
    // The caller gets no task to wait for, so the reload runs detached.
    startDetached(reloadBoth(true));
}

void AppModel::open(const FileEntry& entry, PaneSide side)
{
    m_files->open(entry, side);
}

void AppModel::openSelection()
{
    m_files->openSelection();
}

void AppModel::renameSelection()
{
    m_files->renameSelection();
}

void AppModel::newFolder()
{
    m_files->newFolder();
}

void AppModel::deleteSelection()
{
    m_files->deleteSelection();
}

void AppModel::editSelection()
{
    m_editing->editSelection();
}

void AppModel::showProperties()
{
    m_files->showProperties();
}

QCoro::Task<void> AppModel::applyPermissions(FileEntry entry, quint32 mode, bool recursive)
{
    return m_files->applyPermissions(std::move(entry), mode, recursive);
}

void AppModel::copyPath()
{
    m_files->copyPath();
}

void AppModel::revealInFinder()
{
    m_files->revealInFinder();
}

// Copying and the queue commands.

void AppModel::copySelection(bool move)
{
    // Entries and source side both derive from m_activeSide, so they match: with the local side
    // active, the local pane's selection is copied from local.
    m_transfers->copy(activePane()->selectedEntries(), m_activeSide, move);
}

void AppModel::copy(const QList<FileEntry>& entries, PaneSide from, bool move)
{
    m_transfers->copy(entries, from, move);
}

bool AppModel::canPauseTransfers() const
{
    return m_transfers->canPause();
}

bool AppModel::canResumeTransfers() const
{
    return m_transfers->canResume();
}

bool AppModel::canCancelTransfers() const
{
    return m_transfers->canCancel();
}

void AppModel::pauseTransfers()
{
    m_transfers->pause();
}

void AppModel::resumeTransfers()
{
    m_transfers->resume();
}

void AppModel::cancelTransfers()
{
    m_transfers->cancel();
}

void AppModel::setParallelTransfers(int count)
{
    m_transfers->setParallel(count);
}

void AppModel::pauseTransfer(const QUuid& id)
{
    // Acts on the given row alone, without regard to the queue selection.
    m_queue->pause(id);
}

void AppModel::resumeTransfer(const QUuid& id)
{
    m_queue->resume(id);
}

void AppModel::cancelTransfer(const QUuid& id)
{
    m_queue->cancel(id);
}

void AppModel::clearFinishedTransfers()
{
    m_queue->clearFinished();
}

// Site commands and bookmarks.

void AppModel::editSite(std::optional<QUuid> id)
{
    m_siteCommands->editSite(id);
}

void AppModel::duplicateSite(const QUuid& id)
{
    m_siteCommands->duplicateSite(id);
}

void AppModel::deleteSite(const QUuid& id)
{
    m_siteCommands->deleteSite(id);
}

void AppModel::addBookmark()
{
    m_siteCommands->addBookmark();
}

void AppModel::removeBookmark(const Bookmark& bookmark)
{
    m_siteCommands->removeBookmark(bookmark);
}

void AppModel::open(const Bookmark& bookmark)
{
    m_siteCommands->open(bookmark);
}

QList<SyncRule> AppModel::syncRules(const QUuid& site) const
{
    return m_siteCommands->syncRules(site);
}

QList<Bookmark> AppModel::bookmarks(const QUuid& site) const
{
    return m_siteCommands->bookmarks(site);
}

void AppModel::showSync()
{
    m_syncDriver->show();
}

void AppModel::saveSyncRule(const QUuid& site, const QString& local, const QString& remote, const SyncOptions& options)
{
    m_syncDriver->saveRule(site, local, remote, options);
}

QCoro::Task<QList<SyncAction>> AppModel::planSync(QString local, QString remote, SyncOptions options)
{
    // The arguments are moved into the driver's task, which needs its own copies while it runs.
    return m_syncDriver->plan(std::move(local), std::move(remote), std::move(options));
}

QCoro::Task<void> AppModel::runSync(QList<SyncAction> actions, QString local, QString remote)
{
    return m_syncDriver->run(std::move(actions), std::move(local), std::move(remote));
}

QCoro::Task<void> AppModel::runSync(SyncPlan plan)
{
    return m_syncDriver->run(std::move(plan));
}

void AppModel::newSiteFolder(std::optional<QUuid> moving)
{
    m_siteCommands->newSiteFolder(moving);
}

void AppModel::renameSiteFolder(const QUuid& folder)
{
    m_siteCommands->renameSiteFolder(folder);
}

void AppModel::deleteSiteFolder(const QUuid& folder)
{
    m_siteCommands->deleteSiteFolder(folder);
}

void AppModel::setSiteFolderExpanded(const QUuid& folder, bool expanded)
{
    m_siteCommands->setSiteFolderExpanded(folder, expanded);
}

std::optional<SiteFolder> AppModel::siteFolder(const std::optional<QUuid>& folder) const
{
    return m_siteCommands->siteFolder(folder);
}

void AppModel::moveSite(const QUuid& site, const std::optional<QUuid>& folder)
{
    m_siteCommands->moveSite(site, folder);
}

void AppModel::toggleTag(const SiteTag& tag, const Site& site)
{
    m_siteCommands->toggleTag(tag, site);
}

SiteFolder AppModel::addSiteFolder(const QString& named)
{
    return m_siteCommands->addSiteFolder(named);
}

QList<SiteFolder> AppModel::siteFolders() const
{
    return m_siteCommands->siteFolders();
}

QList<SiteTag> AppModel::siteTags() const
{
    return m_siteCommands->siteTags();
}

std::optional<SiteTag> AppModel::addTag(const QString& named)
{
    return m_siteCommands->addTag(named);
}

void AppModel::deleteTag(const SiteTag& tag)
{
    m_siteCommands->deleteTag(tag);
}

void AppModel::renameTag(const QUuid& tag, const QString& name)
{
    m_siteCommands->renameTag(tag, name);
}

void AppModel::setTagColor(const QUuid& tag, TagColor color)
{
    m_siteCommands->setTagColor(tag, color);
}

void AppModel::organize(const Site& site, const std::optional<QUuid>& folder, const QSet<QUuid>& tags)
{
    m_siteCommands->organize(site, folder, tags);
}

std::optional<QString> AppModel::saveSite(const SiteDraft& draft, const std::optional<QUuid>& site,
    const std::optional<QUuid>& folder, const QSet<QUuid>& tags)
{
    // A failure is returned and not put into errorMessage here, so the caller has to show it.
    return m_siteCommands->saveSite(draft, site, folder, tags);
}
