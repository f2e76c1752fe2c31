#include "kit/FileWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Writes, growth, attribute and link-count changes, a rename or deletion of the
// file itself. Opens and reads are left out: uploading the copy reads it.
constexpr uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

// The process's one inotify instance, shared by every watcher: the number of
// instances per user is small (128 by default) and other programs take theirs
// from it too. Main thread only. Paths on the same file share a watch
// descriptor, so a descriptor is removed only when its last watcher lets go.
class InotifyHub : public QObject {
public:
    static InotifyHub* instance()
    {
        static QPointer<InotifyHub> hub;
        if (!hub && QCoreApplication::instance())
            hub = new InotifyHub(QCoreApplication::instance());
        return hub;
    }

    ~InotifyHub() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int add(const QString& path, FileWatcher* watcher)
    {
        if (m_fd < 0)
            return -1;
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), watchedEvents);
        if (wd < 0)
            return -1;
        QList<FileWatcher*>& list = m_watchers[wd];
        if (!list.contains(watcher))
            list.append(watcher);
        return wd;
    }

    void remove(int wd, FileWatcher* watcher)
    {
        auto it = m_watchers.find(wd);
        // Gone already: the kernel dropped it with its file.
        if (it == m_watchers.end())
            return;
        it->removeAll(watcher);
        if (!it->isEmpty())
            return;
        m_watchers.erase(it);
        inotify_rm_watch(m_fd, wd);
    }

    // Reads every event that is waiting and hands each to its watchers.
    void drain()
    {
        if (m_fd < 0)
            return;
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                dispatch(*event);
            }
        }
    }

private:
    explicit InotifyHub(QObject* parent)
        : QObject(parent)
        , m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0) {
            qWarning("File watching is unavailable: inotify_init1 failed (errno %d)", errno);
            return;
        }
        auto* notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    }

    void dispatch(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: every watcher counts as changed.
            for (const QList<FileWatcher*>& list : std::as_const(m_watchers))
                for (FileWatcher* watcher : list)
                    watcher->changed();
            return;
        }
        if (event.mask & IN_IGNORED) {
            // The watch ended (its file is gone, or it was removed): no event of its own.
            m_watchers.remove(event.wd);
            return;
        }
        const QList<FileWatcher*> list = m_watchers.value(event.wd);
        for (FileWatcher* watcher : list)
            watcher->changed();
    }

    int m_fd = -1;
    QHash<int, QList<FileWatcher*>> m_watchers;
};

FileWatcher::FileWatcher(QString url, std::chrono::milliseconds debounce, std::function<void()> onChange,
    QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_debounce(debounce)
    , m_onChange(std::move(onChange))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, &FileWatcher::fire);
    arm();
}

FileWatcher::~FileWatcher()
{
    stop();
}

void FileWatcher::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_timer.stop();
    if (m_watch >= 0)
        if (InotifyHub* hub = InotifyHub::instance())
            hub->remove(m_watch, this);
    m_watch = -1;
}

void FileWatcher::arm()
{
    InotifyHub* hub = InotifyHub::instance();
    if (!hub)
        return;
    if (m_watch >= 0)
        hub->remove(m_watch, this);
    m_watch = hub->add(m_url, this);
}

void FileWatcher::changed()
{
    if (!m_stopped)
        m_timer.start(m_debounce);
}

void FileWatcher::fire()
{
    if (m_stopped)
        return;
    // Events still waiting happened before this report: take them now, so
    // they do not start another quiet period after the re-arm.
    if (InotifyHub* hub = InotifyHub::instance())
        hub->drain();
    m_timer.stop();
    arm();
    // A copy: the callback may stop or destroy this watcher.
    const std::function<void()> callback = m_onChange;
    if (callback)
        callback();
}
