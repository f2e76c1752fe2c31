#include "kit/Worker.h"

#include <atomic>

QThreadPool& workerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        // Pool threads mostly wait on the network, not the CPU: eight transfer
        // runs, as many stopped runs still ending their blocking call, a connect
        // held by an open trust question, and the panes' listings and folder-tree
        // loads must all fit at once, or a listing waits behind a transfer.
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

namespace {
template <typename F>
void postToMainThread(F fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(app);
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
}

void detail::resumeOnMainThread(std::coroutine_handle<> handle)
{
    postToMainThread([handle] { handle.resume(); });
}

void detail::resumeWorkerCall(std::coroutine_handle<> handle)
{
    postToMainThread([handle] {
        handle.resume();
        --pendingCalls;
    });
}
