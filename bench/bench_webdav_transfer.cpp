// 1 GiB download and upload through the WebDAV file system against Apache
// mod_dav on loopback, next to the curl command line against the same server
// in the same run, taking turns; then a 512 MiB file over plain HTTP across a
// delayed link between two network namespaces (50 ms round trip by default,
// MTUs of choice) beside curl and one plain TCP stream. Prints times and the
// ratios to curl (median and spread over rounds) with each goal's line, how
// much the process's peak memory grew in each case, and checks every copy of
// both by SHA-256. Needs root (Apache drops to www-data; namespaces).
//   bench_webdav_transfer [size in MiB, default 1024] [rounds, default 3] [--rtt-ms 50]
//                         [--mtu 1500,9000,65000] [--tcp-wmem-max BYTES] [--link-size-mib 512] [--only-link]

#include "kit/CertificateSummary.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"
#include "support/Comparison.h"
#include "support/DelayedLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The file is built from one 1 MiB block, refilled for each step, so a large file needs little
// memory. The last write is cut to what is left: for 2.5 MiB the third pass writes 512 KiB. A size
// of 0 gives an empty file and true.
bool writeBigFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        // The block's index shifts the pattern: block 0 starts 0, 7, 14 and block 1 starts 31, 38,
        // 45. Neighbouring blocks therefore differ, and a transfer that swaps or repeats one
        // changes the digest. The pattern comes round again after 256 blocks.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((written / block.size() * 31 + i * 7) & 0xff);
        if (f.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// Waits for curl without a time limit and answers an empty string for success, as
// bench::compareFile does, so either result can be passed to verifyReference. With --fail an HTTP
// error status becomes a non-zero exit instead of a saved error page.
QString curl(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
    if (p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return QStringLiteral("curl failed (exit %1)").arg(p.exitCode());
}

// Ours and curl, a file down and up, in turns: over plain HTTP or HTTPS to
// the server at `host`, and with one plain TCP stream beside them over a link.
// Answers whether ours met the ratio to curl.
bool transfers(DavServer& server, const QString& host, bool secure, const QString& title, const QString& localFile,
    qint64 size, int rounds, double floor, DelayedLink* link, bench::AcrossMtus* medians)
{
    auto certificates = std::make_shared<TrustedCertificatesFile>(localFile + QStringLiteral(".trusted"));
    const QString login = server.user() + QLatin1Char(':') + server.password();
    const QString remoteFile = server.dataPath(QStringLiteral("big.bin"));
    // Copied in small blocks, so the peak memory measured below starts low.
    QFile::remove(remoteFile);
    // QFile::copy does not overwrite, which is why an older copy is removed first. The chown hands
    // the root-owned copy to the user Apache runs as.
    if (!QFile::copy(localFile, remoteFile)
        || QProcess::execute(QStringLiteral("chown"), {QStringLiteral("www-data:www-data"), remoteFile}) != 0) {
        std::printf("cannot place %s\n", qPrintable(remoteFile));
        return false;
    }
    WebDAVConnectRequest request;
    request.secure = secure;
    request.host = host;
    request.port = secure ? server.httpsPort() : server.httpPort();
    request.user = server.user();
    request.password = server.password();
    request.certificates = certificates;
    // Each certificate question is answered yes, so the HTTPS rounds run without a prompt; curl
    // gets -k below for the same reason.
    request.ask = [](const CertificateQuestion&) { return true; };
    // Ours on a fresh connection each time, as curl connects each time.
    auto withConnection = [&](const std::function<void(const RemoteFileSystemPtr&)>& work) {
        const RemoteFileSystemPtr fs = connectWebDAV(request, {});
        work(fs);
        fs->close();
    };
    const QString origin = QStringLiteral("%1://%2:%3").arg(secure ? "https" : "http", host).arg(request.port);
    const QString oursDown = localFile + QStringLiteral(".down-ours");
    const QString curlDown = localFile + QStringLiteral(".down-curl");
    QStringList tls;
    if (secure)
        tls << QStringLiteral("-k");
    const char* scheme = secure ? "https" : "http";
    const double mib = double(size) / (1024 * 1024);
    // A name's place in this list is the index used for its times and ratio below: 0 for curl, 1
    // for the TCP stream, which is there only with a link.
    QStringList sides {QStringLiteral("curl")};
    if (link)
        sides << QStringLiteral("one TCP stream");
    bench::Comparison download(QStringLiteral("%1 download %2 MiB%3").arg(scheme).arg(mib).arg(title), sides, size);
    bench::Comparison upload(QStringLiteral("%1 upload %2 MiB%3").arg(scheme).arg(mib).arg(title), sides, size);
    const QString oursUp = server.dataPath(QStringLiteral("up-ours.bin"));
    const QString curlUp = server.dataPath(QStringLiteral("up-curl.bin"));
    for (int round = 0; round < rounds; ++round) {
        for (const bool downward : {true, false}) {
            bench::Comparison& row = downward ? download : upload;
            const QString& ours = downward ? oursDown : oursUp;
            const QString& theirs = downward ? curlDown : curlUp;
            // The lambdas hold references to row, ours and theirs, which live for one pass of the
            // loop. inTurns runs them within that pass; they must not be kept for later.
            std::vector<std::function<void()>> turns {
                [&] {
                    // Removed outside the timed work, so deletion costs no side any time and a
                    // transfer that writes nothing cannot pass on the copy from the round before.
                    QFile::remove(ours);
                    row.timeOurs(round, [&] {
                        withConnection([&](const RemoteFileSystemPtr& fs) {
                            if (downward)
                                fs->download(QStringLiteral("/big.bin"), oursDown, 0, {});
                            else
                                fs->upload(localFile, QStringLiteral("/up-ours.bin"), 0, {});
                        });
                    });
                    row.verifyOurs(bench::compareFile(localFile, ours));
                },
                [&] {
                    QFile::remove(theirs);
                    QString failed;
                    row.timeReference(0, round, [&] {
                        failed = downward
                            ? curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-o"), curlDown,
                                origin + QStringLiteral("/big.bin")})
                            : curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-T"), localFile,
                                origin + QStringLiteral("/up-curl.bin")});
                    });
                    // A curl failure is passed on in place of a comparison, so the round reports
                    // the exit code rather than a missing file.
                    row.verifyReference(0, failed.isEmpty() ? bench::compareFile(localFile, theirs) : failed);
                },
            };
            if (link) {
                turns.push_back([&] { bench::timeStream(row, 1, round, *link, size, downward); });
            }
            bench::inTurns(round, turns);
        }
    }
    for (const QString& path : {oursDown, curlDown, oursUp, curlUp, remoteFile})
        QFile::remove(path);
    bool passed = true;
    for (const bench::Comparison* c : {&download, &upload}) {
        c->print();
        bench::goal(QStringLiteral("ratio to curl"), c->ratio(0), floor);
        if (!c->hasPeak())
            std::printf("  (peak memory not measured: /proc/self/clear_refs refused the restart)\n");
        // An unmeasured ratio has a median of -1 and fails the floor; an unmeasured peak is let
        // through. With a floor of 0.9, a median of 0.93 and a rise of 20 MiB pass, while 0.93
        // with 64 MiB does not.
        passed = passed && c->ratio(0).median >= floor && (!c->hasPeak() || c->peakRiseMiB() < 64);
        if (link && medians)
            medians->note(int(link->roundTrip().count() / 1000),
                QStringLiteral("WebDAV %1 %2").arg(scheme, c == &download ? "download" : "upload"), link->mtu(),
                c->oursSpread().median);
    }
    // Covers speed and memory only; whether the copies matched is asked of bench::exitCode() in
    // main.
    return passed;
}

} // namespace

// The loopback part has a server of its own and is left out with --only-link; then each delayed
// link gets its own server. Exit status 1 stands for a loopback server or source file that could
// not be set up, or for a copy that does not match, and 2 for a missed goal.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bench::LinkOptions linkOptions = bench::takeLinkOptions(args, {50});
    qint64 linkSize = 512ll << 20;
    // Named options are taken out of args before the positional ones are read, so these do not
    // shift the size at 1 and the rounds at 2. A value below 1, or one that is not a number,
    // becomes 1 MiB.
    if (const qsizetype at = args.indexOf(QStringLiteral("--link-size-mib")); at > 0 && at + 1 < args.size()) {
        linkSize = std::max<qint64>(1, args[at + 1].toLongLong()) << 20;
        args.remove(at, 2);
    }
    const bool onlyLink = args.removeAll(QStringLiteral("--only-link")) > 0;
    const qint64 size = (args.size() > 1 ? args[1].toLongLong() : 1024) * 1024 * 1024;
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;

    QTemporaryDir local;
    std::printf("WebDAV transfer benchmark: %d rounds taken in turns, Apache mod_dav\n", rounds);
    bench::printCommand(argc, argv);
    bool allPassed = true;
    if (!onlyLink) {
        DavServer server;
        if (!server.start()) {
            std::fprintf(stderr, "Apache did not start: %s\n", qPrintable(server.error()));
            return 1;
        }
        const QString localFile = local.filePath(QStringLiteral("big.bin"));
        if (!writeBigFile(localFile, size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(localFile));
            return 1;
        }
        std::printf("\nLoopback, 127.0.0.1\n");
        // transfers() stands left of && so that HTTPS still runs after plain HTTP missed its goal;
        // the other way round, a false allPassed would skip it.
        for (const bool secure : {false, true})
            allPassed = transfers(server, QStringLiteral("127.0.0.1"), secure, {}, localFile, size, rounds, 0.9, nullptr,
                            nullptr)
                && allPassed;
        server.stop();
        // The loopback file goes before the link file is written, so the two do not take disk
        // space at once.
        QFile::remove(localFile);
    }
    const QString linkFile = local.filePath(QStringLiteral("link.bin"));
    if (!writeBigFile(linkFile, linkSize)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(linkFile));
        return 1;
    }
    bench::AcrossMtus medians;
    bench::eachLink(linkOptions, [&](DelayedLink& link) {
        DavServer server;
        server.setNetwork(link.addressB(), link.namespaceB());
        if (!server.start()) {
            std::printf("skipped: Apache did not start: %s\n", qPrintable(server.error()));
            return;
        }
        const QString title = QStringLiteral(", %1 ms, MTU %2").arg(link.roundTrip().count() / 1000).arg(link.mtu());
        allPassed = transfers(server, link.addressB(), false, title, linkFile, linkSize, rounds, 1.0, &link, &medians)
            && allPassed;
        server.stop();
    });
    medians.print(linkOptions.mtus);
    std::printf("%s (goal: median ratio curl time / ours at least 0.9 on loopback and 1.0 over the link, peak memory up "
                "by less than 64 MiB)\n",
        allPassed ? "PASS" : "FAIL");
    // Asked last, once the copies have been compared. A mismatch outranks a missed goal: with
    // both, the process exits with 1, not 2.
    const int verified = bench::exitCode();
    return verified != 0 ? verified : allPassed ? 0 : 2;
}
