#pragma once

#include "kit/FileEntry.h"

#include <QHash>
#include <QSet>
#include <QString>

// One side of a folder pair as a scan saw it.
struct SyncTree {
    // Relative path (as in SyncAction::relative) to the entry the listing
    // returned; never a link.
    QHash<QString, FileEntry> entries;
    // Relative paths of the links the scan met and did not follow.
    QSet<QString> links;
};
