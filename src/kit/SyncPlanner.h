#pragma once

#include "kit/FileEntry.h"
#include "kit/SyncAction.h"
#include "kit/SyncOptions.h"
#include "kit/SyncTree.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Turns two scanned trees into the ordered list of actions that brings the
// pair in line. Pure; any thread.
namespace SyncPlanner {

// Modification times this close count as the same (strictly greater differs).
// A time a listing gives only to the minute or the day stands for every moment
// of that minute or day; one in a zone not known (FileEntry::
// modifiedZoneKnown) for every moment it is in some zone.
inline constexpr double timeTolerance = 2.0;

// At most one action per relative path, in ascending order of the paths'
// code points in composed form. Paths are joined under canonical equivalence
// (the local spelling is kept; each action also says how each side spells
// it). A folder to delete is one action and nothing inside it gets its own.
// A name that either side holds as a link is left alone on both sides, with
// everything below it. A time in a zone not known decides only where every
// zone would; a copy that only its face value calls for is a conflict.
// `unsettled`, when given, receives the remote keys of the files whose times
// matched only at their listing's coarse precision where exact times could
// change the plan: the server's exact times of those decide.
QList<SyncAction> plan(const SyncTree& local, const SyncTree& remote, const SyncOptions& options,
    QStringList* unsettled = nullptr);
QList<SyncAction> plan(const QHash<QString, FileEntry>& local, const QHash<QString, FileEntry>& remote,
    const SyncOptions& options);

}
