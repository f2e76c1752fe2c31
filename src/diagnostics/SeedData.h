#pragma once

#include "kit/FileSystem.h"
#include "kit/Site.h"

#include <QCoroTask>
#include <QString>

class AppModel;
class ObjectStore;

// Demo data for a test store: with APP_SEED "1" an empty catalogue gets a
// folder, two tags and six sites, a demo web-site folder is made on disk, and
// every connection goes to an in-memory demo server. Main thread only.
namespace SeedData {

// Sample hosts that the screenshot mode shows too.
inline const QString backupNASHost = QStringLiteral("nas.local");
inline const QString shopFTPSHost = QStringLiteral("ftp.shop.example.com");

inline const QString demoFolder = QStringLiteral("/tmp/Velmora-demo/Website");

// Does nothing unless APP_SEED is exactly "1"; without a test store it says so
// on standard output and changes nothing. `store` is the model's own store.
void insertIfRequested(AppModel* model, ObjectStore& store);

// A fresh server with the demo tree under /home/<user>, after 0.2 s; the
// Backup NAS host refuses the login.
QCoro::Task<RemoteFileSystemPtr> demoServer(Site site);

// Empties the demo web-site folder and fills it again; leaves a path that is
// a link or another user's folder alone. False when it made nothing.
bool makeLocalFolder(const QString& path = demoFolder);

}
