/*
 * Turns optional stored settings into plain values, so callers need no fallback of their own.
 */
#include "app/Preferences.h"

#include "app/UserDefaults.h"

#include <algorithm>

int Preferences::parallelTransfers()
{
    const std::optional<qint64> stored = UserDefaults::shared().integer(QStringLiteral("parallelTransfers"));
    if (!stored)
        return 2;
    // Clamping in 64 bits before narrowing makes a huge stored number 8, not a wrapped int.
    return int(std::clamp<qint64>(*stored, 1, 8));
}

bool Preferences::askBeforeReplacing()
{
    return UserDefaults::shared().boolean(QStringLiteral("askBeforeReplacing")).value_or(true);
}
