/*
 * Gives tests scratch files below the system's temporary folder and points the process's XDG
 * variables at another folder there.
 */
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/velmora-test-XXXXXX"))
{
}

QString TempDir::write(const QString& relative, const QByteArray& data) const
{
    const QString path = file(relative);
    // QFile creates no missing folders, so the parents must exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return path;
}

QByteArray TempDir::read(const QString& relative) const
{
    QFile f(file(relative));
    // A missing file reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString TempDir::mkdir(const QString& relative) const
{
    const QString path = file(relative);
    QDir().mkpath(path);
    return path;
}

void isolateUserFolders()
{
    // Static, so the folder outlives this call and is removed at normal process exit.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/velmora-home-XXXXXX"));
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
}
