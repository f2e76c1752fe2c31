/*
 * Checks where the store and its companion files live, and which secret store is used, in a normal
 * run and in a run that APP_STORE points to a test store. The second variable,
 * APP_SELFTEST_KEYCHAIN, counts only together with a test store. The store answers from the
 * environment at the time of the call, so a test can change a variable and check the next answer
 * at once. The last tests open good and broken database files, first in this process and then
 * through the application itself.
 */
#include "app/KeychainStore.h"
#include "app/Store.h"
#include "kit/KnownHostsFile.h"
#include "kit/TrustedCertificatesFile.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Sets the two variables for one test and puts the old values back afterwards.
class StoreTest : public ::testing::Test {
protected:
    // Starts each test with both variables unset and without the data folder, so a folder found
    // later was made during the test. The folder is deleted with all it holds, wherever the
    // generic data location points when the tests run.
    void SetUp() override
    {
        for (const char* name : {"APP_STORE", "APP_SELFTEST_KEYCHAIN"}) {
            // Only variables that were set are recorded. TearDown can then tell one that was set
            // to empty text, which it restores, from one that was not set, which it removes.
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(QByteArray(name), qgetenv(name));
            qunsetenv(name);
        }
        QDir(appFolder()).removeRecursively();
    }
    void TearDown() override
    {
        for (const char* name : {"APP_STORE", "APP_SELFTEST_KEYCHAIN"}) {
            if (m_saved.contains(name))
                qputenv(name, m_saved.value(name));
            else
                qunsetenv(name);
        }
    }

    static QString appFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velmora");
    }
    // The type of the object tells which kind of secret store is in use: the result is the
    // keychain's service name, or an empty string when the secrets are held by something other
    // than a KeychainStore.
    static QString keychainService()
    {
        const auto secrets = Store::secrets();
        const auto* keychain = dynamic_cast<const KeychainStore*>(secrets.get());
        return keychain ? keychain->service() : QString();
    }

    TempDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
};

} // namespace

TEST_F(StoreTest, NormalRunUsesTheDataFolderAndTheKeychain)
{
    // The second pass shows that APP_STORE set to empty text counts as not set.
    for (const bool emptyVariable : {false, true}) {
        if (emptyVariable)
            qputenv("APP_STORE", "");
        // Ignored without a test store.
        qputenv("APP_SELFTEST_KEYCHAIN", "1");
        EXPECT_FALSE(Store::isOverridden());
        EXPECT_EQ(Store::url(), appFolder() + QStringLiteral("/Velmora.store"));
        // SetUp removed this folder, so the calls above have made it again.
        EXPECT_TRUE(QFileInfo(appFolder()).isDir());
        EXPECT_EQ(Store::knownHostsURL(), appFolder() + QStringLiteral("/known_hosts"));
        EXPECT_EQ(Store::trustedCertificatesURL(), appFolder() + QStringLiteral("/trusted_certificates"));
        EXPECT_EQ(Store::editRoot(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                + QStringLiteral("/Velmora/Edit"));
        EXPECT_EQ(Store::unsentEditsURL(), appFolder() + QStringLiteral("/Unsent edits"));
        EXPECT_TRUE(Store::usesKeychain());
        EXPECT_EQ(keychainService(), QStringLiteral("org.velmora.Velmora"));
    }
}

// Hosts, user names and trust decisions are nobody else's business, whatever
// the umask says.
TEST_F(StoreTest, DataFolderAndFilesArePrivateToTheUser)
{
    // With a umask of 0 a new file gets exactly the mode its creator asks for. A file created with
    // 0666 would show up as 0666 here, while a umask of 077 would hide that by turning it into
    // 0600.
    const mode_t umaskBefore = ::umask(0);
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        // The mask drops the file type and keeps the permission bits, so 0100600 becomes 0600. A
        // path that stat can't read gives -1, which equals no expected mode, so a missing file
        // fails the check.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };

    EXPECT_EQ(modeOf(QFileInfo(Store::url()).path()), 0700);
    const auto store = Store::makeContainer();
    // Makes the store use the database before the modes are read. The store must stay open until
    // then, because SQLite normally removes the -wal file when the last connection closes.
    store->sites();
    EXPECT_EQ(modeOf(Store::url()), 0600);
    EXPECT_EQ(modeOf(Store::url() + QStringLiteral("-wal")), 0600);
    // Accepts whatever is asked, so that both verify calls go on to write the files whose modes
    // are checked.
    const auto yes = [](const auto&) { return true; };
    KnownHostsFile(Store::knownHostsURL()).verify(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519 AAAA"), yes);
    EXPECT_EQ(modeOf(Store::knownHostsURL()), 0600);
    TrustedCertificatesFile(Store::trustedCertificatesURL())
        .verify(QStringLiteral("h"), 990, CertificateSummary {}, QString(), yes);
    EXPECT_EQ(modeOf(Store::trustedCertificatesURL()), 0600);

    // A folder left open by an earlier version is closed at the next start.
    ASSERT_EQ(::chmod(QFile::encodeName(appFolder()).constData(), 0755), 0);
    // The returned path doesn't matter here; asking for it is what sets the folder back to 0700.
    Store::url();
    EXPECT_EQ(modeOf(appFolder()), 0700);
    ::umask(umaskBefore);
}

TEST_F(StoreTest, TestStoreNamesItsFilesAndKeepsSecretsInMemory)
{
    const QString path = m_dir.file(QStringLiteral("a.store"));
    qputenv("APP_STORE", QFile::encodeName(path));
    EXPECT_TRUE(Store::isOverridden());
    EXPECT_EQ(Store::url(), path);
    EXPECT_EQ(Store::knownHostsURL(), path + QStringLiteral("-known_hosts"));
    EXPECT_EQ(Store::trustedCertificatesURL(), path + QStringLiteral("-certificates"));
    EXPECT_EQ(Store::editRoot(), path + QStringLiteral("-edit"));
    EXPECT_EQ(Store::unsentEditsURL(), path + QStringLiteral("-unsent"));
    EXPECT_FALSE(QFileInfo::exists(appFolder()));

    // Only the exact text "1" turns the keychain on. Empty, padded and similar values leave the
    // secrets in memory.
    for (const char* value : {"", "01", "true", " 1", "1 "}) {
        qputenv("APP_SELFTEST_KEYCHAIN", value);
        EXPECT_FALSE(Store::usesKeychain()) << value;
        EXPECT_TRUE(keychainService().isEmpty()) << value;
    }
    const auto first = Store::secrets();
    first->set(QStringLiteral("pw"), QStringLiteral("site.A.password"));
    // Both calls return the same object, so a password set through one is found through the other.
    EXPECT_EQ(Store::secrets(), first);
    EXPECT_EQ(Store::secrets()->get(QStringLiteral("site.A.password")), QStringLiteral("pw"));
    first->set(std::nullopt, QStringLiteral("site.A.password"));

    qputenv("APP_SELFTEST_KEYCHAIN", "1");
    EXPECT_TRUE(Store::usesKeychain());
    // The service name differs from that of a normal run, which keeps the entries of a self-test
    // apart from the user's own.
    EXPECT_EQ(keychainService(), QStringLiteral("org.velmora.Velmora.test"));
    EXPECT_FALSE(QFileInfo::exists(appFolder()));
}

TEST_F(StoreTest, RelativeTestStoreCountsFromTheCurrentFolder)
{
    const QString before = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    qputenv("APP_STORE", "sub/x.store");
    const QString url = Store::url();
    // The old folder is restored before the check, so the path must have been made absolute while
    // m_dir was current. With m_dir at /tmp/t the result is /tmp/t/sub/x.store.
    QDir::setCurrent(before);
    EXPECT_EQ(url, QDir(m_dir.path()).absoluteFilePath(QStringLiteral("sub/x.store")));
}

TEST_F(StoreTest, OpensTheStoreOrSaysWhyNot)
{
    const QString good = m_dir.file(QStringLiteral("good.store"));
    qputenv("APP_STORE", QFile::encodeName(good));
    EXPECT_TRUE(Store::makeContainer()->sites().isEmpty());

    // The file has content but no SQLite header. An empty file would not do, since SQLite opens
    // that as a new database.
    const QString bad = m_dir.write(QStringLiteral("bad.store"), QByteArray(4096, 'x'));
    qputenv("APP_STORE", QFile::encodeName(bad));
    try {
        Store::makeContainer();
        FAIL() << "opened a file that is not a database";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Could not open the database at %1: file is not a database").arg(bad));
    }
}

// The application itself stops before any window when its store is unusable.
TEST_F(StoreTest, ApplicationExitsWithTheMessageWhenTheStoreCannotBeOpened)
{
    const QString bad = m_dir.write(QStringLiteral("bad.store"), QByteArray("not a database\n").repeated(300));
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APP_STORE"), bad);
    // Lets the application start without a display, so that the store is what stops it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(VELMORA_EXECUTABLE), {});
    // On a timeout the test ends here, and the destructor of QProcess kills the application.
    ASSERT_TRUE(app.waitForFinished(60'000));
    // Checked apart from the exit code: the application has to return by itself rather than crash.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Could not open the database at %1: file is not a database\n").arg(bad)))
        << qPrintable(errors);
    EXPECT_TRUE(app.readAllStandardOutput().isEmpty());
}
