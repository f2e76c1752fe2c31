/*
 * Keeps the self-test's result in two atomics, one for the code and one saying that it has been
 * set.
 */
#include "app/SelfTestExit.h"

#include <atomic>

namespace {
// Unset until the self-test stores its result.
std::atomic<int> stored { -1 };
std::atomic<bool> finished { false };
}

bool SelfTestExit::requested(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--selftest"));
}

void SelfTestExit::setCode(int code)
{
    // The code is stored before the flag, so a reader that sees the flag also sees the code.
    stored = code;
    finished = true;
}

std::optional<int> SelfTestExit::code()
{
    return finished ? std::optional<int>(stored.load()) : std::nullopt;
}

int SelfTestExit::status()
{
    return code().value_or(1);
}
