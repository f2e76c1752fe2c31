/*
 * Runs a private nginx that serves WebDAV under /dav/ from its own folder. start() checks the
 * program and its module, makes the folders and the password file, then tries up to five ports,
 * writing the configuration anew for each. The other methods work directly on that folder's data
 * and access log, so they need a start() before them.
 */
#include "net/support/NginxDav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <pwd.h>
#include <unistd.h>

using namespace harness;

namespace {

// The configuration runs the worker as www-data, which must own the folders it writes to. Without
// such an account nothing changes.
void chownToServer(const QString& path)
{
    if (const passwd* pw = ::getpwnam("www-data"))
        ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid);
}

} // namespace

bool NginxDav::start()
{
    const QString program = serverPath(QStringLiteral("nginx"), &m_error);
    const QString modules = serverPath(QStringLiteral("nginx-modules"), &m_error);
    if (program.isEmpty() || modules.isEmpty())
        return false;
    const QString davExt = modules + QStringLiteral("/ngx_http_dav_ext_module.so");
    // nginx's built-in module has no PROPFIND, and load_module on a missing file would stop nginx
    // from starting. Checking first gives a clearer reason.
    if (!QFileInfo::exists(davExt)) {
        m_error = QStringLiteral("%1 is missing").arg(davExt);
        return false;
    }
    static std::atomic<int> instances {0};
    m_root = serverRoot() + QStringLiteral("/nginx-%1").arg(++instances);
    for (const char* dir : {"data/dav", "temp", "logs"})
        QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(dir));
    // The worker writes to these two folders. The logs folder keeps its owner because the master
    // process opens the logs.
    chownToServer(dataPath());
    chownToServer(m_root + QStringLiteral("/temp"));
    QProcess htpasswd;
    // -m picks the MD5-based "apr1" format, which nginx can verify itself.
    htpasswd.start(QStringLiteral("htpasswd"),
        {QStringLiteral("-bcm"), m_root + QStringLiteral("/htpasswd"), testUser().name, testUser().password});
    htpasswd.waitForFinished(30000);

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        const QByteArray root = m_root.toUtf8();
        QByteArray conf;
        conf += "daemon off;\nmaster_process on;\nworker_processes 1;\nuser www-data;\n";
        conf += "pid " + root + "/nginx.pid;\nerror_log " + root + "/logs/error.log warn;\n";
        conf += "load_module " + davExt.toUtf8() + ";\n";
        conf += "events { worker_connections 256; }\nhttp {\n";
        conf += "  log_format dav '$request_method $request_uri $status';\n";
        conf += "  access_log " + root + "/logs/access.log dav;\n";
        // "proxy" becomes "proxy_temp_path <root>/temp/proxy;". This keeps temporary files such as
        // buffered uploads out of nginx's built-in locations.
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += QByteArray("  ") + temp + "_temp_path " + root + "/temp/" + temp + ";\n";
        conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port) + ";\n";
        // root puts the whole URL path behind this folder, so "/dav/a.txt" is data/dav/a.txt. That
        // is why dataPath() ends in "/data/dav".
        conf += "    root " + root + "/data;\n";
        // create_full_put_path lets a PUT create missing parent folders, and a body size of 0
        // turns the upload limit off.
        conf += "    location /dav/ {\n"
                "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
                "      dav_ext_methods PROPFIND OPTIONS;\n"
                "      create_full_put_path on;\n"
                "      client_max_body_size 0;\n"
                "      auth_basic \"velmora-nginx\";\n"
                "      auth_basic_user_file " + root + "/htpasswd;\n"
                "    }\n  }\n}\n";
        QFile file(m_root + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf) != conf.size()) {
            m_error = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        // The file object is still in scope when nginx starts, so the text has to be flushed here
        // for nginx to read it whole.
        file.close();
        ServerProcess::Options options;
        options.logFile = m_root + QStringLiteral("/logs/stderr.log");
        if (m_process.startListening(program,
                {QStringLiteral("-p"), m_root, QStringLiteral("-e"), m_root + QStringLiteral("/logs/error.log"),
                    QStringLiteral("-c"), m_root + QStringLiteral("/nginx.conf")}, options,
                {m_port}))
            return true;
        m_error = m_process.error() + QLatin1Char('\n') + m_process.log();
        // A new port helps only when the old one was taken; any other reason ends the tries.
        if (!m_error.contains(QLatin1String("Address already in use")))
            return false;
    }
    return false;
}

QString NginxDav::dataPath(const QString& relative) const
{
    const QString folder = m_root + QStringLiteral("/data/dav");
    return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
}

void NginxDav::put(const QString& relative, const QByteArray& data) const
{
    const QString path = dataPath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
    // For "a/b.txt" this hands over data/dav/a and then data/dav. The next parent, data, no longer
    // begins with dataPath() and ends the loop.
    for (QString dir = QFileInfo(path).absolutePath(); dir.startsWith(dataPath()); dir = QFileInfo(dir).absolutePath())
        chownToServer(dir);
    chownToServer(path);
}

QStringList NginxDav::requests() const
{
    // Reads the log as it stands, without waiting for requests still to be logged. A missing file
    // gives an empty list.
    QFile log(m_root + QStringLiteral("/logs/access.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                         : QStringList();
}
