/*
 * Makes the SSH key files once per process and starts sshd with them, on a configuration filled in
 * from a template. sshKeys() runs first, as startOnce() copies its paths and takes over its error;
 * then the account, the configuration, the log names and the process options are set up, and the
 * process is launched. start() wraps this in retries and shared() keeps one default server for the
 * whole process. Failures come back as text in error, with the server object still returned. Files
 * in the root folder carry the server's name, so servers running at the same time need different
 * names.
 */
#include "net/support/SSHServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

namespace harness {

namespace {

QString configTemplate()
{
    // Not from __FILE__: a compiler cache may hand the compiler a relative path.
    return QStringLiteral(VELMORA_TESTS_DIR "/net/config/sshd_config.in");
}

// Runs ssh-keygen to its end, for at most a minute. A program that cannot start, runs too long or
// exits with another code than 0 gives false, with its standard error in the message.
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

// Keeps the first two fields of the .pub file, the type and the key, and drops the comment:
// "ssh-ed25519 AAAA velmora-test" becomes "ssh-ed25519 AAAA". A file that cannot be opened gives
// an empty string.
QString readPublic(const QString& path)
{
    QFile f(path + QStringLiteral(".pub"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList fields = QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char(' '));
    return fields.mid(0, 2).join(QLatin1Char(' '));
}

} // namespace

// The local static runs the lambda on the first call, and callers on other threads wait for it. A
// key that fails ends the work early with error set and the later paths empty, and that result
// stays for the rest of the process.
const SSHKeys& sshKeys()
{
    static const SSHKeys made = [] {
        SSHKeys k;
        makeUserFolder(testUser().home);
        k.root = serverRoot() + QStringLiteral("/sshd");
        QDir().mkpath(k.root);
        // One ssh-keygen run. path is the field that receives the file name, null for the host
        // key, whose path is not kept; the file has to be the last of args, because the loop below
        // takes it from there.
        struct Key {
            QString* path;
            QStringList args;
        };
        const QList<Key> list {
            {nullptr, {"-t", "ed25519", "-N", "", "-f", k.root + "/host_ed25519"}},
            {&k.keyEd25519, {"-t", "ed25519", "-N", k.passphrase, "-f", k.root + "/id_ed25519"}},
            {&k.keyRSA, {"-t", "rsa", "-b", "2048", "-N", k.passphrase, "-f", k.root + "/id_rsa"}},
            {&k.keyUnknown, {"-t", "ed25519", "-N", "", "-f", k.root + "/id_unknown"}},
            {&k.keyECDSA, {"-t", "ecdsa", "-N", "", "-f", k.root + "/id_ecdsa"}},
            {&k.keyPlainEd25519, {"-t", "ed25519", "-N", "", "-f", k.root + "/id_plain"}},
        };
        for (const Key& key : list) {
            const QString file = key.args.last();
            // ssh-keygen asks before it overwrites a file, and nobody is here to answer, so a pair
            // left by an earlier run goes first.
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".pub"));
            if (!keygen(key.args + QStringList {QStringLiteral("-C"), QStringLiteral("velmora-test")}, k.error))
                return k;
            if (key.path)
                *key.path = file;
        }
        k.hostKeyEd25519 = readPublic(k.root + QStringLiteral("/host_ed25519"));
        k.authorizedKeys = k.root + QStringLiteral("/authorized_keys");
        QFile authorized(k.authorizedKeys);
        if (authorized.open(QIODevice::WriteOnly)) {
            // keyUnknown is left out on purpose: sshd has to refuse it.
            for (const QString& key : {k.keyEd25519, k.keyRSA, k.keyPlainEd25519, k.keyECDSA})
                authorized.write((readPublic(key) + QStringLiteral("\n")).toUtf8());
        }
        return k;
    }();
    return made;
}

// Tries up to five times, and each try picks a new port in startOnce(). Another kind of failure
// returns at once, and the fifth try returns whatever its outcome, so the caller has to look at
// error.
std::unique_ptr<SSHServer> SSHServer::start(const Options& settings)
{
    // A port found free can be taken (another connection's own end) before
    // sshd binds it: then another port.
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<SSHServer> s = startOnce(settings);
        if (attempt == 5 || (!s->m_process.portTaken() && !s->error.contains(QLatin1String("Address already in use"))))
            return s;
    }
}

// Makes one attempt and never returns null: each early return hands back the object with the
// reason in error. Nothing runs until the end, so a failure before that leaves only files behind.
std::unique_ptr<SSHServer> SSHServer::startOnce(const Options& settings)
{
    const QString& address = settings.address;
    const QString& networkNamespace = settings.networkNamespace;
    const QString& name = settings.name;
    std::unique_ptr<SSHServer> s(new SSHServer());
    const SSHKeys& k = sshKeys();
    s->address = address;
    s->m_name = name;
    s->root = k.root;
    s->hostKey = k.hostKeyEd25519;
    if (settings.rsaHostKey) {
        // Made only when asked for: RSA keys take a moment.
        const QString rsa = k.root + QStringLiteral("/host_rsa");
        // An RSA host key that is already there is used again, unlike the keys of sshKeys(), which
        // are made anew in each process.
        if (!QFile::exists(rsa) && !keygen({"-t", "rsa", "-b", "2048", "-N", "", "-f", rsa}, s->error))
            return s;
        s->hostKey = readPublic(rsa);
    }
    s->keyEd25519 = k.keyEd25519;
    s->keyRSA = k.keyRSA;
    s->keyPassphrase = k.passphrase;
    s->keyUnknown = k.keyUnknown;
    s->keyECDSA = k.keyECDSA;
    s->keyPlainEd25519 = k.keyPlainEd25519;
    s->error = k.error;
    if (!s->error.isEmpty())
        return s;

    QFile in(configTemplate());
    if (!in.open(QIODevice::ReadOnly)) {
        s->error = QStringLiteral("missing %1").arg(configTemplate());
        return s;
    }
    const TestUser& user = testUser();
    s->home = user.home;
    QString passwd = user.passwdFile;
    // Either setting is enough for a home of its own; with files alone the shell stays bash.
    if (!settings.loginShell.isEmpty() || !settings.homeFiles.isEmpty()) {
        // Start-up files would reach every other server's sessions in the shared home.
        s->home = makeUserFolder(serverRoot() + QStringLiteral("/homes/") + name);
        for (const auto& [file, data] : settings.homeFiles) {
            const QString path = s->home + QLatin1Char('/') + file;
            makeUserFolder(QFileInfo(path).absolutePath());
            QFile out(path);
            // Comparing the sizes also catches a write cut short, for instance on a full disk.
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size()) {
                s->error = QStringLiteral("cannot write %1").arg(path);
                return s;
            }
            out.close();
            ::chown(QFile::encodeName(path).constData(), user.uid, user.gid);
        }
        passwd = passwdFileWith(name,
            settings.loginShell.isEmpty() ? QStringLiteral("/bin/bash") : settings.loginShell, s->home);
    }
    s->port = freePort();
    QString config = QString::fromUtf8(in.readAll());
    // Has to come before the replacements below: the line is found by its placeholder, which they
    // would fill in.
    if (settings.sftpServer.isEmpty())
        config.remove(QStringLiteral("Subsystem sftp @SFTPSERVER@\n"));
    config.replace(QStringLiteral("@PORT@"), QString::number(s->port))
        .replace(QStringLiteral("@ADDRESS@"), address)
        .replace(QStringLiteral("@NAME@"), name)
        .replace(QStringLiteral("@REKEYLIMIT@"), settings.rekeyLimit)
        .replace(QStringLiteral("@MAXSESSIONS@"), QString::number(settings.maxSessions))
        .replace(QStringLiteral("@SFTPSERVER@"), settings.sftpServer)
        .replace(QStringLiteral("@LOGLEVEL@"), settings.logLevel)
        .replace(QStringLiteral("@HOSTKEY@"), settings.rsaHostKey ? QStringLiteral("host_rsa") : QStringLiteral("host_ed25519"))
        .replace(QStringLiteral("@ROOT@"), k.root)
        .replace(QStringLiteral("@MODULI@"), serverPath(QStringLiteral("sshd-moduli")))
        .replace(QStringLiteral("@USER@"), user.name)
        .replace(QStringLiteral("@NSSWRAPPER@"), user.nssWrapperLibrary)
        .replace(QStringLiteral("@PASSWD@"), passwd)
        .replace(QStringLiteral("@GROUP@"), user.groupFile);
    if (!settings.pamService.isEmpty())
        config.prepend(QStringLiteral("UsePAM yes\n"));
    // Put in front after UsePAM, so these lines end up above it and win over it too.
    config.prepend(settings.configFirst.isEmpty() ? QString() : settings.configFirst + QLatin1Char('\n'));
    if (!settings.forceCommand.isEmpty())
        config += QStringLiteral("ForceCommand ") + settings.forceCommand + QLatin1Char('\n');
    // Extends the SetEnv line of the template: "SetEnv A=b" becomes "SetEnv PATH=/x A=b". Without
    // such a line the path has no effect.
    if (!settings.path.isEmpty())
        config.replace(QStringLiteral("\nSetEnv "), QStringLiteral("\nSetEnv PATH=") + settings.path + QLatin1Char(' '));
    if (settings.chroot) {
        // sshd wants every folder up to it owned by root and writable by no
        // one else, which no folder under /tmp is; /run is the server's own.
        QDir().mkpath(serverRoot() + QStringLiteral("/ns/run/chroot-") + name);
        // The folder made above under ns/run, by the name it has for the server.
        config += QStringLiteral("ChrootDirectory /run/chroot-") + name + QLatin1Char('\n');
    }
    const QString configPath = k.root + QStringLiteral("/%1_config").arg(name);
    QFile out(configPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0) {
        s->error = QStringLiteral("cannot write %1").arg(configPath);
        return s;
    }
    out.close();
    // sshd appends to its log. Lines of an earlier attempt would otherwise be read as this one's:
    // "Address already in use" by start(), "Server listening on" by the wait below.
    QFile::remove(k.root + QStringLiteral("/%1.log").arg(name));

    ServerProcess::Options options;
    options.isolated = true;
    if (!settings.pamService.isEmpty()) {
        const QString service = k.root + QStringLiteral("/%1.pam").arg(name);
        QFile pam(service);
        if (!pam.open(QIODevice::WriteOnly) || pam.write(settings.pamService.toUtf8()) < 0) {
            s->error = QStringLiteral("cannot write %1").arg(service);
            return s;
        }
        options.fileOverlays.append({service, QStringLiteral("/etc/pam.d/sshd")});
    }
    // The same passwd file as in the configuration, so sshd and its sessions agree on the
    // account's shell and home.
    options.environment = nssWrapperEnvironment(QProcessEnvironment::systemEnvironment(), passwd);
    options.networkNamespace = networkNamespace;
    if (settings.smallDiskBytes > 0) {
        s->smallDisk = makeUserFolder(user.home + QStringLiteral("/%1-disk").arg(name));
        options.smallDisk = s->smallDisk;
        options.smallDiskBytes = settings.smallDiskBytes;
    }
    options.logFile = k.root + QStringLiteral("/%1.stderr.log").arg(name);
    // -D keeps sshd in the foreground, so the process started here is the server itself and stop()
    // reaches it. -E sends its log to the file log() reads; the .stderr.log beside it takes what
    // is printed outside that log.
    const QStringList args {QStringLiteral("-D"), QStringLiteral("-f"), configPath, QStringLiteral("-E"),
        k.root + QStringLiteral("/%1.log").arg(name)};
    // By its absolute path: sshd starts itself again for each connection.
    const QString program = serverPath(QStringLiteral("sshd"), &s->error);
    if (program.isEmpty())
        return s;
    if (networkNamespace.isEmpty()) {
        // The log is added to the error because start() searches that text for a taken port.
        if (!s->m_process.startListening(program, args, options, {s->port}))
            s->error = s->m_process.error() + QStringLiteral("\n") + s->log();
        return s;
    }
    // Its port is in another namespace: wait for its own word instead.
    if (!s->m_process.start(program, args, options)) {
        s->error = s->m_process.error();
        return s;
    }
    // Looks at the log every 20 ms for up to 15 seconds, and gives up sooner when the process has
    // ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!s->log().contains(QStringLiteral("Server listening on"))) {
        if (std::chrono::steady_clock::now() > deadline || !s->m_process.running()) {
            s->error = QStringLiteral("sshd in %1 did not start:\n%2").arg(networkNamespace, s->log());
            break;
        }
        QThread::msleep(20);
    }
    return s;
}

SSHServer::~SSHServer()
{
    stop();
}

void SSHServer::stop()
{
    m_process.stop();
}

// A failed start is kept like a good one and not tried again, so error has to be checked before
// use. start() never returns null, which is why the pointer can be followed here.
const SSHServer& SSHServer::shared()
{
    static std::unique_ptr<SSHServer> running = start(Options());
    return *running;
}

// The process id keeps runs apart and the counter keeps calls apart: "up" in process 4711 gives
// up-4711-1, then up-4711-2.
QString SSHServer::freshFolder(const QString& name)
{
    static int counter = 0;
    return makeUserFolder(testUser().home + QStringLiteral("/%1-%2-%3").arg(name).arg(::getpid()).arg(++counter));
}

// Reads the file anew on each call and returns its last 4000 bytes at most, or nothing while there
// is no file.
QString SSHServer::log() const
{
    QFile f(root + QStringLiteral("/%1.log").arg(m_name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().right(4000));
}

} // namespace harness
