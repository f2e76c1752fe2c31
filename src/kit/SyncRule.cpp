/*
 * Bridges a stored rule's text fields and the typed SyncOptions, and supplies its identity and
 * menu title.
 */
#include "kit/SyncRule.h"

#include "kit/FileEntry.h"
#include "kit/Site.h"

// Looks at id and uid only, as qHash does, so edited folders or options leave a rule equal to its
// earlier self. Change both together, or hashed lookups fail.
bool SyncRule::operator==(const SyncRule& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

size_t qHash(const SyncRule& rule, size_t seed)
{
    return RecordIdentity::hash(rule.id, rule.uid, seed);
}

SyncOptions SyncRule::options() const
{
    SyncOptions options;
    options.direction = SyncDirections::fromRaw(directionID).value_or(SyncDirection::localToRemote);
    options.compare = SyncCompares::fromRaw(compareID).value_or(SyncCompare::timeAndSize);
    options.deleteExtra = deleteExtra;
    options.excludes = SyncOptions::patterns(excludes);
    return options;
}

void SyncRule::setOptions(const SyncOptions& options)
{
    directionID = SyncDirections::rawValue(options.direction);
    compareID = SyncCompares::rawValue(options.compare);
    deleteExtra = options.deleteExtra;
    excludes = options.excludes.join(QStringLiteral(", "));
}

QString SyncRule::title() const
{
    // The direction passes through options(), so an unknown directionID shows the default
    // direction's title.
    return RemotePath::name(localFolder) + QStringLiteral(" ↔ ") + RemotePath::name(remoteFolder)
        + QStringLiteral(" · ") + SyncDirections::title(options().direction);
}
