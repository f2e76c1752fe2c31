#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>

class PaneModel;

// Keeps a local pane in step with the disk: the folder it shows is watched,
// and when another program adds, removes, renames or touches something in it
// the pane lists it again (PaneModel::reload), once a burst of changes has
// been quiet for a moment, or at the latest a second after its first change.
// Follows the pane to each folder it opens. Main thread only.
class LocalFolderWatch : public QObject {
    Q_OBJECT
public:
    explicit LocalFolderWatch(PaneModel* pane, QObject* parent = nullptr);

    // The folder under watch; empty when none could be watched.
    QString watched() const;

    static constexpr std::chrono::milliseconds quiet { 200 };
    static constexpr std::chrono::milliseconds longest { 1000 };

private:
    void follow();
    void changed();
    void reload();

    PaneModel* m_pane;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    // Since the first change of the burst waiting for its reload.
    QElapsedTimer m_pending;
};
