#include "kit/FileSystemError.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/SiteDraft.h"
#include "support/TempDir.h"

#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

namespace {

SiteDraft filled()
{
    SiteDraft draft;
    draft.host = QStringLiteral("example.org");
    draft.user = QStringLiteral("ulvo");
    return draft;
}

// A secret store that refuses to store values under accounts with one ending.
class RefusingSecretStore : public SecretStore {
public:
    void set(const std::optional<QString>& value, const QString& account) override
    {
        ++writes;
        if (value && !refuse.isEmpty() && account.endsWith(refuse))
            throw FileSystemError(QStringLiteral("The keyring refused the password (-25293)."));
        inner.set(value, account);
    }
    std::optional<QString> get(const QString& account) const override { return locked ? std::nullopt : inner.get(account); }
    // Locked, a stored secret cannot be read, as when the keyring's unlock was dismissed.
    SecretReading read(const QString& account) const override
    {
        if (locked && inner.get(account))
            return {SecretReading::Outcome::unreadable, {}};
        return SecretStore::read(account);
    }

    MemorySecretStore inner;
    bool locked = false;
    QString refuse;
    int writes = 0;
};

class SiteDraftSaveTest : public ::testing::Test {
protected:
    void SetUp() override { store = ObjectStore::open(dir.file(QStringLiteral("Velmora.store"))); }

    TempDir dir;
    std::unique_ptr<ObjectStore> store;
    RefusingSecretStore secrets;
};

} // namespace

TEST(SiteDraft, EmptyDraftAndLoading)
{
    const SiteDraft empty;
    EXPECT_EQ(empty.siteProtocol, SiteProtocol::sftp);
    EXPECT_EQ(empty.port, 22);
    EXPECT_EQ(empty.auth, SiteAuth::password);
    EXPECT_TRUE(empty.passiveMode);
    EXPECT_TRUE(empty.host.isEmpty() && empty.password.isEmpty() && empty.basePath.isEmpty());

    Site site;
    site.protocolID = QStringLiteral("gopher");
    site.authID = QStringLiteral("Key");
    site.host = QStringLiteral(" h ");
    site.port = 2222;
    site.keyPath = QStringLiteral("/k");
    MemorySecretStore secrets;
    secrets.set(QStringLiteral("pw"), SecretAccount::password(site.uid));
    const SiteDraft loaded(site, secrets);
    EXPECT_EQ(loaded.siteProtocol, SiteProtocol::sftp);
    EXPECT_EQ(loaded.auth, SiteAuth::password);
    EXPECT_EQ(loaded.host, QStringLiteral(" h "));
    EXPECT_EQ(loaded.port, 2222);
    EXPECT_EQ(loaded.keyPath, QStringLiteral("/k"));
    EXPECT_EQ(loaded.password, QStringLiteral("pw"));
    EXPECT_TRUE(loaded.passphrase.isEmpty());
    EXPECT_NE(loaded, empty);
    EXPECT_EQ(loaded, SiteDraft(site, secrets));
}

TEST(SiteDraft, CanSave)
{
    struct Case {
        const char* what;
        void (*change)(SiteDraft&);
        bool expected;
    };
    const Case cases[] = {
        {"host and user", [](SiteDraft&) {}, true},
        {"no host", [](SiteDraft& d) { d.host.clear(); }, false},
        {"host of spaces and tabs", [](SiteDraft& d) { d.host = QStringLiteral(" \t "); }, false},
        {"host with a line break", [](SiteDraft& d) { d.host = QStringLiteral("\n"); }, true},
        {"user of spaces", [](SiteDraft& d) { d.user = QStringLiteral("  "); }, false},
        {"port 0", [](SiteDraft& d) { d.port = 0; }, false},
        {"negative port", [](SiteDraft& d) { d.port = -21; }, false},
        {"port 65535", [](SiteDraft& d) { d.port = 65535; }, true},
        {"port 65536", [](SiteDraft& d) { d.port = 65536; }, false},
        {"key login without key", [](SiteDraft& d) { d.auth = SiteAuth::key; }, false},
        {"key path of one space",
            [](SiteDraft& d) {
                d.auth = SiteAuth::key;
                d.keyPath = QStringLiteral(" ");
            },
            true},
        {"password login ignores key path", [](SiteDraft& d) { d.keyPath.clear(); }, true},
    };
    EXPECT_FALSE(SiteDraft().canSave());
    for (const Case& c : cases) {
        SiteDraft draft = filled();
        c.change(draft);
        EXPECT_EQ(draft.canSave(), c.expected) << c.what;
    }
}

TEST(SiteDraft, ChangeProtocol)
{
    struct Case {
        SiteProtocol from, to;
        qint64 port;
        SiteAuth auth;
        qint64 expectedPort;
        SiteAuth expectedAuth;
    };
    const Case cases[] = {
        {SiteProtocol::sftp, SiteProtocol::ftpsImplicit, 22, SiteAuth::key, 990, SiteAuth::password},
        {SiteProtocol::sftp, SiteProtocol::ftp, 2222, SiteAuth::password, 2222, SiteAuth::password},
        {SiteProtocol::ftp, SiteProtocol::ftpsExplicit, 21, SiteAuth::password, 21, SiteAuth::password},
        {SiteProtocol::sftp, SiteProtocol::scp, 22, SiteAuth::key, 22, SiteAuth::key},
        {SiteProtocol::webdav, SiteProtocol::webdavs, 80, SiteAuth::password, 443, SiteAuth::password},
    };
    for (const Case& c : cases) {
        SiteDraft draft = filled();
        draft.port = c.port;
        draft.auth = c.auth;
        draft.keyPath = QStringLiteral("/k");
        draft.passphrase = QStringLiteral("pp");
        draft.basePath = QStringLiteral("/dav");
        draft.changeProtocol(c.to, c.from);
        EXPECT_EQ(draft.port, c.expectedPort) << c.from.rawValue().toStdString() << "->" << c.to.rawValue().toStdString();
        EXPECT_EQ(draft.auth, c.expectedAuth);
        EXPECT_EQ(draft.keyPath, QStringLiteral("/k"));
        EXPECT_EQ(draft.passphrase, QStringLiteral("pp"));
        EXPECT_EQ(draft.basePath, QStringLiteral("/dav"));
    }
}

TEST(SiteDraft, TakeWebDAVURL)
{
    struct Case {
        const char* pasted;
        SiteProtocol protocol;
        const char* host;
        qint64 port;
        const char* user;
        const char* basePath;
    };
    const Case taken[] = {
        {"https://ulvo@dav.example.org:8443/dav/my%20files", SiteProtocol::webdavs, "dav.example.org", 8443, "ulvo",
            "/dav/my files"},
        {"HTTP://dav.example.org", SiteProtocol::webdav, "dav.example.org", 80, "keep", ""},
        {"  https://j%C3%B6rg%40home:secret@h.example/remote.php/dav/?x=1#f\t", SiteProtocol::webdavs, "h.example",
            443, "jörg@home", "/remote.php/dav/"},
        // Escapes that are not UTF-8 stay as they were.
        {"http://h/a%FFb", SiteProtocol::webdav, "h", 80, "keep", "/a%FFb"},
    };
    for (const Case& c : taken) {
        SiteDraft draft = filled();
        draft.user = QStringLiteral("keep");
        draft.basePath = QString::fromUtf8(c.pasted);
        ASSERT_TRUE(draft.takeWebDAVURL()) << c.pasted;
        EXPECT_EQ(draft.siteProtocol, c.protocol) << c.pasted;
        EXPECT_EQ(draft.host, QString::fromUtf8(c.host)) << c.pasted;
        EXPECT_EQ(draft.port, c.port) << c.pasted;
        EXPECT_EQ(draft.user, QString::fromUtf8(c.user)) << c.pasted;
        EXPECT_EQ(draft.basePath, QString::fromUtf8(c.basePath)) << c.pasted;
        EXPECT_TRUE(draft.password.isEmpty()) << "a password in the address is not taken";
    }

    for (const char* pasted : {"ftp://h/x", "dav.example.org/dav", "https:///dav", "https://", "/remote.php/dav", ""}) {
        SiteDraft draft = filled();
        draft.basePath = QString::fromUtf8(pasted);
        const SiteDraft before = draft;
        EXPECT_FALSE(draft.takeWebDAVURL()) << pasted;
        EXPECT_EQ(draft, before) << pasted;
    }
}

TEST_F(SiteDraftSaveTest, WritesTheFieldsOfANewSite)
{
    SiteDraft draft = filled();
    draft.name = QStringLiteral("\tWeb ");
    draft.host = QStringLiteral(" dav.example.org\n");
    draft.user = QStringLiteral(" ulvo ");
    draft.siteProtocol = SiteProtocol::webdavs;
    draft.port = 443;
    draft.auth = SiteAuth::key;
    draft.keyPath = QStringLiteral("/k");
    draft.localFolder = QStringLiteral(" /l ");
    draft.remoteFolder = QStringLiteral(" /r ");
    draft.passiveMode = false;
    draft.basePath = QStringLiteral(" /dav ");
    draft.password = QStringLiteral(" pw ");

    const Site saved = draft.save(std::nullopt, *store, secrets);
    ASSERT_TRUE(saved.isStored());
    const Site site = *store->site(saved.uid);
    EXPECT_EQ(site.name, QStringLiteral("Web"));
    EXPECT_EQ(site.host, QStringLiteral("dav.example.org\n"));
    EXPECT_EQ(site.user, QStringLiteral("ulvo"));
    EXPECT_EQ(site.protocolID, QStringLiteral("webdavs"));
    // A protocol without key login is stored with password login.
    EXPECT_EQ(site.authID, QStringLiteral("password"));
    EXPECT_TRUE(site.keyPath.isEmpty());
    EXPECT_EQ(site.localFolder, QStringLiteral(" /l "));
    EXPECT_EQ(site.remoteFolder, QStringLiteral(" /r "));
    EXPECT_FALSE(site.passiveMode);
    EXPECT_EQ(site.basePath, QStringLiteral("/dav"));
    EXPECT_EQ(secrets.get(SecretAccount::password(site.uid)), QStringLiteral(" pw "));

    draft.siteProtocol = SiteProtocol::sftp;
    const Site again = draft.save(site, *store, secrets);
    EXPECT_EQ(again, site);
    EXPECT_TRUE(store->site(site.uid)->basePath.isEmpty());
    EXPECT_EQ(store->site(site.uid)->keyPath, QStringLiteral("/k"));
    EXPECT_EQ(store->sites().size(), 1);
}

TEST_F(SiteDraftSaveTest, KeepsOnlyTheSecretOfTheLoginKind)
{
    SiteDraft draft = filled();
    draft.password = QStringLiteral("pw");
    const Site site = draft.save(std::nullopt, *store, secrets);
    const QString password = SecretAccount::password(site.uid);
    const QString passphrase = SecretAccount::passphrase(site.uid);
    EXPECT_EQ(secrets.get(password), QStringLiteral("pw"));
    EXPECT_FALSE(secrets.get(passphrase));

    draft.auth = SiteAuth::key;
    draft.keyPath = QStringLiteral("/k");
    draft.passphrase = QStringLiteral("pp");
    draft.save(site, *store, secrets);
    EXPECT_FALSE(secrets.get(password));
    EXPECT_EQ(secrets.get(passphrase), QStringLiteral("pp"));

    draft.auth = SiteAuth::password;
    draft.password.clear();
    draft.save(site, *store, secrets);
    EXPECT_FALSE(secrets.get(password));
    EXPECT_FALSE(secrets.get(passphrase));
}

TEST_F(SiteDraftSaveTest, ASecretThatCouldNotBeReadIsReplacedOnlyByATypedOne)
{
    struct Case {
        const char* what;
        std::function<void(SiteDraft&)> edit;
        std::optional<QString> password;
        std::optional<QString> passphrase;
    };
    const Case cases[] = {
        {"renamed", [](SiteDraft& d) { d.name = QStringLiteral("Renamed"); }, QStringLiteral("pw"),
            QStringLiteral("pp")},
        {"switched to key login", [](SiteDraft& d) { d.auth = SiteAuth::key, d.keyPath = QStringLiteral("/k"); },
            QStringLiteral("pw"), QStringLiteral("pp")},
        {"a password typed", [](SiteDraft& d) { d.password = QStringLiteral("new"); }, QStringLiteral("new"),
            QStringLiteral("pp")},
        {"a passphrase typed", [](SiteDraft& d) { d.auth = SiteAuth::key, d.keyPath = QStringLiteral("/k"),
            d.passphrase = QStringLiteral("new"); }, QStringLiteral("pw"), QStringLiteral("new")},
    };
    for (const Case& c : cases) {
        const Site site = filled().save(std::nullopt, *store, secrets);
        const QString password = SecretAccount::password(site.uid);
        const QString passphrase = SecretAccount::passphrase(site.uid);
        secrets.inner.set(QStringLiteral("pw"), password);
        secrets.inner.set(QStringLiteral("pp"), passphrase);
        secrets.locked = true;
        SiteDraft draft(site, secrets);
        EXPECT_TRUE(draft.passwordUnread && draft.passphraseUnread) << c.what;
        EXPECT_TRUE(draft.password.isEmpty() && draft.passphrase.isEmpty()) << c.what;
        c.edit(draft);
        draft.save(site, *store, secrets);
        secrets.locked = false;
        EXPECT_EQ(secrets.get(password), c.password) << c.what;
        EXPECT_EQ(secrets.get(passphrase), c.passphrase) << c.what;
    }

    // Locked but holding nothing for the site: nothing is missed.
    const Site bare = filled().save(std::nullopt, *store, secrets);
    secrets.locked = true;
    const SiteDraft draft(bare, secrets);
    EXPECT_FALSE(draft.passwordUnread || draft.passphraseUnread);
}

TEST_F(SiteDraftSaveTest, KeepsAFolderAndTagsSetSinceTheEditorOpened)
{
    SiteDraft draft = filled();
    const Site opened = draft.save(std::nullopt, *store, secrets);

    SiteFolder folder;
    folder.name = QStringLiteral("Work");
    store->save(folder);
    SiteTag tag;
    store->save(tag);
    Site moved = opened;
    moved.folder = folder;
    moved.tags = {tag};
    store->save(moved);

    draft.name = QStringLiteral("renamed");
    draft.save(opened, *store, secrets);
    const Site site = *store->site(opened.uid);
    EXPECT_EQ(site.name, QStringLiteral("renamed"));
    ASSERT_TRUE(site.folder);
    EXPECT_EQ(site.folder->uid, folder.uid);
    EXPECT_EQ(site.tags.size(), 1);
}

TEST_F(SiteDraftSaveTest, ARefusedSecretLeavesNoSiteAndASecondSaveMakesOne)
{
    SiteDraft draft = filled();
    draft.password = QStringLiteral("pw");
    secrets.refuse = QStringLiteral(".password");
    try {
        draft.save(std::nullopt, *store, secrets);
        FAIL() << "saved through a refusing secret store";
    } catch (const DescribedError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The keyring refused the password (-25293)."));
    }
    EXPECT_TRUE(store->sites().isEmpty());

    secrets.refuse.clear();
    const Site site = draft.save(std::nullopt, *store, secrets);
    ASSERT_EQ(store->sites().size(), 1);
    EXPECT_EQ(store->sites().at(0).uid, site.uid);
    EXPECT_EQ(secrets.get(SecretAccount::password(site.uid)), QStringLiteral("pw"));
}

TEST_F(SiteDraftSaveTest, ARefusedPassphrasePutsBackThePasswordAndTheFields)
{
    SiteDraft draft = filled();
    draft.name = QStringLiteral("before");
    draft.password = QStringLiteral("old password");
    const Site site = draft.save(std::nullopt, *store, secrets);

    // Key login deletes the password first, then the passphrase is refused.
    SiteDraft changed = draft;
    changed.name = QStringLiteral("after");
    changed.auth = SiteAuth::key;
    changed.keyPath = QStringLiteral("/k");
    changed.passphrase = QStringLiteral("pp");
    secrets.refuse = QStringLiteral(".passphrase");
    EXPECT_THROW(changed.save(site, *store, secrets), FileSystemError);

    EXPECT_EQ(secrets.get(SecretAccount::password(site.uid)), QStringLiteral("old password"));
    EXPECT_FALSE(secrets.get(SecretAccount::passphrase(site.uid)));
    const Site stored = *store->site(site.uid);
    EXPECT_EQ(stored.name, QStringLiteral("before"));
    EXPECT_EQ(stored.authID, QStringLiteral("password"));
}

TEST_F(SiteDraftSaveTest, ARefusedStoreWriteTouchesNoSecret)
{
    {
        const QString name = QStringLiteral("tamper");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store->path());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON site BEGIN SELECT RAISE(ABORT, 'disk says no'); END")));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    SiteDraft draft = filled();
    draft.password = QStringLiteral("pw");
    try {
        draft.save(std::nullopt, *store, secrets);
        FAIL() << "saved through a refusing store";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Velmora couldn’t save to its database (disk says no)."));
    }
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_TRUE(store->sites().isEmpty());
}

// No file of ours may hold a secret: not the store, its write-ahead log and
// shared-memory files, nor the settings.
TEST_F(SiteDraftSaveTest, PasswordBytesAreInNoFile)
{
    const QString password = QStringLiteral("Pa55-wörd-7f3e9c1d");
    const QString passphrase = QStringLiteral("Phrase-b81a42e0");
    SiteDraft draft = filled();
    draft.name = QStringLiteral("Secretive");
    draft.password = password;
    Site site = draft.save(std::nullopt, *store, secrets);
    draft.auth = SiteAuth::key;
    draft.keyPath = QStringLiteral("/k");
    draft.passphrase = passphrase;
    draft.save(site, *store, secrets);
    draft.auth = SiteAuth::password;
    draft.save(site, *store, secrets);
    ASSERT_EQ(secrets.get(SecretAccount::password(site.uid)), password);

    const QString storePath = store->path();
    const QStringList storeFiles {storePath, storePath + QStringLiteral("-wal"), storePath + QStringLiteral("-shm")};
    ASSERT_TRUE(QFile::exists(storePath + QStringLiteral("-wal")));

    auto scan = [&](const QStringList& files) {
        const QList<QByteArray> needles {password.toUtf8(), passphrase.toUtf8(),
            QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2),
            QByteArray(reinterpret_cast<const char*>(passphrase.utf16()), passphrase.size() * 2)};
        int scanned = 0;
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            ++scanned;
            for (const QByteArray& needle : needles)
                EXPECT_FALSE(bytes.contains(needle)) << qPrintable(path);
        }
        return scanned;
    };
    // The site's own name is found, so the scan does see what the store wrote.
    QByteArray all;
    for (const QString& path : storeFiles) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    EXPECT_TRUE(all.contains("Secretive"));

    EXPECT_EQ(scan(storeFiles), 3);
    QStringList settingsFiles;
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        settingsFiles << it.next();
    scan(settingsFiles);

    store.reset();
    scan(storeFiles);
}
