// FTP transfer speed and memory against curl, both on the same vsftpd on
// 127.0.0.1 in the same run, taking turns: a 1 GiB download, a 1 GiB upload
// and a folder of 2,000 small files uploaded. Prints the times and the ratio
// to curl (median and spread over rounds), and how much a 1 GiB transfer
// raises peak memory. Then a folder of 300 files of 3 KB downloaded over
// explicit FTPS beside lftp's mirror on the same server, lftp on its own TLS
// default and on TLS 1.2 as ours negotiates. Every copy of every side is
// checked against its source by SHA-256. Last, the first folder job on a new
// connection (a small folder down, beside lftp's mirror and curl) over FTP and
// FTPS, on vsftpd, which has no MLSD, and on ProFTPD and Pure-FTPd, which
// have, when they can run; and the first file alone on a new connection.
// Every folder case also runs `lftp mirror -P` with as many files in flight
// as ours, since lftp's mirror moves one file at a time by default.
// Over a delayed link between two network namespaces (50 ms round trip by
// default; MTUs of choice): a large file down and up beside curl and one
// plain TCP stream, and a folder of small files down and up beside lftp's
// mirror at as many files in flight as ours, each goal's line printed.
// Folder jobs run through the tree copier as the queue runs them. Needs root
// (the server runs as a test user, the link needs namespaces).
//
//   bench_ftp_transfer [size in MiB, default 1024] [files, default 2000] [rounds, default 3]
//                      [FTPS files, default 300] [files in flight, default 2]
//                      [first-job files, default 20] [--rtt-ms 50] [--mtu 1500,9000,65000]
//                      [--tcp-wmem-max BYTES] [--link-size-mib 512] [--link-files 200]
//                      [--only-first | --only-link]

#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/FTPConnector.h"
#include "net/FTPFileSystem.h"
#include "net/support/Proftpd.h"
#include "net/support/PureFtpd.h"
#include "net/support/Relay.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/Comparison.h"
#include "support/DelayedLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace harness;

namespace {

// Writes `size` bytes by repeating one 4 MiB random block. The generator has a fixed seed, so two
// files of the same size have the same content, and a shorter file is the beginning of a longer
// one. linkCases relies on this when it keeps a big file that already has the right size.
void makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The block may start uninitialized because fillRange overwrites all of it: 4,194,304 bytes
    // are exactly 1,048,576 quint32 values, with no remainder.
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    // `done` advances by whole blocks and only the last write is cut short. For 10 MiB the writes
    // are 4, 4 and 2 MiB, then `done` is 12 MiB and the loop ends. A size of 0 leaves an empty
    // file.
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - done));
}

// "" when the tool ran and succeeded, otherwise what went wrong.
QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    // The tool's error text goes straight to our stderr, so the string returned below needs only
    // the program and its exit code. Its standard output is discarded, which keeps it out of the
    // printed results.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(program, arguments);
    // The wait has no time limit, because a large transfer may take minutes. It returns false when
    // the program could not be started. The exit status is tested before the exit code, since the
    // code means something only after a normal exit.
    if (tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
        return {};
    return QStringLiteral("%1 failed (exit %2)").arg(program).arg(tool.exitCode());
}

// lftp's mirror with as many files in flight as ours: the like-with-like pairing.
QString parallelMirror(int inFlight)
{
    // The trailing space is needed: callers append the remote path directly, which gives for
    // example `mirror -P 2 /small <target>`.
    return QStringLiteral("mirror -P %1 ").arg(inFlight);
}

QString parallelLabel(int inFlight)
{
    return QStringLiteral("lftp mirror -P %1").arg(inFlight);
}

QString runCurl(const QStringList& arguments)
{
    // -sS hides curl's progress meter but keeps its error messages, which runTool forwards to
    // stderr.
    return runTool(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
}

// Our side connects afresh for every timed run, as the tools do.
FTPConnectRequest connectRequest(int port, FTPFileSystem::Security security, const QString& work,
    const QString& host = QStringLiteral("127.0.0.1"))
{
    // Nothing connects here. The request is only a description, built once per case and used again
    // by every withConnection call, each of which opens a connection of its own.
    FTPConnectRequest request;
    request.security = security;
    request.host = host;
    request.port = port;
    request.user = testUser().name;
    request.password = testUser().password;
    request.certificates = std::make_shared<TrustedCertificatesFile>(work + QStringLiteral("/trusted_certificates"));
    // Every certificate question is answered with yes, so no run stops to wait for a user. This
    // matches lftp's `verify-certificate no` and curl's -k on the other sides.
    request.ask = [](const CertificateQuestion&) { return true; };
    return request;
}

// Connects, runs `work` and closes again. Callers put the whole call inside timeOurs, so login and
// closing count in our time, just as they do for a tool that is started anew for each run.
void withConnection(const FTPConnectRequest& request, const std::function<void(const RemoteFileSystemPtr&)>& work)
{
    const RemoteFileSystemPtr fs = connectFTP(request, {});
    work(fs);
    fs->close();
}

// The download or upload of a folder as one timed unit, on its own connection. For a download
// `source` is the server's path and `destination` a local one; for an upload it is the other way
// round. The progress counters are handed to TreeCopier but not read here.
void copyTree(const FTPConnectRequest& request, TransferDirection direction, const QString& source,
    const QString& destination, int inFlight)
{
    withConnection(request, [&](const RemoteFileSystemPtr& fs) {
        const TransferJob job {direction, source, destination, true, false, false};
        TransferProgress counters;
        TreeCopier::run(job, fs, counters, {}, inFlight);
    });
}

// Which TLS lftp may use: none (plain FTP), its own default, or TLS 1.2 only
// (GnuTLS priorities).
enum class LftpTLS { none, ownDefault, tls12 };

// lftp against the server, over explicit FTPS with its certificate taken as it is.
QString runLftp(int port, const QString& commands, LftpTLS tls, const QString& host = QStringLiteral("127.0.0.1"))
{
    // The settings have to stand before the commands, because lftp works through the -e script
    // from left to right and they must hold by the time it connects.
    QString script = tls == LftpTLS::none
        ? QStringLiteral("set ftp:ssl-allow no; ")
        : QStringLiteral("set ssl:verify-certificate no; set ftp:ssl-force true; "
                         "set ftp:ssl-protect-data true; set ftp:ssl-protect-list true; ");
    // The priority string removes all protocol versions from NORMAL and adds back TLS 1.2 alone,
    // leaving the rest of NORMAL as it is.
    if (tls == LftpTLS::tls12)
        script += QStringLiteral("set ssl:priority NORMAL:-VERS-ALL:+VERS-TLS1.2; ");
    // After an -e script lftp stays open for more commands, so without `quit` runTool would wait
    // forever. A `quit` without a code passes on the status of the last command, which is how a
    // failed mirror reaches runTool as a failure.
    script += commands + QStringLiteral("; quit");
    // lftp takes user and password as one argument joined by a comma, whereas the curl logins in
    // this bench are joined by a colon.
    return runTool(QStringLiteral("lftp"), {QStringLiteral("-u"), testUser().name + QLatin1Char(',') + testUser().password,
                                               QStringLiteral("-p"), QString::number(port), QStringLiteral("-e"), script,
                                               host});
}

// Explicit FTPS: a folder of small files down, ours and lftp's mirror on
// both its TLS choices, in turns. False when the server would not start.
bool ftpsFolder(const QString& work, int files, int rounds, int inFlight)
{
    // A missing lftp is a skip and not a failure, hence true: main turns false into a failing exit
    // code.
    if (!unavailableReason({QStringLiteral("lftp")}).isEmpty()) {
        std::printf("FTPS folder download skipped: lftp is not installed (apt-get install lftp)\n");
        return true;
    }
    Vsftpd server;
    if (!server.start(QStringLiteral("bench-ftps"), Vsftpd::Mode::explicitTLS)) {
        std::fprintf(stderr, "vsftpd (FTPS): %s\n", qPrintable(server.error()));
        return false;
    }
    // The folder is made directly on the server's disk. The clients see the same folder as
    // `/small`, while the checks read `source` from disk and need no transfer of their own.
    const QString source = server.dataRoot() + QStringLiteral("/small");
    QDir().mkpath(source);
    // The number is padded to four digits, so file 7 becomes file-0007.txt. Each file has 3000
    // bytes, which is where the `files * 3000` given to the comparison comes from: 300 files make
    // 900,000 bytes.
    for (int i = 0; i < files; ++i)
        makeFile(source + QStringLiteral("/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')), 3000);
    // This process creates the files as root, so they are handed over to the test user, the
    // account every client logs in with.
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(testUser().uid).arg(testUser().gid), source});
    const FTPConnectRequest request = connectRequest(server.port(), FTPFileSystem::Security::explicitTLS, work);

    // Like with like first: lftp on the TLS ours negotiates; its own default
    // (TLS 1.3) stalls against this server and comes last.
    bench::Comparison folder(QStringLiteral("FTPS folder download %1 files").arg(files),
        {QStringLiteral("lftp, TLS 1.2 as ours"), parallelLabel(inFlight) + QStringLiteral(", TLS 1.2"),
            QStringLiteral("lftp, its default TLS (1.3, which stalls here)")},
        qint64(files) * 3000);
    const QString ours = work + QStringLiteral("/ftps-ours");
    const QString theirs = work + QStringLiteral("/ftps-lftp");
    for (int round = 0; round < rounds; ++round) {
        // Builds one lftp side. `reference` is the index of its name in the list given to the
        // comparison above, so the two orders must stay in step.
        auto lftpRun = [&](int reference, LftpTLS tls, const QString& mirror) {
            // `reference`, `tls` and `mirror` are captured by value because they are parameters of
            // the outer lambda and are gone by the time inTurns calls the inner one. The rest
            // outlives the round and may be held by reference.
            return [&, reference, tls, mirror] {
                // The old copy is removed before the timer starts. That keeps the deletion out of
                // the measured time, and files left by an earlier round cannot make an incomplete
                // copy look whole.
                QDir(theirs).removeRecursively();
                QString failed;
                folder.timeReference(reference, round,
                    [&] { failed = runLftp(server.port(), mirror + QStringLiteral("/small ") + theirs, tls); });
                // An empty string means success both from runLftp and from compareTree. When the
                // tool failed, its message is passed on as the result and the trees are not
                // compared.
                folder.verifyReference(reference, failed.isEmpty() ? bench::compareTree(source, theirs) : failed);
            };
        };
        bench::inTurns(round, {
            [&] {
                QDir(ours).removeRecursively();
                folder.timeOurs(round, [&] { copyTree(request, TransferDirection::download, QStringLiteral("/small"), ours, inFlight); });
                folder.verifyOurs(bench::compareTree(source, ours));
            },
            lftpRun(0, LftpTLS::tls12, QStringLiteral("mirror ")),
            lftpRun(1, LftpTLS::tls12, parallelMirror(inFlight)),
            lftpRun(2, LftpTLS::ownDefault, QStringLiteral("mirror ")),
        });
    }
    QDir(ours).removeRecursively();
    QDir(theirs).removeRecursively();
    folder.print();
    std::printf("  like with like: lftp on TLS 1.2 (ours negotiates TLS 1.2 with this vsftpd); lftp's default TLS 1.3 "
                "data connections stall against it\n");
    // True says only that the server started. Whether the copies matched has already been recorded
    // through verifyOurs and verifyReference.
    return true;
}

// Small files for a folder job, owned by the test user.
void makeUserFolderOfFiles(const QString& folder, int files)
{
    // The old folder goes first because an earlier run may have used more files. Those would
    // remain in the source, and curl, which is given exactly `files` names, would then fail the
    // tree comparison.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i)
        makeFile(folder + QStringLiteral("/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')), 3000);
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(testUser().uid).arg(testUser().gid), folder});
}

// curl's arguments for explicit FTPS on TLS 1.2 as ours, the certificate taken as it is.
QStringList curlTLS(bool tls)
{
    // --ssl-reqd makes curl fail when the server offers no TLS, where it could otherwise go on in
    // plain FTP. --tls-max caps the version at 1.2, so the FTPS rows compare like with like.
    return tls ? QStringList {QStringLiteral("--ssl-reqd"), QStringLiteral("-k"), QStringLiteral("--tls-max"), QStringLiteral("1.2")}
               : QStringList {};
}

// The first folder job on a new connection, ours beside lftp's mirror and
// curl given the names (it cannot list and fetch in one run), in turns; then
// the first file alone, where only the connection's start and one transfer
// count. `source` is the folder on the server's disk, `remote` its path.
void firstFolderJob(const QString& server, int port, FTPFileSystem::Security security, const QString& source,
    const QString& remote, const QString& work, int files, int rounds, int inFlight)
{
    const bool tls = security != FTPFileSystem::Security::none;
    const FTPConnectRequest request = connectRequest(port, security, work);
    const QString login = testUser().name + QLatin1Char(':') + testUser().password;
    const QString base = QStringLiteral("ftp://127.0.0.1:%1%2/").arg(port).arg(remote);
    // These names must follow the same pattern as in makeUserFolderOfFiles, since curl is told
    // what to fetch instead of listing the folder.
    QStringList names;
    for (int i = 0; i < files; ++i)
        names.append(QStringLiteral("file-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
    bench::Comparison job(QStringLiteral("first folder job, %1 on %2, %3 files")
                              .arg(tls ? QStringLiteral("FTPS") : QStringLiteral("FTP"), server)
                              .arg(files),
        {tls ? QStringLiteral("lftp, TLS 1.2 as ours") : QStringLiteral("lftp"),
            parallelLabel(inFlight) + (tls ? QStringLiteral(", TLS 1.2") : QString()),
            QStringLiteral("curl, the names given, 1 in flight")},
        qint64(files) * 3000);
    bench::Comparison first(QStringLiteral("first file on a new connection, %1 on %2")
                                .arg(tls ? QStringLiteral("FTPS") : QStringLiteral("FTP"), server),
        {QStringLiteral("curl"), tls ? QStringLiteral("lftp get, TLS 1.2 as ours") : QStringLiteral("lftp get")}, 3000);
    const QString ours = work + QStringLiteral("/first-ours");
    const QString theirs = work + QStringLiteral("/first-lftp");
    // This needs at least one name; main raises the number of first-job files to 1 or more.
    const QString firstName = names.first();
    const QString firstSource = source + QLatin1Char('/') + firstName;
    for (int round = 0; round < rounds; ++round) {
        auto lftpRun = [&](int reference, const QString& mirror) {
            return [&, reference, mirror] {
                QDir(theirs).removeRecursively();
                QString failed;
                job.timeReference(reference, round, [&] {
                    failed = runLftp(port, mirror + remote + QLatin1Char(' ') + theirs,
                        tls ? LftpTLS::tls12 : LftpTLS::none);
                });
                job.verifyReference(reference, failed.isEmpty() ? bench::compareTree(source, theirs) : failed);
            };
        };
        auto curlRun = [&] {
            // curl downloads into the same local folder as the lftp sides, so whatever the side
            // before it left there has to go before curl's own copy can be judged.
            QDir(theirs).removeRecursively();
            QString failed;
            job.timeReference(2, round, [&] {
                // curl expands the braces into one transfer per name, and `#1` in the output path
                // stands for the name matched, so file-0003.txt is saved under that name.
                // --create-dirs is needed because the target folder was removed just before.
                failed = runCurl(curlTLS(tls) + QStringList {QStringLiteral("-u"), login, QStringLiteral("--create-dirs"),
                    QStringLiteral("-o"), theirs + QStringLiteral("/#1"),
                    base + QLatin1Char('{') + names.join(QLatin1Char(',')) + QLatin1Char('}')});
            });
            job.verifyReference(2, failed.isEmpty() ? bench::compareTree(source, theirs) : failed);
        };
        // ProFTPD's daemon pauses 200 ms before it accepts again after a
        // session ends; each side starts once that is over, so none pays for
        // the sessions the side before it closed.
        auto settled = [](const std::function<void()>& side) {
            // `side` is captured by value, since the parameter ends with the call to `settled`.
            // The pause comes before side(), and the timers are started inside side(), so the 500
            // ms do not count in anyone's time.
            return [side] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                side();
            };
        };
        bench::inTurns(round, {
            settled([&] {
                QDir(ours).removeRecursively();
                job.timeOurs(round, [&] { copyTree(request, TransferDirection::download, remote, ours, inFlight); });
                job.verifyOurs(bench::compareTree(source, ours));
            }),
            settled(lftpRun(0, QStringLiteral("mirror "))),
            settled(lftpRun(1, parallelMirror(inFlight))),
            settled(curlRun),
        });
        const QString oursFile = work + QStringLiteral("/first-file-ours");
        const QString theirFile = work + QStringLiteral("/first-file-theirs");
        // A second set of turns, begun only when all folder sides of this round are done, so that
        // a single-file run never overlaps a folder job on the server.
        bench::inTurns(round, {
            settled([&] {
                QFile::remove(oursFile);
                first.timeOurs(round, [&] {
                    // The connection is opened inside the timed part on purpose: with one file of
                    // 3000 bytes, connecting and logging in are the thing to be measured.
                    withConnection(request, [&](const RemoteFileSystemPtr& fs) {
                        fs->download(remote + QLatin1Char('/') + firstName, oursFile, 0, {});
                    });
                });
                first.verifyOurs(bench::compareFile(firstSource, oursFile));
            }),
            settled([&] {
                QFile::remove(theirFile);
                QString failed;
                first.timeReference(0, round, [&] {
                    failed = runCurl(curlTLS(tls) + QStringList {QStringLiteral("-u"), login, QStringLiteral("-o"), theirFile, base + firstName});
                });
                first.verifyReference(0, failed.isEmpty() ? bench::compareFile(firstSource, theirFile) : failed);
            }),
            settled([&] {
                QFile::remove(theirFile);
                QString failed;
                first.timeReference(1, round, [&] {
                    // `get` with -o names the local target, so lftp's working directory does not
                    // matter. For the first file the script holds `get /first/file-0000.txt -o
                    // <target>`.
                    failed = runLftp(port, QStringLiteral("get %1/%2 -o %3").arg(remote, firstName, theirFile),
                        tls ? LftpTLS::tls12 : LftpTLS::none);
                });
                first.verifyReference(1, failed.isEmpty() ? bench::compareFile(firstSource, theirFile) : failed);
            }),
        });
        QFile::remove(oursFile);
        QFile::remove(theirFile);
    }
    QDir(ours).removeRecursively();
    QDir(theirs).removeRecursively();
    job.print();
    first.print();
}

// The first folder job over FTP and explicit FTPS on vsftpd, ProFTPD and Pure-FTPd. False
// when a server that should run would not start.
bool firstFolderJobs(const QString& work, int files, int rounds, int inFlight)
{
    if (!unavailableReason({QStringLiteral("lftp")}).isEmpty()) {
        std::printf("first folder jobs skipped: lftp is not installed (apt-get install lftp)\n");
        return true;
    }
    const QString remote = QStringLiteral("/first");
    // Once a server fails to start this stays false, but the loops go on, so the remaining servers
    // and modes still get their rows.
    bool started = true;
    for (const auto mode : {Vsftpd::Mode::plain, Vsftpd::Mode::explicitTLS}) {
        // The server belongs to one pass of the loop. It is destroyed at the end of the pass,
        // before the next mode starts one under the same name.
        Vsftpd server;
        if (!server.start(QStringLiteral("bench-first"), mode)) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
            started = false;
            continue;
        }
        // The folder lies under vsftpd's data root here, but under the test user's home for the
        // two other servers below. In both cases the clients reach it as `/first`.
        const QString source = server.dataRoot() + remote;
        makeUserFolderOfFiles(source, files);
        const FTPFileSystem::Security security
            = mode == Vsftpd::Mode::plain ? FTPFileSystem::Security::none : FTPFileSystem::Security::explicitTLS;
        firstFolderJob(QStringLiteral("vsftpd"), server.port(), security, source, remote, work, files, rounds, inFlight);
        // Where the commands' round trips count: the control connection through
        // a relay that holds each byte 10 ms each way (data connections go direct).
        Relay relay(server.port());
        // 10 ms in each direction make up the 20 ms round trip named in the row's title.
        relay.setDelay(std::chrono::milliseconds(10));
        // Only the port changes: the clients talk to the relay, while `source` is still the folder
        // on the server's disk. The relay is declared after the server and is therefore destroyed
        // before it.
        firstFolderJob(QStringLiteral("vsftpd, control connection at 20 ms round trip"), relay.port(), security, source,
            remote, work, files, rounds, inFlight);
        QDir(source).removeRecursively();
    }
    QString why;
    // A program that is not installed is a skip, with the reason in `why`. The function then
    // returns what the earlier servers earned, so a vsftpd that failed before is not forgotten.
    if (Proftpd::program(&why).isEmpty()) {
        std::printf("first folder jobs on ProFTPD skipped: %s\n", qPrintable(why));
        return started;
    }
    const QString source = testUser().home + remote;
    // One folder serves both modes of ProFTPD and Pure-FTPd, as these jobs only read it. It is
    // removed on the way out and not after each server.
    makeUserFolderOfFiles(source, files);
    for (const auto mode : {Proftpd::Mode::plain, Proftpd::Mode::explicitTLS}) {
        Proftpd server;
        if (!server.start(QStringLiteral("bench-first"), mode)) {
            std::fprintf(stderr, "ProFTPD: %s\n", qPrintable(server.error()));
            started = false;
            continue;
        }
        firstFolderJob(QStringLiteral("ProFTPD"), server.port(),
            mode == Proftpd::Mode::plain ? FTPFileSystem::Security::none : FTPFileSystem::Security::explicitTLS, source,
            remote, work, files, rounds, inFlight);
    }
    if (PureFtpd::program(&why).isEmpty()) {
        std::printf("first folder jobs on Pure-FTPd skipped: %s\n", qPrintable(why));
        QDir(source).removeRecursively();
        return started;
    }
    for (const auto mode : {PureFtpd::Mode::plain, PureFtpd::Mode::explicitTLS}) {
        PureFtpd server;
        if (!server.start(QStringLiteral("bench-first"), mode)) {
            std::fprintf(stderr, "Pure-FTPd: %s\n", qPrintable(server.error()));
            started = false;
            continue;
        }
        firstFolderJob(QStringLiteral("Pure-FTPd"), server.port(),
            mode == PureFtpd::Mode::plain ? FTPFileSystem::Security::none : FTPFileSystem::Security::explicitTLS, source,
            remote, work, files, rounds, inFlight);
    }
    QDir(source).removeRecursively();
    return started;
}

// Over a delayed link: a large file down and up beside curl and one plain TCP
// stream, and a folder of small files in folders of 50 down and up beside
// lftp's mirror with as many files in flight as ours, all in turns.
void linkCases(const bench::LinkOptions& options, const QString& work, qint64 size, int files, int rounds, int inFlight)
{
    const QString big = work + QStringLiteral("/big.bin");
    // A file of the right size is kept, because makeFile's content depends on the size alone. In a
    // full run main has just written big.bin in its own size, so with the defaults (1024 MiB
    // against 512 MiB) it is written again here.
    if (QFileInfo(big).size() != size)
        makeFile(big, size);
    const QString tree = work + QStringLiteral("/link-tree");
    QDir(tree).removeRecursively();
    qint64 treeBytes = 0;
    quint32 x = 12345;
    for (int i = 0; i < files; ++i) {
        // Fifty files share a folder: 0 to 49 go to folder-0, 50 to 99 to folder-1. 200 files fill
        // four folders, which agrees with the `(files + 49) / 50` in the title further down.
        const QString folder = tree + QStringLiteral("/folder-%1").arg(i / 50);
        QDir().mkpath(folder);
        // The starting value is fixed, so every run gets the same sequence of file sizes and runs
        // can be compared. The arithmetic is unsigned and wraps at 32 bits, which is intended
        // here.
        x = x * 1664525u + 1013904223u;
        // The remainder lies between 0 and 15,360, so sizes run from 1024 to 16,384 bytes. For the
        // first file x is 87,628,868, x >> 8 is 342,300, the remainder is 4358 and the file gets
        // 5382 bytes. The low bits are dropped because they vary least in such a generator.
        const qint64 bytes = 1024 + (x >> 8) % (15 * 1024 + 1);
        makeFile(folder + QStringLiteral("/file-%1.txt").arg(i), bytes);
        treeBytes += bytes;
    }
    const bool haveLftp = unavailableReason({QStringLiteral("lftp")}).isEmpty();
    // Lives outside the loop over the links, because it gathers the medians of all of them and is
    // printed once at the end.
    bench::AcrossMtus medians;
    bench::eachLink(options, [&](DelayedLink& link) {
        const int rtt = int(link.roundTrip().count() / 1000);
        Vsftpd server;
        // The network has to be set before start(): the server is to run in the namespace at the
        // far end of the link, and the clients then connect to that end's address.
        server.setNetwork(link.addressB(), link.namespaceB());
        if (!server.start(QStringLiteral("bench-far"), Vsftpd::Mode::plain)) {
            std::printf("skipped: vsftpd did not start: %s\n", qPrintable(server.error()));
            return;
        }
        const QString remoteBig = server.dataRoot() + QStringLiteral("/big.bin");
        // QFile::copy does not overwrite an existing file, so a copy left by an earlier link or
        // run must be removed first. Otherwise its old content would be served.
        QFile::remove(remoteBig);
        QFile::copy(big, remoteBig);
        ::chown(QFile::encodeName(remoteBig).constData(), testUser().uid, testUser().gid);
        const QString remoteTree = server.dataRoot() + QStringLiteral("/tree");
        // The target must not exist when `cp -r` runs. If it did, cp would put the source inside
        // it as `/tree/link-tree`, and the clients would download a folder one level too deep.
        QDir(remoteTree).removeRecursively();
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), tree, remoteTree});
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
            QStringLiteral("%1:%2").arg(testUser().uid).arg(testUser().gid), remoteTree});
        const FTPConnectRequest request = connectRequest(server.port(), FTPFileSystem::Security::none, work, link.addressB());
        const QString base = QStringLiteral("ftp://%1:%2/").arg(link.addressB()).arg(server.port());
        const QString login = testUser().name + QLatin1Char(':') + testUser().password;
        const QString title = QStringLiteral("%1 ms, MTU %2").arg(rtt).arg(link.mtu());

        // The position in this list is the reference number used below: 0 for curl, 1 for the
        // plain TCP stream.
        const QStringList sides {QStringLiteral("curl"), QStringLiteral("one TCP stream")};
        bench::Comparison down(QStringLiteral("FTP download %1 MiB, %2").arg(size >> 20).arg(title), sides, size);
        bench::Comparison up(QStringLiteral("FTP upload %1 MiB, %2").arg(size >> 20).arg(title), sides, size);
        const QString oursDown = work + QStringLiteral("/link-ours.bin");
        const QString curlDown = work + QStringLiteral("/link-curl.bin");
        const QString oursUp = server.dataRoot() + QStringLiteral("/up-ours.bin");
        const QString curlUp = server.dataRoot() + QStringLiteral("/up-curl.bin");
        for (int round = 0; round < rounds; ++round) {
            for (const bool downward : {true, false}) {
                bench::Comparison& row = downward ? down : up;
                // `ours` and `theirs` are the paths on disk where the finished copy turns up: in
                // the work folder after a download, under the server's data root after an upload.
                // Removal and comparison therefore work alike in both directions.
                const QString& ours = downward ? oursDown : oursUp;
                const QString& theirs = downward ? curlDown : curlUp;
                bench::inTurns(round, {
                    [&] {
                        QFile::remove(ours);
                        row.timeOurs(round, [&] {
                            withConnection(request, [&](const RemoteFileSystemPtr& fs) {
                                // The remote paths are relative to the data root, so
                                // `/up-ours.bin` here is the file `oursUp` names on disk. The two
                                // have to be changed together.
                                if (downward)
                                    fs->download(QStringLiteral("/big.bin"), oursDown, 0, {});
                                else
                                    fs->upload(big, QStringLiteral("/up-ours.bin"), 0, {});
                            });
                        });
                        row.verifyOurs(bench::compareFile(big, ours));
                    },
                    [&] {
                        QFile::remove(theirs);
                        QString failed;
                        row.timeReference(0, round, [&] {
                            failed = downward
                                ? runCurl({QStringLiteral("-u"), login, QStringLiteral("-o"), curlDown, base + QStringLiteral("big.bin")})
                                : runCurl({QStringLiteral("-u"), login, QStringLiteral("-T"), big, base + QStringLiteral("up-curl.bin")});
                        });
                        row.verifyReference(0, failed.isEmpty() ? bench::compareFile(big, theirs) : failed);
                    },
                    [&] { bench::timeStream(row, 1, round, link, size, downward); },
                });
            }
        }
        for (const QString& path : {oursDown, curlDown, oursUp, curlUp})
            QFile::remove(path);
        for (bench::Comparison* row : {&down, &up}) {
            row->print();
            // Only curl has a goal to meet. The TCP stream is printed beside it as a measure of
            // what the link itself can carry.
            bench::goal(QStringLiteral("ratio to curl"), row->ratio(0), 1.0);
            medians.note(rtt, row == &down ? QStringLiteral("FTP download") : QStringLiteral("FTP upload"), link.mtu(),
                row->oursSpread().median);
        }

        for (const bool downward : {true, false}) {
            const QString verb = downward ? QStringLiteral("download") : QStringLiteral("upload");
            // Without lftp the list of references is empty and the row shows our times alone. For
            // the same reason ratio(0) is asked for below only when lftp is there.
            bench::Comparison folder(QStringLiteral("FTP folder %1, %2 files of 1–16 KB in %3 folders, %4, %5 in flight")
                                         .arg(verb)
                                         .arg(files)
                                         .arg((files + 49) / 50)
                                         .arg(title)
                                         .arg(inFlight),
                haveLftp ? QStringList {parallelLabel(inFlight)} : QStringList {}, treeBytes);
            const QString ours = downward ? work + QStringLiteral("/link-tree-ours") : server.dataRoot() + QStringLiteral("/tree-ours");
            const QString theirs = downward ? work + QStringLiteral("/link-tree-lftp") : server.dataRoot() + QStringLiteral("/tree-lftp");
            for (int round = 0; round < rounds; ++round) {
                // The list starts with our side and gains lftp's only when it is installed. The
                // lambdas hold this round's variables by reference, which is sound because inTurns
                // is given them before the round ends.
                std::vector<std::function<void()>> turns {[&] {
                    QDir(ours).removeRecursively();
                    folder.timeOurs(round, [&] {
                        // The direction swaps the roles of the paths: `/tree` to a local folder on
                        // the way down, the local tree to `/tree-ours` on the way up. In the
                        // second case `ours` is that same folder seen on the server's disk.
                        copyTree(request, downward ? TransferDirection::download : TransferDirection::upload,
                            downward ? QStringLiteral("/tree") : tree, downward ? ours : QStringLiteral("/tree-ours"),
                            inFlight);
                    });
                    folder.verifyOurs(bench::compareTree(tree, ours));
                }};
                if (haveLftp) {
                    turns.push_back([&] {
                        QDir(theirs).removeRecursively();
                        QString failed;
                        folder.timeReference(0, round, [&] {
                            // With -R lftp mirrors towards the server, so the local folder comes
                            // first and the remote one second, the reverse of the download.
                            failed = runLftp(server.port(),
                                downward ? parallelMirror(inFlight) + QStringLiteral("/tree ") + theirs
                                         : QStringLiteral("mirror -R -P %1 %2 /tree-lftp").arg(inFlight).arg(tree),
                                LftpTLS::none, link.addressB());
                        });
                        folder.verifyReference(0, failed.isEmpty() ? bench::compareTree(tree, theirs) : failed);
                    });
                }
                bench::inTurns(round, turns);
            }
            QDir(ours).removeRecursively();
            QDir(theirs).removeRecursively();
            folder.print();
            if (haveLftp)
                bench::goal(QStringLiteral("ratio to lftp's mirror at as many files in flight"), folder.ratio(0), 1.5);
            medians.note(rtt, QStringLiteral("FTP folder ") + verb, link.mtu(), folder.oursSpread().median);
        }
        QDir(remoteTree).removeRecursively();
        server.stop();
    });
    medians.print(options.mtus);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // The long round trip's links; --link-files: its folder cases' files.
    const bench::LinkOptions link = bench::takeLinkOptions(args, {50});
    // Reads the number after a named option and removes both entries, so the positional arguments
    // close up: `512 --link-files 80 100` becomes `512 100`, and 100 is still the number of files.
    // A missing option, or one with nothing after it, gives the fallback. Text that is no number
    // reads as 0 and is raised to 1.
    const auto take = [&](const char* option, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(option));
        if (at <= 0 || at + 1 >= args.size())
            return fallback;
        const int value = std::max(1, args[at + 1].toInt());
        args.remove(at, 2);
        return value;
    };
    const int linkFiles = take("--link-files", 200);
    // MiB to bytes: 512 << 20 is 536,870,912. The value is widened to 64 bits before the shift, as
    // 2048 MiB would already overflow an int.
    const qint64 linkSize = qint64(take("--link-size-mib", 512)) << 20;
    // argc is replaced below by the count of the arguments that remain. printCommand prints the
    // untouched argv and so needs the original count.
    const int originalArgc = argc;
    // Only the first-job rows: the connection's start, where a run of the rest takes minutes.
    const bool onlyFirst = args.size() > 1 && args.last() == QLatin1String("--only-first");
    // Only the long round trip's cases.
    const bool onlyLink = args.size() > 1 && args.last() == QLatin1String("--only-link");
    // These two switches are recognized only as the last argument. Removing the one found keeps it
    // from being read as a positional number.
    if (onlyFirst || onlyLink)
        args.removeLast();
    std::vector<QByteArray> kept;
    for (const QString& arg : std::as_const(args))
        kept.push_back(arg.toLocal8Bit());
    argc = int(kept.size());
    // Gives an empty array for an index past the end, so no caller can read beyond `kept`.
    const auto positional = [&](int i) { return i < argc ? kept[size_t(i)] : QByteArray(); };
    const qint64 sizeMiB = argc > 1 ? positional(1).toLongLong() : 1024;
    const int fileCount = argc > 2 ? positional(2).toInt() : 2000;
    // Rounds, files in flight and first-job files are raised to at least 1, so that there is a
    // round to take a median from and a first file to fetch.
    const int rounds = argc > 3 ? std::max(1, positional(3).toInt()) : 3;
    const int ftpsFiles = argc > 4 ? positional(4).toInt() : 300;
    const int inFlight = argc > 5 ? std::max(1, positional(5).toInt()) : 2;
    const int firstFiles = argc > 6 ? std::max(1, positional(6).toInt()) : 20;
    const qint64 size = sizeMiB * 1024 * 1024;

    // Exit code 2 means the bench could not run at all; 1 means it ran and a goal, a check or a
    // server failed. lftp is not asked for here because its rows are skipped without it.
    const QString why = unavailableReason({QStringLiteral("vsftpd"), QStringLiteral("openssl"), QStringLiteral("curl")});
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    // The two short runs return before the plain vsftpd below is started, since their functions
    // start servers of their own. They also skip the speed and memory limits at the end of main,
    // which belong to the full run.
    if (onlyFirst) {
        const QString work = serverRoot() + QStringLiteral("/bench-local");
        QDir().mkpath(work);
        std::printf("first jobs only, %d rounds taken in turns, folder jobs with %d files in flight\n", rounds, inFlight);
        bench::printCommand(originalArgc, argv);
        const bool started = firstFolderJobs(work, firstFiles, rounds, inFlight);
        return bench::exitCode() == 0 && started ? 0 : 1;
    }
    if (onlyLink) {
        const QString work = serverRoot() + QStringLiteral("/bench-local");
        QDir().mkpath(work);
        std::printf("FTP over a delayed link, vsftpd, %d rounds taken in turns, folder jobs with %d files in flight\n",
            rounds, inFlight);
        bench::printCommand(originalArgc, argv);
        linkCases(link, work, linkSize, linkFiles, rounds, inFlight);
        return bench::exitCode();
    }
    Vsftpd server;
    if (!server.start(QStringLiteral("bench"), Vsftpd::Mode::plain)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 2;
    }
    const QString work = serverRoot() + QStringLiteral("/bench-local");
    const QString tree = work + QStringLiteral("/tree");
    QDir(tree).removeRecursively();
    // Creates the work folder too, as the parent of the tree. It has to come before makeFile(big),
    // which opens its file directly in the work folder.
    QDir().mkpath(tree);
    const QString big = work + QStringLiteral("/big.bin");
    makeFile(big, size);
    qint64 treeBytes = 0;
    QStringList names;
    for (int i = 0; i < fileCount; ++i) {
        names.append(QStringLiteral("file-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        // Sizes grow by one byte per file, so no two files in this folder are equal. With 2000
        // files they run from 1000 to 2999 bytes, 3,999,000 bytes in all.
        makeFile(tree + QLatin1Char('/') + names.last(), 1000 + i);
        treeBytes += 1000 + i;
    }
    const QString remoteBig = server.dataRoot() + QStringLiteral("/big.bin");
    QFile::remove(remoteBig);
    QFile::copy(big, remoteBig);
    ::chown(QFile::encodeName(remoteBig).constData(), testUser().uid, testUser().gid);

    const FTPConnectRequest request = connectRequest(server.port(), FTPFileSystem::Security::none, work);
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port());
    const QString login = testUser().name + QLatin1Char(':') + testUser().password;

    std::printf("vsftpd on 127.0.0.1, %lld MiB file, %d files, %d rounds taken in turns, folder jobs with %d files in flight\n",
        sizeMiB, fileCount, rounds, inFlight);
    bench::printCommand(originalArgc, argv);
    bench::Comparison download(QStringLiteral("download 1 file"), {QStringLiteral("curl")}, size);
    bench::Comparison upload(QStringLiteral("upload 1 file"), {QStringLiteral("curl")}, size);
    const bool haveLftp = unavailableReason({QStringLiteral("lftp")}).isEmpty();
    // The order fixes the reference numbers used in the folder turns: curl is 0, and lftp, if
    // installed, is 1.
    QStringList folderReferences {QStringLiteral("curl")};
    if (haveLftp)
        folderReferences.append(parallelLabel(inFlight));
    bench::Comparison folder(QStringLiteral("upload folder %1 files").arg(fileCount), folderReferences, treeBytes);
    const QString oursDown = work + QStringLiteral("/down-ours.bin");
    const QString curlDown = work + QStringLiteral("/down-curl.bin");
    const QString oursUp = server.dataRoot() + QStringLiteral("/up-ours.bin");
    const QString curlUp = server.dataRoot() + QStringLiteral("/up-curl.bin");
    for (int round = 0; round < rounds; ++round) {
        // Each starts with the disk flushed.
        bench::inTurns(round, {
            [&] {
                // The old copy is removed first, then sync() writes out what is still pending, and
                // only then does the timer start. In another order this side would pay for data
                // the side before it left in the cache.
                QFile::remove(oursDown);
                ::sync();
                download.timeOurs(round, [&] {
                    withConnection(request, [&](const RemoteFileSystemPtr& fs) { fs->download(QStringLiteral("/big.bin"), oursDown, 0, {}); });
                });
                download.verifyOurs(bench::compareFile(big, oursDown));
            },
            [&] {
                QFile::remove(curlDown);
                ::sync();
                QString failed;
                download.timeReference(0, round, [&] {
                    failed = runCurl({QStringLiteral("-u"), login, QStringLiteral("-o"), curlDown, base + QStringLiteral("big.bin")});
                });
                download.verifyReference(0, failed.isEmpty() ? bench::compareFile(big, curlDown) : failed);
            },
        });
        bench::inTurns(round, {
            [&] {
                // For an upload the old copy is on the server's disk, so it is removed there
                // directly and not through FTP.
                QFile::remove(oursUp);
                ::sync();
                upload.timeOurs(round, [&] {
                    withConnection(request, [&](const RemoteFileSystemPtr& fs) { fs->upload(big, QStringLiteral("/up-ours.bin"), 0, {}); });
                });
                upload.verifyOurs(bench::compareFile(big, oursUp));
            },
            [&] {
                QFile::remove(curlUp);
                ::sync();
                QString failed;
                upload.timeReference(0, round, [&] {
                    failed = runCurl({QStringLiteral("-u"), login, QStringLiteral("-T"), big, base + QStringLiteral("up-curl.bin")});
                });
                upload.verifyReference(0, failed.isEmpty() ? bench::compareFile(big, curlUp) : failed);
            },
        });
        const QString ourTree = server.dataRoot() + QStringLiteral("/tree-ours");
        const QString curlTree = server.dataRoot() + QStringLiteral("/tree-curl");
        const QString lftpTree = server.dataRoot() + QStringLiteral("/tree-lftp");
        std::vector<std::function<void()>> sides {
            [&] {
                QDir(ourTree).removeRecursively();
                folder.timeOurs(round, [&] { copyTree(request, TransferDirection::upload, tree, QStringLiteral("/tree-ours"), inFlight); });
                folder.verifyOurs(bench::compareTree(tree, ourTree));
            },
            [&] {
                QDir(curlTree).removeRecursively();
                // curl is given bare file names, and runTool sets no working directory, so the
                // child inherits this one. The change affects the whole process and stays in force
                // after this side is done.
                QDir::setCurrent(tree);
                QString failed;
                folder.timeReference(0, round, [&] {
                    // The braces make one upload per file. The URL ends in a slash, so curl adds
                    // each file's own name to it, and --ftp-create-dirs makes the folder that was
                    // removed above.
                    failed = runCurl({QStringLiteral("-u"), login, QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"),
                        QStringLiteral("{") + names.join(QLatin1Char(',')) + QStringLiteral("}"), base + QStringLiteral("tree-curl/")});
                });
                folder.verifyReference(0, failed.isEmpty() ? bench::compareTree(tree, curlTree) : failed);
            },
        };
        if (haveLftp) {
            sides.push_back([&] {
                QDir(lftpTree).removeRecursively();
                QString failed;
                folder.timeReference(1, round, [&] {
                    failed = runLftp(server.port(),
                        QStringLiteral("mirror -R -P %1 %2 /tree-lftp").arg(inFlight).arg(tree), LftpTLS::none);
                });
                folder.verifyReference(1, failed.isEmpty() ? bench::compareTree(tree, lftpTree) : failed);
            });
        }
        bench::inTurns(round, sides);
    }
    for (const QString& path : {oursDown, curlDown, oursUp, curlUp})
        QFile::remove(path);

    download.print();
    upload.print();
    folder.print();
    std::printf("peak memory rise: download %.1f MiB, upload %.1f MiB (limit 64 MiB)\n", download.peakRiseMiB(),
        upload.peakRiseMiB());
    // The plain server is no longer needed: each of the cases that follow starts its own.
    server.stop();
    bool started = ftpsFolder(work, ftpsFiles, rounds, inFlight);
    // The call stands on the left of && so that it runs even when the FTPS server did not start.
    // The other way round, a false `started` would skip all the first-job rows.
    started = firstFolderJobs(work, firstFiles, rounds, inFlight) && started;
    linkCases(link, work, linkSize, linkFiles, rounds, inFlight);
    // The ratio is curl's time divided by ours, so larger is better for us. With curl at 9 s and
    // ours at 10 s it is 0.9 and passes; at 10.5 s it is about 0.86 and fails. The median keeps a
    // single slow round from deciding.
    const bool fast = download.ratio(0).median >= 0.9 && upload.ratio(0).median >= 0.9;
    const bool lean = download.peakRiseMiB() < 64 && upload.peakRiseMiB() < 64;
    std::printf("%s single-file median ratio curl time / ours at least 0.9\n", fast ? "PASS" : "FAIL");
    std::printf("%s peak memory rise under 64 MiB\n", lean ? "PASS" : "FAIL");
    // Read only after the last case, so that it covers the checks of all of them. The run succeeds
    // only if this is 0, the servers started, and both limits above were met.
    const int verified = bench::exitCode();
    return verified == 0 && started && fast && lean ? 0 : 1;
}
