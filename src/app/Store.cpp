/*
 * Derives the place of each persistent file and opens the object store and the secret store. The
 * path functions share one fork: with an override they add a suffix to url(), otherwise they build
 * on the user's data or cache folder. secrets makes the matching choice between memory and
 * keychain.
 */
#include "app/Store.h"

#include "app/KeychainStore.h"
#include "kit/PrivateData.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace Store {

namespace {

// The application's folder in the user's data folder, created when asked for
// and kept private; a failure to create it shows later, when the store cannot
// be opened.
QString folder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Velmora");
    // Runs on each call, so asking for a path in the data folder also touches the disk.
    PrivateData::makeFolder(path);
    PrivateData::tighten(path);
    return path;
}

bool selfTestKeychain()
{
    return qgetenv("APP_SELFTEST_KEYCHAIN") == "1";
}

} // namespace

bool isOverridden()
{
    // A variable that is set but empty counts as no override.
    return !qEnvironmentVariableIsEmpty("APP_STORE");
}

QString url()
{
    // A relative value is resolved against the current directory: "t.store" in /tmp gives
    // "/tmp/t.store", and the known hosts then go to "/tmp/t.store-known_hosts".
    if (isOverridden())
        return QFileInfo(qEnvironmentVariable("APP_STORE")).absoluteFilePath();
    return folder() + QStringLiteral("/Velmora.store");
}

QString knownHostsURL()
{
    if (isOverridden())
        return url() + QStringLiteral("-known_hosts");
    return folder() + QStringLiteral("/known_hosts");
}

QString trustedCertificatesURL()
{
    if (isOverridden())
        return url() + QStringLiteral("-certificates");
    return folder() + QStringLiteral("/trusted_certificates");
}

QString editRoot()
{
    if (isOverridden())
        return url() + QStringLiteral("-edit");
    // Built without folder(), so nothing is created here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Velmora/Edit");
}

QString serverTimesURL()
{
    if (isOverridden())
        return url() + QStringLiteral("-server-times");
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Velmora/Server times");
}

QString unsentEditsURL()
{
    if (isOverridden())
        return url() + QStringLiteral("-unsent");
    return folder() + QStringLiteral("/Unsent edits");
}

bool usesKeychain()
{
    return !isOverridden() || selfTestKeychain();
}

std::shared_ptr<SecretStore> secrets()
{
    // Callers share this store's secrets, which are gone when the process ends.
    if (!usesKeychain()) {
        // One store for the whole process; created once, also under a race.
        static const std::shared_ptr<SecretStore> memory = std::make_shared<MemorySecretStore>();
        return memory;
    }
    QString service = QString::fromLatin1(applicationID);
    // Keeps a test run's secrets apart from the user's own, which are under the plain id.
    if (isOverridden())
        service += QStringLiteral(".test");
    return std::make_shared<KeychainStore>(service);
}

std::unique_ptr<ObjectStore> makeContainer()
{
    const QString path = url();
    try {
        return ObjectStore::open(path);
    } catch (const StoreError& error) {
        // Both values go into one arg call, so a "%2" inside the path isn't taken for the second
        // placeholder.
        throw StoreError(QCoreApplication::translate("Store", "Could not open the database at %1: %2")
                             .arg(path, error.description()));
    }
}

} // namespace Store
