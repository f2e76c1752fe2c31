#include "net/support/SSHServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace harness {

namespace {

QString configTemplate()
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().filePath(QStringLiteral("../config/sshd_config.in"));
}

bool keygen(const QStringList& args, QString& error)
{
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), QStringList {QStringLiteral("-q")} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        error = QStringLiteral("ssh-keygen %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
        return false;
    }
    return true;
}

QString readPublic(const QString& path)
{
    QFile f(path + QStringLiteral(".pub"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList fields = QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char(' '));
    return fields.mid(0, 2).join(QLatin1Char(' '));
}

struct Running {
    SSHServer info;
    ServerProcess process;
};

Running* start()
{
    auto* running = new Running;
    SSHServer& s = running->info;
    const TestUser& user = testUser();
    makeUserFolder(user.home);
    s.root = serverRoot() + QStringLiteral("/sshd");
    QDir().mkpath(s.root);
    s.keyPassphrase = QStringLiteral("open sesame");
    const QString pass = s.keyPassphrase;
    struct Key {
        QString* path;
        QStringList args;
    };
    const QList<Key> keys {
        {nullptr, {"-t", "ed25519", "-N", "", "-f", s.root + "/host_ed25519"}},
        {&s.keyEd25519, {"-t", "ed25519", "-N", pass, "-f", s.root + "/id_ed25519"}},
        {&s.keyRSA, {"-t", "rsa", "-b", "2048", "-N", pass, "-f", s.root + "/id_rsa"}},
        {&s.keyUnknown, {"-t", "ed25519", "-N", "", "-f", s.root + "/id_unknown"}},
        {&s.keyECDSA, {"-t", "ecdsa", "-N", "", "-f", s.root + "/id_ecdsa"}},
        {&s.keyPlainEd25519, {"-t", "ed25519", "-N", "", "-f", s.root + "/id_plain"}},
    };
    for (const Key& key : keys) {
        const QString file = key.args.last();
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".pub"));
        if (!keygen(key.args + QStringList {QStringLiteral("-C"), QStringLiteral("velmora-test")}, s.error))
            return running;
        if (key.path)
            *key.path = file;
    }
    s.hostKeyEd25519 = readPublic(s.root + QStringLiteral("/host_ed25519"));
    QFile authorized(s.root + QStringLiteral("/authorized_keys"));
    if (authorized.open(QIODevice::WriteOnly)) {
        for (const QString& key : {s.keyEd25519, s.keyRSA, s.keyPlainEd25519, s.keyECDSA})
            authorized.write((readPublic(key) + QStringLiteral("\n")).toUtf8());
        authorized.close();
    }

    QFile in(configTemplate());
    if (!in.open(QIODevice::ReadOnly)) {
        s.error = QStringLiteral("missing %1").arg(configTemplate());
        return running;
    }
    s.port = freePort();
    QString config = QString::fromUtf8(in.readAll());
    config.replace(QStringLiteral("@PORT@"), QString::number(s.port))
        .replace(QStringLiteral("@ROOT@"), s.root)
        .replace(QStringLiteral("@USER@"), user.name)
        .replace(QStringLiteral("@NSSWRAPPER@"), user.nssWrapperLibrary)
        .replace(QStringLiteral("@PASSWD@"), user.passwdFile)
        .replace(QStringLiteral("@GROUP@"), user.groupFile);
    QFile out(s.root + QStringLiteral("/sshd_config"));
    if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0) {
        s.error = QStringLiteral("cannot write sshd_config");
        return running;
    }
    out.close();

    ServerProcess::Options options;
    options.isolated = true;
    options.nssWrapper = true;
    options.logFile = s.root + QStringLiteral("/stderr.log");
    if (!running->process.startListening(QStringLiteral("/usr/sbin/sshd"),
            {QStringLiteral("-D"), QStringLiteral("-f"), s.root + QStringLiteral("/sshd_config"), QStringLiteral("-E"),
                s.root + QStringLiteral("/sshd.log")},
            options, {s.port}))
        s.error = running->process.error() + QStringLiteral("\n") + s.log();
    return running;
}

} // namespace

const SSHServer& SSHServer::shared()
{
    static std::unique_ptr<Running> running(start());
    return running->info;
}

QString SSHServer::freshFolder(const QString& name)
{
    static int counter = 0;
    return makeUserFolder(testUser().home + QStringLiteral("/%1-%2").arg(name).arg(++counter));
}

QString SSHServer::log() const
{
    QFile f(root + QStringLiteral("/sshd.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().right(4000));
}

} // namespace harness
