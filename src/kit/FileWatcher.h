#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class InotifyHub;

// Watches one local file and reports each burst of changes once, a quiet
// period after its last event. Before each report it attaches anew to whatever
// file stands at the path, so a save that replaces the file stays watched;
// when nothing stands there the watcher goes blind for good. Main thread only:
// events and the report arrive through the event loop.
class FileWatcher : public QObject {
    Q_OBJECT

public:
    // Watching is in force when the constructor returns (blind when the file
    // cannot be watched).
    FileWatcher(QString url, std::chrono::milliseconds debounce, std::function<void()> onChange,
        QObject* parent = nullptr);
    ~FileWatcher() override;

    const QString& url() const { return m_url; }
    std::chrono::milliseconds debounce() const { return m_debounce; }
    // Whether a file is under watch: false once blind or stopped.
    bool isWatching() const { return m_watch >= 0; }

    // Ends watching; no report starts after it returns. Repeating it is harmless.
    void stop();

private:
    friend class InotifyHub;

    void arm();
    // An event of the watched file: the quiet period starts again.
    void changed();
    void fire();

    const QString m_url;
    const std::chrono::milliseconds m_debounce;
    const std::function<void()> m_onChange;
    QTimer m_timer;
    // The inotify watch descriptor, -1 when nothing is watched.
    int m_watch = -1;
    bool m_stopped = false;
};
