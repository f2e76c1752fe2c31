#pragma once

#include "kit/FileStamp.h"

#include <QString>
#include <QUuid>

#include <optional>

// The outcome of one save of a working copy.
enum class EditAction { nothing, upload, askThenUpload };

// Where working copies live and how a save is judged. Pure: nothing here
// touches a file system, a queue or the user.
namespace EditRules {

// The folder of a site's working copies: root/<site id in upper case>.
QString siteFolder(const QString& root, const QUuid& site);

// The working copy of a remote file: the site's folder plus the path's
// components. Empty, "." and ".." components are dropped, never resolved, so
// the copy cannot lie outside the site's folder; nothing left is the folder.
QString localURL(const QString& root, const QUuid& site, const QString& remotePath);

// `local`: the copy now (none: unreadable); `uploaded`: the copy when it last
// matched the server; `remoteNow`: the server file now (none: gone or not
// answering); `remoteKnown`: the server file as last seen (none: unknown).
EditAction decide(const std::optional<FileStamp>& local, const FileStamp& uploaded,
    const std::optional<FileStamp>& remoteNow, const std::optional<FileStamp>& remoteKnown);

}
