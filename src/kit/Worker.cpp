#include "kit/Worker.h"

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

void detail::resumeOnMainThread(std::coroutine_handle<> handle)
{
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT(app);
    QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
}
