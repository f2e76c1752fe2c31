// A folder of small files uploaded through the WebDAV file system to Apache
// mod_dav at a 50 ms round trip (two network namespaces, frames held 25 ms
// each way), next to curl uploading the same files over one connection in
// the same run, taking turns. Ours runs at one file in flight (like curl)
// and at the application's default of two. Prints times and the ratios to
// curl (median and spread over rounds), and checks every copy by SHA-256.
// Needs root (namespaces, and Apache drops to www-data).
//   bench_webdav_folder [files, default 2000] [rounds, default 3]

#include "kit/TreeCopier.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"
#include "net/support/PlainWebDAV.h"
#include "support/Comparison.h"
#include "support/DelayedLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Files of 1 to 8 KiB, each of bytes of its own.
qint64 makeFolder(const QString& folder, int files)
{
    QDir().mkpath(folder);
    qint64 total = 0;
    for (int i = 0; i < files; ++i) {
        QByteArray data(1024 * (1 + i % 8), Qt::Uninitialized);
        for (qsizetype j = 0; j < data.size(); ++j)
            data[j] = char((i * 131 + j * 7) & 0xff);
        QFile f(folder + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return -1;
        total += data.size();
    }
    return total;
}

// Why curl failed; "" when it did not. The server's answers are dropped.
QString curl(const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
    const bool ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit;
    return ran && process.exitCode() == 0 ? QString() : QStringLiteral("curl failed (exit %1)").arg(process.exitCode());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;

    DelayedLink link(QStringLiteral("velmora-bench-a"), QStringLiteral("velmora-bench-b"), QStringLiteral("10.77.0.1"),
        QStringLiteral("10.77.0.2"), std::chrono::milliseconds(25));
    if (!link.error().isEmpty()) {
        std::fprintf(stderr, "no delayed link: %s\n", qPrintable(link.error()));
        return 1;
    }
    DavServer server;
    server.setNetwork(QStringLiteral("10.77.0.2"), link.namespaceB());
    if (!server.start()) {
        std::fprintf(stderr, "Apache did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("small"));
    const qint64 bytes = makeFolder(source, files);
    if (bytes < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    if (!link.enterA()) {
        std::fprintf(stderr, "cannot enter the namespace\n");
        return 1;
    }

    WebDAVConnectRequest request = plainWebDAV(server.httpPort(), server.user(), server.password(), {});
    request.host = QStringLiteral("10.77.0.2");
    {
        const RemoteFileSystemPtr probe = connectWebDAV(request, {});
        QList<double> trips;
        for (int i = 0; i < 5; ++i)
            trips << bench::seconds([&] { probe->stat(QStringLiteral("/")); });
        std::sort(trips.begin(), trips.end());
        std::printf("WebDAV folder upload benchmark: %d files, %.1f MiB, %d rounds taken in turns, Apache mod_dav over "
                    "plain HTTP, measured round trip %.1f ms\n",
            files, double(bytes) / (1 << 20), rounds, trips[2] * 1000);
        probe->close();
    }
    bench::printCommand(argc, argv);

    QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    const QString login = server.user() + QLatin1Char(':') + server.password();
    const QString curlTarget = server.dataPath(QStringLiteral("curl"));
    const auto oursUpload = [&](const QString& name, int inFlight) {
        const RemoteFileSystemPtr fs = connectWebDAV(request, {});
        TransferProgress progress;
        TreeCopier::run({TransferDirection::upload, source, QLatin1Char('/') + name, true}, fs, progress, {}, inFlight);
        fs->close();
    };
    bench::Comparison one(QStringLiteral("upload %1 small files, one in flight").arg(files), {QStringLiteral("curl")}, bytes);
    bench::Comparison two(QStringLiteral("upload %1 small files, two in flight").arg(files), {}, bytes);
    for (int round = 0; round < rounds; ++round) {
        bench::inTurns(round, {
            [&] {
                QDir(server.dataPath(QStringLiteral("ours1"))).removeRecursively();
                one.timeOurs(round, [&] { oursUpload(QStringLiteral("ours1"), 1); });
                one.verifyOurs(bench::compareTree(source, server.dataPath(QStringLiteral("ours1"))));
            },
            [&] {
                QDir(server.dataPath(QStringLiteral("ours2"))).removeRecursively();
                two.timeOurs(round, [&] { oursUpload(QStringLiteral("ours2"), 2); });
                two.verifyOurs(bench::compareTree(source, server.dataPath(QStringLiteral("ours2"))));
            },
            [&] {
                QDir(curlTarget).removeRecursively();
                QString failed;
                one.timeReference(0, round, [&] {
                    // One MKCOL, then every file over the same connection.
                    failed = curl({QStringLiteral("-u"), login, QStringLiteral("-X"), QStringLiteral("MKCOL"),
                        server.origin(false) + QStringLiteral("/curl/")});
                    if (failed.isEmpty()) {
                        QStringList arguments {QStringLiteral("-u"), login};
                        for (const QString& name : names) {
                            arguments << QStringLiteral("-T") << source + QLatin1Char('/') + name
                                      << server.origin(false) + QStringLiteral("/curl/") + name;
                        }
                        failed = curl(arguments);
                    }
                });
                one.verifyReference(0, failed.isEmpty() ? bench::compareTree(source, curlTarget) : failed);
            },
        });
    }
    one.print();
    two.print();
    link.leave();
    for (const char* folder : {"ours1", "ours2", "curl"})
        QDir(server.dataPath(QString::fromLatin1(folder))).removeRecursively();
    return bench::exitCode();
}
