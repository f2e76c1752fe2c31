#pragma once

#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"

#include <QString>

#include <memory>

// Where the persistent data lives and which secret store holds the secrets.
// A non-empty APP_STORE names a test store: its file, the trust files beside
// it, and secrets in memory (or in a separate keychain service when
// APP_SELFTEST_KEYCHAIN is "1"). The environment is read on every call.
namespace Store {

// The application's id, in place of a bundle identifier: the keychain service.
inline constexpr char applicationID[] = "org.velmora.Velmora";

bool isOverridden();
// Paths of the object-store file and the two trust files.
QString url();
QString knownHostsURL();
QString trustedCertificatesURL();
// Working copies of edited files: "Velmora/Edit" in the user's cache folder,
// "<store>-edit" with a test store.
QString editRoot();
// What each site's server showed of its times, a file per site: "Velmora/Server
// times" in the user's cache folder, "<store>-server-times" with a test store.
QString serverTimesURL();
// Edited files whose changes the server did not receive: "Unsent edits" beside
// the store, "<store>-unsent" with a test store.
QString unsentEditsURL();

// The keychain, or the one in-memory store of the process in a test run.
std::shared_ptr<SecretStore> secrets();
bool usesKeychain();

// Opens the object store at url(). Throws StoreError whose description is
// "Could not open the database at <path>: <error>".
std::unique_ptr<ObjectStore> makeContainer();

} // namespace Store
