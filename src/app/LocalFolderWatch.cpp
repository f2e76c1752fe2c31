#include "app/LocalFolderWatch.h"

#include "app/PaneModel.h"
#include "app/Tasks.h"

#include <QFileInfo>

LocalFolderWatch::LocalFolderWatch(PaneModel* pane, QObject* parent)
    : QObject(parent)
    , m_pane(pane)
    , m_home(new QObject)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quiet);
    connect(&m_quiet, &QTimer::timeout, this, &LocalFolderWatch::reload);
    m_thread.setObjectName(QStringLiteral("Local folder watch"));
    m_home->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_home, &QObject::deleteLater);
    m_thread.start();
    connect(pane, &PaneModel::pathChanged, this, &LocalFolderWatch::follow);
    follow();
}

LocalFolderWatch::~LocalFolderWatch()
{
    m_thread.quit();
    m_thread.wait();
}

void LocalFolderWatch::follow()
{
    const QString path = m_pane->path();
    if (path == m_wanted)
        return;
    m_wanted = path;
    m_watched.clear();
    // A change of the folder left behind is no reason to list the new one.
    m_quiet.stop();
    m_pending.invalidate();
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    QMetaObject::invokeMethod(m_home, [this, path, asked] { watch(path, asked); }, Qt::QueuedConnection);
}

void LocalFolderWatch::watch(const QString& folder, const QDateTime& asked)
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(m_home);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &LocalFolderWatch::changed);
    }
    if (const QStringList folders = m_watcher->directories(); !folders.isEmpty())
        m_watcher->removePaths(folders);
    // A folder that cannot be watched (gone, unreadable) is only listed as opened.
    const bool watched = !folder.isEmpty() && m_watcher->addPath(folder);
    // What changed after the pane showed the folder and before the watch was
    // in place sent no event; the folder's time tells of it (the kernel's
    // clock for file times runs up to a tick behind).
    const bool meanwhile
        = watched && QFileInfo(folder).lastModified() >= asked.addMSecs(-10);
    QMetaObject::invokeMethod(
        this, [this, folder, watched, meanwhile] { watching(folder, watched, meanwhile); }, Qt::QueuedConnection);
}

void LocalFolderWatch::watching(const QString& folder, bool watched, bool changedMeanwhile)
{
    if (folder != m_wanted)
        return;
    m_watched = watched ? folder : QString();
    if (changedMeanwhile)
        changed(folder);
}

void LocalFolderWatch::changed(const QString& folder)
{
    // A change the folder left behind sent before the watch moved on.
    if (folder != m_wanted)
        return;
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
