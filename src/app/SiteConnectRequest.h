#pragma once

#include "kit/FileSystem.h"
#include "kit/KnownHostsFile.h"
#include "kit/ServerTimes.h"
#include "kit/Site.h"
#include "kit/TrustedCertificatesFile.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

// A saved site with what connecting it needs besides: its secrets and who
// answers the questions of trust. The one place a site becomes the connect
// request of its protocol.
struct SiteConnectRequest {
    Q_DECLARE_TR_FUNCTIONS(SiteConnectRequest)
public:
    Site site;
    // The password; the key's passphrase for a key login.
    std::optional<QString> password;
    std::optional<QString> passphrase;
    std::shared_ptr<KnownHostsFile> knownHosts;
    KnownHostsFile::Ask askTrust;
    std::shared_ptr<TrustedCertificatesFile> certificates;
    CertificateAsk askCertificate;
    // What earlier connections learnt of the server's times.
    std::shared_ptr<ServerTimes> times;

    // Throws FileSystemError "The port is a number from 1 to 65535." for a
    // stored port outside that range, which narrowing would bend into one.
    static void checkPort(const Site& site);

    // Connects, blocking (run it on a worker); the port is checked before
    // anything is sent. Throws FileSystemError with the sentence for the user,
    // or CancellationError.
    RemoteFileSystemPtr connect(std::stop_token stop) const;
};
