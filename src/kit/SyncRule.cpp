#include "kit/SyncRule.h"

#include "kit/Site.h"

bool SyncRule::operator==(const SyncRule& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

size_t qHash(const SyncRule& rule, size_t seed)
{
    return RecordIdentity::hash(rule.id, rule.uid, seed);
}
