// How long a Pause or Cancel of a queue row takes, with the server stopped
// mid-upload and with the same server answering: for FTP (vsftpd), SFTP and
// SCP (sshd) and WebDAV (Apache), an upload runs through the queue as the
// application runs it; once it moved `after` MiB the server and its children
// get SIGSTOP and after a moment the row is paused (or cancelled), or the
// answering server's row is paused (or cancelled) at once. Prints the time
// from that action until the row's run ended, as median and range over
// rounds, the stopped and the answering server taken in turns; a round whose
// run returned before the action measured no stop and counts as failed.
// ProFTPD joins when its unpacked daemon is there. Needs root (the servers
// run as a test user).
//
//   bench_stop [rounds, default 3] [after MiB, default 64]

#include "kit/KnownHostsFile.h"
#include "kit/TransferJob.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/FTPFileSystem.h"
#include "net/SSHConnector.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"
#include "net/support/Proftpd.h"
#include "net/support/SSHServer.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/Comparison.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace harness;
using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

bool makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 done = 0; done < size; done += block.size())
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - done)) < 0)
            return false;
    return true;
}

struct Server {
    const char* name;
    std::function<RemoteFileSystemPtr()> connect;
    std::function<void(int)> signal;
    // The folder uploads go to.
    QString folder;
};

// Seconds from the action to the end of the row's run; negative when the
// upload ended before the action or the run never ended.
double stopOnce(const Server& server, const QString& source, const QString& target, qint64 after, bool cancel,
    bool serverStopped)
{
    const RemoteFileSystemPtr fs = server.connect();
    TransferQueue queue;
    queue.setRefreshInterval(5ms);
    QElapsedTimer clock;
    clock.start();
    qint64 ended = -1;
    queue.onFinish = [&](const TransferRecord&) { ended = clock.nsecsElapsed(); };
    // When the run itself returned, as its own thread saw it: the queue hears
    // of it only once the main thread's loop runs.
    auto returned = std::make_shared<std::atomic<qint64>>(-1);
    const TransferJob job {TransferDirection::upload, source, target, false, false, true};
    const QUuid id = queue.enqueue(job,
        [fs, returned, &clock](const TransferJob& j, TransferProgress& progress, std::stop_token stop) {
            try {
                TreeCopier::run(j, fs, progress, stop);
            } catch (...) {
                returned->store(clock.nsecsElapsed());
                throw;
            }
            returned->store(clock.nsecsElapsed());
        });
    if (!waitFor([&] { return queue.records().constFirst().sentBytes >= after || ended >= 0; }, 120s) || ended >= 0)
        return -1;
    if (serverStopped) {
        server.signal(SIGSTOP);
        // The user notices the stall; the loop runs meanwhile.
        waitFor([] { return false; }, 300ms);
    }
    // An answering server is stopped at once: a fast one would otherwise
    // finish the file before the action, which would then measure nothing.
    const qint64 action = clock.nsecsElapsed();
    if (returned->load() >= 0) {
        if (serverStopped)
            server.signal(SIGCONT);
        fs->close();
        return -1;
    }
    if (cancel)
        queue.cancel(id);
    else
        queue.pause(id);
    const bool settled = waitFor([&] { return ended >= 0; }, 60s);
    if (serverStopped)
        server.signal(SIGCONT);
    fs->close();
    // A run that returned before the action was not stopped by it.
    if (!settled || returned->load() < action)
        return -1;
    return double(ended - action) / 1e9;
}

// "median 0.512 s (0.501–0.530)", with the rounds that failed.
QString spreadText(const QList<double>& seconds, int rounds)
{
    QString text = QStringLiteral("   no round ended");
    if (!seconds.isEmpty()) {
        const bench::Spread s = bench::spread(seconds);
        text = QString::asprintf("median %6.3f s (%.3f–%.3f)", s.median, s.min, s.max);
    }
    if (seconds.size() < rounds)
        text += QStringLiteral(", %1 failed").arg(rounds - seconds.size());
    return text;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("unknown\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    const qint64 after = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 64) * 1024 * 1024;
    const QString why = unavailableReason({QStringLiteral("vsftpd"), QStringLiteral("sshd"),
        QStringLiteral("ssh-keygen"), QStringLiteral("unshare"), QStringLiteral("openssl")});
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }

    Vsftpd ftp;
    if (!ftp.start(QStringLiteral("bench-stop"), Vsftpd::Mode::plain)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(ftp.error()));
        return 2;
    }
    SSHServer::Options sshOptions;
    sshOptions.name = QStringLiteral("bench-stop-sshd");
    const auto ssh = SSHServer::start(sshOptions);
    if (!ssh->error.isEmpty()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(ssh->error));
        return 2;
    }
    Proftpd proftpd;
    const bool withProftpd = Proftpd::program().isEmpty() ? false : proftpd.start(QStringLiteral("bench-stop"), Proftpd::Mode::plain);
    if (!withProftpd)
        std::printf("ProFTPD left out: %s\n", qPrintable(Proftpd::program().isEmpty() ? QStringLiteral("not unpacked") : proftpd.error()));
    DavServer dav;
    if (!dav.start()) {
        std::fprintf(stderr, "Apache: %s\n", qPrintable(dav.error()));
        return 2;
    }

    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("big.bin"));
    if (!makeFile(source, std::max<qint64>(1024LL * 1024 * 1024, 8 * after))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 2;
    }
    const QString knownHosts = local.filePath(QStringLiteral("known_hosts"));
    const auto certificates = std::make_shared<TrustedCertificatesFile>(local.filePath(QStringLiteral("trusted")));

    auto sshServer = [&](const char* name, SSHConnectRequest::Protocol protocol) {
        return Server {name,
            [&, protocol] {
                SSHConnectRequest request;
                request.protocol = protocol;
                request.host = ssh->address;
                request.port = ssh->port;
                request.user = testUser().name;
                request.login = SFTPLogin::keyFile(ssh->keyPlainEd25519);
                request.knownHosts = std::make_shared<KnownHostsFile>(knownHosts);
                request.askTrust = [](const HostKeyQuestion&) { return true; };
                return connectSSH(request, {});
            },
            [&](int signal) { ssh->signalAll(signal); }, SSHServer::freshFolder(QStringLiteral("stop"))};
    };
    auto ftpServer = [&](const char* name, int port, std::function<void(int)> signal, bool passive = true) {
        return Server {name,
            [port, passive] {
                FTPFileSystem::Options options;
                options.host = QStringLiteral("127.0.0.1");
                options.port = port;
                options.user = testUser().name;
                options.password = testUser().password;
                options.passive = passive;
                return RemoteFileSystemPtr(std::make_shared<FTPFileSystem>(options));
            },
            std::move(signal), QString()};
    };
    std::vector<Server> servers {
        ftpServer("FTP (vsftpd)", ftp.port(), [&](int signal) { ftp.signalAll(signal); }),
        ftpServer("FTP active", ftp.port(), [&](int signal) { ftp.signalAll(signal); }, false),
        sshServer("SFTP (sshd)", SSHConnectRequest::Protocol::sftp),
        sshServer("SCP (sshd)", SSHConnectRequest::Protocol::scp),
        {"WebDAV (Apache)",
            [&] {
                WebDAVConnectRequest request;
                request.secure = false;
                request.host = QStringLiteral("127.0.0.1");
                request.port = dav.httpPort();
                request.user = dav.user();
                request.password = dav.password();
                request.certificates = certificates;
                request.ask = [](const CertificateQuestion&) { return true; };
                return connectWebDAV(request, {});
            },
            [&](int signal) { dav.signalAll(signal); }, QString()},
    };
    if (withProftpd)
        servers.insert(servers.begin() + 1,
            ftpServer("FTP (ProFTPD)", proftpd.port(), [&](int signal) { proftpd.signalAll(signal); }));

    std::printf("Pause and Cancel of an upload after %lld MiB, on a server stopped by SIGSTOP and on the same "
                "server answering, %d rounds taken in turns\n",
        after / (1024 * 1024), rounds);
    std::printf("The 0.8 s a stop must settle within is no speed: it is the limit the copier gives the look at the "
                "partial copy after a stop, counted from the stop, so a stop settles within it whatever the server "
                "does. An answering server settles once the transfer ended and the look was answered.\n");
    std::printf("WebDAV keeps no partial upload to resume, so its stop ends without a look at a partial copy.\n");
    std::printf("reproduce (as root, from the source folder): %s\n", qPrintable(bench::commandLine(argc, argv)));
    std::printf("each time runs from the user's action to the end of the row's run\n");
    std::printf("load before: %s", qPrintable(loadAverage()));
    int serial = 0;
    bool allEnded = true;
    for (const Server& server : servers) {
        for (const bool cancel : {false, true}) {
            QList<double> stopped;
            QList<double> answering;
            for (int round = 0; round < rounds; ++round) {
                auto side = [&](bool serverStopped) {
                    const QString target = server.folder + QStringLiteral("/stop-%1.bin").arg(++serial);
                    double seconds = -1;
                    try {
                        seconds = stopOnce(server, source, target, after, cancel, serverStopped);
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "\n%s: %s\n", server.name, error.what());
                    }
                    if (seconds < 0)
                        allEnded = false;
                    else
                        (serverStopped ? stopped : answering).append(seconds);
                };
                bench::inTurns(round, {[&] { side(true); }, [&] { side(false); }});
            }
            std::printf("%-16s %-7s stopped %s   answering %s\n", server.name, cancel ? "cancel" : "pause",
                qPrintable(spreadText(stopped, rounds)), qPrintable(spreadText(answering, rounds)));
            std::fflush(stdout);
        }
    }
    std::printf("load after: %s", qPrintable(loadAverage()));
    return allEnded ? 0 : 1;
}
