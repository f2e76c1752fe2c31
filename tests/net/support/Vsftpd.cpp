/*
 * Writes a configuration for one vsftpd process, starts it and reads its log back. start()
 * prepares the folders and chooses the port, and startOnce() turns both into vsftpd.conf and
 * launches the process; the two share m_folder, m_dataRoot, m_port and m_error. The address,
 * namespace, disk size and time zone are read from members during a start, so their setters have
 * to be called before it. commands() depends on the log path and the log_ftp_protocol setting
 * written here.
 */
#include "net/support/Vsftpd.h"

#include <QDir>
#include <QFile>

namespace harness {

bool Vsftpd::start(const QString& name, Mode mode, const QString& certificatePath, const QString& keyPath, int port,
    const QString& extraConfig)
{
    const QString folder = serverRoot() + QStringLiteral("/vsftpd-") + name;
    m_folder = folder;
    QDir().mkpath(folder + QStringLiteral("/empty"));
    m_dataRoot = makeUserFolder(folder + QStringLiteral("/data"));
    // vsftpd enters the user's home before its local_root.
    makeUserFolder(testUser().home);
    // A free port may be taken by another test process before vsftpd binds
    // it: a server on a port of its own choosing tries other ports then.
    for (int attempt = 0;; ++attempt) {
        m_port = port > 0 ? port : freePort();
        if (startOnce(mode, certificatePath, keyPath, extraConfig))
            return true;
        // The port clash is recognised by the wording of the error, so a change to that text ends
        // the retries. Attempts count from 0, which makes 4 the fifth and last one. A port given
        // by the caller is tried once and not exchanged for another.
        if (port > 0 || attempt == 4 || !m_error.contains(QLatin1String("taken by another")))
            return false;
    }
}

bool Vsftpd::startOnce(Mode mode, const QString& certificatePath, const QString& keyPath, const QString& extraConfig)
{
    const QString& folder = m_folder;
    // A retry that succeeds must not leave the port error of the attempt before it for error() to
    // return.
    m_error.clear();
    // arg(m_port) fills %1 first; the call with three strings then fills %2, %3 and %4 in one
    // pass, so a "%3" inside a path is not replaced again.
    QString config = QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=%4\nlisten_port=%1\nbackground=NO\n"
        "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
        "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=%2\npam_service_name=vsftpd\n"
        "secure_chroot_dir=%3/empty\nnopriv_user=nobody\npasv_enable=YES\nport_enable=YES\n"
        "connect_from_port_20=NO\nuse_localtime=NO\nseccomp_sandbox=NO\nsyslog_enable=NO\n"
        "vsftpd_log_file=%3/vsftpd.log\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
        "dirmessage_enable=NO\nmax_per_ip=0\nmax_clients=0\n")
                         .arg(m_port)
                         .arg(m_dataRoot, folder, m_address.isEmpty() ? QStringLiteral("127.0.0.1") : m_address);
    if (mode == Mode::plain) {
        config += QStringLiteral("ssl_enable=NO\n");
    } else {
        const Certificate& fallback = selfSignedCertificate();
        // Each path falls back by itself: give both or neither, as a certificate does not work
        // with the key of another.
        config += QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\nssl_ciphers=HIGH\n"
                                 "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\n")
                      .arg(certificatePath.isEmpty() ? fallback.certPath : certificatePath,
                          keyPath.isEmpty() ? fallback.keyPath : keyPath);
        if (mode == Mode::implicitTLS)
            config += QStringLiteral("implicit_ssl=YES\n");
    }
    QStringList lines = config.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : extraConfig.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The "=" belongs to the key: "listen=NO" drops "listen=YES" but leaves "listen_port=…"
        // alone. When extraConfig repeats a setting, its last line stays.
        const QString key = line.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        lines.removeIf([&](const QString& existing) { return existing.startsWith(key); });
        lines.append(line);
    }
    config = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const QString configPath = folder + QStringLiteral("/vsftpd.conf");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    // Closing writes out what is still buffered, before the server reads the file.
    file.close();

    ServerProcess::Options options;
    // PAM and vsftpd log through syslog and /var/log; keep both private.
    options.isolated = true;
    options.fileOverlays.append({serverPath(QStringLiteral("vsftpd-pam")), QStringLiteral("/etc/pam.d/vsftpd")});
    options.nssWrapper = true;
    if (m_diskBytes > 0) {
        options.smallDisk = m_dataRoot;
        options.smallDiskBytes = m_diskBytes;
    }
    options.logFile = folder + QStringLiteral("/stderr.log");
    if (!m_timeZone.isEmpty())
        options.environment.insert(QStringLiteral("TZ"), m_timeZone);
    const QString program = serverPath(QStringLiteral("vsftpd"), &m_error);
    if (program.isEmpty())
        return false;
    if (m_namespace.isEmpty()) {
        if (!m_process.startListening(program, {configPath}, options, {m_port})) {
            m_error = m_process.error();
            return false;
        }
        return true;
    }
    options.networkNamespace = m_namespace;
    if (!m_process.start(program, {configPath}, options)
        || !waitForAddress(m_address, m_port, std::chrono::seconds(15))) {
        // The message takes in the process's log before stop() is called. stop() is needed because
        // the process may be running and merely not have answered within the 15 seconds.
        m_error = QStringLiteral("vsftpd in %1 did not start: %2").arg(m_namespace, m_process.error() + m_process.log());
        m_process.stop();
        return false;
    }
    return true;
}

QStringList Vsftpd::commands() const
{
    // log_ftp_protocol: `… FTP command: Client "127.0.0.1", "MDTM /a.txt"`.
    const QByteArray marker = "FTP command: Client \"";
    QStringList found;
    QFile log(m_folder + QStringLiteral("/vsftpd.log"));
    if (!log.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // Lines without the marker, or without a closing quote, such as a last line still being
        // written, are passed over.
        const qsizetype at = line.indexOf(marker);
        // Finds the separator between the client's address and the command. It is 4 characters
        // long and the closing quote is 1 more, hence the 5 taken off below: for "MDTM /a.txt" the
        // line is start + 16 long, which leaves 11.
        const qsizetype start = at < 0 ? -1 : line.indexOf("\", \"", at + marker.size());
        if (start >= 0 && line.endsWith('"'))
            found.append(QString::fromUtf8(line.mid(start + 4, line.size() - start - 5)));
    }
    return found;
}

} // namespace harness
