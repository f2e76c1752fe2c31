/*
 * Holds one standing answer for existing targets: apply() sets it on an "All" answer, and
 * decision() returns it from then on.
 */
#include "kit/ConflictPolicy.h"

ConflictPolicy::ConflictPolicy(bool askBeforeReplacing)
{
    if (!askBeforeReplacing)
        standing = true;
}

std::optional<bool> ConflictPolicy::decision(bool targetExists) const
{
    // Comes before the standing answer, so a missing target is written even after "Skip All".
    if (!targetExists)
        return true;
    return standing;
}

bool ConflictPolicy::apply(ConflictAnswer answer)
{
    switch (answer) {
    case ConflictAnswer::replace:
        return true;
    case ConflictAnswer::skip:
        return false;
    case ConflictAnswer::replaceAll:
        standing = true;
        return true;
    case ConflictAnswer::skipAll:
        standing = false;
        return false;
    }
    // Reached only by a value outside the enum, which counts as a skip so that nothing is
    // replaced.
    return false;
}

QString ConflictPolicy::title(ConflictAnswer answer)
{
    switch (answer) {
    case ConflictAnswer::replace: return tr("Replace");
    case ConflictAnswer::skip: return tr("Skip");
    case ConflictAnswer::replaceAll: return tr("Replace All");
    case ConflictAnswer::skipAll: return tr("Skip All");
    }
    return {};
}

QList<ConflictAnswer> ConflictPolicy::answers()
{
    return {ConflictAnswer::replace, ConflictAnswer::skip, ConflictAnswer::replaceAll, ConflictAnswer::skipAll};
}
