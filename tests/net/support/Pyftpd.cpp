/*
 * Runs the pyftpd.py script as the test user on a free loopback port. A start first checks that
 * everything needed is installed, prepares the data folder, then launches the server through
 * setpriv, moving to another port when the chosen one turns out to be taken.
 */
#include "net/support/Pyftpd.h"

#include <QDir>
#include <QFileInfo>

namespace harness {

namespace {

// Debian's own Python, which python3-pyftpdlib and python3-openssl are for.
const QString python = QStringLiteral("/usr/bin/python3");

QString script()
{
    return QStringLiteral(VELMORA_TESTS_DIR "/net/config/pyftpd.py");
}

} // namespace

QString Pyftpd::unavailable()
{
    // Looks for the package folders on disk and does not start Python; the first one missing is
    // the one reported.
    for (const char* module : {"pyftpdlib", "OpenSSL"}) {
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/%1").arg(QLatin1String(module))))
            return QStringLiteral("the Python module %1 is not installed (scripts/install-deps.sh --tests installs it)")
                .arg(QLatin1String(module));
    }
    return unavailableReason({python, QStringLiteral("setpriv"), QStringLiteral("unshare")});
}

bool Pyftpd::start(const QString& name, Mode mode, const QString& replaced)
{
    // Also clears the error of an earlier start, as the answer is empty when all is there.
    m_error = unavailable();
    if (!m_error.isEmpty())
        return false;
    const QString folder = serverRoot() + QStringLiteral("/pyftpd-") + name;
    QDir().mkpath(folder);
    m_dataRoot = makeUserFolder(folder + QStringLiteral("/data"));
    const TestUser& user = testUser();
    // Attempts 0 to 4 make five at most. Only a taken port is worth another try, any other failure
    // ends the start at once.
    for (int attempt = 0;; ++attempt) {
        m_port = freePort();
        // setpriv changes user and group and then becomes the command after its options, so Python
        // never runs with the harness's own rights.
        QStringList arguments {QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
            QStringLiteral("--clear-groups"), python, script(), QString::number(m_port), m_dataRoot, user.name,
            user.password};
        if (mode == Mode::explicitTLS) {
            const Certificate& certificate = selfSignedCertificate();
            arguments << QStringLiteral("--tls") << certificate.certPath << certificate.keyPath;
        }
        if (!replaced.isEmpty())
            arguments << QStringLiteral("--replace") << replaced;
        ServerProcess::Options options;
        options.isolated = true;
        if (m_diskBytes > 0) {
            options.smallDisk = m_dataRoot;
            options.smallDiskBytes = m_diskBytes;
        }
        options.logFile = folder + QStringLiteral("/server.log");
        if (m_process.startListening(QStringLiteral("setpriv"), arguments, options, {m_port}))
            return true;
        m_error = m_process.error();
        if (attempt == 4 || !m_process.portTaken())
            return false;
    }
}

}
