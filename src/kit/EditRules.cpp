/*
 * Builds working-copy paths by joining strings alone, and judges a save by comparing stamps, where
 * the first test that applies decides.
 */
#include "kit/EditRules.h"

#include <QStringList>

namespace EditRules {

QString siteFolder(const QString& root, const QUuid& site)
{
    QString folder = root;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + site.toString(QUuid::WithoutBraces).toUpper();
}

QString localURL(const QString& root, const QUuid& site, const QString& remotePath)
{
    QString path = siteFolder(root, site);
    const QStringList parts = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // "/a/../b" becomes a/b below the site's folder, not b.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        path += QLatin1Char('/') + part;
    }
    return path;
}

EditAction decide(const std::optional<FileStamp>& local, const FileStamp& uploaded,
    const std::optional<FileStamp>& remoteNow, const std::optional<FileStamp>& remoteKnown)
{
    // Tested first: an unchanged copy is not sent, even when the server's file has changed.
    if (!local || *local == uploaded)
        return EditAction::nothing;
    if (!remoteNow)
        return EditAction::upload;
    // Without an earlier stamp a change on the server cannot be ruled out, so the user is asked.
    if (!remoteKnown)
        return EditAction::askThenUpload;
    return *remoteKnown == *remoteNow ? EditAction::upload : EditAction::askThenUpload;
}

}
