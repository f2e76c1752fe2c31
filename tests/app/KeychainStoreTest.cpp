/*
 * Checks KeychainStore against a running Secret Service: what it stores, what it reads back, and
 * how it tells no secret, an unreadable one and an unreachable service apart. The store is driven
 * through its own calls, while libsecret helpers look at the same items from outside, so a
 * duplicate or a leftover can't hide behind the store. SetUp skips a test unless the environment
 * marks the session as a test session. Tests that lock, lack or restart the keyring go on in a
 * fresh process with a session of its own, so the shared keyring stays usable for the others.
 */
#include "app/KeychainStore.h"
#include "kit/FileSystemError.h"
#include "kit/ObjectStore.h"
#include "kit/SiteDraft.h"
#include "support/FreshProcess.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>

#include <libsecret/secret.h>

#include <csignal>

#include <gtest/gtest.h>

inline void PrintTo(const SecretReading& reading, std::ostream* out)
{
    // Indexed by the number of the outcome, so the order here must follow the enumerators of
    // SecretReading::Outcome. An outcome added there without a name here would read past the end.
    static const char* const outcomes[] = {"secret", "none", "unreadable", "unreachable"};
    *out << outcomes[int(reading.outcome)] << " \"" << reading.value.toStdString() << '"';
}

namespace {

// One item as the Secret Service holds it.
struct StoredItem {
    QString label;
    QMap<QString, QString> attributes;
    // The secret's raw bytes, not decoded, so a test can compare the exact encoding. Stays empty
    // when the item came without its secret.
    QByteArray data;
};

// Builds the string table libsecret searches and stores by. The table owns copies of its keys and
// values and frees them with itself; the caller drops the table with g_hash_table_unref.
GHashTable* attributeTable(const QMap<QString, QByteArray>& values)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        g_hash_table_insert(table, g_strdup(it.key().toUtf8().constData()), g_strdup(it.value().constData()));
    return table;
}

// Every item of a service and account, looked up without our own schema.
QList<StoredItem> itemsOf(const QString& service, const QString& account)
{
    GHashTable* attributes = attributeTable({{QStringLiteral("service"), service.toUtf8()},
        {QStringLiteral("account"), account.toUtf8()}});
    GError* error = nullptr;
    // Without a schema only the given attributes have to match. SECRET_SEARCH_ALL is needed to see
    // duplicates, since a search returns a single match otherwise, and without
    // SECRET_SEARCH_LOAD_SECRETS the items would come without their data.
    GList* found = secret_service_search_sync(nullptr, nullptr, attributes,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(attributes);
    // An ASSERT can't be used in a function that returns a value. After a failed search the list
    // is null, so the test is marked failed and the result is empty.
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    QList<StoredItem> items;
    for (GList* l = found; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        StoredItem stored;
        gchar* label = secret_item_get_label(item);
        stored.label = QString::fromUtf8(label);
        g_free(label);
        GHashTable* table = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, table);
        while (g_hash_table_iter_next(&iter, &key, &value))
            stored.attributes.insert(QString::fromUtf8(static_cast<char*>(key)), QString::fromUtf8(static_cast<char*>(value)));
        g_hash_table_unref(table);
        // Null when the secret wasn't loaded, as for an item that stayed locked; the item is still
        // listed, with empty data.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            // Copied by length, because a secret may hold any bytes, a zero among them. The copy
            // has to be made before the value is released.
            stored.data = QByteArray(bytes, qsizetype(length));
            secret_value_unref(secret);
        }
        items.append(stored);
    }
    // Drops the search's reference to each item along with the list; the loop above only borrowed
    // them.
    g_list_free_full(found, g_object_unref);
    return items;
}

// How many items of a service and account there are, locked ones too, seen
// without unlocking anything.
int countOf(const QString& service, const QString& account)
{
    GHashTable* attributes = attributeTable({{QStringLiteral("service"), service.toUtf8()},
        {QStringLiteral("account"), account.toUtf8()}});
    GError* error = nullptr;
    GList* found = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    // A null list has length 0, so a failed search counts as 0 besides failing the expectation
    // above.
    const int count = int(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return count;
}

// Locking asks nobody; unlocking again would.
void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // A failed ASSERT leaves only this helper. The calling test goes on and then fails at its own
    // checks, with the collection still unlocked.
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    // Returns how many objects were locked: the list holds just the default collection, so 1 is
    // full success.
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
    g_clear_error(&error);
    // Frees the links only. The list never owned the collection, whose reference is dropped on its
    // own below.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

// A saved SFTP site with this password.
Site savedSite(ObjectStore& store, SecretStore& secrets, const QString& password)
{
    SiteDraft draft;
    draft.name = QStringLiteral("Keyring");
    draft.host = QStringLiteral("example.org");
    draft.user = QStringLiteral("u");
    draft.password = password;
    // With no earlier site given, this saves a new one. Its password goes to `secrets` under the
    // account made from the new site's uid, which is where the tests look for it.
    return draft.save(std::nullopt, store, secrets);
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only inside the test session's private keyring, never the user's own.
        if (qgetenv("VELMORA_TEST_SESSION") != "1")
            GTEST_SKIP() << "needs scripts/test-session.sh";
    }
    void TearDown() override
    {
        // Setting nothing deletes, and deleting what isn't there is allowed, so this needs no
        // record of what the test stored.
        for (const QString& account : {m_account, m_account + QStringLiteral("-2")})
            store.set(std::nullopt, account);
    }

    // A service of its own per test, so parallel tests never meet.
    const QString service = QStringLiteral("org.velmora.Velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString m_account = SecretAccount::password(QUuid::createUuid());
    // Built from `service`, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    KeychainStore store {service};
};

} // namespace

TEST_F(KeychainStoreTest, StoresOneLabelledItemPerAccountAndReplacesIt)
{
    EXPECT_FALSE(store.get(m_account));
    store.set(QStringLiteral("first"), m_account);
    // The ë takes two bytes in UTF-8, so these 6 characters are stored as 7 bytes. A store that
    // wrote Latin-1 would fail the comparison of the raw data below.
    store.set(QStringLiteral("sëcond"), m_account);
    EXPECT_EQ(store.get(m_account), QStringLiteral("sëcond"));

    const QList<StoredItem> items = itemsOf(service, m_account);
    // Has to stop the test when it fails, since the lines below take the first item without asking
    // whether there is one.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0).label, QStringLiteral("Velmora site"));
    EXPECT_EQ(items.at(0).data, QStringLiteral("sëcond").toUtf8());
    EXPECT_EQ(items.at(0).attributes.value(QStringLiteral("service")), service);
    EXPECT_EQ(items.at(0).attributes.value(QStringLiteral("account")), m_account);

    // A new value store from the same service sees it: nothing is cached.
    EXPECT_EQ(KeychainStore(service).get(m_account), QStringLiteral("sëcond"));
}

TEST_F(KeychainStoreTest, EmptyValuesAreValuesAndNoneDeletes)
{
    store.set(std::nullopt, m_account);
    EXPECT_FALSE(store.get(m_account));

    // A null QString inside a filled optional: it is the optional, not the string, that decides
    // between storing and deleting.
    store.set(QString(), m_account);
    ASSERT_TRUE(store.get(m_account));
    EXPECT_TRUE(store.get(m_account)->isEmpty());

    store.set(std::nullopt, m_account);
    EXPECT_FALSE(store.get(m_account));
    // Looks past the store, so that an item left behind can't pass as deleted just because get()
    // returns nothing.
    EXPECT_TRUE(itemsOf(service, m_account).isEmpty());
}

TEST_F(KeychainStoreTest, ServicesAndAccountsAreSeparate)
{
    KeychainStore other(service + QStringLiteral(".other"));
    store.set(QStringLiteral("mine"), m_account);
    EXPECT_FALSE(other.get(m_account));
    EXPECT_FALSE(store.get(m_account + QStringLiteral("-2")));
    other.set(QStringLiteral("theirs"), m_account);
    EXPECT_EQ(store.get(m_account), QStringLiteral("mine"));
    // Also cleans up, as TearDown deletes only from `store`. The check after it shows that a
    // deletion stays within its own service.
    other.set(std::nullopt, m_account);
    EXPECT_EQ(store.get(m_account), QStringLiteral("mine"));
}

TEST_F(KeychainStoreTest, DataThatIsNotUtf8ReadsAsNothing)
{
    store.set(QStringLiteral("placeholder"), m_account);
    // Overwrite our own item with raw bytes, through the same attributes.
    const QByteArray schemaName = "org.velmora.Velmora.Password";
    // The attributes must equal those the store wrote, the schema name included. With any
    // difference the Secret Service would add a second item instead of replacing the first.
    GHashTable* attributes = attributeTable({{QStringLiteral("service"), service.toUtf8()},
        {QStringLiteral("account"), m_account.toUtf8()}, {QStringLiteral("xdg:schema"), schemaName}});
    const char raw[] = "\xff\xfe\x80 not text";
    // The size leaves out the literal's closing zero: the array has 13 bytes and 12 are stored.
    SecretValue* value = secret_value_new(raw, sizeof raw - 1, "application/octet-stream");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_storev_binary_sync(nullptr, attributes, SECRET_COLLECTION_DEFAULT, "raw", value,
        nullptr, &error));
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    // One item proves that the raw bytes replaced the placeholder, so the reads below can't be
    // answered from the old one.
    ASSERT_EQ(itemsOf(service, m_account).size(), 1);
    EXPECT_FALSE(store.get(m_account));
    // There is a secret, only not one to read: never taken for none.
    EXPECT_EQ(store.read(m_account).outcome, SecretReading::Outcome::unreadable);
}

TEST_F(KeychainStoreTest, ReadingTellsNoSecretFromOne)
{
    EXPECT_TRUE(store.isAvailable());
    // A default SecretReading is how read() reports that there is no secret. It has to come back
    // both before the first write and after the deletion.
    EXPECT_EQ(store.read(m_account), SecretReading {});
    store.set(QStringLiteral("pw"), m_account);
    EXPECT_EQ(store.read(m_account), (SecretReading {SecretReading::Outcome::secret, QStringLiteral("pw")}));
    store.set(std::nullopt, m_account);
    EXPECT_EQ(store.read(m_account), SecretReading {});
}

// A locked keyring whose unlock nobody answers: the secret is there, only not
// to be read, and saving the site leaves it alone.
TEST_F(KeychainStoreTest, ALockedItemReadsAsUnreadableAndASaveKeepsIt)
{
    // Locked, the collection would be locked for every other test of the
    // session: a session and keyring of its own, with no display to ask on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"VELMORA_TEST_SESSION", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    // On false this process has no more to do. The rest of the test runs only where the call
    // returned true, inside the new session.
    if (!runInFreshProcess(environment, {QStringLiteral(VELMORA_SOURCE_DIR "/scripts/test-session.sh")}))
        return;
    TempDir dir;
    const std::unique_ptr<ObjectStore> sites = ObjectStore::open(dir.file(QStringLiteral("test.store")));
    const Site site = savedSite(*sites, store, QStringLiteral("pw"));
    const QString account = SecretAccount::password(site.uid);
    // Shows that the secret can be read while unlocked, so that the change below comes from the
    // lock and from nothing else.
    ASSERT_EQ(store.read(account).value, QStringLiteral("pw"));

    lockDefaultCollection();
    EXPECT_EQ(store.read(account), (SecretReading {SecretReading::Outcome::unreadable, {}}));
    // get() folds an unreadable secret into nothing, just as if there were none. Code that must
    // not mistake one for the other has to use read().
    EXPECT_EQ(store.get(account), std::nullopt);
    SiteDraft draft(site, store);
    EXPECT_TRUE(draft.passwordUnread);
    draft.name = QStringLiteral("Renamed");
    // The draft holds no password because it couldn't be read. Treating that as a cleared password
    // would delete the stored one.
    draft.save(site, *sites, store);
    EXPECT_EQ(sites->site(site.uid)->name, QStringLiteral("Renamed"));
    // Counted with countOf, since itemsOf asks for an unlock and nobody is there to answer it.
    EXPECT_EQ(countOf(service, account), 1);
}

// A desktop without a Secret Service: nothing is unreadable, the editor can
// say so, and a password cannot be saved.
TEST_F(KeychainStoreTest, WithoutASecretServiceThereIsNothingToReadAndNoPasswordToStore)
{
    TempDir bus;
    // A session bus that starts no service at all.
    const QString configuration = bus.write(QStringLiteral("session.conf"),
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n");
    // The closing `--` ends the options of dbus-run-session; what comes after it is taken as the
    // program to run on the new bus.
    if (!runInFreshProcess(QProcessEnvironment::systemEnvironment(),
            {QStringLiteral("dbus-run-session"), QStringLiteral("--config-file=") + configuration, QStringLiteral("--")}))
        return;
    EXPECT_FALSE(store.isAvailable());
    // Nobody answered: nothing is known, least of all that there is none.
    EXPECT_EQ(store.read(m_account), (SecretReading {SecretReading::Outcome::unreachable, {}}));
    EXPECT_EQ(store.get(m_account), std::nullopt);

    TempDir dir;
    const std::unique_ptr<ObjectStore> sites = ObjectStore::open(dir.file(QStringLiteral("test.store")));
    // Without a password the save has to succeed even though no service answers; only a password
    // to store needs the keyring.
    const Site site = savedSite(*sites, store, QString());
    SiteDraft draft(site, store);
    // Unlike a locked secret, an unreachable service doesn't mark the draft's secrets as unread.
    EXPECT_FALSE(draft.passwordUnread || draft.passphraseUnread);
    draft.password = QStringLiteral("pw");
    try {
        draft.save(site, *sites, store);
        ADD_FAILURE() << "stored a password without a keyring";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.description(),
            QStringLiteral("No keyring is available on this desktop, so the password can’t be stored."));
    }
}

TEST_F(KeychainStoreTest, ARefusedWriteReportsTheCodeAndKeepsTheOldSecret)
{
    store.set(QStringLiteral("old"), m_account);
    // Same service and account as `store`, only another collection, so a write that got through or
    // deleted first would show in the last check.
    KeychainStore refusing(service, QStringLiteral("/org/freedesktop/secrets/collection/velmora_missing"));
    try {
        refusing.set(QStringLiteral("new"), m_account);
        FAIL() << "stored into a collection that does not exist";
    } catch (const FileSystemError& error) {
        const QString message = error.description();
        EXPECT_TRUE(message.startsWith(QStringLiteral("The keyring refused the password ("))) << qPrintable(message);
        EXPECT_TRUE(message.endsWith(QStringLiteral(")."))) << qPrintable(message);
        bool numeric = false;
        message.mid(35, message.size() - 37).toInt(&numeric);
        EXPECT_TRUE(numeric) << qPrintable(message);
    }
    EXPECT_EQ(store.get(m_account), QStringLiteral("old"));
}

namespace {

// A keyring daemon of the test's own on the session bus, its files in `data`.
bool startKeyring(const QString& data)
{
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    daemon.setProcessEnvironment(environment);
    // With `--unlock` the daemon reads the keyring password from its standard input up to the end,
    // which is why the channel is closed after writing. With `--daemonize` the started process
    // exits once the daemon runs, so it can be waited for.
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--replace"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
            QStringLiteral("--daemonize")});
    // Must be the same at every start: a keyring made by an earlier start in the same folder opens
    // only with the password it was made with.
    daemon.write("velmora-test");
    daemon.closeWriteChannel();
    // The exit code alone doesn't show that the service can be reached, so this also waits for its
    // name on the bus, up to 30 seconds for each.
    return daemon.waitForFinished(30'000) && daemon.exitCode() == 0
        && waitUntil([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                   QStringLiteral("org.freedesktop.secrets")); },
            std::chrono::seconds(30));
}

// Ends the daemon that owns the Secret Service name, by its process id.
bool stopKeyring()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
    // The reply is checked first, because an invalid one gives process id 0, and kill would then
    // signal the test's own process group.
    if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGTERM) != 0)
        return false;
    // Waits for the name to go. Otherwise a read right after could still reach the ending daemon,
    // and startKeyring could take the old name for the new daemon's.
    return waitUntil([bus] { return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); },
        std::chrono::seconds(30));
}

} // namespace

// The keyring daemon ends (it died, a new session took it) and comes back
// while Velmora runs: meanwhile nothing reads as none, and once it is back
// the same process reads and stores through it again.
TEST_F(KeychainStoreTest, AKeyringThatGoesAwayIsUnreachableAndUsedAgainOnceBack)
{
    TempDir bus;
    // A session bus that starts no service by itself: the test starts the keyring.
    const QString configuration = bus.write(QStringLiteral("session.conf"),
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Handed over in the environment, because the code after the fresh process call runs in
    // another process and reads the folder back from there.
    environment.insert(QStringLiteral("VELMORA_KEYRING_DATA"), bus.mkdir(QStringLiteral("data")));
    const QString run = bus.mkdir(QStringLiteral("run"));
    // A runtime directory has to belong to its user alone, with no access for others.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    if (!runInFreshProcess(environment,
            {QStringLiteral("dbus-run-session"), QStringLiteral("--config-file=") + configuration, QStringLiteral("--")}))
        return;
    const QString data = qEnvironmentVariable("VELMORA_KEYRING_DATA");
    ASSERT_TRUE(startKeyring(data));
    store.set(QStringLiteral("pw"), m_account);
    ASSERT_EQ(store.read(m_account).value, QStringLiteral("pw"));

    ASSERT_TRUE(stopKeyring());
    EXPECT_EQ(store.read(m_account), (SecretReading {SecretReading::Outcome::unreachable, {}}));
    EXPECT_EQ(store.get(m_account), std::nullopt);

    // The same folder as before, so the item stored by the first daemon is there again.
    ASSERT_TRUE(startKeyring(data));
    EXPECT_EQ(store.read(m_account), (SecretReading {SecretReading::Outcome::secret, QStringLiteral("pw")}));
    // Back before anything failed meanwhile: the first read after it, and the
    // first write, still go to it.
    ASSERT_TRUE(stopKeyring());
    ASSERT_TRUE(startKeyring(data));
    EXPECT_EQ(store.read(m_account), (SecretReading {SecretReading::Outcome::secret, QStringLiteral("pw")}));
    ASSERT_TRUE(stopKeyring());
    ASSERT_TRUE(startKeyring(data));
    // No read comes between the restart and this write, so the write itself has to find the new
    // daemon.
    store.set(QStringLiteral("new"), m_account);
    EXPECT_EQ(store.get(m_account), QStringLiteral("new"));
    // With the keyring back, a missing secret reads as none again and no longer as unreachable.
    EXPECT_EQ(store.read(m_account + QStringLiteral("-2")), SecretReading {});
    ASSERT_TRUE(stopKeyring());
}
