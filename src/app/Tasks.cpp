#include "app/Tasks.h"

namespace {

QCoro::Task<void> swallow(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A detached task reports its own failures; what still escapes has no listener left.
    }
}

} // namespace

void startDetached(QCoro::Task<void> task)
{
    if (task.isReady())
        return;
    swallow(std::move(task));
}
