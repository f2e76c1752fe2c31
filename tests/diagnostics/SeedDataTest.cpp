/*
 * Tests what SeedData does to a store, to the model's connecting and to the demo folder on disk.
 * Most tests go through seed(), which sets APP_SEED and APP_STORE for one call of
 * insertIfRequested and hands back the printed text; connectsToDemoServer() then shows which
 * connect routine the model is using. The others call demoServer() or makeLocalFolder() directly.
 * Because the demo folder has a fixed path in /tmp, the fixture holds a lock for the length of
 * each test.
 */
#include "diagnostics/SeedData.h"

#include "app/AppFixture.h"
#include "diagnostics/PrivateFolder.h"

#include "FixedFolderLock.h"
#include "ScopedEnv.h"
#include "StdoutCapture.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the list, so callers compare the order of tags as well as their names.
QStringList namesOf(const QList<SiteTag>& tags)
{
    QStringList names;
    for (const SiteTag& tag : tags)
        names.append(tag.name);
    return names;
}

// Everything the seeder writes in /tmp stays within the test's lock.
class SeedDataTest : public AppFixture {
protected:
    // Seeds with the given APP_SEED and a test store; returns what it printed.
    QByteArray seed(std::optional<QByteArray> value, bool testStore = true)
    {
        // Both variables must be set before insertIfRequested reads them. They get their earlier
        // values back when this function returns, so consecutive calls in one test don't affect
        // each other.
        const ScopedEnv seedVariable("APP_SEED", value);
        // With testStore false the variable is unset, not left as it was, so a value from the
        // surrounding environment can't reach the seeder.
        const ScopedEnv storeVariable(
            "APP_STORE", testStore ? std::optional<QByteArray>(QFile::encodeName(store->path())) : std::nullopt);
        StdoutCapture out;
        SeedData::insertIfRequested(model.get(), *store);
        return out.text();
    }

    // Whether connecting goes to a demo server: the demo tree's "logs" folder.
    bool connectsToDemoServer(const Site& site)
    {
        // The application’s own routine asks for the password no secret holds: cancelled.
        AppModel* asking = model.get();
        // The answer is posted with a zero timer, so it arrives from the event loop after the code
        // that raised the question has returned. The inner check skips the signal sent when the
        // question is cleared.
        const QMetaObject::Connection cancel = QObject::connect(asking, &AppModel::passwordQuestionChanged, asking, [asking] {
            if (asking->passwordQuestion())
                QTimer::singleShot(0, asking, [asking] { asking->answerPassword(std::nullopt); });
        });
        // A connect that ends in a cancelled password still lets the task finish; the remote pane
        // then has no "logs" entry and the result is false.
        runTask(model->connect(site.uid));
        // The model lives on after this helper, and a connection left in place would cancel later
        // password questions too.
        QObject::disconnect(cancel);
        const QList<FileEntry> entries = model->remote()->entries();
        return std::any_of(entries.begin(), entries.end(), [](const FileEntry& entry) { return entry.name == "logs"; });
    }

    // Taken before the test body starts and held until the fixture is destroyed, which covers the
    // direct look at the demo folder as well as the seeding.
    FixedFolderLock lock;
};

} // namespace

TEST_F(SeedDataTest, FillsAnEmptyStoreWithTheDemoCatalogue)
{
    // Successful seeding prints nothing.
    EXPECT_EQ(seed(QByteArray("1")), QByteArray());

    const QList<SiteFolder> folders = store->siteFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].name, QStringLiteral("Hosting"));
    const QList<SiteTag> tags = store->siteTags();
    ASSERT_EQ(namesOf(tags), (QStringList { "Live", "Client work" }));
    EXPECT_EQ(tags[0].color(), TagColor::red);
    EXPECT_EQ(tags[1].color(), TagColor::blue);
    // The tags are a second apart, so their creation times give a definite order: "Live" first,
    // then "Client work".
    EXPECT_EQ(tags[0].createdAt.secsTo(tags[1].createdAt), 1);

    struct Row {
        const char* name;
        SiteProtocol protocol;
        const char* user;
        SiteAuth auth;
        bool inHosting;
        QStringList tags;
    };
    // The rows stand in the order in which the store returns the sites, because the loop pairs
    // them by index.
    const Row rows[] = {
        { "Web server", SiteProtocol::sftp, "deploy", SiteAuth::key, true, { "Live" } },
        { "Legacy box", SiteProtocol::scp, "deploy", SiteAuth::password, true, {} },
        { "Mail relay with a long name for the sidebar", SiteProtocol::sftp, "admin", SiteAuth::password, false, {} },
        { "Backup NAS", SiteProtocol::sftp, "backup", SiteAuth::password, false, {} },
        { "Shop hosting", SiteProtocol::ftpsExplicit, "shop", SiteAuth::password, false, { "Live", "Client work" } },
        { "Nextcloud", SiteProtocol::webdavs, "ulvo", SiteAuth::password, false, { "Client work" } },
    };
    const QList<Site> sites = store->sites();
    // Has to be an ASSERT: the loop below reads sites[0] to sites[5] and would run past the end of
    // a shorter list.
    ASSERT_EQ(sites.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const Site& site = sites[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(site.name, QString::fromUtf8(row.name));
        EXPECT_EQ(site.siteProtocol(), row.protocol);
        EXPECT_EQ(site.port, row.protocol.defaultPort());
        EXPECT_EQ(site.user, QString::fromUtf8(row.user));
        EXPECT_EQ(site.auth(), row.auth);
        // Only "Web server" logs in with a key, so it alone has a key path; the other five must
        // have an empty one.
        EXPECT_EQ(site.keyPath, row.auth == SiteAuth::key ? QStringLiteral("~/.ssh/id_ed25519") : QString());
        EXPECT_EQ(site.basePath, row.protocol.isWebDAV() ? QStringLiteral("/remote.php/dav/files/ulvo") : QString());
        EXPECT_EQ(site.folder.has_value(), row.inHosting);
        EXPECT_EQ(namesOf(site.sortedTags()), row.tags);
        EXPECT_EQ(site.localFolder, SeedData::demoFolder);
        EXPECT_TRUE(site.remoteFolder.isEmpty());
        EXPECT_TRUE(site.passiveMode);
        // No password is saved for a seeded site, which is why connectsToDemoServer must be ready
        // to cancel a question.
        EXPECT_FALSE(secrets->get(SecretAccount::password(site.uid)));
    }
    // Index 3 is "Backup NAS" and 4 is "Shop hosting", the two rows whose hosts come from SeedData
    // constants.
    EXPECT_EQ(sites[3].host, SeedData::backupNASHost);
    EXPECT_EQ(sites[4].host, SeedData::shopFTPSHost);

    // Connecting goes to a demo server and shows the demo folder on the left.
    EXPECT_TRUE(connectsToDemoServer(sites[5]));
    // The site's user is "ulvo", so the pane opens in /home/ulvo; the WebDAV base path set on the
    // site plays no part in it.
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/home/ulvo"));
    EXPECT_EQ(model->local()->path(), SeedData::demoFolder);
}

// Asks for the server directly, without a store or model, and compares its tree with a fixed
// table.
TEST_F(SeedDataTest, DemoServerHoldsTheDemoTreeUnderTheUsersHome)
{
    Site site;
    site.user = QStringLiteral("deploy");
    site.host = QStringLiteral("web.example.com");
    const RemoteFileSystemPtr server = runTask(SeedData::demoServer(site));
    EXPECT_EQ(server->homeDirectory(), QStringLiteral("/home/deploy"));

    // This is 2026-10-26 07:33:20 UTC, the moment the ages in the table count back from. The two
    // dates written out in full fit it as well: 24 October is two days earlier and 9 April is 200
    // days earlier.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'793'000'000, Qt::UTC);
    struct Item {
        const char* path;
        FileEntry::Kind kind;
        quint32 mode;
        // Empty for folders and the link, whose size is then not compared.
        std::optional<qint64> size;
        QDateTime modified;
    };
    const Item items[] = {
        { "/home/deploy/www", FileEntry::Kind::directory, 0755, std::nullopt, QDateTime(QDate(2026, 10, 24), QTime(7, 33, 20), Qt::UTC) },
        { "/home/deploy/logs", FileEntry::Kind::directory, 0750, std::nullopt, base.addDays(-1) },
        { "/home/deploy/backups", FileEntry::Kind::directory, 0700, std::nullopt, base.addDays(-9) },
        { "/home/deploy/.ssh", FileEntry::Kind::directory, 0700, std::nullopt, base.addDays(-90) },
        { "/home/deploy/.bashrc", FileEntry::Kind::file, 0644, 3'771, QDateTime(QDate(2026, 4, 9), QTime(7, 33, 20), Qt::UTC) },
        { "/home/deploy/deploy notes.txt", FileEntry::Kind::file, 0644, 1'204, base.addDays(-3) },
        { "/home/deploy/site-backup 2026-10.tar.gz", FileEntry::Kind::file, 0644, 2'400'000, base.addDays(-12) },
        { "/home/deploy/www/index.html", FileEntry::Kind::file, 0644, 5'120, base.addDays(-2) },
        { "/home/deploy/current", FileEntry::Kind::symlink, 0777, std::nullopt, base.addDays(-2) },
    };
    // As listed: a link is shown as the link itself.
    QStringList listed;
    QHash<QString, FileEntry> entries;
    for (const QString& folder : { QStringLiteral("/home/deploy"), QStringLiteral("/home/deploy/www") }) {
        for (const FileEntry& entry : server->list(folder)) {
            entries.insert(entry.path, entry);
            if (folder == QStringLiteral("/home/deploy"))
                listed.append(entry.name);
        }
    }
    // Sorted so that the test doesn't depend on the order in which the server lists. Names
    // starting with a dot come first, then the rest by letter.
    listed.sort();
    EXPECT_EQ(listed, (QStringList { ".bashrc", ".ssh", "backups", "current", "deploy notes.txt", "logs",
                          "site-backup 2026-10.tar.gz", "www" }));
    for (const Item& item : items) {
        SCOPED_TRACE(item.path);
        const std::optional<FileEntry> entry = entries.value(QString::fromUtf8(item.path));
        // value() gives a default entry for an unknown path, so this stops the test before such an
        // entry is compared with the row.
        ASSERT_TRUE(entries.contains(QString::fromUtf8(item.path)));
        EXPECT_EQ(entry->kind, item.kind);
        EXPECT_EQ(entry->permissions, item.mode);
        EXPECT_EQ(entry->modified, item.modified);
        if (item.size) {
            EXPECT_EQ(entry->size, item.size);
        }
    }
    // The cast relies on demoServer returning an InMemoryFileSystem, which gives direct access to
    // the bytes. The file is filler: 5,120 zero bytes, matching its listed size.
    const auto www = std::static_pointer_cast<InMemoryFileSystem>(server)->contents(QStringLiteral("/home/deploy/www/index.html"));
    EXPECT_EQ(www, QByteArray(5'120, '\0'));
}

TEST_F(SeedDataTest, TheBackupNASRefusesTheLogin)
{
    Site site;
    site.user = QStringLiteral("backup");
    site.host = SeedData::backupNASHost;
    // The refusal comes out of runTask as an exception. Without one, FAIL ends the test, so the
    // second login below is tried only after the first was refused.
    try {
        runTask(SeedData::demoServer(site));
        FAIL() << "the login went through";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The server didn’t accept the login for backup@%1.").arg(SeedData::backupNASHost));
    }
    // Another host with that user logs in.
    site.host = QStringLiteral("nas.example.com");
    // Same user, different host: the refusal depends on the host, not on the user name.
    EXPECT_TRUE(runTask(SeedData::demoServer(site)));
}

TEST_F(SeedDataTest, MakesTheDemoWebsiteFolder)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("Website"));
    // A file from an earlier run, which must be gone afterwards: the folder is made anew, not
    // merely filled up.
    dir.write(QStringLiteral("Website/left over.txt"), "x");
    ASSERT_TRUE(SeedData::makeLocalFolder(folder));
    const std::pair<const char*, qint64> files[] = {
        { "index.html", 5'120 }, { "about us.html", 3'310 }, { "css/site.css", 9'800 },
        { ".htaccess", 412 }, { "robots.txt", 68 }, { "release-notes.md", 14'200 },
    };
    // QFileInfo gives size 0 for a missing file and no expected size is 0, so this checks
    // existence as well.
    for (const auto& [name, size] : files)
        EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + QString::fromUtf8(name)).size(), size) << name;
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/images")).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/left over.txt")));
}

TEST_F(SeedDataTest, AStoreWithASiteKeepsItsCatalogueButConnectsToDemoServers)
{
    // Added before seeding, so the store is no longer empty when the seeder counts its sites.
    const Site own = addSite(QStringLiteral("Mine"));
    EXPECT_EQ(seed(QByteArray("1")), QByteArray());
    EXPECT_EQ(store->sites().size(), 1);
    EXPECT_TRUE(store->siteFolders().isEmpty());
    EXPECT_TRUE(store->siteTags().isEmpty());
    EXPECT_TRUE(connectsToDemoServer(own));
    // The local demo folder is made even when the catalogue is left alone, since connections lead
    // to demo servers either way.
    EXPECT_TRUE(QFileInfo(SeedData::demoFolder + QStringLiteral("/index.html")).isFile());
}

TEST_F(SeedDataTest, OnlyTheExactValueOneSeeds)
{
    // Unset, empty, and near misses. "1 " and "01" would both pass as 1 if the value were read as
    // a number, so they show that the text itself is compared.
    const std::optional<QByteArray> values[] = { std::nullopt, QByteArray(""), QByteArray("true"), QByteArray("1 "),
        QByteArray("01") };
    for (const std::optional<QByteArray>& value : values) {
        EXPECT_EQ(seed(value), QByteArray());
        EXPECT_TRUE(store->sites().isEmpty());
    }
    // The application's own connect routine is still in place.
    const Site site = addSite(QStringLiteral("Mine"));
    // Cancelling the password question ends this connect without a listing, so no "logs" folder
    // turns up.
    EXPECT_FALSE(connectsToDemoServer(site));
}

TEST_F(SeedDataTest, WithoutATestStoreItSaysSoAndChangesNothing)
{
    // Unsetting APP_STORE is enough to refuse, although a usable store object is passed in. The
    // message is the whole output, including its line end.
    EXPECT_EQ(seed(QByteArray("1"), false), QByteArray("APP_SEED ignored: APP_STORE must be a file in /tmp\n"));
    EXPECT_TRUE(store->sites().isEmpty());
    const Site site = addSite(QStringLiteral("Mine"));
    EXPECT_FALSE(connectsToDemoServer(site));
}

TEST_F(SeedDataTest, AStoreThatCannotCountItsSitesGetsNothing)
{
    {
        // The store's own connection sees the table gone as a failed count.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed-test"));
        // A second connection to the same database file, used to rename the table behind the
        // store's back.
        db.setDatabaseName(store->path());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER TABLE site RENAME TO site_elsewhere")));
        db.close();
    }
    // Comes after the inner scope because Qt requires that no QSqlDatabase object or query still
    // uses a connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("seed-test"));
    // A failed count is nullopt and not 0. Taken for 0, it would make the store look empty and the
    // seeder would fill it.
    ASSERT_EQ(store->siteCount(), std::nullopt);
    EXPECT_EQ(seed(QByteArray("1")), QByteArray());
    EXPECT_TRUE(store->siteFolders().isEmpty());
    EXPECT_TRUE(store->siteTags().isEmpty());
}

TEST_F(SeedDataTest, ALinkAtTheDemoPathIsNotFollowed)
{
    const QString parent = QStringLiteral("/tmp/Velmora-demo");
    const QFileInfo existing(parent);
    // exists() follows links and is false for a dangling one, so isSymLink() has to be asked too.
    if (existing.exists() || existing.isSymLink()) {
        // A folder left by earlier seeding is cleared away to make room for the link. A link
        // already there, or anything PrivateFolder refuses to remove, is left alone and the test
        // is skipped.
        if (existing.isSymLink() || !PrivateFolder::remove(parent))
            GTEST_SKIP() << "something else stands at " << parent.toStdString();
    }
    TempDir dir;
    dir.write(QStringLiteral("Website/keep.txt"), "k");
    // The demo path's parent now leads into the TempDir, so a seeder that followed it would empty
    // the "Website" folder there and write index.html into it.
    ASSERT_TRUE(QFile::link(dir.path(), parent));

    EXPECT_EQ(seed(QByteArray("1")), QByteArray());
    // Noted before the link is removed, as the removal would change the answer. Removing it ahead
    // of the expectations keeps the fixed path free for other tests; QFile::remove takes away the
    // link and not its target.
    const bool stillALink = QFileInfo(parent).isSymLink();
    QFile::remove(parent);
    EXPECT_TRUE(stillALink);
    EXPECT_EQ(dir.read(QStringLiteral("Website/keep.txt")), QByteArray("k"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("Website/index.html"))));
    // The rest of the seeding goes on.
    EXPECT_EQ(store->sites().size(), 6);
}
