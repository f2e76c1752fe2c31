#pragma once

#include "kit/FileSystem.h"
#include "kit/TrustedCertificatesFile.h"

#include <QString>

#include <memory>
#include <stop_token>

// What connecting a WebDAV site needs of the site and the application.
struct WebDAVConnectRequest {
    bool secure = true; // https; false: http
    QString host;       // as stored; an IPv6 address without brackets
    int port = 0;
    QString user;
    QString password; // empty when none is saved
    QString basePath; // the site's base path as typed; empty for the root
    std::shared_ptr<TrustedCertificatesFile> certificates;
    // Puts a certificate the system does not trust to the user; blocking, called
    // on the connecting thread (never the main thread); false when the user
    // refuses or can no longer be asked.
    CertificateAsk ask;
};

// "http[s]://host:port", the host in brackets when it holds ":".
QString webDAVOrigin(bool secure, const QString& host, int port);

// Builds the site's WebDAV file system and checks that its base folder is a
// folder on the server, which is also the login check and, over HTTPS, the
// first certificate decision. Blocking: call it from a worker thread. Throws a
// DescribedError with the sentence for the user (a refused certificate or
// login, an unreachable server, "The folder “<base>” isn’t on the server. Check
// the site’s path.") or CancellationError.
RemoteFileSystemPtr connectWebDAV(const WebDAVConnectRequest& request, std::stop_token stop);
