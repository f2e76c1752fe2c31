/*
 * Turns a filled-in request into one blocking call to the SSH, FTP or WebDAV connector. connect
 * checks the port, takes the brackets off the host, then branches on the site's protocol: SSH and
 * FTP are tested for, and WebDAV takes whatever is left. Trust goes by branch: known hosts with
 * their question for SSH, certificates with theirs for the other two.
 */
#include "app/SiteConnectRequest.h"

#include "kit/FileSystemError.h"
#include "net/FTPConnector.h"
#include "net/SSHConnector.h"
#include "net/WebDAVConnector.h"

namespace {

// An IPv6 address as users copy it from URLs and logs, "[::1]": the
// libraries want it bare, and add the brackets where a URL needs them.
QString bareHost(const QString& host)
{
    // The colon sets an address apart from a bracketed name: "[::1]" becomes "::1", while
    // "[files]", "[]" and a bare "::1" come back unchanged.
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
        && host.contains(QLatin1Char(':')))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

void SiteConnectRequest::checkPort(const Site& site)
{
    // Both ends are valid; 0 and 65536 throw. The int casts in connect rely on this having run
    // first.
    if (site.port < 1 || site.port > 65535)
        throw FileSystemError(tr("The port is a number from 1 to 65535."));
}

RemoteFileSystemPtr SiteConnectRequest::connect(std::stop_token stop) const
{
    checkPort(site);
    const SiteProtocol protocol = site.siteProtocol();
    const QString host = bareHost(site.host);
    if (protocol.isSSH()) {
        SSHConnectRequest request;
        request.protocol = protocol == SiteProtocol::scp ? SSHConnectRequest::Protocol::scp
                                                         : SSHConnectRequest::Protocol::sftp;
        request.host = host;
        request.port = int(site.port);
        request.user = site.user;
        // The passphrase is passed on as the optional it is, but a missing password becomes an
        // empty string. Every auth other than key logs in by password.
        request.login = site.auth() == SiteAuth::key ? SFTPLogin::keyFile(site.keyPath, passphrase)
                                                     : SFTPLogin::password(password.value_or(QString()));
        request.knownHosts = knownHosts;
        request.askTrust = askTrust;
        return connectSSH(request, stop);
    }
    if (protocol.isFTP()) {
        FTPConnectRequest request;
        // An FTP protocol that is neither of the two FTPS ones connects without TLS.
        request.security = protocol == SiteProtocol::ftpsExplicit ? FTPFileSystem::Security::explicitTLS
            : protocol == SiteProtocol::ftpsImplicit              ? FTPFileSystem::Security::implicitTLS
                                                                  : FTPFileSystem::Security::none;
        request.host = host;
        request.port = int(site.port);
        request.user = site.user;
        request.password = password.value_or(QString());
        request.passive = site.passiveMode;
        request.certificates = certificates;
        request.ask = askCertificate;
        request.times = times;
        return connectFTP(request, stop);
    }
    WebDAVConnectRequest request;
    request.secure = protocol == SiteProtocol::webdavs;
    request.host = host;
    request.port = int(site.port);
    request.user = site.user;
    request.password = password.value_or(QString());
    request.basePath = site.basePath;
    request.certificates = certificates;
    request.ask = askCertificate;
    return connectWebDAV(request, stop);
}
