// 1 GiB download and upload through the WebDAV file system against Apache
// mod_dav on loopback, next to the curl command line against the same server
// in the same run, taking turns. Prints times and the ratios to curl (median
// and spread over rounds), how much the process's peak memory grew in each
// case, and checks every copy of both by SHA-256. Needs root (Apache drops
// to www-data).
//   bench_webdav_transfer [size in MiB, default 1024] [rounds, default 3]

#include "kit/CertificateSummary.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"
#include "support/Comparison.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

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

QString curl(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
    if (p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return QStringLiteral("curl failed (exit %1)").arg(p.exitCode());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1024 * 1024;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;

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
    std::printf("WebDAV transfer benchmark: %.0f MiB, %d rounds taken in turns, Apache mod_dav on 127.0.0.1\n", mib,
        rounds);
    bench::printCommand(argc, argv);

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
        // Ours on a fresh connection each time, as curl connects each time.
        auto withConnection = [&](const std::function<void(const RemoteFileSystemPtr&)>& work) {
            const RemoteFileSystemPtr fs = connectWebDAV(request, {});
            work(fs);
            fs->close();
        };
        const QString url = server.origin(secure) + QStringLiteral("/big.bin");
        const QString oursDown = local.filePath(QStringLiteral("down-ours.bin"));
        const QString curlDown = local.filePath(QStringLiteral("down-curl.bin"));
        QStringList tls;
        if (secure)
            tls << QStringLiteral("-k");
        const char* scheme = secure ? "https" : "http";

        bench::Comparison download(QStringLiteral("%1 download %2 MiB").arg(scheme).arg(mib), {QStringLiteral("curl")}, size);
        bench::Comparison upload(QStringLiteral("%1 upload %2 MiB").arg(scheme).arg(mib), {QStringLiteral("curl")}, size);
        const QString oursUp = server.dataPath(QStringLiteral("up-ours.bin"));
        const QString curlUp = server.dataPath(QStringLiteral("up-curl.bin"));
        for (int round = 0; round < rounds; ++round) {
            bench::inTurns(round, {
                [&] {
                    QFile::remove(oursDown);
                    download.timeOurs(round, [&] {
                        withConnection([&](const RemoteFileSystemPtr& fs) { fs->download(QStringLiteral("/big.bin"), oursDown, 0, {}); });
                    });
                    download.verifyOurs(bench::compareFile(localFile, oursDown));
                },
                [&] {
                    QFile::remove(curlDown);
                    QString failed;
                    download.timeReference(0, round, [&] {
                        failed = curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-o"), curlDown, url});
                    });
                    download.verifyReference(0, failed.isEmpty() ? bench::compareFile(localFile, curlDown) : failed);
                },
            });
            bench::inTurns(round, {
                [&] {
                    QFile::remove(oursUp);
                    upload.timeOurs(round, [&] {
                        withConnection([&](const RemoteFileSystemPtr& fs) { fs->upload(localFile, QStringLiteral("/up-ours.bin"), 0, {}); });
                    });
                    upload.verifyOurs(bench::compareFile(localFile, oursUp));
                },
                [&] {
                    QFile::remove(curlUp);
                    QString failed;
                    upload.timeReference(0, round, [&] {
                        failed = curl(tls + QStringList {QStringLiteral("-u"), login, QStringLiteral("-T"), localFile,
                            server.origin(secure) + QStringLiteral("/up-curl.bin")});
                    });
                    upload.verifyReference(0, failed.isEmpty() ? bench::compareFile(localFile, curlUp) : failed);
                },
            });
        }
        QFile::remove(oursDown);
        QFile::remove(curlDown);
        QFile::remove(oursUp);
        QFile::remove(curlUp);
        download.print();
        upload.print();
        for (const bench::Comparison* c : {&download, &upload}) {
            if (!c->hasPeak())
                std::printf("  (peak memory not measured: /proc/self/clear_refs refused the restart)\n");
            allPassed = allPassed && c->ratio(0).median >= 0.9 && (!c->hasPeak() || c->peakRiseMiB() < 64);
        }
    }
    std::printf("%s (goal: median ratio curl time / ours at least 0.9, peak memory up by less than 64 MiB)\n",
        allPassed ? "PASS" : "FAIL");
    server.stop();
    const int verified = bench::exitCode();
    return verified != 0 ? verified : allPassed ? 0 : 2;
}
