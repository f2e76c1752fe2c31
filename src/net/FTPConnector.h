#pragma once

#include "kit/FileSystem.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/FTPFileSystem.h"

#include <memory>
#include <stop_token>

// Everything needed to connect an FTP or FTPS site.
struct FTPConnectRequest {
    FTPFileSystem::Security security = FTPFileSystem::Security::none;
    QString host;
    int port = 21;
    QString user;
    QString password;
    bool passive = true;
    // Consulted for FTPS certificates the system does not trust.
    std::shared_ptr<TrustedCertificatesFile> certificates;
    // Asks the user about such a certificate; blocks until answered; called on
    // the connecting thread (never the main thread). False when nobody can answer.
    CertificateAsk ask;
    // What earlier connections to this server learnt of its times.
    std::shared_ptr<ServerTimes> times;
};

// Connects an FTP or FTPS site, blocking (call it on a worker): for FTPS the
// certificate is probed and decided first (system trust, then the trusted-
// certificates file, then the user) and its public key pinned; then the home
// folder is read as the login check. Throws DescribedError subclasses with
// finished sentences (FileSystemError, RequestFailure), or CancellationError.
RemoteFileSystemPtr connectFTP(const FTPConnectRequest& request, std::stop_token stop);
