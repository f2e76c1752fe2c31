/*
 * Brings up a Pure-FTPd daemon for one test. A start writes the test user as a one-line password
 * file, has pure-pw turn that into the database the daemon reads, and launches the daemon on a
 * free loopback port. A step that fails leaves its reason in m_error and ends the start with
 * false. The files live in a folder named after the server, so servers of different names do not
 * share them.
 */
#include "net/support/PureFtpd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace harness {

namespace {

// Blocks until the program ends, for at most 120 seconds. The text returned is its output followed
// by its errors, so it can serve as the failure message when *ok is false.
QString run(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    *ok = process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

} // namespace

QString PureFtpd::program(QString* why)
{
    return serverPath(QStringLiteral("pure-ftpd"), why);
}

bool PureFtpd::start(const QString& name, Mode mode, const QStringList& extraArguments)
{
    // program() puts its reason straight into m_error, so the early return has nothing to add.
    const QString daemon = program(&m_error);
    if (daemon.isEmpty())
        return false;
    const QString folder = serverRoot() + QStringLiteral("/pure-ftpd-") + name;
    QDir().mkpath(folder);
    const TestUser& user = testUser();
    makeUserFolder(user.home);
    m_port = freePort();

    // A SHA-512 crypt hash: the database's default (Argon2) takes seconds a login.
    const QString hash = user.passwordHash;
    const QString passwd = folder + QStringLiteral("/pureftpd.passwd");
    const QString database = folder + QStringLiteral("/pureftpd.pdb");
    QFile file(passwd);
    // Gives name:hash:uid:gid::home/./ and then empty fields. The "/./" after the home marks where
    // the chroot ends.
    const QByteArray line = QStringLiteral("%1:%2:%3:%4::%5/./::::::::::::\n")
                                .arg(user.name, hash).arg(user.uid).arg(user.gid).arg(user.home).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size()) {
        m_error = QStringLiteral("cannot write ") + passwd;
        return false;
    }
    // Closing flushes the buffered line to disk; pure-pw is another process and could otherwise
    // read an empty file.
    file.close();
    const QString tools = QFileInfo(daemon).absolutePath() + QStringLiteral("/../bin/pure-pw");
    bool ok = false;
    const QString made = run(tools, {QStringLiteral("mkdb"), database, QStringLiteral("-f"), passwd}, &ok);
    if (!ok) {
        m_error = QStringLiteral("pure-pw mkdb: ") + made;
        return false;
    }

    QStringList arguments {QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(m_port), QStringLiteral("-l"),
        QStringLiteral("puredb:") + database, QStringLiteral("-E"), QStringLiteral("-A"), QStringLiteral("-H"),
        QStringLiteral("-g"), folder + QStringLiteral("/pure-ftpd.pid")};
    if (mode == Mode::explicitTLS) {
        const Certificate& certificate = selfSignedCertificate();
        // "-Y 2" refuses sessions without TLS; "-2" takes the certificate and its key as one
        // argument, parted by a comma.
        arguments << QStringLiteral("-Y") << QStringLiteral("2") << QStringLiteral("-2")
                  << certificate.certPath + QLatin1Char(',') + certificate.keyPath;
    }
    arguments += extraArguments;
    ServerProcess::Options options;
    options.isolated = true;
    options.logFile = folder + QStringLiteral("/stderr.log");
    if (!m_process.startListening(daemon, arguments, options, {m_port})) {
        m_error = m_process.error();
        return false;
    }
    return true;
}

}
