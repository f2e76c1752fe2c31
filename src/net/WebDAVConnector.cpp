/*
 * Builds a WebDAV file system from a site's settings and lets it out only after one stat of the
 * base folder has succeeded.
 */
#include "net/WebDAVConnector.h"

#include "kit/FileSystemError.h"
#include "kit/WebDAV.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"

#include <QCoreApplication>

QString webDAVOrigin(bool secure, const QString& host, int port)
{
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + hostPart + QLatin1Char(':')
        + QString::number(port);
}

RemoteFileSystemPtr connectWebDAV(const WebDAVConnectRequest& request, std::stop_token stop)
{
    auto delegate = std::make_shared<SessionDelegate>(
        request.host, request.port, request.user, request.password, request.certificates, request.ask);
    const QString base = WebDAV::normalizedBase(request.basePath);
    auto fileSystem = std::make_shared<WebDAVFileSystem>(webDAVOrigin(request.secure, request.host, request.port),
        base, std::move(delegate));
    std::optional<FileEntry> entry;
    try {
        entry = fileSystem->stat(base, stop);
    } catch (...) {
        // The session is ended on this way out too, whatever was thrown, a cancellation included.
        fileSystem->close();
        throw;
    }
    // stat() answers a 404 with nothing instead of throwing, so a missing base ends here, together
    // with one that is a file.
    if (!entry || !entry->isDirectory()) {
        fileSystem->close();
        throw FileSystemError(QCoreApplication::translate("WebDAVConnector",
            "The folder “%1” isn’t on the server. Check the site’s path.")
                                  .arg(base));
    }
    return fileSystem;
}
