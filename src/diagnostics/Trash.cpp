/*
 * Deletes for good one item that lies in the Trash, found by the original path its .trashinfo file
 * records. removeTrashed() goes through the candidates of trashFolders() in order, compares each
 * entry's recordedPath() with the wanted path, and passes the stored item to removeItem(). The
 * first match ends the search, so a second item trashed from the same path stays.
 */
#include "diagnostics/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TrashFolder {
    QString path;
    // Where relative "Path=" values start (a Trash at the top of a mount).
    QString top;
};

QList<TrashFolder> trashFolders(const QString& originalPath)
{
    QList<TrashFolder> folders;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        folders.append({ data + QStringLiteral("/Trash"), QStringLiteral("/") });
    // The parent folder is asked, because the item itself has already left originalPath.
    QString top = QStorageInfo(QFileInfo(originalPath).absolutePath()).rootPath();
    if (!top.isEmpty()) {
        if (!top.endsWith(QLatin1Char('/')))
            top += QLatin1Char('/');
        const QString uid = QString::number(::getuid());
        // For uid 1000 and a mount at /mnt/usb: /mnt/usb/.Trash/1000, then /mnt/usb/.Trash-1000.
        folders.append({ top + QStringLiteral(".Trash/") + uid, top });
        folders.append({ top + QStringLiteral(".Trash-") + uid, top });
    }
    return folders;
}

std::optional<QString> recordedPath(const QString& infoFile, const QString& top)
{
    QFile file(infoFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("Path="))
            continue;
        // "Path=docs/a%20b" under the top "/mnt/usb/" gives "/mnt/usb/docs/a b".
        const QString path = QUrl::fromPercentEncoding(line.mid(5).trimmed());
        return path.startsWith(QLatin1Char('/')) ? path : top + path;
    }
    return std::nullopt;
}

bool removeItem(const QString& path)
{
    struct stat st {};
    // A link whose target is gone still passes lstat, so it can be removed too.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Only a real folder is emptied; a link goes as a link.
    if (S_ISDIR(st.st_mode))
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

bool Trash::removeTrashed(const QString& originalPath)
{
    const QString suffix = QStringLiteral(".trashinfo");
    for (const TrashFolder& trash : trashFolders(originalPath)) {
        const QDir info(trash.path + QStringLiteral("/info"));
        const QStringList entries = info.entryList({ QLatin1Char('*') + suffix }, QDir::Files | QDir::Hidden);
        for (const QString& entry : entries) {
            // An entry without a readable path gives nullopt, which equals no string, so it is
            // skipped.
            if (recordedPath(info.filePath(entry), trash.top) != originalPath)
                continue;
            const QString name = entry.chopped(suffix.size());
            const bool removed = removeItem(trash.path + QStringLiteral("/files/") + name);
            // The remove stands left of && so that it runs whatever `removed` is; true needs both.
            return QFile::remove(info.filePath(entry)) && removed;
        }
    }
    return false;
}
