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
    options.times = request.times;

    FTPFileSystem::checkSupported(options);
    std::shared_ptr<EarlySocket> early;
    if (request.security != FTPFileSystem::Security::none) {
        // The login's connection starts beside the certificate check: a
        // server that takes long to set up a session does it once meanwhile.
        early = std::make_shared<EarlySocket>();
        const auto seen = ServerCertificate::probeFTP(request.host, request.port,
            request.security == FTPFileSystem::Security::implicitTLS, stop, early.get());
        // An answer may take long; the server would not wait for it.
        const CertificateAsk ask = [&](const CertificateQuestion& question) {
            early->drop();
            return request.ask(question);
        };
        options.pinnedKey = ServerCertificate::acceptedPin(seen, request.host, request.port,
            request.certificates.get(), request.ask ? ask : request.ask);
        options.earlySocket = early;
    }

    auto fileSystem = std::make_shared<FTPFileSystem>(std::move(options));
    fileSystem->homeDirectory(stop);
    if (early)
        early->drop();
    return fileSystem;
}
