/*
 * Resolves the editor through the caller's lookup, caching nothing.
 */
#include "kit/EditorChoice.h"

namespace EditorChoice {

std::optional<QString> appURL(const std::optional<QString>& stored, const Lookup& lookup)
{
    // An empty id counts as unset and never reaches `lookup`.
    if (stored && !stored->isEmpty())
        if (auto found = lookup(*stored))
            return found;
    return lookup(QString::fromLatin1(defaultEditorBundleID));
}

}
