/*
 * Runs real servers for the tests without installing them: it unpacks their Debian packages below
 * a temporary root, makes up a test user and certificates there, and starts and stops the server
 * processes. unavailableReason() does the preparation and says why a test cannot run; serverPath()
 * then gives the program that ServerProcess starts. What is costly (the root, the unpacked
 * packages, the user, the default certificate) is made on first use and kept in statics until the
 * test process exits. Server processes and their ports are found through /proc, so that children a
 * server forks are counted and stopped with it.
 */
#include "net/support/ServerHarness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

// Returns the trimmed standard output; `ok` becomes true only for a normal exit with code 0 within
// 60 s. Closing the write channel gives a tool that reads its input an end of file instead of a
// wait.
QString runTool(const QString& program, const QStringList& args, const QByteArray& input = {}, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(60000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Parent pid of a process, from /proc.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the one
    // that ends it. From "12 (a) b) S 7 …" the rest is "S 7 …", and the second field, 7, is the
    // parent.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// Appends children, grandchildren and so on, but not `pid` itself. A process whose parent has
// ended belongs to another parent and is no longer found, so callers collect before they send a
// signal.
void collectDescendants(qint64 pid, QList<qint64>& out)
{
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : all) {
        bool ok = false;
        const qint64 child = name.toLongLong(&ok);
        if (ok && parentOf(child) == pid) {
            out << child;
            collectDescendants(child, out);
        }
    }
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // A zombie (state Z) counts as ended: it runs nothing and only waits for its parent to collect
    // it.
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// Calls back with the fields of every row of the kernel's TCP tables:
// "sl local_address rem_address st tx:rx tr:when retransmits uid timeout inode …",
// addresses as HEX:PORT.
void forEachTcpSocket(const std::function<void(const QList<QByteArray>&)>& row)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Read whole: a /proc table has no size, and QFile::atEnd() reports
        // its end after the first few thousand lines of a long one.
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Row 0 holds the column titles.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() >= 4)
                row(fields);
        }
    }
}

int portOf(const QByteArray& address)
{
    bool ok = false;
    // "0100007F:1F90" gives 8080. The last colon is taken, and the port is hexadecimal.
    const int port = address.mid(address.lastIndexOf(':') + 1).toInt(&ok, 16);
    return ok ? port : -1;
}

enum class Listener { none, ours, another };

// Who listens on the port: the process or a descendant, or another. A test's
// free port is free only when it is picked, so another test's server may take
// it before this one binds it; that one's listener must not pass for this
// one's.
Listener listenerOn(qint64 pid, int port)
{
    QSet<QByteArray> inodes;
    forEachTcpSocket([&](const QList<QByteArray>& fields) {
        // State 0A is LISTEN. The inode in field 9 is what ties a row to a process: the process's
        // descriptor links to "socket:[inode]".
        if (fields.size() >= 10 && fields[3] == "0A" && portOf(fields[1]) == port)
            inodes.insert("socket:[" + fields[9] + "]");
    });
    if (inodes.isEmpty())
        return Listener::none;
    // A server may listen in a child it forked, so the descendants' descriptors are searched as
    // well.
    QList<qint64> processes {pid};
    collectDescendants(pid, processes);
    for (qint64 process : processes) {
        const QString folder = QStringLiteral("/proc/%1/fd/").arg(process);
        // QDir::System is needed, as QDir does not count sockets as plain files.
        for (const QString& fd : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64];
            const ssize_t n = ::readlink(QFile::encodeName(folder + fd).constData(), target, sizeof target);
            // readlink() does not end the text with a zero, so the length has to come from `n`. A
            // longer target is cut at 64 bytes and cannot equal a socket's short name.
            if (n > 0 && inodes.contains(QByteArray(target, n)))
                return Listener::ours;
        }
    }
    return Listener::another;
}

// The hash stands in the passwd line itself, so a login needs no shadow file. The line has the
// home before the shell, the other way round than the parameters.
QByteArray userLine(const TestUser& u, const QString& shell, const QString& home)
{
    return QStringLiteral("%1:%2:%3:%4:Velmora test user:%5:%6\n")
        .arg(u.name, u.passwdHash)
        .arg(u.uid)
        .arg(u.gid)
        .arg(home, shell)
        .toUtf8();
}

// The test servers' packages: folders of /var/cache/velmora-tests and the
// packages each holds (the first two may be named by a variable of their own).
struct ServerPackages {
    const char* folder;
    const char* variable;
    QStringList packages;
};
const ServerPackages serverPackages[] = {
    {"proftpd", "VELMORA_PROFTPD_DEBS", {QStringLiteral("proftpd-core"), QStringLiteral("proftpd-mod-crypto")}},
    {"pure-ftpd", "VELMORA_PUREFTPD_DEBS", {QStringLiteral("pure-ftpd")}},
    {"openssh", nullptr, {QStringLiteral("openssh-server"), QStringLiteral("openssh-sftp-server")}},
    {"vsftpd", nullptr, {QStringLiteral("vsftpd")}},
    {"apache2", nullptr, {QStringLiteral("apache2-bin"), QStringLiteral("apache2")}},
    {"nginx", nullptr, {QStringLiteral("nginx"), QStringLiteral("libnginx-mod-http-dav-ext")}},
    {"dropbear", nullptr, {QStringLiteral("dropbear-bin")}},
    {"gesftpserver", nullptr, {QStringLiteral("gesftpserver")}},
};

// `name` is what callers ask serverPath() for, `folder` has to be one of the folders in
// serverPackages, and `path` is absolute as in the package, to be appended to the root it was
// unpacked into.
struct ServerFile {
    const char* name;
    const char* folder;
    const char* path;
};
const ServerFile serverFiles[] = {
    {"proftpd", "proftpd", "/usr/sbin/proftpd"},
    {"pure-ftpd", "pure-ftpd", "/usr/sbin/pure-ftpd"},
    {"sshd", "openssh", "/usr/sbin/sshd"},
    {"sftp-server", "openssh", "/usr/lib/openssh/sftp-server"},
    {"sshd-moduli", "openssh", "/etc/ssh/moduli"},
    {"vsftpd", "vsftpd", "/usr/sbin/vsftpd"},
    {"vsftpd-pam", "vsftpd", "/etc/pam.d/vsftpd"},
    {"apache2", "apache2", "/usr/sbin/apache2"},
    {"apache2-modules", "apache2", "/usr/lib/apache2/modules"},
    {"apache2-mods", "apache2", "/etc/apache2/mods-available"},
    {"nginx", "nginx", "/usr/sbin/nginx"},
    {"nginx-modules", "nginx", "/usr/lib/nginx/modules"},
    {"dropbear", "dropbear", "/usr/sbin/dropbear"},
    {"dropbearkey", "dropbear", "/usr/bin/dropbearkey"},
    {"gesftpserver", "gesftpserver", "/usr/libexec/gesftpserver"},
};

// Null for a name that is not in the table; unavailableReason() then looks for the program on the
// machine instead.
const ServerFile* serverFile(const QString& name)
{
    const auto found = std::find_if(std::begin(serverFiles), std::end(serverFiles),
        [&](const ServerFile& file) { return name == QLatin1String(file.name); });
    return found == std::end(serverFiles) ? nullptr : found;
}

// Unpacks a folder's packages into the servers' folder, once per process:
// the root they were unpacked into, or "" with the reason.
QString unpackServer(const QString& folderName, QString& why)
{
    static std::mutex mutex;
    static QHash<QString, std::pair<QString, QString>> unpacked;
    // Held while unpacking too, so a second thread that asks for the same folder waits for the
    // finished result instead of unpacking over it.
    const std::lock_guard lock(mutex);
    if (!unpacked.contains(folderName)) {
        const ServerPackages& packages = *std::find_if(std::begin(serverPackages), std::end(serverPackages),
            [&](const ServerPackages& p) { return folderName == QLatin1String(p.folder); });
        const QString folder = packages.variable && qEnvironmentVariableIsSet(packages.variable)
            ? qEnvironmentVariable(packages.variable)
            : QStringLiteral("/var/cache/velmora-tests/") + folderName;
        const QString root = serverRoot() + QStringLiteral("/packages/") + folderName;
        QDir().mkpath(root);
        QString error;
        for (const QString& package : packages.packages) {
            // The underscore ends the package name in a .deb's file name, so "nginx" does not
            // match "nginx-common_…". With several versions there, the last one by name is
            // unpacked.
            const QStringList debs = QDir(folder).entryList({package + QStringLiteral("_*.deb")}, QDir::Files, QDir::Name);
            if (debs.isEmpty()) {
                error = QStringLiteral("no %1 .deb in %2 (scripts/install-deps.sh --tests fetches it)").arg(package, folder);
                break;
            }
            bool ok = false;
            const QString output = runTool(QStringLiteral("dpkg-deb"),
                {QStringLiteral("-x"), folder + QLatin1Char('/') + debs.last(), root}, {}, &ok);
            if (!ok) {
                error = QStringLiteral("dpkg-deb -x %1: %2").arg(debs.last(), output);
                break;
            }
        }
        // A failure is remembered as well: later calls get the same reason without another try.
        unpacked.insert(folderName, {error.isEmpty() ? root : QString(), error});
    }
    const auto& [root, error] = unpacked[folderName];
    why = error;
    return root;
}

} // namespace

QString serverRoot()
{
    // Removed at exit with std::filesystem, which copes with names that are not
    // UTF-8 (servers and tests leave such files behind on purpose).
    static const QString root = [] {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-servers-XXXXXX"));
        // Every server file lives below this folder: without it, paths such as
        // "/etc/passwd" would name the machine's own files (a full disk did that).
        if (!dir.isValid()) {
            std::fprintf(stderr, "cannot make the servers' folder: %s\n", qPrintable(dir.errorString()));
            std::abort();
        }
        // `dir` ends with this lambda and would take the folder with it.
        dir.setAutoRemove(false);
        // Static because the exit handler can capture nothing. It is made before the handler is
        // registered, so it is destroyed only after the handler has run.
        static std::string native;
        // QTemporaryDir opens the folder to its owner alone; with 0755 a server that has dropped
        // to the test user can still reach the files below it.
        native = QFile::encodeName(dir.path()).toStdString();
        ::chmod(native.c_str(), 0755);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(native, ignored);
        });
        return dir.path();
    }();
    return root;
}

int freePort()
{
    // Bound (never listening) on every address of both families, so the port
    // is not one that a server of another test holds on ::1 alone.
    const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd6 >= 0) {
        // With IPV6_V6ONLY off, a socket bound to the IPv6 wildcard address claims the port for
        // IPv4 as well.
        const int no = 0;
        ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        // The port stays 0 from the zeroed struct, so the kernel picks a free one, which
        // getsockname() then reports.
        sockaddr_in6 addr6 {};
        addr6.sin6_family = AF_INET6;
        addr6.sin6_addr = in6addr_any;
        socklen_t len6 = sizeof addr6;
        int port = 0;
        if (::bind(fd6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0
            && ::getsockname(fd6, reinterpret_cast<sockaddr*>(&addr6), &len6) == 0)
            port = ntohs(addr6.sin6_port);
        ::close(fd6);
        if (port > 0)
            return port;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Counts sockets by their state as the kernel's table writes it, such as "0A". A loopback
// connection to port 2121 has two rows: the server's end has 2121 as its local address, the
// client's end has it as the remote one, and `end` chooses between them.
int tcpSockets(int port, SocketEnd end, std::initializer_list<const char*> states)
{
    int count = 0;
    forEachTcpSocket([&](const QList<QByteArray>& fields) {
        if (portOf(fields[end == SocketEnd::server ? 1 : 2]) == port
            && std::find(states.begin(), states.end(), fields[3]) != states.end())
            ++count;
    });
    return count;
}

bool waitForAddress(const QString& address, int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    // Only a numeric IPv4 address is taken; a host name or an IPv6 address fails at once, without
    // waiting.
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
        return false;
    // The address is tried at least once, even with a timeout of 0. Each try takes a new socket,
    // because one whose connect() failed cannot be relied on for another.
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up)
            return true;
        QThread::msleep(20);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool waitForPort(int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(quint16(port));
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        // A server told to listen on ::1 alone.
        if (!up) {
            const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 addr6 {};
            addr6.sin6_family = AF_INET6;
            addr6.sin6_addr = in6addr_loopback;
            addr6.sin6_port = htons(quint16(port));
            up = ::connect(fd6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0;
            ::close(fd6);
        }
        if (up)
            return true;
        QThread::msleep(20);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Empty when the tests can run, otherwise the first reason found. A program from the serverFiles
// table is unpacked by this check, so the first call may take a while; any other is looked for on
// the machine, by its absolute path or through PATH.
QString unavailableReason(const QStringList& programs)
{
    if (::geteuid() != 0)
        return QStringLiteral("real-server tests need root (servers drop to a test user)");
    for (const QString& program : programs) {
        if (serverFile(program)) {
            QString why;
            if (serverPath(program, &why).isEmpty())
                return why;
            continue;
        }
        const bool found = program.startsWith(QLatin1Char('/')) ? QFileInfo(program).isExecutable()
                                                                : !QStandardPaths::findExecutable(program).isEmpty();
        if (!found)
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh --tests installs it)").arg(program);
    }
    // Asking for the user also creates it, together with its passwd and group files.
    if (testUser().nssWrapperLibrary.isEmpty())
        return QStringLiteral("libnss_wrapper.so is not installed");
    return {};
}

const TestUser& testUser()
{
    static const TestUser user = [] {
        TestUser u;
        u.name = QStringLiteral("tester");
        u.password = QStringLiteral("t3st-Pa55");
        // An id that /etc/passwd and /etc/group do not use.
        u.uid = 4321;
        // The number serves as both user and group id, so it has to be free as both.
        while (::getpwuid(u.uid) || ::getgrgid(u.uid))
            ++u.uid;
        u.gid = u.uid;
        const QString root = serverRoot();
        u.home = root + QStringLiteral("/home/") + u.name;
        u.passwdFile = root + QStringLiteral("/etc/passwd");
        u.groupFile = root + QStringLiteral("/etc/group");
        // The first folder that has the library wins. With none the path stays empty, which
        // unavailableReason() reports.
        for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib"),
                 QStringLiteral("/usr/lib64")}) {
            if (QFileInfo::exists(dir + QStringLiteral("/libnss_wrapper.so"))) {
                u.nssWrapperLibrary = dir + QStringLiteral("/libnss_wrapper.so");
                break;
            }
        }
        bool ok = false;
        const QString hash = runTool(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), u.password}, {}, &ok);
        u.passwordHash = hash;
        QFile sysPasswd(QStringLiteral("/etc/passwd"));
        QFile sysGroup(QStringLiteral("/etc/group"));
        QByteArray passwd;
        QByteArray group;
        if (sysPasswd.open(QIODevice::ReadOnly))
            passwd = sysPasswd.readAll();
        if (sysGroup.open(QIODevice::ReadOnly))
            group = sysGroup.readAll();
        // Without a line end here, the line added below would run into the file's last one.
        if (!passwd.endsWith('\n'))
            passwd += '\n';
        if (!group.endsWith('\n'))
            group += '\n';
        // sshd drops its processes before login to this account, which only
        // installing its package would have made.
        if (!::getpwnam("sshd")) {
            // The search starts above the test user's id, since the system calls know nothing of
            // that user and would report its id as free.
            uint id = u.uid + 1;
            while (::getpwuid(id) || ::getgrgid(id))
                ++id;
            passwd += QStringLiteral("sshd:x:%1:65534::/run/sshd:/usr/sbin/nologin\n").arg(id).toUtf8();
        }
        u.passwdHash = hash;
        // Kept before the test user's own line is added: passwdFileWith() appends a different line
        // for the same user, and two of them would clash.
        u.systemPasswd = passwd;
        passwd += userLine(u, QStringLiteral("/bin/bash"), u.home);
        group += QStringLiteral("%1:x:%2:\n").arg(u.name).arg(u.gid).toUtf8();
        writeFile(u.passwdFile, passwd);
        writeFile(u.groupFile, group);
        ::chmod(QFile::encodeName(root + QStringLiteral("/etc")).constData(), 0755);
        ::chmod(QFile::encodeName(root + QStringLiteral("/home")).constData(), 0755);
        return u;
    }();
    return user;
}

// Makes a process see the test's accounts instead of the machine's, by preloading nss_wrapper. An
// empty `passwdFile` stands for the usual one; values that `base` already has for these three
// variables are replaced.
QProcessEnvironment nssWrapperEnvironment(QProcessEnvironment base, const QString& passwdFile)
{
    const TestUser& u = testUser();
    base.insert(QStringLiteral("LD_PRELOAD"), u.nssWrapperLibrary);
    base.insert(QStringLiteral("NSS_WRAPPER_PASSWD"), passwdFile.isEmpty() ? u.passwdFile : passwdFile);
    base.insert(QStringLiteral("NSS_WRAPPER_GROUP"), u.groupFile);
    return base;
}

// The path of an unpacked server file, or "" with the reason in `why`. On success `why` is set to
// "" too, so it can be passed on without a check.
QString serverPath(const QString& name, QString* why)
{
    QString reason;
    QString path;
    if (const ServerFile* file = serverFile(name)) {
        const QString root = unpackServer(QLatin1String(file->folder), reason);
        if (!root.isEmpty()) {
            path = root + QLatin1String(file->path);
            if (!QFileInfo::exists(path)) {
                reason = QStringLiteral("the unpacked %1 has no %2").arg(QLatin1String(file->folder), QLatin1String(file->path));
                path.clear();
            }
        }
    } else {
        reason = QStringLiteral("no test server has a file called %1").arg(name);
    }
    if (why)
        *why = reason;
    return path;
}

// A passwd file in which the test user has another shell or home, for servers that need one. The
// same `name` again overwrites the earlier file.
QString passwdFileWith(const QString& name, const QString& loginShell, const QString& home)
{
    const TestUser& u = testUser();
    const QString path = serverRoot() + QStringLiteral("/etc/passwd-") + name;
    writeFile(path, u.systemPasswd + userLine(u, loginShell, home));
    return path;
}

// Only the last folder goes to the test user; parents that mkpath() creates stay with the user the
// tests run as.
QString makeUserFolder(const QString& path)
{
    const TestUser& u = testUser();
    QDir().mkpath(path);
    ::chown(QFile::encodeName(path).constData(), u.uid, u.gid);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

Certificate makeSelfSignedCertificate(const QString& name)
{
    Certificate c;
    const QString dir = serverRoot() + QStringLiteral("/tls/") + name;
    QDir().mkpath(dir);
    const QString config = dir + QStringLiteral("/req.cnf");
    writeFile(config,
        "[req]\ndistinguished_name = dn\nx509_extensions = v3\nprompt = no\n"
        "[dn]\nCN = localhost\n"
        "[v3]\nsubjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1\n"
        "basicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\n");
    c.certPath = dir + QStringLiteral("/cert.pem");
    c.keyPath = dir + QStringLiteral("/key.pem");
    runTool(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), config, QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("3650"),
            QStringLiteral("-keyout"), c.keyPath, QStringLiteral("-out"), c.certPath});
    ::chmod(QFile::encodeName(c.keyPath).constData(), 0644);
    // A fingerprint is the hash of the binary (DER) form, so the PEM file is converted first.
    const QString derPath = dir + QStringLiteral("/cert.der");
    runTool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), c.certPath,
                                           QStringLiteral("-outform"), QStringLiteral("der"), QStringLiteral("-out"), derPath});
    QFile der(derPath);
    if (der.open(QIODevice::ReadOnly))
        c.der = der.readAll();
    const QByteArray hex = QCryptographicHash::hash(c.der, QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    // Two hex digits a pair, joined by colons: "AB12CD" becomes "AB:12:CD". SHA-256 gives 32
    // pairs.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    c.sha256Fingerprint = pairs.join(QLatin1Char(':'));
    return c;
}

const Certificate& selfSignedCertificate()
{
    static const Certificate cert = makeSelfSignedCertificate(QStringLiteral("default"));
    return cert;
}

ServerProcess::~ServerProcess()
{
    stop();
}

// True means that the process was launched, not that the server is ready. When isolated or in a
// network namespace, what is launched is `unshare` or `ip`, so a mount that fails or a missing
// server shows only as an early end and in the log. A server still running from an earlier start
// is stopped first.
bool ServerProcess::start(const QString& program, const QStringList& arguments, const Options& options)
{
    stop();
    m_error.clear();
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = options.environment;
    if (options.nssWrapper)
        env = nssWrapperEnvironment(env);
    m_process->setProcessEnvironment(env);
    if (!options.workingDirectory.isEmpty())
        m_process->setWorkingDirectory(options.workingDirectory);
    m_logFile = options.logFile;
    if (m_logFile.isEmpty()) {
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
    } else {
        // Both streams append to one file; with truncation each would overwrite what the other
        // wrote.
        m_process->setStandardOutputFile(m_logFile, QIODevice::Append);
        m_process->setStandardErrorFile(m_logFile, QIODevice::Append);
    }
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so nothing it leaves behind is tied to the test's terminal.
    m_process->setChildProcessModifier([] { ::setsid(); });

    QString exe = program;
    QStringList args = arguments;
    if (options.isolated) {
        const QString ns = serverRoot() + QStringLiteral("/ns");
        QDir().mkpath(ns + QStringLiteral("/run/sshd"));
        QDir().mkpath(ns + QStringLiteral("/log"));
        ::chmod(QFile::encodeName(ns + QStringLiteral("/run/sshd")).constData(), 0755);
        // Each folder that gets files of ours is an overlay whose top layer
        // links to them: a file the system lacks can be added so, where a bind
        // mount needs one to cover.
        static std::atomic<int> layers {0};
        QMap<QString, QString> folders;
        for (const auto& [ours, system] : options.fileOverlays) {
            const QString folder = QFileInfo(system).absolutePath();
            // Files for the same system folder share a layer: two for /etc/pam.d give one overlay
            // with two links. The counter gives each start layers of its own, so the ones a
            // running server uses stay as they are.
            QString& layer = folders[folder];
            if (layer.isEmpty()) {
                layer = ns + QStringLiteral("/layers/%1").arg(++layers);
                QDir().mkpath(layer);
            }
            // The link carries the system file's name and points to ours by absolute path, as a
            // relative one would be resolved from the overlay's folder.
            const QString link = layer + QLatin1Char('/') + QFileInfo(system).fileName();
            QFile::remove(link);
            if (!QFile::link(QFileInfo(ours).absoluteFilePath(), link)) {
                m_error = QStringLiteral("cannot link %1 to %2").arg(link, ours);
                m_process.reset();
                return false;
            }
        }
        // A private mount namespace keeps all these mounts from the machine and from other
        // servers. They go away with the last process in it.
        exe = QStringLiteral("unshare");
        // The script's arguments are the ns folder, the small disk's folder (empty for none), its
        // tmpfs options and the number of overlays, then a layer and a folder for each overlay,
        // then the server's command line. In `lowerdir` the leftmost folder is on top, so our
        // links hide the system's files; with no upper folder the overlay is read-only. The final
        // exec puts the server in the shell's place, so pid() is the server's own.
        args = QStringList {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                   QStringLiteral("r=$1; d=$2; o=$3; n=$4; shift 4; "
                                  "mount --bind \"$r/run\" /run && mount --bind \"$r/log\" /var/log || exit 1; "
                                  "if [ -n \"$d\" ]; then mount -t tmpfs -o \"$o\" tmpfs \"$d\" || exit 1; fi; "
                                  "while [ \"$n\" -gt 0 ]; do mount -t overlay overlay -o \"lowerdir=$1:$2\" \"$2\" || exit 1; "
                                  "shift 2; n=$((n-1)); done; "
                                  "if [ -e /dev/log ]; then mount --bind /dev/null /dev/log; fi; exec \"$@\""),
                   QStringLiteral("sh"), ns, options.smallDisk,
                   QStringLiteral("size=%1,uid=%2,gid=%3,mode=0755")
                       .arg(options.smallDiskBytes)
                       .arg(testUser().uid)
                       .arg(testUser().gid),
                   QString::number(folders.size())};
        // The map is sorted by folder, so /etc is mounted before /etc/pam.d; the other way round
        // the mount on /etc would hide the one below it.
        for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder)
            args << folder.value() << folder.key();
        args << program << arguments;
    }
    if (!options.networkNamespace.isEmpty()) {
        // `ip` goes outermost, so the mounts above, if there are any, are made inside the network
        // namespace.
        args = QStringList {QStringLiteral("netns"), QStringLiteral("exec"), options.networkNamespace, exe} + args;
        exe = QStringLiteral("ip");
    }
    m_process->start(exe, args);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    return true;
}

bool ServerProcess::startListening(const QString& program, const QStringList& arguments, const Options& options,
    const QList<int>& ports, std::chrono::milliseconds timeout)
{
    // Cleared on each try, so a caller can tell a port lost to another process, where a new port
    // helps, from other failures.
    m_portTaken = false;
    if (!start(program, arguments, options))
        return false;
    // One deadline for all ports together, not one for each.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int port : ports) {
        // A server that ended (a port it could not take) is not waited for.
        Listener listener = Listener::none;
        while ((listener = listenerOn(pid(), port)) == Listener::none && running()
            && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(20);
        if (listener == Listener::another) {
            m_error = QStringLiteral("%1: port %2 is taken by another process").arg(program).arg(port);
            m_portTaken = true;
            stop();
            return false;
        }
        if (listener == Listener::none) {
            // The log is read before stop(), and filled in last so that a "%1" in its text is not
            // taken for a placeholder.
            m_error = QStringLiteral("%1 is not listening on port %2. Log:\n%3").arg(program).arg(port).arg(log());
            stop();
            return false;
        }
    }
    return true;
}

void ServerProcess::signalAll(int signal)
{
    const qint64 pid = m_process ? m_process->processId() : 0;
    // kill() with pid 0 would signal the test's own process group.
    if (pid <= 0)
        return;
    QList<qint64> children;
    // Collected before the first signal: once the server ends, its children get another parent and
    // can no longer be traced to it.
    collectDescendants(pid, children);
    ::kill(pid_t(pid), signal);
    for (qint64 child : children)
        ::kill(pid_t(child), signal);
}

qint64 ServerProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool ServerProcess::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Asks the server and its descendants to end with SIGTERM and kills what remains. This can take
// about 8 s: 5 for the server to end, 2 after its SIGKILL, and 1 for the descendants. With nothing
// started it does nothing, so it can be called repeatedly.
void ServerProcess::stop()
{
    if (!m_process)
        return;
    const qint64 pid = m_process->processId();
    if (pid > 0 && m_process->state() != QProcess::NotRunning) {
        QList<qint64> children;
        collectDescendants(pid, children);
        ::kill(pid_t(pid), SIGTERM);
        for (qint64 child : children)
            ::kill(pid_t(child), SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(pid_t(pid), SIGKILL);
            m_process->waitForFinished(2000);
        }
        // The descendants are not children of this process and cannot be waited for, so /proc is
        // polled, 50 times at 20 ms.
        for (int i = 0; i < 50; ++i) {
            bool any = false;
            for (qint64 child : children)
                any = any || alive(child);
            if (!any)
                break;
            QThread::msleep(20);
        }
        for (qint64 child : children)
            if (alive(child))
                ::kill(pid_t(child), SIGKILL);
    }
    m_process.reset();
}

// The last 4000 bytes of the log, or nothing without a log file. It still works after stop(),
// which leaves the file and its name in place.
QString ServerProcess::log() const
{
    QFile f(m_logFile);
    if (m_logFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().right(4000));
}

} // namespace harness
