/*
 * Turns a connect request into a ready remote file system in stages that each need the one before:
 * login material, host name check, session with host-key check and login, then an SFTP client on
 * that session. SCP needs the session alone and returns early. Failures after the login is built
 * pass through SSHError::readable() before they leave, so callers get finished sentences or a
 * cancellation.
 */
#include "net/SSHConnector.h"

#include "kit/KnownHosts.h"
#include "net/HostKeyCheck.h"
#include "net/SCPFileSystem.h"
#include "net/SFTPClient.h"
#include "net/SFTPFileSystem.h"
#include "net/SSHError.h"

RemoteFileSystemPtr connectSSH(const SSHConnectRequest& request, std::stop_token stop)
{
    // Done before any network work, so an unreadable key file fails without a connection; its
    // error is already worded and skips readable().
    const SSHAuthentication authentication = SSHLogin::authentication(request.user, request.login);

    // A host with white space or control characters is no host name; it must
    // reach neither the resolver nor the known-hosts file.
    if (!KnownHosts::isUsableHost(request.host))
        std::rethrow_exception(SSHError::readable(
            std::make_exception_ptr(SSHError::network(NetworkFailure::cannotFindHost)),
            request.host, request.user, false));

    HostKeyCheck check(request.host, request.port, request.knownHosts, request.askTrust);
    std::shared_ptr<SSHSession> session;
    try {
        session = SSHSession::connect({request.host, request.port, request.timeout, request.noProgressLimit}, authentication,
            [&check](const QString& key) { check(key); }, stop);
    } catch (...) {
        // check lives outside the try block, so rejected() can still be asked here.
        std::rethrow_exception(
            SSHError::readable(std::current_exception(), request.host, request.user, check.rejected()));
    }

    if (request.protocol == SSHConnectRequest::Protocol::scp)
        return std::make_shared<SCPFileSystem>(session, request.host, request.user);

    std::unique_ptr<SFTPClient> sftp;
    try {
        sftp = SFTPClient::open(*session, stop);
    } catch (...) {
        const auto error = std::current_exception();
        session->close();
        std::rethrow_exception(SSHError::readable(error, request.host, request.user, false));
    }
    return std::make_shared<SFTPFileSystem>(session, std::move(sftp), request.host, request.user);
}
