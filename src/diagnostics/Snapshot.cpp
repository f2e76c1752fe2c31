/*
 * Walks a fixed script of pages, photographs each in light and in dark, and quits the application.
 * A requested run becomes one detached task that owns its Run object and visits the pages in turn.
 * A typical page puts the model into a state, sleeps while the window follows, takes its pictures
 * and undoes the state. Order matters: the main page's connect gives the properties and sync pages
 * their server, and the login page, which connects to another site, comes after them. Pages whose
 * site or file is absent are skipped without a picture.
 */
#include "diagnostics/Snapshot.h"

#include "app/AppModel.h"
#include "app/SettingsTab.h"
#include "app/Store.h"
#include "app/Tasks.h"
#include "diagnostics/GridProbes.h"
#include "diagnostics/SeedData.h"
#include "diagnostics/SelfTest.h"
#include "kit/FileEntry.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/ObjectStore.h"
#include "kit/TransferQueue.h"
#include "ui/Appearance.h"
#include "ui/CommanderView.h"
#include "ui/MainWindow.h"
#include "ui/QueuePanel.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Ends the output line of a picture the window rendered itself, which tells it from one grabbed
// off the screen.
const QString fallbackNote = QStringLiteral(" (fallback: no Screen Recording permission, sidebars and glass are blank)");

struct Look {
    AppearanceMode mode;
    QString name;
};

// Dark comes last, so once a page has been photographed the next one is set up in dark.
const QList<Look>& looks()
{
    static const QList<Look> both { { AppearanceMode::light, QStringLiteral("light") },
        { AppearanceMode::dark, QStringLiteral("dark") } };
    return both;
}

// A sheet here is a window-modal dialog; other dialogs don't count. A null window gives false,
// since the cast of null is null.
bool isSheet(const QWidget* window)
{
    const auto* dialog = qobject_cast<const QDialog*>(window);
    return dialog && dialog->windowModality() == Qt::WindowModal;
}

// The first visible top-level window that is neither the main window nor a sheet.
QWidget* settingsWindow(const QWidget* main)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // To Qt, menus and tool tips are top-level widgets too, so an open one could otherwise be
        // taken for the settings window.
        if (window->isVisible() && window != main && !isSheet(window) && window->windowType() != Qt::Popup
            && window->windowType() != Qt::ToolTip)
            return window;
    }
    return nullptr;
}

// One run of the script; everything it needs is fixed at its start.
class Run {
public:
    Run(QString folder, std::optional<QSet<QString>> filter, AppModel* model, std::function<void()> openSettings)
        : m_folder(std::move(folder))
        , m_filter(std::move(filter))
        , m_model(model)
        , m_openSettings(std::move(openSettings))
    {
    }

    QCoro::Task<void> drive();
    // Says the run is done, ends the sheets and quits.
    void end();

private:
    // No filter wants every page, but an empty set wants none. Names must match exactly.
    bool wanted(const QString& page) const { return !m_filter || m_filter->contains(page); }
    // With the folder /tmp/shots, "main-dark" becomes /tmp/shots/main-dark.png.
    QString path(const QString& file) const { return m_folder + QLatin1Char('/') + file + QStringLiteral(".png"); }

    QCoro::Task<void> shoot(QString page, bool sheet);
    QCoro::Task<void> mainPage();
    QCoro::Task<void> propertiesPage();
    QCoro::Task<void> syncPage();
    QCoro::Task<void> conflictPage();
    QCoro::Task<void> editorPage(QString page, std::optional<SiteProtocol> protocol);
    QCoro::Task<void> certificatePage(QString page, bool changed);
    QCoro::Task<void> loginErrorPage();
    QCoro::Task<void> settingsPages();

    QString m_folder;
    std::optional<QSet<QString>> m_filter;
    // Outlives the event loop that resumes the run.
    AppModel* m_model;
    // May be empty, so it is tested before the call.
    std::function<void()> m_openSettings;
    // Filled once at the start of drive(). It stays empty when the model has no store, and the
    // pages that look for a site then skip themselves.
    QList<Site> m_sites;
};

// The page methods test the filter themselves, apart from the queue and settings pages, which are
// tested here.
QCoro::Task<void> Run::drive()
{
    // No power assertions: the X server the mode runs under keeps its screen saver off.
    QDir().mkpath(m_folder);
    // A QCoro task starts running at once, so everything up to here happens inside the call that
    // started it. This sleep hands control back to the event loop and gives the main window time
    // to appear.
    co_await SelfTest::sleep(1500ms);
    // Oldest first.
    if (const ObjectStore* store = m_model->container())
        m_sites = store->sites();

    // Awaited whatever the filter says, because this page also makes the connection that later
    // pages use; only its pictures depend on the filter.
    co_await mainPage();
    // The sample rows come after the main page's pictures, which therefore don't show them, and
    // they stay in the queue for the later pages.
    for (const TransferRecord& record : Snapshot::sampleTransfers())
        m_model->queue()->show(record);
    if (wanted(QStringLiteral("queue"))) {
        // The page shows a transfer in every state, so all of them.
        co_await SelfTest::sleep(100ms);
        // The taller queue is only for these pictures: the height is released right after them,
        // and only if it was really held.
        const bool held = Snapshot::makeRoomForQueue(Snapshot::mainWindow());
        co_await shoot(QStringLiteral("queue"), false);
        if (auto* main = qobject_cast<MainWindow*>(Snapshot::mainWindow()); main && held)
            main->commander()->holdQueueHeight(std::nullopt);
    }
    co_await propertiesPage();
    co_await syncPage();
    co_await conflictPage();
    // Without a protocol the editor opens on the oldest site; the three calls below each look for
    // the first site with the given protocol.
    co_await editorPage(QStringLiteral("site-editor"), std::nullopt);
    co_await editorPage(QStringLiteral("site-editor-scp"), SiteProtocol::scp);
    co_await editorPage(QStringLiteral("site-editor-ftps"), SiteProtocol::ftpsExplicit);
    co_await editorPage(QStringLiteral("site-editor-webdav"), SiteProtocol::webdavs);
    co_await certificatePage(QStringLiteral("certificate"), false);
    co_await certificatePage(QStringLiteral("certificate-changed"), true);
    co_await loginErrorPage();
    if (wanted(QStringLiteral("settings")))
        co_await settingsPages();
    end();
}

// Takes both pictures of a page: "queue" gives queue-light.png and queue-dark.png. The filter is
// tested first, so an unwanted page neither changes the appearance nor costs the two sleeps of 800
// ms.
QCoro::Task<void> Run::shoot(QString page, bool sheet)
{
    if (!wanted(page))
        co_return;
    for (const Look& look : looks()) {
        Appearance::apply(look.mode);
        co_await SelfTest::sleep(800ms);
        // Looked up again for each look, after the sleep, so no window pointer is kept while the
        // event loop runs.
        QWidget* main = Snapshot::mainWindow();
        // Without its sheet the page shows the main window under the sheet's names.
        Snapshot::capture(path(page + QLatin1Char('-') + look.name), sheet ? Snapshot::attachedSheet(main) : main);
    }
}

// Without any site it photographs the unconnected window. Otherwise it connects to the oldest site
// and selects a few files, so both panes show a selection.
QCoro::Task<void> Run::mainPage()
{
    if (!m_sites.isEmpty()) {
        co_await m_model->connect(m_sites.first().uid);
        QSet<QString> remote;
        // Takes at most the first two entries; a shorter or empty listing just gives a smaller
        // selection.
        for (const FileEntry& entry : m_model->remote()->entries().mid(0, 2))
            remote.insert(entry.path);
        m_model->remote()->setSelection(remote);
        QSet<QString> local;
        // Selects the first entry that isn't a folder. With folders only, the selection is empty.
        for (const FileEntry& entry : m_model->local()->entries()) {
            if (!entry.isDirectory()) {
                local.insert(entry.path);
                break;
            }
        }
        m_model->local()->setSelection(local);
        // A pane whose selection changes becomes the active one once its table
        // sees it; the page shows the remote pane active, as connecting left it.
        co_await SelfTest::sleep(50ms);
        m_model->setActiveSide(PaneSide::remote);
    }
    co_await shoot(QStringLiteral("main"), false);
}

QCoro::Task<void> Run::propertiesPage()
{
    if (!wanted(QStringLiteral("properties")))
        co_return;
    const QList<FileEntry>& entries = m_model->remote()->entries();
    const auto logs = std::find_if(entries.cbegin(), entries.cend(),
        [](const FileEntry& entry) { return entry.name == QLatin1String("logs"); });
    // Without an entry named "logs", as after a failed connect, the page is skipped.
    if (logs == entries.cend())
        co_return;
    // showProperties() is given no file, so the active pane and its selection have to be set
    // first. The iterator points into the model's own list and is last used before the first
    // co_await, after which a new listing could replace that list.
    m_model->setActiveSide(PaneSide::remote);
    m_model->remote()->setSelection({ logs->path });
    m_model->showProperties();
    co_await SelfTest::sleep(800ms);
    co_await shoot(QStringLiteral("properties"), true);
    m_model->setProperties(std::nullopt);
    // Gives the sheet time to go: attachedSheet() returns the first visible one, so a lingering
    // sheet could be photographed as the next page.
    co_await SelfTest::sleep(500ms);
}

QCoro::Task<void> Run::syncPage()
{
    if (!wanted(QStringLiteral("sync-preview")))
        co_return;
    const std::optional<Site> site = m_model->site(m_model->connectedSite());
    if (!site)
        co_return;
    const QString www = QStringLiteral("/home/") + site->user + QStringLiteral("/www");
    // Something for the preview to delete on the server, and a file changed
    // there since, whose upload replaces the newer one.
    if (auto* demo = dynamic_cast<InMemoryFileSystem*>(m_model->server().get())) {
        // Reached only for an in-memory server. For another kind the cast gives null, and its
        // files are left as they are.
        demo->addFile(www + QStringLiteral("/old.css"), QByteArray(2048, '\0'), QDateTime::currentDateTimeUtc(), 0644);
        // The time lies 3600 seconds ahead, so the server's copy is newer than a local file
        // written up to now.
        demo->addFile(www + QStringLiteral("/robots.txt"), QByteArray(75, '\0'), QDateTime::currentDateTimeUtc().addSecs(3600), 0644);
    }
    SyncOptions preset;
    preset.direction = SyncDirection::localToRemote;
    preset.compare = SyncCompare::timeAndSize;
    preset.deleteExtra = true;
    preset.excludes = QStringList { QStringLiteral(".htaccess") };
    m_model->setSync(SyncRequest::make(site->uid, SeedData::demoFolder, www, preset));
    co_await SelfTest::sleep(1200ms);
    co_await shoot(QStringLiteral("sync-preview"), true);
    m_model->setSync(std::nullopt);
    co_await SelfTest::sleep(500ms);
}

QCoro::Task<void> Run::conflictPage()
{
    if (!wanted(QStringLiteral("overwrite")))
        co_return;
    // The page's two files: the server's older and smaller one, the new one here.
    auto entry = [](qint64 size, QDate day, QTime time) {
        FileEntry file;
        file.name = QStringLiteral("index.html");
        file.size = size;
        file.modified = QDateTime(day, time, Qt::UTC);
        return file;
    };
    // The first entry is the new file from here (19,377 bytes, 2 March), the second the server's
    // (18,204 bytes, 11 February). Swapping them would swap what the sheet says about each.
    ConflictFiles files { entry(19'377, QDate(2026, 3, 2), QTime(9, 15)), entry(18'204, QDate(2026, 2, 11), QTime(16, 42)) };
    // Kept as a task and not awaited yet: it ends only with the answer given below, so awaiting it
    // here would hang the script.
    QCoro::Task<ConflictAnswer> question = m_model->askConflict(QStringLiteral("index.html"), files);
    co_await SelfTest::sleep(500ms);
    co_await shoot(QStringLiteral("overwrite"), true);
    m_model->answerConflict(ConflictAnswer::skip);
    // Lets the question finish before the next page starts, and raises here whatever it may have
    // thrown.
    co_await std::move(question);
}

QCoro::Task<void> Run::editorPage(QString page, std::optional<SiteProtocol> protocol)
{
    if (!wanted(page))
        co_return;
    // Without a protocol the first site matches; with one, the first site that uses it.
    const auto site = std::find_if(m_sites.cbegin(), m_sites.cend(),
        [&protocol](const Site& each) { return !protocol || each.siteProtocol() == *protocol; });
    if (site == m_sites.cend())
        co_return;
    m_model->setEditor(SiteEditorRequest::make(site->uid));
    co_await SelfTest::sleep(800ms);
    co_await shoot(page, true);
    m_model->setEditor(std::nullopt);
    co_await SelfTest::sleep(500ms);
}

QCoro::Task<void> Run::certificatePage(QString page, bool changed)
{
    if (!wanted(page))
        co_return;
    // Shared by the answer callback and the wait condition. If the wait gives up first and this
    // page ends, the callback still has a flag to write to.
    auto answered = std::make_shared<bool>(false);
    m_model->askCertificate(Snapshot::sampleCertificate(changed), [answered](bool) { *answered = true; });
    co_await SelfTest::sleep(800ms);
    co_await shoot(page, true);
    // The callback ignores the answer and only notes that one came, so false serves for both
    // certificate pages.
    m_model->answerCertificate(false);
    // Named: g++ 12 destroys a lambda temporary inside a co_await operand twice.
    const std::function<bool()> ended = [answered] { return *answered; };
    // Gives up after about two seconds, and the flag isn't tested again: an answer that never
    // arrives delays the script but doesn't stop it.
    co_await SelfTest::wait(ended);
    co_await SelfTest::sleep(500ms);
}

QCoro::Task<void> Run::loginErrorPage()
{
    if (!wanted(QStringLiteral("login-error")))
        co_return;
    const auto nas = std::find_if(m_sites.cbegin(), m_sites.cend(),
        [](const Site& site) { return site.host == SeedData::backupNASHost; });
    if (nas == m_sites.cend())
        co_return;
    // This connect is meant to fail. The error appears in the main window, not in a sheet, so the
    // page is shot without one.
    co_await m_model->connect(nas->uid);
    co_await shoot(QStringLiteral("login-error"), false);
}

// Takes six pictures, three tabs in each of two looks. It doesn't use shoot(), because its window
// is neither the main window nor a sheet.
QCoro::Task<void> Run::settingsPages()
{
    // Fetched before the settings open, so that settingsWindow() knows which window to leave out.
    // If it finds no other, capture() gets null and photographs the main window under the settings
    // name.
    QWidget* main = Snapshot::mainWindow();
    if (m_openSettings)
        m_openSettings();
    co_await SelfTest::sleep(1s);
    for (const Look& look : looks()) {
        Appearance::apply(look.mode);
        for (const SettingsTab tab : { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }) {
            m_model->setSettingsTab(tab);
            co_await SelfTest::sleep(800ms);
            Snapshot::capture(path(QStringLiteral("settings-") + SettingsTabs::rawValue(tab) + QLatin1Char('-') + look.name),
                settingsWindow(main));
        }
    }
}

// Reached at the end of drive() or from the catch in start(), so the done line also follows a run
// that broke off.
void Run::end()
{
    SelfTest::print(QStringLiteral("SNAPSHOT done ") + m_folder);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // isSheet() has established that the window is a QDialog, which is what the static_cast
        // below relies on.
        if (isSheet(window) && window->isVisible())
            static_cast<QDialog*>(window)->reject();
    }
    QCoreApplication::quit();
}

// The pointer is taken by value and so lives in the coroutine's frame: the Run and its members
// last through every suspension of drive().
QCoro::Task<void> start(std::shared_ptr<Run> run)
{
    try {
        co_await run->drive();
    } catch (...) {
        // A script waits for the end line: a page that failed must not leave the application open.
        run->end();
    }
}

} // namespace

void Snapshot::runIfRequested(AppModel* model, std::function<void()> openSettings)
{
    const QString folder = qEnvironmentVariable("APP_SNAPSHOT");
    if (folder.isEmpty())
        return;
    if (!Store::isOverridden()) {
        SelfTest::print(QStringLiteral("SNAPSHOT refused: set APP_STORE to a file in /tmp"));
        // A script that forgot the test store must not take the missing shots for success.
        QCoreApplication::exit(1);
        return;
    }
    // Unset and set-but-empty are kept apart: unset gives every page, while an empty value becomes
    // an empty filter and no page is photographed.
    std::optional<QString> pages;
    if (qEnvironmentVariableIsSet("APP_SNAPSHOT_PAGES"))
        pages = qEnvironmentVariable("APP_SNAPSHOT_PAGES");
    startDetached(start(std::make_shared<Run>(folder, pageFilter(pages), model, std::move(openSettings))));
}

std::optional<QSet<QString>> Snapshot::pageFilter(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // Being a set, it drops repeated names. "main, queue" gives "main" and " queue" with its
    // space, and the second matches no page.
    QSet<QString> pages;
    for (const QString& piece : value->split(QLatin1Char(','), Qt::SkipEmptyParts))
        pages.insert(piece);
    return pages;
}

// /tmp/a.png/queue-dark.png becomes /tmp/a.png/queue-dark-layout.json. The match is
// case-sensitive, so x.PNG becomes x.PNG-layout.json.
QString Snapshot::layoutPath(const QString& png)
{
    // Only the end: a ".png" inside a folder name must stay, or the layout
    // file would go to a folder that does not exist.
    const QString suffix = QStringLiteral(".png");
    if (!png.endsWith(suffix))
        return png + QStringLiteral("-layout.json");
    return png.chopped(suffix.size()) + QStringLiteral("-layout.json");
}

// Takes the first QMainWindow Qt lists, visible or not, and gives null when there is none.
QWidget* Snapshot::mainWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(window))
            return window;
    }
    return nullptr;
}

QWidget* Snapshot::attachedSheet(QWidget* window)
{
    if (!window)
        return nullptr;
    // Only direct children count, so a dialog opened from within a sheet isn't taken for it.
    // Hidden dialogs can remain as children, hence the visibility test.
    for (QDialog* dialog : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible() && isSheet(dialog))
            return dialog;
    }
    return nullptr;
}

// Tries the screen first and falls back to the window's own rendering. The calls before the grab
// matter because a screen grab takes the pixels on display, including those of a window lying on
// top.
void Snapshot::capture(const QString& path, QWidget* window)
{
    QWidget* target = window ? window : mainWindow();
    if (!target) {
        SelfTest::print(QStringLiteral("SNAPSHOT no window"));
        return;
    }
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
    // Written before the picture, so the layout is there even when no picture can be made.
    GridProbes::shared().write(layoutPath(path), QSizeF(target->size()));
    // The loop below takes the file's existence as success, so a picture from an earlier run has
    // to go first.
    QFile::remove(path);

    // Up to three attempts with 500 ms after each failed one, so the fallback starts after about
    // 1.5 s. A null grab and a failed save both count as failures, since neither leaves a file.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (QScreen* screen = target->screen()) {
            const QPixmap shot = screen->grabWindow(target->winId());
            if (!shot.isNull())
                shot.save(path, "PNG");
        }
        if (QFileInfo::exists(path)) {
            SelfTest::print(QStringLiteral("SNAPSHOT ") + path);
            return;
        }
        // Blocking on purpose: the window must not change while it is photographed.
        QThread::msleep(500);
    }

    // The window's own rendering, title bar and all, when the screen gave nothing.
    const QPixmap rendered = target->grab();
    if (rendered.isNull())
        return;
    // Encoded in memory first, so a failed encoding leaves no empty file behind.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!rendered.save(&buffer, "PNG") || png.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(png);
    SelfTest::print(QStringLiteral("SNAPSHOT ") + path + fallbackNote);
}

// The height stays held until the caller releases it with holdQueueHeight(std::nullopt), as the
// queue page does after its pictures.
bool Snapshot::makeRoomForQueue(QWidget* mainWindow)
{
    auto* main = qobject_cast<MainWindow*>(mainWindow);
    if (!main)
        return false;
    CommanderView* commander = main->commander();
    commander->holdQueueHeight(commander->queuePanel()->heightForEveryRow());
    return true;
}

QList<TransferRecord> Snapshot::sampleTransfers()
{
    struct Row {
        const char* name;
        TransferDirection direction;
        bool isDirectory;
        TransferRecord::State state;
        qint64 total;
        qint64 done;
        // Seconds between the start of the transfer and now.
        int age;
        // Null for a row that shows no error; otherwise it is put into the translated sentence
        // below.
        const char* error;
        // The default lets the other rows leave this field out.
        bool stalled = false;
    };
    using State = TransferRecord::State;
    static const Row rows[] = {
        { "site-backup 2026-10.tar.gz", TransferDirection::download, false, State::done, 2'400'000'000, 2'400'000'000, 80, nullptr },
        { "images", TransferDirection::upload, true, State::running, 812'000'000, 301'000'000, 25, nullptr, true },
        { "db-dump 2026-10-31.sql.gz", TransferDirection::download, false, State::running, 1'350'000'000, 980'000'000, 40, nullptr },
        { "videos", TransferDirection::upload, true, State::paused, 4'200'000'000, 1'730'000'000, 60, nullptr },
        { "release-notes.md", TransferDirection::upload, false, State::queued, 0, 0, 0, nullptr },
        { "old-logs.tar", TransferDirection::download, false, State::cancelled, 640'000'000, 120'000'000, 9, nullptr },
        { "access.log", TransferDirection::download, false, State::failed, 0, 0, 0,
            "Permission denied." },
    };
    // Read once, so the times of all rows fit together: an age of 25 puts the start exactly 25
    // seconds before updatedAt.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<TransferRecord> records;
    for (const Row& row : rows) {
        const QString name = QString::fromUtf8(row.name);
        TransferJob job;
        job.direction = row.direction;
        job.source = QStringLiteral("/home/deploy/") + name;
        job.destination = QStringLiteral("/tmp/Velmora-demo/Website/") + name;
        job.isDirectory = row.isDirectory;
        job.deleteSource = false;
        job.canResume = true;
        TransferRecord record(QUuid::createUuid(), job);
        record.state = row.state;
        record.totalBytes = row.total;
        record.doneBytes = row.done;
        record.sentBytes = row.done;
        record.updatedAt = now;
        record.startedAt = now.addSecs(-row.age);
        // The server's words, in the sentence a failed transfer shows.
        if (row.error)
            record.error = QCoreApplication::translate("TreeCopier", "Velmora couldn’t download “%1” to “%2”: %3")
                               .arg(name, RemotePath::parent(job.destination), QString::fromUtf8(row.error));
        // The recent period began five seconds ago with as many bytes sent as now, so nothing
        // moved in it: for "images" both counts are 301,000,000.
        if (row.stalled) {
            record.stalled = true;
            record.recentSince = now.addSecs(-5);
            record.sentBefore = row.done;
        }
        records.append(record);
    }
    return records;
}

CertificateQuestion Snapshot::sampleCertificate(bool changed)
{
    // The smallest structure the reader takes: a SEQUENCE holding a SEQUENCE of
    // the INTEGER 1 and five empty SEQUENCEs.
    static const QByteArray skeleton = QByteArray::fromHex("300F300D02010130003000300030003000");
    const QString host = SeedData::shopFTPSHost;
    // Only a starting object: subject, issuer, dates and fingerprint are replaced below. If the
    // bytes were not accepted, a default summary takes their place.
    CertificateSummary summary = CertificateSummary::fromDER(skeleton).value_or(CertificateSummary {});
    summary.subject = QStringLiteral("CN=") + host + QStringLiteral(", O=Shop Hosting Example Ltd");
    // Issuer and subject are the same, as in a self-signed certificate.
    summary.issuer = summary.subject;
    summary.notBefore = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);
    // 31,536,000 seconds after the start, which is exactly 365 days.
    summary.notAfter = QDateTime::fromSecsSinceEpoch(1'821'536'000, Qt::UTC);
    summary.fingerprint = QStringLiteral("5C:0E:91:7A:3F:D2:48:B6:1E:A9:70:C4:2B:8D:E5:13:"
                                         "96:4F:0A:D7:61:B8:2C:E3:75:19:AF:06:D4:8B:3E:C2");
    // Port 21 is the standard FTP control port, where explicit FTPS also begins.
    return { host, 21, summary, QStringLiteral("“") + host + QStringLiteral("” certificate is not trusted"), changed };
}
