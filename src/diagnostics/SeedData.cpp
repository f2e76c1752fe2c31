/*
 * Fills a test store and a local folder with demo content and replaces the model's connector with
 * one that builds in-memory servers. insertIfRequested() is the entry: it checks the environment
 * and the store first, then sets the connector and the folder, and adds the catalogue only to a
 * store known to be empty. Later connections go through demoServer(), which builds a new tree for
 * each call, so changes made on one demo server don't show up on the next.
 */
#include "diagnostics/SeedData.h"

#include "app/AppModel.h"
#include "app/Store.h"
#include "diagnostics/PrivateFolder.h"
#include "diagnostics/SelfTest.h"
#include "kit/InMemoryFileSystem.h"
#include "kit/ObjectStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

// One row of the demo catalogue. The three flags at the end decide whether the site goes into the
// Hosting folder and which of the two tags it gets.
struct DemoSite {
    const char* name;
    SiteProtocol protocol;
    QString host;
    const char* user;
    SiteAuth auth;
    bool inHosting;
    bool live;
    bool clientWork;
};

// The rows are filled by position, so the order of the fields in DemoSite matters: "Web server"
// ends in true, true, false and so is in Hosting and tagged Live, but not Client work.
QList<DemoSite> catalogue()
{
    return {
        { "Web server", SiteProtocol::sftp, QStringLiteral("web.example.com"), "deploy", SiteAuth::key, true, true, false },
        { "Legacy box", SiteProtocol::scp, QStringLiteral("legacy.example.net"), "deploy", SiteAuth::password, true, false, false },
        { "Mail relay with a long name for the sidebar", SiteProtocol::sftp, QStringLiteral("mail.example.org"), "admin",
            SiteAuth::password, false, false, false },
        { "Backup NAS", SiteProtocol::sftp, SeedData::backupNASHost, "backup", SiteAuth::password, false, false, false },
        { "Shop hosting", SiteProtocol::ftpsExplicit, SeedData::shopFTPSHost, "shop", SiteAuth::password, false, true, true },
        { "Nextcloud", SiteProtocol::webdavs, QStringLiteral("cloud.example.org"), "ulvo", SiteAuth::password, false, false,
            true },
    };
}

void insertCatalogue(ObjectStore& store)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Everything is saved inside one transaction. A save that throws leaves the function before
    // the commit, so a half-filled catalogue doesn't remain.
    ObjectStore::Transaction transaction(store);
    SiteFolder hosting;
    hosting.name = QStringLiteral("Hosting");
    // The folder and the tags are saved before the sites that refer to them.
    store.save(hosting);
    SiteTag live;
    live.name = QStringLiteral("Live");
    live.setColor(TagColor::red);
    live.createdAt = now;
    SiteTag clientWork;
    clientWork.name = QStringLiteral("Client work");
    clientWork.setColor(TagColor::blue);
    // One second after the other tag, so the two creation times differ and keep an order.
    clientWork.createdAt = now.addSecs(1);
    store.save(live);
    store.save(clientWork);

    const QList<DemoSite> rows = catalogue();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const DemoSite& demo = rows[row];
        Site site;
        if (demo.inHosting)
            site.folder = hosting;
        if (demo.live)
            site.tags.append(live);
        if (demo.clientWork)
            site.tags.append(clientWork);
        site.name = QString::fromUtf8(demo.name);
        site.setSiteProtocol(demo.protocol);
        site.port = demo.protocol.defaultPort();
        // Holds for the Nextcloud row alone; the other sites keep their default base path.
        if (demo.protocol.isWebDAV())
            site.basePath = QStringLiteral("/remote.php/dav/files/ulvo");
        site.host = demo.host;
        site.user = QString::fromUtf8(demo.user);
        site.setAuth(demo.auth);
        if (demo.auth == SiteAuth::key)
            site.keyPath = QStringLiteral("~/.ssh/id_ed25519");
        site.localFolder = SeedData::demoFolder;
        // One second apart, so the sites sort in table order.
        site.createdAt = now.addSecs(row);
        store.save(site);
    }
    transaction.commit();
}

// Only the name and the size matter to the demo. An existing file is cut to nothing first, and one
// that can't be opened is skipped.
void writeZeros(const QString& path, qint64 size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray(size, '\0'));
}

} // namespace

void SeedData::insertIfRequested(AppModel* model, ObjectStore& store)
{
    if (qEnvironmentVariable("APP_SEED") != QLatin1String("1"))
        return;
    // Tested before anything is changed, so a run on a store that isn't overridden keeps its
    // connector, its folder and its sites.
    if (!Store::isOverridden()) {
        SelfTest::print(QStringLiteral("APP_SEED ignored: APP_STORE must be a file in /tmp"));
        return;
    }
    // Set before the count is looked at, so a store that was seeded by an earlier run connects to
    // the demo server too.
    model->connector = demoServer;
    makeLocalFolder();
    // A store that cannot say how many sites it holds may hold some: adding
    // the catalogue again would double it.
    const std::optional<qint64> sites = store.siteCount();
    if (!sites || *sites > 0)
        return;
    try {
        insertCatalogue(store);
    } catch (const StoreError&) {
        // The demo is incomplete without its catalogue, but the store is as it was.
    }
}

QCoro::Task<RemoteFileSystemPtr> SeedData::demoServer(Site site)
{
    // The site is taken by value, so it is still there when the coroutine goes on after this
    // pause.
    co_await SelfTest::sleep(std::chrono::milliseconds(200));
    // The refusal comes after the pause and reaches the caller when it awaits the task.
    if (site.host == backupNASHost)
        throw FileSystemError(QCoreApplication::translate("SeedData", "The server didn’t accept the login for %1@%2.")
                                  .arg(site.user, site.host));
    const QString home = QStringLiteral("/home/") + site.user;
    // A fixed moment instead of the current time gives the same dates on every run: two days
    // before it is 1'793'000'000 - 172'800 = 1'792'827'200.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'793'000'000, Qt::UTC);
    const auto daysBefore = [&base](int days) { return base.addSecs(-qint64(days) * 86'400); };
    auto server = std::make_shared<InMemoryFileSystem>(home, 65536);
    server->addDirectory(home + QStringLiteral("/www"), daysBefore(2), 0755);
    server->addDirectory(home + QStringLiteral("/logs"), daysBefore(1), 0750);
    server->addDirectory(home + QStringLiteral("/backups"), daysBefore(9), 0700);
    server->addDirectory(home + QStringLiteral("/.ssh"), daysBefore(90), 0700);
    server->addFile(home + QStringLiteral("/.bashrc"), QByteArray(3'771, '\0'), daysBefore(200), 0644);
    server->addFile(home + QStringLiteral("/deploy notes.txt"), QByteArray(1'204, '\0'), daysBefore(3), 0644);
    server->addFile(home + QStringLiteral("/site-backup 2026-10.tar.gz"), QByteArray(2'400'000, '\0'), daysBefore(12), 0644);
    server->addFile(home + QStringLiteral("/www/index.html"), QByteArray(5'120, '\0'), daysBefore(2), 0644);
    // Points at the www directory added above, so the listing holds a link as well as files and
    // directories.
    server->addLink(home + QStringLiteral("/current"), home + QStringLiteral("/www"), daysBefore(2));
    co_return server;
}

bool SeedData::makeLocalFolder(const QString& path)
{
    // Nothing is written unless the folder could be recreated, which keeps the files below out of
    // a path that was left alone.
    if (!PrivateFolder::recreate(path))
        return false;
    const QDir folder(path);
    // The subfolders come first because QFile doesn't create missing directories, and css/site.css
    // needs its parent.
    folder.mkdir(QStringLiteral("css"));
    folder.mkdir(QStringLiteral("images"));
    writeZeros(folder.filePath(QStringLiteral("index.html")), 5'120);
    writeZeros(folder.filePath(QStringLiteral("about us.html")), 3'310);
    writeZeros(folder.filePath(QStringLiteral("css/site.css")), 9'800);
    writeZeros(folder.filePath(QStringLiteral(".htaccess")), 412);
    writeZeros(folder.filePath(QStringLiteral("robots.txt")), 68);
    writeZeros(folder.filePath(QStringLiteral("release-notes.md")), 14'200);
    return true;
}
