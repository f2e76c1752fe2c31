#include "app/LocalFolderWatch.h"

#include "app/PaneModel.h"
#include "app/Tasks.h"

LocalFolderWatch::LocalFolderWatch(PaneModel* pane, QObject* parent)
    : QObject(parent)
    , m_pane(pane)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    connect(&m_quiet, &QTimer::timeout, this, &LocalFolderWatch::reload);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &LocalFolderWatch::changed);
    connect(pane, &PaneModel::pathChanged, this, &LocalFolderWatch::follow);
    follow();
}

QString LocalFolderWatch::watched() const
{
    const QStringList folders = m_watcher.directories();
    return folders.isEmpty() ? QString() : folders.first();
}

void LocalFolderWatch::follow()
{
    const QString path = m_pane->path();
    if (path == watched())
        return;
    if (const QStringList folders = m_watcher.directories(); !folders.isEmpty())
        m_watcher.removePaths(folders);
    // A change of the folder left behind is no reason to list the new one.
    m_quiet.stop();
    m_pending.invalidate();
    // A folder that cannot be watched (gone, unreadable) is only listed as opened.
    if (!path.isEmpty())
        m_watcher.addPath(path);
}

void LocalFolderWatch::changed()
{
    if (!m_pending.isValid())
        m_pending.start();
    // A folder that keeps changing is still listed now and then.
    if (m_pending.elapsed() >= longest.count())
        reload();
    else
        m_quiet.start();
}

void LocalFolderWatch::reload()
{
    m_quiet.stop();
    m_pending.invalidate();
    startDetached(m_pane->reload());
}
