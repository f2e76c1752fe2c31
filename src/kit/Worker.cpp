#include "kit/Worker.h"

#include <atomic>

QThreadPool& workerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(48);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

namespace {
std::atomic<int> pendingCalls {0};
}

int pendingWorkerCalls()
{
    return pendingCalls.load();
}

void detail::workerCallStarted()
{
    ++pendingCalls;
}

void detail::resumeOnMainThread(std::coroutine_handle<> handle)
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(app);
    QMetaObject::invokeMethod(
        app,
        [handle] {
            handle.resume();
            --pendingCalls;
        },
        Qt::QueuedConnection);
}
