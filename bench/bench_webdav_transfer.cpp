// 1 GiB download and upload through the WebDAV file system against Apache
// mod_dav on loopback, next to the curl command line against the same server
// in the same run. Prints throughput, the ratios to curl and how much the
// process's peak memory grew. Needs root (Apache drops to www-data).
//   bench_webdav_transfer [size in MiB, default 1024] [rounds, default 3]

#include "kit/CertificateSummary.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

bool writeBigFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((written / block.size() * 31 + i * 7) & 0xff);
        if (f.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// Best wall-clock seconds of each of two runs over `rounds` rounds, taken in
// turns so that a change in the machine's load touches both alike. Negative
// when a run failed.
std::pair<double, double> bestInTurns(int rounds, const std::function<bool()>& first, const std::function<bool()>& second)
{
    double a = 1e300;
    double b = 1e300;
    for (int i = 0; i < rounds; ++i) {
        for (auto [run, fastest] : {std::pair {&first, &a}, std::pair {&second, &b}}) {
            QElapsedTimer timer;
            timer.start();
            if (!(*run)())
                return {-1, -1};
            *fastest = std::min(*fastest, timer.nsecsElapsed() / 1e9);
        }
    }
    return {a, b};
}

bool curl(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1024 * 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    DavServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Apache did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir local;
    const QString remoteFile = server.dataPath(QStringLiteral("big.bin"));
    const QString localFile = local.filePath(QStringLiteral("big.bin"));
    if (!writeBigFile(localFile, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(localFile));
        return 1;
    }
    // Copied in small blocks, so the peak memory measured below starts low.
    if (!QFile::copy(localFile, remoteFile)
        || QProcess::execute(QStringLiteral("chown"), {QStringLiteral("www-data:www-data"), remoteFile}) != 0) {
        std::fprintf(stderr, "cannot place %s\n", qPrintable(remoteFile));
        return 1;
    }

    auto certificates = std::make_shared<TrustedCertificatesFile>(local.filePath(QStringLiteral("trusted")));
    const QString login = server.user() + QLatin1Char(':') + server.password();
    const double mib = double(size) / (1024 * 1024);
    std::printf("WebDAV transfer benchmark: %.0f MiB, best of %d, Apache mod_dav on 127.0.0.1\n", mib, rounds);

    bool allPassed = true;
    for (const bool secure : {false, true}) {
        WebDAVConnectRequest request;
        request.secure = secure;
        request.host = QStringLiteral("127.0.0.1");
        request.port = secure ? server.httpsPort() : server.httpPort();
        request.user = server.user();
        request.password = server.password();
        request.certificates = certificates;
        request.ask = [](const CertificateQuestion&) { return true; };
        const RemoteFileSystemPtr fs = connectWebDAV(request, {});
        const QString url = server.origin(secure) + QStringLiteral("/big.bin");
        const QString downloaded = local.filePath(QStringLiteral("down.bin"));
        QStringList tls;
        if (secure)
            tls << QStringLiteral("-k");

        const qint64 before = peakKiB();
        const auto [ours, theirs] = bestInTurns(rounds,
            [&] {
                fs->download(QStringLiteral("/big.bin"), downloaded, 0, {});
                return QFile(downloaded).size() == size;
            },
            [&] { return curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-o"), downloaded, url}); });
        const qint64 afterDownload = peakKiB();

        const QString uploadUrl = server.origin(secure) + QStringLiteral("/up.bin");
        const auto [oursUp, theirsUp] = bestInTurns(rounds,
            [&] {
                fs->upload(localFile, QStringLiteral("/up.bin"), 0, {});
                return QFile(server.dataPath(QStringLiteral("up.bin"))).size() == size;
            },
            [&] { return curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-T"), localFile, uploadUrl}); });
        const qint64 afterUpload = peakKiB();

        const char* scheme = secure ? "https" : "http";
        if (ours < 0 || theirs < 0 || oursUp < 0 || theirsUp < 0) {
            std::printf("%s: a transfer failed\n", scheme);
            allPassed = false;
            continue;
        }
        const double downRatio = theirs / ours;
        const double upRatio = theirsUp / oursUp;
        const double downGrowth = (afterDownload - before) / 1024.0;
        const double upGrowth = (afterUpload - afterDownload) / 1024.0;
        std::printf("%-5s download: ours %7.1f MiB/s, curl %7.1f MiB/s, ratio %5.1f %%, peak memory +%.1f MiB\n", scheme,
            mib / ours, mib / theirs, downRatio * 100, downGrowth);
        std::printf("%-5s upload:   ours %7.1f MiB/s, curl %7.1f MiB/s, ratio %5.1f %%, peak memory +%.1f MiB\n", scheme,
            mib / oursUp, mib / theirsUp, upRatio * 100, upGrowth);
        allPassed = allPassed && downRatio >= 0.9 && upRatio >= 0.9 && downGrowth < 64 && upGrowth < 64;
        fs->close();
    }
    std::printf("%s (goal: at least 90 %% of curl's throughput, peak memory up by less than 64 MiB)\n",
        allPassed ? "PASS" : "FAIL");
    server.stop();
    return allPassed ? 0 : 2;
}
