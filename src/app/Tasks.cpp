#include "app/Tasks.h"

namespace {

// Main thread only, as the tasks themselves.
int running = 0;

QCoro::Task<void> swallow(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A detached task reports its own failures; what still escapes has no listener left.
    }
    --running;
}

} // namespace

void startDetached(QCoro::Task<void> task)
{
    if (task.isReady())
        return;
    ++running;
    swallow(std::move(task));
}

int runningDetachedTasks()
{
    return running;
}
