/*
 * Runs a private Apache for the WebDAV tests, from a folder of its own that holds its
 * configuration, password files, logs and served data. The first start() builds that folder and
 * draws ports; later calls find m_root set and reuse both, which is what restart() relies on. Each
 * try writes a new configuration, launches the server and, on failure, reads Apache's error log to
 * decide whether other ports are worth trying. Tests then prepare or inspect the served files
 * directly on disk and read the access log from m_logOffset onwards, so clearLog() marks where the
 * next check begins.
 */
#include "net/support/DavServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace harness;

namespace {

// The modules Debian's apache2 package enables, mod_dir's folder redirects
// among them, with their configuration as the package ships it; then DAV,
// Digest and TLS.
const char* const debianModules[] = {"mpm_event", "access_compat", "alias", "auth_basic", "authn_core", "authn_file",
    "authz_core", "authz_host", "authz_user", "autoindex", "deflate", "dir", "env", "filter", "mime", "negotiation",
    "reqtimeout", "setenvif", "status"};
const char* const debianConfigs[] = {"alias", "autoindex", "deflate", "dir", "mime", "negotiation", "reqtimeout",
    "setenvif", "status"};
const char* const davModules[] = {"auth_digest", "dav", "dav_fs", "socache_shmcb", "ssl"};

// The workers run as www-data, so what a test creates must belong to that user before WebDAV
// requests can change it. On a system without that account the owner stays as it is.
void chownToServer(const QString& path)
{
    if (const passwd* pw = ::getpwnam("www-data"))
        ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
}

// Succeeds only when the whole text was accepted. The file closes on return, so a program started
// afterwards reads all of it.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

QString DavServer::user() const
{
    return testUser().name;
}

QString DavServer::password() const
{
    return testUser().password;
}

QString DavServer::origin(bool secure) const
{
    return secure ? QStringLiteral("https://%1:%2").arg(m_address).arg(m_httpsPort)
                  : QStringLiteral("http://%1:%2").arg(m_address).arg(m_httpPort);
}

void DavServer::setNetwork(const QString& address, const QString& networkNamespace)
{
    // Both values are only stored here. They take effect when start() writes the Listen lines and
    // chooses how to launch; an empty namespace keeps the ordinary launch.
    m_address = address;
    m_namespace = networkNamespace;
}

QString DavServer::dataPath(const QString& relative) const
{
    // The served folder itself comes without a trailing slash. put() and mkdir() compare parent
    // folders with it to know where to stop, and absolutePath() gives none either.
    return relative.isEmpty() ? m_root + QStringLiteral("/data") : m_root + QStringLiteral("/data/") + relative;
}

// The ports, m_address and m_root must be set before this runs, since all of them are written into
// the text.
bool DavServer::writeConfig(const Certificate& certificate)
{
    const QByteArray modules = serverPath(QStringLiteral("apache2-modules")).toUtf8();
    const QByteArray modulesConfig = serverPath(QStringLiteral("apache2-mods")).toUtf8();
    const QString root = m_root;
    const QByteArray address = m_address.toUtf8();
    QByteArray conf;
    conf += "ServerRoot " + root.toUtf8() + "\n";
    conf += "DefaultRuntimeDir " + root.toUtf8() + "/run\n";
    conf += "PidFile " + root.toUtf8() + "/run/apache2.pid\n";
    conf += "Mutex file:" + root.toUtf8() + "/run default\n";
    conf += "ServerName localhost\n";
    conf += "Listen " + address + ":" + QByteArray::number(m_httpPort) + "\n";
    conf += "Listen " + address + ":" + QByteArray::number(m_httpsPort) + "\n";
    conf += "Listen " + address + ":" + QByteArray::number(m_redirectingPort) + "\n";
    conf += "User www-data\nGroup www-data\n";
    // "auth_basic" becomes "LoadModule auth_basic_module <modules>/mod_auth_basic.so".
    for (const char* module : debianModules)
        conf += QByteArray("LoadModule ") + module + "_module " + modules + "/mod_" + module + ".so\n";
    for (const char* module : davModules)
        conf += QByteArray("LoadModule ") + module + "_module " + modules + "/mod_" + module + ".so\n";
    // These come after the LoadModule lines because Apache knows a module's directives only once
    // it is loaded.
    for (const char* config : debianConfigs)
        conf += "Include " + modulesConfig + "/" + config + ".conf\n";
    // ServerLimit times ThreadsPerChild has to cover MaxRequestWorkers: 4 * 16 = 64. A
    // LimitRequestBody of 0 lifts the size limit on uploads.
    conf += "StartServers 1\nServerLimit 4\nThreadsPerChild 16\nMaxRequestWorkers 64\nLimitRequestBody 0\n";
    conf += "ErrorLog " + root.toUtf8() + "/error.log\nLogLevel warn\n";
    // Apache writes "-" for a header the request lacks, so a request without Depth shows
    // depth="-". The status is the final one, after internal redirects.
    conf += "LogFormat \"%r %>s range=\\\"%{Range}i\\\" depth=\\\"%{Depth}i\\\" overwrite=\\\"%{Overwrite}i\\\" "
            "destination=\\\"%{Destination}i\\\" auth=\\\"%{Authorization}i\\\"\" dav\n";
    conf += "CustomLog " + root.toUtf8() + "/access.log dav\n";
    // This is a base name for the lock database, which the workers create themselves. Its folder
    // therefore has to belong to www-data.
    conf += "DavLockDB " + root.toUtf8() + "/lock/DavLock\n";
    conf += "SSLSessionCache shmcb:" + root.toUtf8() + "/run/ssl_scache(512000)\n";
    conf += "DocumentRoot " + root.toUtf8() + "/data\n";
    conf += "Alias /dav " + root.toUtf8() + "/data\n";
    // Everything is refused first. Apache merges Directory sections from the shortest path to the
    // longest, so the sections below open just the served folder.
    conf += "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n";
    conf += "<Directory " + root.toUtf8() + "/data>\n  Dav On\n  Options None\n  AllowOverride None\n"
            "  AuthType Basic\n  AuthName \"velmora-test\"\n  AuthUserFile " + root.toUtf8() + "/htpasswd\n"
            "  Require valid-user\n</Directory>\n";
    // Only the login differs here; "Dav On" is inherited from the section for /data. The realm has
    // to equal the one hashed in start(), or no Digest answer matches.
    conf += "<Directory " + root.toUtf8() + "/data/digest>\n  AuthType Digest\n  AuthName \"velmora-digest\"\n"
            "  AuthBasicProvider file\n  AuthDigestProvider file\n  AuthUserFile " + root.toUtf8() + "/htdigest\n"
            "  Require valid-user\n</Directory>\n";
    // The password file holds a single other user, so the test user's correct password is still
    // refused here.
    conf += "<Directory " + root.toUtf8() + "/data/other>\n  AuthType Basic\n  AuthName \"velmora-other\"\n"
            "  AuthUserFile " + root.toUtf8() + "/htpasswd-other\n  Require valid-user\n</Directory>\n";
    // Login and DAV are inherited from /data; only the range handling changes.
    conf += "<Directory " + root.toUtf8() + "/data/norange>\n  MaxRanges none\n</Directory>\n";
    // The Directory sections stand outside the virtual hosts, so HTTPS serves the same folders
    // under the same logins. The pattern is anchored at both ends: "/downgrade" is redirected,
    // "/downgrade/" is not.
    conf += "<VirtualHost " + address + ":" + QByteArray::number(m_httpsPort) + ">\n  SSLEngine on\n"
            "  SSLCertificateFile " + certificate.certPath.toUtf8() + "\n"
            "  SSLCertificateKeyFile " + certificate.keyPath.toUtf8() + "\n"
            "  RedirectMatch 301 ^/downgrade$ http://" + address + ":" + QByteArray::number(m_httpsPort) + "/downgrade/\n"
            "</VirtualHost>\n";
    // Redirect appends the rest of the path, so "/dav/a.txt" on this port leads to "/dav/a.txt" on
    // the HTTPS port.
    conf += "<VirtualHost " + address + ":" + QByteArray::number(m_redirectingPort) + ">\n"
            "  Redirect permanent / https://" + address + ":" + QByteArray::number(m_httpsPort) + "/\n</VirtualHost>\n";
    return writeText(root + QStringLiteral("/apache2.conf"), conf);
}

bool DavServer::start(const Certificate& certificate)
{
    // An empty m_root marks the first start. Later starts skip the setup and so keep the served
    // files, the passwords and the ports.
    const bool fresh = m_root.isEmpty();
    if (fresh) {
        // The counter gives servers of one process separate folders: dav-1, dav-2 and so on.
        static std::atomic<int> instances {0};
        m_root = serverRoot() + QStringLiteral("/dav-%1").arg(++instances);
        for (const char* dir : {"run", "lock", "data", "data/digest", "data/other", "data/norange"})
            QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(dir));
        // "run" is left out because Apache's parent process, which keeps the starting user, writes
        // the pid file there.
        for (const char* dir : {"lock", "data", "data/digest", "data/other", "data/norange"})
            chownToServer(m_root + QLatin1Char('/') + QLatin1String(dir));
        ::chmod(QFile::encodeName(m_root).constData(), 0755);

        const TestUser& u = testUser();
        QProcess htpasswd;
        htpasswd.start(QStringLiteral("htpasswd"), {QStringLiteral("-bcB"), m_root + QStringLiteral("/htpasswd"), u.name, u.password});
        // One QProcess runs one program at a time, so the first run has to end before the second
        // start.
        htpasswd.waitForFinished(30000);
        htpasswd.start(QStringLiteral("htpasswd"), {QStringLiteral("-bcB"), m_root + QStringLiteral("/htpasswd-other"),
                                                       QStringLiteral("someone"), QStringLiteral("else")});
        htpasswd.waitForFinished(30000);
        const QByteArray realm = "velmora-digest";
        // Digest files store MD5("user:realm:password") in place of the password. For user "u"
        // with password "p" the hashed text is "u:velmora-digest:p", and the file's line is
        // "u:velmora-digest:" followed by 32 hex digits.
        const QByteArray ha1 = QCryptographicHash::hash(u.name.toUtf8() + ':' + realm + ':' + u.password.toUtf8(),
            QCryptographicHash::Md5).toHex();
        writeText(m_root + QStringLiteral("/htdigest"), u.name.toUtf8() + ':' + realm + ':' + ha1 + '\n');
        if (!QFileInfo::exists(m_root + QStringLiteral("/htpasswd"))) {
            m_error = QStringLiteral("htpasswd failed");
            return false;
        }
    }
    // A free port may be taken by another test process before Apache binds
    // it: a fresh server tries other ports then. A restart keeps its ports.
    for (int attempt = 0; attempt < (fresh ? 5 : 1); ++attempt) {
        if (fresh) {
            m_httpPort = freePort();
            m_httpsPort = freePort();
            // The three Listen lines share one address, so a number that repeats an earlier one is
            // drawn again.
            while (m_httpsPort == m_httpPort)
                m_httpsPort = freePort();
            m_redirectingPort = freePort();
            while (m_redirectingPort == m_httpPort || m_redirectingPort == m_httpsPort)
                m_redirectingPort = freePort();
        }
        const QString program = serverPath(QStringLiteral("apache2"), &m_error);
        if (program.isEmpty())
            return false;
        // Written anew on every try, because the ports and the certificate paths are part of the
        // text.
        if (!writeConfig(certificate)) {
            m_error = QStringLiteral("cannot write the Apache configuration");
            return false;
        }
        // An old log could still say "Address already in use" and make an unrelated failure look
        // like a taken port.
        QFile::remove(m_root + QStringLiteral("/error.log"));
        ServerProcess::Options options;
        options.logFile = m_root + QStringLiteral("/stderr.log");
        const QStringList arguments {QStringLiteral("-f"), m_root + QStringLiteral("/apache2.conf"), QStringLiteral("-DFOREGROUND")};
        options.networkNamespace = m_namespace;
        if (m_namespace.isEmpty()
                ? m_process.startListening(program, arguments, options, {m_httpPort, m_httpsPort, m_redirectingPort})
                : startInNamespace(program, arguments, options)) {
            // Apache appends to access.log, so after a restart this puts the lines of the earlier
            // run behind the offset.
            clearLog();
            // What an earlier try on taken ports said is over.
            m_error.clear();
            return true;
        }
        QFile log(m_root + QStringLiteral("/error.log"));
        const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        m_error = m_process.error() + QStringLiteral("\n") + text;
        // Only a taken port is worth another try. Any other failure would return with new ports
        // too, so it ends the loop with its reason in m_error.
        if (!m_error.contains(QLatin1String("Address already in use")) && !m_error.contains(QLatin1String("taken by another")))
            return false;
    }
    return false;
}

bool DavServer::startInNamespace(const QString& program, const QStringList& arguments, const ServerProcess::Options& options)
{
    // Its ports are in another namespace: its pid file says it has bound them.
    const QString pidFile = m_root + QStringLiteral("/run/apache2.pid");
    // A pid file left by an earlier run would end the wait below at once, before the new server is
    // ready.
    QFile::remove(pidFile);
    if (!m_process.start(program, arguments, options))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!QFileInfo::exists(pidFile)) {
        // A server that exits early ends the wait without using up the 15 seconds. Stopping it
        // first leaves m_process free for the next try.
        if (std::chrono::steady_clock::now() > deadline || !m_process.running()) {
            m_process.stop();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void DavServer::stop()
{
    m_process.stop();
}

bool DavServer::restart(const Certificate& certificate)
{
    // The old server has to release the ports first, since start() keeps them and makes a single
    // try.
    stop();
    return start(certificate);
}

void DavServer::put(const QString& relative, const QByteArray& data) const
{
    const QString path = dataPath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeText(path, data);
    QString dir = QFileInfo(path).absolutePath();
    // New parent folders belong to the test's user, so each one is handed over on the way up. For
    // "a/b/c.txt" these are data/a/b and data/a; the walk stops at data, which start() already
    // handed over.
    while (dir.startsWith(dataPath()) && dir != dataPath()) {
        chownToServer(dir);
        dir = QFileInfo(dir).absolutePath();
    }
    chownToServer(path);
}

void DavServer::mkdir(const QString& relative) const
{
    QDir().mkpath(dataPath(relative));
    QString dir = dataPath(relative);
    // The same walk as in put(), but beginning with the new folder itself.
    while (dir.startsWith(dataPath()) && dir != dataPath()) {
        chownToServer(dir);
        dir = QFileInfo(dir).absolutePath();
    }
}

QByteArray DavServer::read(const QString& relative) const
{
    QFile f(dataPath(relative));
    // A missing file and an empty one both give an empty result; exists() tells them apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool DavServer::exists(const QString& relative) const
{
    return QFileInfo::exists(dataPath(relative));
}

// Apache logs a request after answering it, so a client can have its reply before the line is
// there. Hence the wait, which on timeout returns the lines found so far. With atLeast 0 the first
// pass returns.
QStringList DavServer::requests(int atLeast, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QStringList lines;
    for (;;) {
        QFile log(m_root + QStringLiteral("/access.log"));
        // Each round reads everything from the offset again and replaces the list, so no line is
        // counted twice.
        if (log.open(QIODevice::ReadOnly) && log.seek(m_logOffset))
            lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() >= atLeast || std::chrono::steady_clock::now() >= deadline)
            return lines;
        QThread::msleep(10);
    }
}

bool DavServer::logged(const QString& part, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // requests() returns at once with its default of 0 lines, so the waiting happens in this
        // loop. The match is a case-sensitive substring, checked at least once even with a zero
        // timeout.
        if (!requests().filter(part).isEmpty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
}

void DavServer::clearLog()
{
    // Only the offset moves, as Apache holds the file open. A log that does not exist yet has size
    // 0, so reading begins at its start.
    m_logOffset = QFileInfo(m_root + QStringLiteral("/access.log")).size();
}
