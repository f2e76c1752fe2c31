/*
 * Runs a private ProFTPD as a plain FTP, FTP over TLS or SFTP server, depending on the mode.
 * start() writes the daemon's own user, group and configuration files into a folder named after
 * the caller's name, adds the part for the mode and then the caller's extra lines, and launches
 * it. The disk size and time zone members are read during start(), so they must be set before it.
 * The log readers return the files that configuration names.
 */
#include "net/support/Proftpd.h"

#include "net/support/SSHServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace harness {

namespace {

// A short write counts as a failure. The file is closed on return, before the daemon reads it.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The keys the SSH test servers authorise, as mod_sftp reads them (RFC 4716).
QByteArray authorizedKeys(QString& error)
{
    const SSHKeys& keys = sshKeys();
    // The keys' own error is passed on even if each conversion succeeds, so the caller checks
    // error and not the returned text.
    error = keys.error;
    QByteArray converted;
    // ssh-keygen -e turns each public key into an RFC 4716 block. The blocks are joined into one
    // file, and any of these keys then lets the user in.
    for (const QString& key : {keys.keyEd25519, keys.keyRSA, keys.keyPlainEd25519}) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-e"), QStringLiteral("-f"), key + QStringLiteral(".pub")});
        if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0) {
            error = QStringLiteral("ssh-keygen -e %1: %2").arg(key, QString::fromUtf8(keygen.readAllStandardError()));
            return {};
        }
        converted += keygen.readAllStandardOutput();
    }
    return converted;
}

} // namespace

QString Proftpd::program(QString* why)
{
    return serverPath(QStringLiteral("proftpd"), why);
}

bool Proftpd::start(const QString& name, Mode mode, const QString& extraConfig)
{
    const QString daemon = program(&m_error);
    if (daemon.isEmpty())
        return false;
    // The program lies two folders below the root of its package tree: for /x/usr/sbin/proftpd
    // this gives /x/usr/sbin/../.., which is /x. ModulePath below builds on it.
    const QString root = QFileInfo(daemon).absolutePath() + QStringLiteral("/../..");
    m_folder = serverRoot() + QStringLiteral("/proftpd-") + name;
    QDir().mkpath(m_folder);
    const TestUser& user = testUser();
    makeUserFolder(user.home);
    m_port = freePort();

    // ProFTPD refuses root; the test user logs in from the daemon's own file.
    const QString hash = user.passwordHash;
    const QString passwd = m_folder + QStringLiteral("/passwd");
    const QString group = m_folder + QStringLiteral("/group");
    // The lines have the form of /etc/passwd and /etc/group: name, hash, uid, gid, an empty
    // comment field, home and shell.
    if (!writeFile(passwd, QStringLiteral("%1:%2:%3:%4::%5:/bin/sh\n").arg(user.name, hash).arg(user.uid).arg(user.gid).arg(user.home).toUtf8())
        || !writeFile(group, QStringLiteral("%1:x:%2:\n").arg(user.name).arg(user.gid).toUtf8())) {
        m_error = QStringLiteral("cannot write the password files in ") + m_folder;
        return false;
    }
    // The file holds the password hash, and mod_auth_file refuses one that everybody can read.
    QFile::setPermissions(passwd, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // AuthOrder names mod_auth_file alone, so system accounts cannot log in. "DefaultRoot ~" shows
    // the user its home folder as "/". One protocol module is loaded: mod_sftp for SFTP, otherwise
    // mod_tls, which stays without a TLSEngine line in plain mode.
    QString config = QStringLiteral(
        "ModulePath %1/usr/lib/proftpd\nModuleControlsACLs insmod,rmmod allow user root\n"
        "LoadModule %6\n"
        "ServerType standalone\nDefaultAddress 127.0.0.1\nSocketBindTight on\nPort %2\nUser nobody\nGroup nogroup\n"
        "UseIPv6 off\nWtmpLog off\nUseReverseDNS off\nRequireValidShell off\nAuthOrder mod_auth_file.c\n"
        "AuthUserFile %3\nAuthGroupFile %4\nDefaultRoot ~\nListOptions \"-a\"\nAllowOverwrite on\n"
        "AllowStoreRestart on\nAllowRetrieveRestart on\nTimesGMT on\nUmask 022\nMaxInstances 64\n"
        "PidFile %5/proftpd.pid\nScoreboardFile %5/proftpd.score\nDelayTable %5/proftpd.delay\n"
        "SystemLog %5/system.log\nExtendedLog %5/commands.log ALL\n")
                         .arg(root)
                         .arg(m_port)
                         .arg(passwd, group, m_folder,
                             mode == Mode::sftp ? QStringLiteral("mod_sftp.c") : QStringLiteral("mod_tls.c"));
    if (mode == Mode::sftp) {
        const QString keys = m_folder + QStringLiteral("/authorized_keys");
        QDir().mkpath(keys);
        const QByteArray authorized = authorizedKeys(m_error);
        // The file is named after the user because the SFTPAuthorizedUserKeys path below ends in
        // %u.
        if (!m_error.isEmpty() || !writeFile(keys + QLatin1Char('/') + user.name, authorized)) {
            m_error = QStringLiteral("cannot write the authorised keys: ") + m_error;
            return false;
        }
        // arg() fills only numbered places, so "%u" survives for mod_sftp, which puts the login
        // name there. The host key comes from the key folder shared with the SSH test servers.
        config += QStringLiteral("SFTPEngine on\nSFTPHostKey %1/host_ed25519\nSFTPAuthorizedUserKeys file:%2/%u\n"
                                 "SFTPAuthMethods publickey password\nSFTPLog %3/sftp.log\n")
                      .arg(sshKeys().root, keys, m_folder);
    } else if (mode != Mode::plain) {
        const Certificate& certificate = selfSignedCertificate();
        // With "TLSRequired on" neither the control nor the data connection works unencrypted.
        config += QStringLiteral("TLSEngine on\nTLSRequired on\nTLSRSACertificateFile %1\nTLSRSACertificateKeyFile %2\n"
                                 "TLSProtocol TLSv1.2 TLSv1.3\nTLSLog %3/tls.log\n")
                      .arg(certificate.certPath, certificate.keyPath, m_folder);
        // NoSessionReuseRequired accepts data connections that do not resume the control
        // connection's TLS session. UseImplicitSSL expects TLS from the first byte, without an
        // AUTH command.
        config += mode == Mode::implicitTLS ? QStringLiteral("TLSOptions NoSessionReuseRequired UseImplicitSSL\n")
                                            : QStringLiteral("TLSOptions NoSessionReuseRequired\n");
    }
    // A setting of the extra lines replaces the default.
    if (extraConfig.contains(QStringLiteral("TimesGMT")))
        config.remove(QStringLiteral("TimesGMT on\n"));
    // No configuration section is open at this point, so the extra lines apply to the whole
    // server.
    config += extraConfig;
    const QString configPath = m_folder + QStringLiteral("/proftpd.conf");
    if (!writeFile(configPath, config.toUtf8())) {
        m_error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    ServerProcess::Options options;
    options.isolated = true;
    // With 0 bytes the user's home stays on the ordinary disk.
    if (m_diskBytes > 0) {
        options.smallDisk = user.home;
        options.smallDiskBytes = m_diskBytes;
    }
    options.logFile = m_folder + QStringLiteral("/stderr.log");
    if (!m_timeZone.isEmpty())
        options.environment.insert(QStringLiteral("TZ"), m_timeZone);
    // In the foreground, so the harness stops it by its pid.
    if (!m_process.startListening(daemon, { QStringLiteral("--nodaemon"), QStringLiteral("-c"), configPath }, options, { m_port })) {
        // The daemon's own output is added, as it usually names the setting it refused.
        m_error = m_process.error() + QLatin1Char('\n') + m_process.log();
        return false;
    }
    return true;
}

QString Proftpd::commands() const
{
    // Holds the commands of all sessions, since ExtendedLog is set to ALL. It is empty while the
    // file does not exist.
    QFile file(m_folder + QStringLiteral("/commands.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Proftpd::tlsLog() const
{
    // Only the TLS modes configure this log.
    QFile file(m_folder + QStringLiteral("/tls.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Proftpd::sftpLog() const
{
    // Only the SFTP mode configures this log.
    QFile file(m_folder + QStringLiteral("/sftp.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}
