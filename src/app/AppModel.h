#pragma once

#include "app/PaneModel.h"
#include "app/Requests.h"
#include "app/SettingsTab.h"
#include "app/Workspace.h"
#include "kit/Bookmark.h"
#include "kit/CertificateQuestion.h"
#include "kit/ConflictPolicy.h"
#include "kit/FileSystem.h"
#include "kit/KnownHosts.h"
#include "kit/Site.h"
#include "app/SyncDriver.h"
#include "kit/SiteDraft.h"
#include "kit/SyncRule.h"
#include "kit/TransferJob.h"
#include "kit/TransferRecord.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Connections;
class EditCommands;
class EditSessions;
class FileOperations;
class KnownHostsFile;
class Leaving;
class LocalFolderWatch;
class ObjectStore;
class SecretStore;
class SiteCommands;
class SiteTimes;
class TransferQueue;
class Transfers;
class TrustedCertificatesFile;

// The one application model: the observed state the views bind to (both
// panes, the connection, the queue selection, every question to the user and
// the requests for sheets and alerts) and the operations they call. Each
// subsystem's behaviour lives in a class of its own that the model owns and
// delegates to; such a class changes the model only through its operations.
// Main thread only. Failures of operations are reported through errorMessage,
// never thrown to the caller.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(PaneSide activeSide READ activeSide WRITE setActiveSide NOTIFY activeSideChanged)
    Q_PROPERTY(std::optional<QUuid> tagFilter READ tagFilter WRITE setTagFilter NOTIFY tagFilterChanged)
    Q_PROPERTY(std::optional<QUuid> selectedSite READ selectedSite WRITE setSelectedSite NOTIFY selectedSiteChanged)
    Q_PROPERTY(std::optional<QUuid> connectedSite READ connectedSite WRITE setConnectedSite NOTIFY connectedSiteChanged)
    Q_PROPERTY(RemoteFileSystemPtr server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(std::optional<SiteEditorRequest> editor READ editor WRITE setEditor NOTIFY editorChanged)
    Q_PROPERTY(std::optional<PropertiesRequest> properties READ properties WRITE setProperties NOTIFY propertiesChanged)
    Q_PROPERTY(std::optional<SyncRequest> sync READ sync WRITE setSync NOTIFY syncChanged)
    Q_PROPERTY(QSet<QUuid> queueSelection READ queueSelection WRITE setQueueSelection NOTIFY queueSelectionChanged)
    Q_PROPERTY(std::optional<Confirmation> confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(std::optional<Notice> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(std::optional<EditorFailure> editorFailure READ editorFailure WRITE setEditorFailure NOTIFY editorFailureChanged)
    Q_PROPERTY(std::optional<NameRequest> nameRequest READ nameRequest WRITE setNameRequest NOTIFY nameRequestChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<HostKeyQuestion> trustQuestion READ trustQuestion NOTIFY trustQuestionChanged)
    Q_PROPERTY(std::optional<CertificateQuestion> certificateQuestion READ certificateQuestion NOTIFY certificateQuestionChanged)
    Q_PROPERTY(std::optional<QString> conflictName READ conflictName NOTIFY conflictNameChanged)
    Q_PROPERTY(std::optional<PasswordQuestion> passwordQuestion READ passwordQuestion NOTIFY passwordQuestionChanged)
    Q_PROPERTY(SettingsTab settingsTab READ settingsTab WRITE setSettingsTab NOTIFY settingsTabChanged)
    Q_PROPERTY(bool canPauseTransfers READ canPauseTransfers NOTIFY transferCommandsChanged)
    Q_PROPERTY(bool canResumeTransfers READ canResumeTransfers NOTIFY transferCommandsChanged)
    Q_PROPERTY(bool canCancelTransfers READ canCancelTransfers NOTIFY transferCommandsChanged)

public:
    // How connect() obtains a file system for a site; replaceable (the demo
    // data and the self-test put in-memory servers here). Runs on the main
    // thread; whatever it throws becomes the remote pane's failure text.
    using Connector = std::function<QCoro::Task<RemoteFileSystemPtr>(Site site)>;

    // The store must outlive the model. Builds the panes and the queue, restores
    // the settings tab and starts loading the home folder into the local pane.
    AppModel(ObjectStore* container, std::shared_ptr<SecretStore> secrets,
        std::shared_ptr<KnownHostsFile> knownHosts, std::shared_ptr<TrustedCertificatesFile> certificates,
        QObject* parent = nullptr);
    // Answers every question still waiting on a worker with No.
    ~AppModel() override;

    // For reading: the store is written through the model's operations.
    const ObjectStore* container() const { return m_container; }
    const std::shared_ptr<SecretStore>& secrets() const { return m_secrets; }
    const std::shared_ptr<KnownHostsFile>& knownHosts() const { return m_knownHosts; }
    const std::shared_ptr<TrustedCertificatesFile>& certificates() const { return m_certificates; }
    PaneModel* local() const { return m_local; }
    PaneModel* remote() const { return m_remote; }
    TransferQueue* queue() const { return m_queue; }
    EditSessions* edits() const;
    // What the sites' servers showed of their times, kept across starts.
    SiteTimes* siteTimes() const { return m_siteTimes.get(); }
    PaneModel* pane(PaneSide side) const { return side == PaneSide::local ? m_local : m_remote; }
    PaneModel* activePane() const { return pane(m_activeSide); }

    Connector connector;
    // The desktop services behind Copy Path, Reveal and the editor; replaceable in tests.
    Workspace workspace = Workspace::system();

    // Observed fields. Fields with an equality notify only on a change; the
    // server and the request records notify on every assignment.
    PaneSide activeSide() const { return m_activeSide; }
    void setActiveSide(PaneSide side);
    const std::optional<QUuid>& tagFilter() const { return m_tagFilter; }
    void setTagFilter(const std::optional<QUuid>& tag);
    const std::optional<QUuid>& selectedSite() const { return m_selectedSite; }
    void setSelectedSite(const std::optional<QUuid>& site);
    const std::optional<QUuid>& connectedSite() const { return m_connectedSite; }
    void setConnectedSite(const std::optional<QUuid>& site);
    const RemoteFileSystemPtr& server() const { return m_server; }
    void setServer(RemoteFileSystemPtr server);
    const std::optional<SiteEditorRequest>& editor() const { return m_editor; }
    void setEditor(const std::optional<SiteEditorRequest>& request);
    const std::optional<PropertiesRequest>& properties() const { return m_properties; }
    void setProperties(const std::optional<PropertiesRequest>& request);
    const std::optional<SyncRequest>& sync() const { return m_sync; }
    void setSync(const std::optional<SyncRequest>& request);
    const QSet<QUuid>& queueSelection() const { return m_queueSelection; }
    void setQueueSelection(const QSet<QUuid>& selection);
    const std::optional<Confirmation>& confirmation() const { return m_confirmation; }
    void setConfirmation(const std::optional<Confirmation>& confirmation);
    const std::optional<Notice>& notice() const { return m_notice; }
    void setNotice(const std::optional<Notice>& notice);
    const std::optional<EditorFailure>& editorFailure() const { return m_editorFailure; }
    void setEditorFailure(const std::optional<EditorFailure>& failure);
    const std::optional<NameRequest>& nameRequest() const { return m_nameRequest; }
    void setNameRequest(const std::optional<NameRequest>& request);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    const std::optional<HostKeyQuestion>& trustQuestion() const { return m_trustQuestion; }
    const std::optional<CertificateQuestion>& certificateQuestion() const { return m_certificateQuestion; }
    const std::optional<QString>& conflictName() const { return m_conflictName; }
    // What is known of the two items the conflict is about; notified with the name.
    const ConflictFiles& conflictFiles() const { return m_conflictFiles; }
    const std::optional<PasswordQuestion>& passwordQuestion() const { return m_passwordQuestion; }
    SettingsTab settingsTab() const { return m_settingsTab; }
    // Every assignment is saved under "settings.tab", except with a test store.
    void setSettingsTab(SettingsTab tab);

    // The stored site with this uid; none for none, no match or a failed fetch.
    std::optional<Site> site(const std::optional<QUuid>& id) const;

    // Requests. The main window clears a request it dismisses.
    // Runs the pending confirmation's action after clearing it.
    QCoro::Task<void> confirm();
    // Opens the notice's folder in the file manager, then clears the notice.
    void showNoticeFolder();
    // Runs the pending name request's action with the text trimmed of spaces
    // and tabs; its failure becomes errorMessage.
    QCoro::Task<void> submitName(QString text);

    // Questions. Each answer resumes the waiting operation exactly once; a new
    // question of the same kind answers the one before with No (Skip), and
    // closing the alert or sheet without a choice is answered No (Skip).
    void answerTrust(bool trust);
    void answerCertificate(bool trust);
    void answerConflict(ConflictAnswer answer);
    // Nothing for Cancel.
    void answerPassword(const std::optional<QString>& password);
    // Main-thread side of the two trust questions: publishes the question and
    // calls `reply` once with the answer.
    void askTrust(const HostKeyQuestion& question, std::function<void(bool)> reply);
    void askCertificate(const CertificateQuestion& question, std::function<void(bool)> reply);
    // Blocking question functions for the connection layers, called on worker
    // threads: they post the question to the main thread and wait for the
    // answer; No when the model is gone.
    std::function<bool(const HostKeyQuestion&)> trustAsker();
    std::function<bool(const CertificateQuestion&)> certificateAsker();
    // Asks for a password the secrets did not give; nothing when the user
    // cancels, the question is replaced or the model goes. Resumes from the
    // event loop.
    QCoro::Task<std::optional<QString>> askPassword(PasswordQuestion question);
    // Asks which way to go with an existing target; resumes from the event loop.
    QCoro::Task<ConflictAnswer> askConflict(QString name, ConflictFiles files = {});
    // Asks through the model while it exists; Skip once it is gone.
    static QCoro::Task<ConflictAnswer> askConflictOf(QPointer<AppModel> model, QString name, ConflictFiles files = {});

    // Connecting. connect() disconnects first, then connects the site (the
    // selected one when no id is given); the returned task may be ignored.
    QCoro::Task<void> connect(std::optional<QUuid> id = std::nullopt);
    QCoro::Task<void> disconnect();
    // The site the latest connect went to, also in an earlier run.
    std::optional<QUuid> lastConnectedSite() const;
    // Ends the site's edit sessions (the first step of disconnecting).
    void stopEditing(const QUuid& site);
    // What the views call: each asks first while files are being edited or
    // transfers are under way, naming what would stop. requestQuit answers
    // true when the caller may quit at once; otherwise `quit` runs once the
    // user agrees.
    void requestDisconnect();
    void requestConnect(std::optional<QUuid> id = std::nullopt);
    bool requestQuit(std::function<void()> quit);

    // Browsing and file operations on the panes.
    QCoro::Task<void> navigate(PaneModel* pane, QString path, std::optional<QString> select = std::nullopt);
    void goUp(std::optional<PaneSide> side = std::nullopt);
    void refresh();
    void open(const FileEntry& entry, PaneSide side);
    void openSelection();
    void renameSelection();
    void newFolder();
    void deleteSelection();
    void editSelection();
    void showProperties();
    QCoro::Task<void> applyPermissions(FileEntry entry, quint32 mode, bool recursive);
    void copyPath();
    void revealInFinder();

    // Copying and the queue commands.
    void copySelection(bool move);
    void copy(const QList<FileEntry>& entries, PaneSide from, bool move);
    bool canPauseTransfers() const;
    bool canResumeTransfers() const;
    bool canCancelTransfers() const;
    void pauseTransfers();
    void resumeTransfers();
    void cancelTransfers();
    // Stores "parallelTransfers" and gives the queue the limit read back.
    void setParallelTransfers(int count);
    // One row's commands, as its buttons and context menu offer them; Resume
    // is also Retry.
    void pauseTransfer(const QUuid& id);
    void resumeTransfer(const QUuid& id);
    void cancelTransfer(const QUuid& id);
    // Drops done and cancelled rows.
    void clearFinishedTransfers();

    // Site commands and bookmarks.
    void editSite(std::optional<QUuid> id = std::nullopt);
    void duplicateSite(const QUuid& id);
    void deleteSite(const QUuid& id);
    void addBookmark();
    void removeBookmark(const Bookmark& bookmark);
    void open(const Bookmark& bookmark);
    QList<SyncRule> syncRules(const QUuid& site) const;
    QList<Bookmark> bookmarks(const QUuid& site) const;

    // Synchronising a folder pair: the sheet on the panes' folders, saved
    // rules, the comparison, and the run of the kept actions (against the
    // site connected now, or against a plan's own site and folders).
    void showSync();
    void saveSyncRule(const QUuid& site, const QString& local, const QString& remote, const SyncOptions& options);
    QCoro::Task<QList<SyncAction>> planSync(QString local, QString remote, SyncOptions options);
    QCoro::Task<void> runSync(QList<SyncAction> actions, QString local, QString remote);
    QCoro::Task<void> runSync(SyncPlan plan);

    // Site folders and tags of the sidebar; a change the store refuses is
    // dropped without a word.
    // Asks for a name, then makes a folder after every other one and, when
    // given, moves that site into it.
    void newSiteFolder(std::optional<QUuid> moving = std::nullopt);
    void renameSiteFolder(const QUuid& folder);
    // Asks first; the folder's sites move to the top level.
    void deleteSiteFolder(const QUuid& folder);
    void setSiteFolderExpanded(const QUuid& folder, bool expanded);
    std::optional<SiteFolder> siteFolder(const std::optional<QUuid>& folder) const;
    // No folder, or one that does not exist, is the top level.
    void moveSite(const QUuid& site, const std::optional<QUuid>& folder);
    void toggleTag(const SiteTag& tag, const Site& site);
    // Makes a folder after every other one; returned also when not stored.
    SiteFolder addSiteFolder(const QString& named);
    QList<SiteFolder> siteFolders() const;
    QList<SiteTag> siteTags() const;
    // Finds the tag of that name (trimmed, any letter case) or makes one.
    std::optional<SiteTag> addTag(const QString& named);
    void deleteTag(const SiteTag& tag);
    void renameTag(const QUuid& tag, const QString& name);
    void setTagColor(const QUuid& tag, TagColor color);
    void organize(const Site& site, const std::optional<QUuid>& folder, const QSet<QUuid>& tags);
    // Saves the site editor's draft, files and selects the site; the failure's
    // sentence when nothing could be saved.
    std::optional<QString> saveSite(const SiteDraft& draft, const std::optional<QUuid>& site,
        const std::optional<QUuid>& folder, const QSet<QUuid>& tags);

Q_SIGNALS:
    void activeSideChanged();
    void tagFilterChanged();
    void selectedSiteChanged();
    void connectedSiteChanged();
    void serverChanged();
    void editorChanged();
    void propertiesChanged();
    void syncChanged();
    void queueSelectionChanged();
    void confirmationChanged();
    void noticeChanged();
    void editorFailureChanged();
    void nameRequestChanged();
    void errorMessageChanged();
    void trustQuestionChanged();
    void certificateQuestionChanged();
    void conflictNameChanged();
    void passwordQuestionChanged();
    void settingsTabChanged();
    // The queue rows or the queue selection changed, so may the three enablings.
    void transferCommandsChanged();

private:
    template <typename Answer>
    class PendingReply;

    QCoro::Task<void> reloadBoth(bool trees);
    void setTrustQuestion(const std::optional<HostKeyQuestion>& question);
    void setCertificateQuestion(const std::optional<CertificateQuestion>& question);
    void setConflict(const std::optional<QString>& name, ConflictFiles files);

    ObjectStore* m_container;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<KnownHostsFile> m_knownHosts;
    std::shared_ptr<TrustedCertificatesFile> m_certificates;
    PaneModel* m_local;
    PaneModel* m_remote;
    TransferQueue* m_queue;

    PaneSide m_activeSide = PaneSide::local;
    std::optional<QUuid> m_tagFilter;
    std::optional<QUuid> m_selectedSite;
    std::optional<QUuid> m_connectedSite;
    RemoteFileSystemPtr m_server;
    std::optional<SiteEditorRequest> m_editor;
    std::optional<PropertiesRequest> m_properties;
    std::optional<SyncRequest> m_sync;
    QSet<QUuid> m_queueSelection;
    std::optional<Confirmation> m_confirmation;
    std::optional<Notice> m_notice;
    std::optional<EditorFailure> m_editorFailure;
    std::optional<NameRequest> m_nameRequest;
    std::optional<QString> m_errorMessage;
    std::optional<HostKeyQuestion> m_trustQuestion;
    std::optional<CertificateQuestion> m_certificateQuestion;
    std::optional<QString> m_conflictName;
    ConflictFiles m_conflictFiles;
    std::optional<PasswordQuestion> m_passwordQuestion;
    SettingsTab m_settingsTab = SettingsTab::general;

    std::unique_ptr<PendingReply<bool>> m_trustReply;
    std::unique_ptr<PendingReply<bool>> m_certificateReply;
    std::unique_ptr<PendingReply<ConflictAnswer>> m_conflictReply;
    std::unique_ptr<PendingReply<std::optional<QString>>> m_passwordReply;

    // The subsystems, built last and gone first.
    std::unique_ptr<SiteTimes> m_siteTimes;
    std::unique_ptr<Connections> m_connections;
    std::unique_ptr<Transfers> m_transfers;
    std::unique_ptr<FileOperations> m_files;
    std::unique_ptr<SiteCommands> m_siteCommands;
    std::unique_ptr<EditCommands> m_editing;
    std::unique_ptr<SyncDriver> m_syncDriver;
    std::unique_ptr<Leaving> m_leaving;
    std::unique_ptr<LocalFolderWatch> m_localWatch;
};
