#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

class PaneModel;

// Keeps a local pane in step with the disk: the folder it shows is watched,
// and when another program adds, removes, renames or touches something in it
// the pane lists it again (PaneModel::reload), once a burst of changes has
// been quiet for a moment, or at the latest a second after its first change.
// Follows the pane to each folder it opens. Used on the main thread; the
// watcher itself lives on a thread of its own.
class LocalFolderWatch : public QObject {
    Q_OBJECT
public:
    explicit LocalFolderWatch(PaneModel* pane, QObject* parent = nullptr);
    ~LocalFolderWatch() override;

    // The folder under watch; empty when none could be watched, or until the
    // watch of the folder opened is in place.
    QString watched() const { return m_watched; }

    static constexpr std::chrono::milliseconds quiet { 200 };
    static constexpr std::chrono::milliseconds longest { 1000 };

private:
    void follow();
    // On the watcher's thread: watches `folder` alone from now on.
    void watch(const QString& folder, const QDateTime& asked);
    void watching(const QString& folder, bool watched, bool changedMeanwhile);
    void changed(const QString& folder);
    void reload();

    PaneModel* m_pane;
    // Adding a watch makes the kernel mark every entry of the folder it holds
    // in memory, a tenth of a second for a million, so the watcher lives on
    // a thread of its own, created there as a child of m_home.
    QThread m_thread;
    QObject* m_home;
    QFileSystemWatcher* m_watcher = nullptr;
    // The folder the pane shows, and the one whose watch is in place.
    QString m_wanted;
    QString m_watched;
    QTimer m_quiet;
    // Since the first change of the burst waiting for its reload.
    QElapsedTimer m_pending;
};
