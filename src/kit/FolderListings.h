#pragma once

#include "kit/FileEntry.h"

#include <QList>
#include <QString>

#include <memory>
#include <stop_token>

class FileBrowsing;

// Listings of many folders in flight at once, for a walk through a tree that
// finds the next folders in each listing. One thread drives it: start() hands
// in a folder and returns at once, next() waits for whichever started folder
// is listed first. Destroying it abandons what is still in flight.
class FolderListings {
public:
    struct Listed {
        quint64 tag = 0;
        QList<FileEntry> entries;
    };

    virtual ~FolderListings() = default;

    // How many folders may be started and not yet taken by next().
    virtual int capacity() const = 0;
    virtual void start(quint64 tag, const QString& path) = 0;
    // A started folder's entries, as list() gives them. Throws that folder's
    // failure, or CancellationError on the stop it was made with; after a
    // throw it is only destroyed.
    virtual Listed next() = 0;

    // Each listing on a thread of its own, through list(): `threads` at once.
    static std::unique_ptr<FolderListings> onThreads(FileBrowsing& fileSystem, int threads, std::stop_token stop);
};
