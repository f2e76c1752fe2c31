/*
 * Starts a Dropbear SSH server for one test and ties its life to the returned object. start()
 * prepares the folder and host key, draws a port and launches the server; whatever fails is
 * reported through error, and the pointer is never null.
 */
#include "net/support/Dropbear.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace harness {

std::unique_ptr<DropbearServer> DropbearServer::start(const QString& name)
{
    std::unique_ptr<DropbearServer> s(new DropbearServer());
    s->root = serverRoot() + QLatin1Char('/') + name;
    QDir().mkpath(s->root);
    makeUserFolder(testUser().home);
    const QString key = s->root + QStringLiteral("/host_ed25519");
    // A key already in the folder is kept, so servers started under the same name show the same
    // host key.
    if (!QFile::exists(key)) {
        QProcess keygen;
        keygen.start(serverPath(QStringLiteral("dropbearkey")), {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"), key});
        // On this failure port is still 0 and no server was launched.
        if (!keygen.waitForFinished(60000) || keygen.exitCode() != 0) {
            s->error = QStringLiteral("dropbearkey failed: ") + QString::fromUtf8(keygen.readAllStandardError());
            return s;
        }
    }
    s->port = freePort();
    ServerProcess::Options options;
    // Login records go to the server's own /var/log, and the SFTP server it
    // was built to find at /usr/lib/sftp-server is the unpacked one.
    options.isolated = true;
    options.fileOverlays.append({serverPath(QStringLiteral("sftp-server")), QStringLiteral("/usr/lib/sftp-server")});
    options.nssWrapper = true;
    // -F and -E below keep Dropbear in the foreground with its messages on standard error.
    options.logFile = s->root + QStringLiteral("/dropbear.log");
    // -e hands the server's environment (nss_wrapper) to the user's commands.
    const QStringList args {QStringLiteral("-F"), QStringLiteral("-E"), QStringLiteral("-e"), QStringLiteral("-w"),
        QStringLiteral("-j"), QStringLiteral("-k"), QStringLiteral("-m"), QStringLiteral("-r"), key, QStringLiteral("-P"),
        s->root + QStringLiteral("/dropbear.pid"), QStringLiteral("-p"), QStringLiteral("127.0.0.1:%1").arg(s->port)};
    if (!s->m_process.startListening(serverPath(QStringLiteral("dropbear")), args, options, {s->port}))
        s->error = s->m_process.error();
    return s;
}

// Dropping the pointer ends the server.
DropbearServer::~DropbearServer()
{
    m_process.stop();
}

}
