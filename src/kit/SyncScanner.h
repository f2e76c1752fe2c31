#pragma once

#include "kit/FileSystem.h"
#include "kit/SyncTree.h"

#include <QString>
#include <QStringList>

#include <stop_token>

// The file-system side of synchronising: walking one folder tree, and making
// a folder with the folders above it. Stateless and blocking: run on the
// worker pool; any number may run at once.
namespace SyncScanner {

// Every file and folder below root that is neither a link nor excluded nor
// inside an excluded folder, keyed by its path relative to root; the links
// met are reported beside them, not followed. Depth first from a stack, the
// most recently found folder listed next, each folder listed once; with
// `inFlight` above 1 several listings run at once (FileBrowsing::
// folderListings: that many threads, or what a protocol that pipelines them
// serves), and the tree comes out as one at a time would give it. Throws the
// first listing error, CancellationError when stopped (checked before each
// folder), and a FileSystemError for a listed name that is no usable name
// ("", ".", "..", or holding "/" or NUL) or, unless excluded, one that no
// request can name (FileEntry::addressable).
SyncTree scan(const QString& root, FileBrowsing& fileSystem, const QStringList& excludes, std::stop_token stop = {},
    int inFlight = 1);

// The listings a synchronisation's scan keeps in flight where each takes a
// thread and a connection of its own: enough to hide a long round trip, few
// enough for a server's limit on connections.
inline constexpr int listingsInFlight = 8;

// Gives the remote files of these relative paths their exact times where
// the server tells them (RemoteFileSystem::modificationTimes). Those are UTC:
// a listed time in a zone not known takes them as they are, one of a known
// zone only where it lies in what the listing gave.
void settleTimes(SyncTree& remote, const QStringList& relatives, RemoteFileSystem& server, std::stop_token stop = {});

// Makes sure something exists at path, creating it and its missing ancestors
// as folders, outermost first. Throws the first error of stat or makeDirectory.
void makeFolders(const QString& path, FileBrowsing& fileSystem, std::stop_token stop = {});

}
