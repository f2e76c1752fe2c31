#include "net/FTPConnector.h"

#include "net/ServerCertificate.h"

RemoteFileSystemPtr connectFTP(const FTPConnectRequest& request, std::stop_token stop)
{
    FTPFileSystem::Options options;
    options.host = request.host;
    options.port = request.port;
    options.user = request.user;
    options.password = request.password;
    options.security = request.security;
    options.passive = request.passive;

    FTPFileSystem::checkSupported(options);
    if (request.security != FTPFileSystem::Security::none) {
        const auto seen = ServerCertificate::probeFTP(request.host, request.port,
            request.security == FTPFileSystem::Security::implicitTLS, stop);
        options.pinnedKey = ServerCertificate::acceptedPin(seen, request.host, request.port,
            request.certificates.get(), request.ask);
    }

    auto fileSystem = std::make_shared<FTPFileSystem>(std::move(options));
    fileSystem->homeDirectory(stop);
    return fileSystem;
}
