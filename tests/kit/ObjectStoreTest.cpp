/*
 * Drives ObjectStore against a real SQLite file in a temporary folder and checks what it stores,
 * orders, refuses and reports. The usual path is to open the store, save records through the
 * fixture's helpers, then read them back by uid or in fetch order. Where a result must come from
 * the file and not from memory, the first store is closed by the end of a block before the file is
 * opened again. RawDatabase reaches the same file through its own connection, to read what the
 * store does not show or to plant data and triggers the store would not write itself.
 */
#include "kit/ObjectStore.h"
#include "support/TempDir.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// A second, plain connection to a store file, to look at and tamper with it
// behind the store's back.
class RawDatabase {
public:
    // Qt keeps connections in a process-wide table by name, so a fresh UUID stops this one from
    // replacing the store's connection or that of another RawDatabase.
    explicit RawDatabase(const QString& path)
        : m_name(QUuid::createUuid().toString())
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        m_db.open();
    }
    ~RawDatabase()
    {
        m_db.close();
        // removeDatabase() expects no live handle to the connection, so the member is first
        // overwritten with an empty one. Without this Qt warns that the connection is still in
        // use.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Gives the first column of the first row. A failed statement or an empty result gives an
    // invalid QVariant, which toInt() turns into 0, so a check against a non-zero number fails
    // instead of crashing.
    QVariant scalar(const QString& sql)
    {
        QSqlQuery q(m_db);
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }
    // A failing statement is recorded with its SQL and the driver's message, but does not stop the
    // test.
    bool exec(const QString& sql)
    {
        QSqlQuery q(m_db);
        const bool ok = q.exec(sql);
        EXPECT_TRUE(ok) << qPrintable(sql) << ": " << qPrintable(q.lastError().text());
        return ok;
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

class ObjectStoreTest : public ::testing::Test {
protected:
    // Each call names the same file, so a second open() in a test sees what the first one stored.
    // GoogleTest builds a new fixture for each test, and with it a new m_dir.
    QString path() const { return m_dir.file(QStringLiteral("Velmora.store")); }
    std::unique_ptr<ObjectStore> open() { return ObjectStore::open(path()); }

    // save() fills in the identity of the value it is given, so the returned copy can be referred
    // to by sites, saved again or removed.
    SiteFolder folder(ObjectStore& store, const char* name, qint64 order = 0)
    {
        SiteFolder f;
        f.name = QString::fromUtf8(name);
        f.order = order;
        store.save(f);
        return f;
    }
    SiteTag tag(ObjectStore& store, const char* name, qint64 created)
    {
        SiteTag t;
        t.name = QString::fromUtf8(name);
        t.createdAt = at(created);
        store.save(t);
        return t;
    }
    // Sites made with the default time tie on createdAt. Tests that depend on the order pass
    // distinct times.
    Site site(ObjectStore& store, const char* name, qint64 created = 1000)
    {
        Site s;
        s.name = QString::fromUtf8(name);
        s.createdAt = at(created);
        store.save(s);
        return s;
    }

    TempDir m_dir;
};

// Reducing the list to names lets one comparison check both membership and order.
QStringList siteNames(const QList<Site>& sites)
{
    QStringList out;
    for (const Site& s : sites)
        out << s.name;
    return out;
}

} // namespace

TEST_F(ObjectStoreTest, CreatesTheSchemaInAMissingOrEmptyFile)
{
    for (const bool emptyFileFirst : {false, true}) {
        // Clears the store left by the previous pass. On the first pass there is nothing to remove
        // and the failure is ignored.
        QFile::remove(path());
        if (emptyFileFirst)
            m_dir.write(QStringLiteral("Velmora.store"), {});
        {
            // The block closes the store before the raw connection looks, so the checks below see
            // what was really left in the file.
            auto store = open();
            EXPECT_TRUE(store->sites().isEmpty());
        }
        RawDatabase raw(path());
        EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA user_version")).toInt(), ObjectStore::schemaVersion);
        // WAL mode is recorded in the database file itself, which is why a separate connection can
        // see it.
        EXPECT_EQ(raw.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        // The count comes from SQLite's own catalogue, so a table added to the schema has to
        // change this number too.
        EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")).toInt(), 6);
    }
}

TEST_F(ObjectStoreTest, EverythingSurvivesReopening)
{
    // Declared outside the block so that the values, with the identities save() gave them, outlive
    // the first store and can be compared with what the second one loads.
    Site saved;
    Bookmark bookmark;
    SyncRule rule;
    {
        auto store = open();
        const SiteFolder f = folder(*store, "Work", 3);
        const SiteTag t1 = tag(*store, "prod", 100);
        const SiteTag t2 = tag(*store, "eu", 200);
        saved.name = QStringLiteral("Web");
        saved.setSiteProtocol(SiteProtocol::webdavs);
        saved.host = QStringLiteral("dav.example.org");
        saved.port = 8443;
        saved.user = QStringLiteral("ulvo");
        saved.setAuth(SiteAuth::key);
        saved.keyPath = QStringLiteral("/home/ulvo/.ssh/id_ed25519");
        saved.localFolder = QStringLiteral("/home/ulvo/www");
        saved.remoteFolder = QStringLiteral("/var/www");
        saved.passiveMode = false;
        saved.basePath = QStringLiteral("/dav/my files");
        // The odd 123 milliseconds would be lost if times were stored in whole seconds, and the
        // createdAt check below would then fail.
        saved.createdAt = at(1'700'000'000'123);
        saved.folder = f;
        // The reverse of creation order: prod dates from 100 and eu from 200. Sorting by time or
        // by row on loading would put prod first and fail the order check below.
        saved.tags = {t2, t1};
        store->save(saved);
        EXPECT_TRUE(saved.isStored());

        // Bookmarks and rules point at a site by its uid, not by its row id.
        bookmark.siteUID = saved.uid;
        bookmark.path = QStringLiteral("/var/www/");
        store->save(bookmark);

        rule.siteUID = saved.uid;
        rule.localFolder = QStringLiteral("/data/site/");
        rule.remoteFolder = QStringLiteral("/var/www");
        rule.directionID = QStringLiteral("both");
        rule.compareID = QStringLiteral("size");
        rule.deleteExtra = true;
        rule.excludes = QStringLiteral(".git, node_modules");
        store->save(rule);
    }
    auto store = open();
    const auto loaded = store->site(saved.uid);
    ASSERT_TRUE(loaded);
    // Record equality takes the row id into account, as the twin in the next test shows. The
    // separate field checks that follow name the exact value that was lost.
    EXPECT_EQ(*loaded, saved);
    EXPECT_EQ(loaded->uid, saved.uid);
    EXPECT_EQ(loaded->name, saved.name);
    EXPECT_EQ(loaded->protocolID, QStringLiteral("webdavs"));
    EXPECT_EQ(loaded->host, saved.host);
    EXPECT_EQ(loaded->port, 8443);
    EXPECT_EQ(loaded->user, saved.user);
    EXPECT_EQ(loaded->authID, QStringLiteral("key"));
    EXPECT_EQ(loaded->keyPath, saved.keyPath);
    EXPECT_EQ(loaded->localFolder, saved.localFolder);
    EXPECT_EQ(loaded->remoteFolder, saved.remoteFolder);
    EXPECT_FALSE(loaded->passiveMode);
    EXPECT_EQ(loaded->basePath, saved.basePath);
    EXPECT_EQ(loaded->createdAt, saved.createdAt);
    // Stops the test here if the folder is missing, since the next lines dereference it.
    ASSERT_TRUE(loaded->folder);
    EXPECT_EQ(loaded->folder->name, QStringLiteral("Work"));
    EXPECT_EQ(loaded->folder->order, 3);
    ASSERT_EQ(loaded->tags.size(), 2);
    // The assigned list order is kept.
    EXPECT_EQ(loaded->tags.at(0).name, QStringLiteral("eu"));
    EXPECT_EQ(loaded->tags.at(1).name, QStringLiteral("prod"));
    EXPECT_EQ(loaded->tags.at(1).createdAt, at(100));

    const auto bookmarks = store->bookmarks(saved.uid);
    ASSERT_EQ(bookmarks.size(), 1);
    EXPECT_EQ(bookmarks.at(0), bookmark);
    EXPECT_EQ(bookmarks.at(0).path, QStringLiteral("/var/www/"));
    // The test never sets this time, so the check covers whatever value the bookmark held when it
    // was saved.
    EXPECT_EQ(bookmarks.at(0).createdAt, bookmark.createdAt.toUTC());

    const auto rules = store->syncRules(saved.uid);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules.at(0).uid, rule.uid);
    EXPECT_EQ(rules.at(0).localFolder, rule.localFolder);
    EXPECT_EQ(rules.at(0).remoteFolder, rule.remoteFolder);
    EXPECT_EQ(rules.at(0).directionID, QStringLiteral("both"));
    EXPECT_EQ(rules.at(0).compareID, QStringLiteral("size"));
    EXPECT_TRUE(rules.at(0).deleteExtra);
    EXPECT_EQ(rules.at(0).excludes, rule.excludes);
}

TEST_F(ObjectStoreTest, UpdatesInPlaceAndKeepsIdentity)
{
    auto store = open();
    Site s = site(*store, "before");
    const qint64 id = s.id;
    s.name = QStringLiteral("after");
    store->save(s);
    EXPECT_EQ(s.id, id);
    const QList<Site> all = store->sites();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.at(0).name, QStringLiteral("after"));

    // Equal fields in two rows are two records.
    Site twin = s;
    // An id of 0 marks a value as not stored, so save() inserts a new row instead of updating the
    // old one.
    twin.id = 0;
    store->save(twin);
    EXPECT_NE(twin, s);
    EXPECT_EQ(store->sites().size(), 2);
    // The twin was copied with the same uid, so the lookup goes by row id, which still tells the
    // two apart.
    EXPECT_EQ(*store->siteWithID(id), s);
}

TEST_F(ObjectStoreTest, DeletingAFolderMovesItsSitesToTheTopLevel)
{
    auto store = open();
    const SiteFolder work = folder(*store, "Work");
    const SiteFolder other = folder(*store, "Other", 5);
    // The times 1, 2 and 3 fix the fetch order, which makes the {"a", "b"} comparison below
    // dependable.
    Site a = site(*store, "a", 1), b = site(*store, "b", 2), c = site(*store, "c", 3);
    a.folder = work;
    b.folder = work;
    c.folder = other;
    store->save(a);
    store->save(b);
    store->save(c);
    EXPECT_EQ(siteNames(store->sites(work)), (QStringList {"a", "b"}));

    store->remove(work);
    EXPECT_EQ(store->sites().size(), 3);
    // The local values a and b still hold the removed folder, so the sites are read again from the
    // store.
    EXPECT_FALSE(store->site(a.uid)->folder);
    EXPECT_FALSE(store->site(b.uid)->folder);
    EXPECT_EQ(store->site(c.uid)->folder->uid, other.uid);
    ASSERT_EQ(store->siteFolders().size(), 1);
    // Order 5 identifies the folder that is left as Other, since Work was saved with order 0.
    EXPECT_EQ(store->siteFolders().at(0).order, 5);
    EXPECT_FALSE(store->siteFolder(work.uid));
}

TEST_F(ObjectStoreTest, TagsAreSharedThroughTheJoinTable)
{
    auto store = open();
    const SiteTag red = tag(*store, "red", 1), blue = tag(*store, "blue", 2);
    Site a = site(*store, "a", 1), b = site(*store, "b", 2);
    // Red is listed twice on purpose: the repeat must collapse into one membership, leaving two
    // tags, and must not make the save fail.
    a.tags = {red, blue, red};
    b.tags = {red};
    store->save(a);
    store->save(b);
    EXPECT_EQ(store->site(a.uid)->tags.size(), 2);

    // Renaming a tag shows on every site that carries it.
    SiteTag renamed = red;
    // The copy keeps the id of red, so saving it updates that row. Neither site is saved again,
    // yet b must show the new name when it is next read.
    renamed.name = QStringLiteral("crimson");
    store->save(renamed);
    EXPECT_EQ(store->site(b.uid)->tags.at(0).name, QStringLiteral("crimson"));

    // The value passed still says "red" while the row says "crimson", so removal has to go by
    // identity and not by name.
    store->remove(red);
    const Site a2 = *store->site(a.uid);
    ASSERT_EQ(a2.tags.size(), 1);
    EXPECT_EQ(a2.tags.at(0).uid, blue.uid);
    EXPECT_TRUE(store->site(b.uid)->tags.isEmpty());

    // Deleting a site leaves its tags, and the other sites' memberships.
    b.tags = {blue};
    store->save(b);
    store->remove(a);
    EXPECT_EQ(store->siteTags().size(), 1);
    EXPECT_EQ(store->site(b.uid)->tags.size(), 1);
    RawDatabase raw(path());
    // Leftover link rows would not show through the store, so they are counted directly. Removing
    // red left a–blue, saving b added b–blue, and removing a must take its link away, which leaves
    // 1.
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT count(*) FROM site_tag_link")).toInt(), 1);
}

// There is no cascade from a site to its bookmarks and rules. They remain reachable by the uid of
// the removed site until each is removed by itself.
TEST_F(ObjectStoreTest, DeletingASiteLeavesItsBookmarksAndRules)
{
    auto store = open();
    const Site s = site(*store, "s");
    Bookmark bookmark;
    bookmark.siteUID = s.uid;
    bookmark.path = QStringLiteral("/");
    store->save(bookmark);
    SyncRule rule;
    rule.siteUID = s.uid;
    store->save(rule);

    store->remove(s);
    EXPECT_FALSE(store->site(s.uid));
    EXPECT_EQ(store->bookmarks(s.uid).size(), 1);
    EXPECT_EQ(store->syncRules(s.uid).size(), 1);
    // One record is removed through a freshly loaded value and the other through the value that
    // was saved; both must identify their row.
    store->remove(store->bookmarks(s.uid).at(0));
    store->remove(rule);
    EXPECT_TRUE(store->bookmarks(s.uid).isEmpty());
    EXPECT_TRUE(store->syncRules(s.uid).isEmpty());
}

TEST_F(ObjectStoreTest, FetchOrders)
{
    auto store = open();
    site(*store, "late", 3000);
    site(*store, "early", 1000);
    // Both ties have time 2000, so the order in which they were saved decides between them.
    site(*store, "tie-first-saved", 2000);
    site(*store, "tie-second-saved", 2000);
    EXPECT_EQ(siteNames(store->sites()), (QStringList {"early", "tie-first-saved", "tie-second-saved", "late"}));

    // Order comes first, so Zed with 0 leads. Within order 1 names compare without regard to case
    // and by numeric value, 2 before 10; a plain character comparison would put "Folder 10" first.
    folder(*store, "Folder 10", 1);
    folder(*store, "folder 2", 1);
    folder(*store, "Zed", 0);
    QStringList folderNames;
    for (const SiteFolder& f : store->siteFolders())
        folderNames << f.name;
    EXPECT_EQ(folderNames, (QStringList {"Zed", "folder 2", "Folder 10"}));

    tag(*store, "b", 20);
    tag(*store, "a", 10);
    const auto tags = store->siteTags();
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags.at(0).name, QStringLiteral("a"));

    const Site one = site(*store, "one"), two = site(*store, "two");
    // The two sites' bookmarks are interleaved and the later one of the first site is saved first.
    // The fetch must therefore both filter by site and sort by time: /a at 10, then /b at 20.
    for (const auto& [uid, path, created] : {std::tuple {one.uid, "/b", 20}, std::tuple {two.uid, "/x", 5},
             std::tuple {one.uid, "/a", 10}}) {
        Bookmark b;
        b.siteUID = uid;
        b.path = QString::fromUtf8(path);
        b.createdAt = at(created);
        store->save(b);
    }
    const auto ones = store->bookmarks(one.uid);
    ASSERT_EQ(ones.size(), 2);
    EXPECT_EQ(ones.at(0).path, QStringLiteral("/a"));
    EXPECT_EQ(ones.at(1).path, QStringLiteral("/b"));
    EXPECT_EQ(store->bookmarks(two.uid).size(), 1);
}

// A record keeps the stored text beside the enum value read from it. An unrecognised text can thus
// be shown as a fallback without being overwritten by the next save.
TEST_F(ObjectStoreTest, UnknownStoredTextReadsWithFallbacksAndStaysStored)
{
    Site s;
    SiteTag t;
    {
        auto store = open();
        t = tag(*store, "t", 1);
        s = site(*store, "s");
    }
    {
        RawDatabase raw(path());
        // Neither update needs a WHERE clause, as each table holds one row. "Key" differs from the
        // known "key" in case alone and must not match it, so the site reads as using a password.
        raw.exec(QStringLiteral("UPDATE site SET protocol_id = 'SFTP', auth_id = 'Key'"));
        raw.exec(QStringLiteral("UPDATE site_tag SET color_id = 'grey'"));
    }
    auto store = open();
    const Site loaded = *store->site(s.uid);
    EXPECT_EQ(loaded.siteProtocol(), SiteProtocol::sftp);
    EXPECT_EQ(loaded.auth(), SiteAuth::password);
    EXPECT_EQ(store->siteTag(t.uid)->color(), TagColor::gray);
    EXPECT_EQ(loaded.protocolID, QStringLiteral("SFTP"));

    // Saving other fields writes the stored text back unchanged.
    Site renamed = loaded;
    renamed.name = QStringLiteral("renamed");
    store->save(renamed);
    RawDatabase raw(path());
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT protocol_id FROM site")).toString(), QStringLiteral("SFTP"));
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT auth_id FROM site")).toString(), QStringLiteral("Key"));
}

TEST_F(ObjectStoreTest, QuotesAndInjectionTextAreStoredAsPlainText)
{
    auto store = open();
    Site s;
    // Pasted into a statement, this name would end the string literal and drop the table. The host
    // adds a "?" and a "%1", which placeholder or QString::arg() substitution would alter.
    s.name = QStringLiteral("x'); DROP TABLE site; --");
    s.host = QStringLiteral("\"quoted\" ? %1");
    store->save(s);
    const Site loaded = *store->site(s.uid);
    EXPECT_EQ(loaded.name, s.name);
    EXPECT_EQ(loaded.host, s.host);
    EXPECT_EQ(store->sites().size(), 1);
}

TEST_F(ObjectStoreTest, RefusesFilesItCannotUse)
{
    // The text is 39 bytes long, so 200 copies make 7,800 bytes, well beyond SQLite's 100-byte
    // header. The file is thus rejected for its content and not for being short or empty.
    m_dir.write(QStringLiteral("text.store"), QByteArray("this is not a database, just some text\n").repeated(200));
    try {
        ObjectStore::open(m_dir.file(QStringLiteral("text.store")));
        // Reached when open() did not throw. FAIL() records the failure and leaves the test, so
        // the handler below is not run for it.
        FAIL() << "opened a text file";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("file is not a database"));
    }

    // SQLite creates a missing file but not missing folders, and open() must report that as a
    // StoreError.
    EXPECT_THROW(ObjectStore::open(m_dir.file(QStringLiteral("missing/folder/x.store"))), StoreError);

    {
        // Creates a valid store and closes it at once, so that the version number is the one thing
        // wrong with the file afterwards.
        auto store = open();
    }
    {
        RawDatabase raw(path());
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(ObjectStore::schemaVersion + 1));
    }
    try {
        open();
        FAIL() << "opened a store of a newer schema";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The store was made by a newer version of Velmora."));
    }
}

TEST_F(ObjectStoreTest, TransactionsAreAllOrNothingAndNotifyOnce)
{
    auto store = open();
    QList<ObjectStore::Records> heard;
    // Connected without a context object, the lambda runs directly during the emit, so heard is up
    // to date as soon as a store call returns.
    QObject::connect(store.get(), &ObjectStore::changed, [&](ObjectStore::Records r) { heard.append(r); });

    {
        ObjectStore::Transaction outer(*store);
        site(*store, "kept");
        {
            // Leaves its scope without commit(), which undoes its own site but neither "kept" nor
            // the rest of the outer transaction.
            ObjectStore::Transaction inner(*store);
            site(*store, "undone");
        }
        SiteFolder f;
        store->save(f);
        // Notices are held back until the outermost transaction commits, then go out as one signal
        // that combines the kinds of record changed.
        EXPECT_TRUE(heard.isEmpty());
        outer.commit();
    }
    EXPECT_EQ(siteNames(store->sites()), QStringList {"kept"});
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard.at(0).testFlag(ObjectStore::Record::site));
    EXPECT_TRUE(heard.at(0).testFlag(ObjectStore::Record::siteFolder));

    heard.clear();
    Site lost;
    {
        // An outermost transaction dropped without commit() must leave no row and send no signal.
        ObjectStore::Transaction transaction(*store);
        store->save(lost);
    }
    EXPECT_EQ(store->sites().size(), 1);
    EXPECT_TRUE(heard.isEmpty());

    store->remove(store->siteFolders().at(0));
    ASSERT_EQ(heard.size(), 1);
    // Removing a folder also reports sites, because it can move them to the top level. This holds
    // even here, where "kept" was in no folder.
    EXPECT_EQ(heard.at(0), ObjectStore::Records(ObjectStore::Record::siteFolder | ObjectStore::Record::site));
}

TEST_F(ObjectStoreTest, AFailedWriteChangesNothing)
{
    auto store = open();
    Site gone = site(*store, "gone");
    store->remove(gone);
    // The local value keeps its id after the removal, so save() looks for a row that no longer
    // exists. It must throw instead of quietly inserting the site again.
    gone.name = QStringLiteral("again");
    EXPECT_THROW(store->save(gone), StoreError);
    EXPECT_TRUE(store->sites().isEmpty());

    // A folder that was never saved cannot be referred to.
    Site s;
    s.folder = SiteFolder();
    EXPECT_THROW(store->save(s), StoreError);
    EXPECT_FALSE(s.isStored());

    // A write the database refuses leaves the value unstored.
    {
        RawDatabase raw(path());
        // A trigger belongs to the database file, so it also acts on the store's connection, which
        // is already open. It refuses tag links while sites and tags can still be inserted.
        raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON site_tag_link"
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    SiteTag t = tag(*store, "t", 1);
    Site tagged;
    tagged.tags = {t};
    try {
        store->save(tagged);
        FAIL() << "saved through a refusing trigger";
    } catch (const StoreError& error) {
        // The message wraps the database's own text, here the "refused" raised by the trigger, in
        // the store's wording.
        EXPECT_EQ(error.description(), QStringLiteral("Velmora couldn’t save to its database (refused)."));
    }
    EXPECT_FALSE(tagged.isStored());
    // The refused link must take the site row with it: a save covers the site and its tag links as
    // one unit.
    EXPECT_TRUE(store->sites().isEmpty());
}
