// FTP transfer speed and memory against curl, both on the same vsftpd on
// 127.0.0.1 in the same run: a 1 GiB download, a 1 GiB upload and a folder of
// 2,000 small files uploaded. Prints each time, the ratio to curl, and how much
// a 1 GiB transfer raises peak memory. Then a folder of 300 files of 3 KB
// downloaded over explicit FTPS beside lftp's mirror on the same server.
// Folder jobs run through the tree copier as the queue runs them. Needs root
// (the server runs as a test user).
//
//   bench_ftp_transfer [size in MiB, default 1024] [files, default 2000] [rounds, default 3]
//                      [FTPS files, default 300] [files in flight, default 2]

#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/FTPConnector.h"
#include "net/FTPFileSystem.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace harness;

namespace {

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Restarts the peak-memory mark at the current resident size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - done));
}

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

bool runCurl(const QStringList& arguments)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start(QStringLiteral("curl"), QStringList {QStringLiteral("-sS"), QStringLiteral("--fail")} + arguments);
    return curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

struct Result {
    double ours = 1e9;
    double curl = 1e9;
};

void report(const char* name, const Result& r, qint64 bytes)
{
    const double mib = double(bytes) / (1024.0 * 1024.0);
    std::printf("%-22s ours %7.3f s (%7.1f MiB/s)   curl %7.3f s (%7.1f MiB/s)   ratio %5.1f %%\n", name, r.ours,
        mib / r.ours, r.curl, mib / r.curl, 100.0 * r.curl / r.ours);
}

// lftp against the explicit-FTPS server, its certificate taken as it is.
bool runLftp(int port, const QString& commands)
{
    QProcess lftp;
    lftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lftp.setStandardOutputFile(QProcess::nullDevice());
    const QString script = QStringLiteral("set ssl:verify-certificate no; set ftp:ssl-force true; "
                                          "set ftp:ssl-protect-data true; set ftp:ssl-protect-list true; ")
        + commands + QStringLiteral("; quit");
    lftp.start(QStringLiteral("lftp"), {QStringLiteral("-u"), testUser().name + QLatin1Char(',') + testUser().password,
                                          QStringLiteral("-p"), QString::number(port), QStringLiteral("-e"), script,
                                          QStringLiteral("127.0.0.1")});
    return lftp.waitForFinished(-1) && lftp.exitStatus() == QProcess::NormalExit && lftp.exitCode() == 0;
}

// Explicit FTPS: a folder of small files down, ours and lftp's mirror, best of the rounds.
bool ftpsFolder(const QString& work, int files, int rounds, int inFlight)
{
    if (!unavailableReason({QStringLiteral("lftp")}).isEmpty()) {
        std::printf("FTPS folder download skipped: lftp is not installed (apt-get install lftp)\n");
        return true;
    }
    Vsftpd server;
    if (!server.start(QStringLiteral("bench-ftps"), Vsftpd::Mode::explicitTLS)) {
        std::fprintf(stderr, "vsftpd (FTPS): %s\n", qPrintable(server.error()));
        return false;
    }
    const QString source = server.dataRoot() + QStringLiteral("/small");
    QDir().mkpath(source);
    for (int i = 0; i < files; ++i)
        makeFile(source + QStringLiteral("/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')), 3000);
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
        QStringLiteral("%1:%2").arg(testUser().uid).arg(testUser().gid), source});

    FTPConnectRequest request;
    request.security = FTPFileSystem::Security::explicitTLS;
    request.host = QStringLiteral("127.0.0.1");
    request.port = server.port();
    request.user = testUser().name;
    request.password = testUser().password;
    request.certificates = std::make_shared<TrustedCertificatesFile>(work + QStringLiteral("/trusted_certificates"));
    request.ask = [](const CertificateQuestion&) { return true; };
    const RemoteFileSystemPtr fs = connectFTP(request, {});

    Result r;
    bool ok = true;
    const QString ours = work + QStringLiteral("/ftps-ours");
    const QString theirs = work + QStringLiteral("/ftps-lftp");
    for (int round = 0; round < rounds; ++round) {
        QDir(ours).removeRecursively();
        r.ours = std::min(r.ours, seconds([&] {
            const TransferJob job {TransferDirection::download, QStringLiteral("/small"), ours, true, false, false};
            TransferProgress counters;
            TreeCopier::run(job, fs, counters, {}, inFlight);
        }));
        ok = ok && QDir(ours).count() == uint(files + 2);
        QDir(theirs).removeRecursively();
        r.curl = std::min(r.curl, seconds([&] {
            ok = runLftp(server.port(), QStringLiteral("mirror /small ") + theirs) && ok;
        }));
        ok = ok && QDir(theirs).count() == uint(files + 2);
    }
    fs->close();
    const double mib = double(files) * 3000 / (1024.0 * 1024.0);
    std::printf("%-22s ours %7.3f s (%7.1f MiB/s)   lftp %7.3f s (%7.1f MiB/s)   ratio %5.1f %%\n",
        "FTPS folder download", r.ours, mib / r.ours, r.curl, mib / r.curl, 100.0 * r.curl / r.ours);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int fileCount = argc > 2 ? QByteArray(argv[2]).toInt() : 2000;
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    const int ftpsFiles = argc > 4 ? QByteArray(argv[4]).toInt() : 300;
    const int inFlight = argc > 5 ? std::max(1, QByteArray(argv[5]).toInt()) : 2;
    const qint64 size = sizeMiB * 1024 * 1024;

    const QString why = unavailableReason({QStringLiteral("/usr/sbin/vsftpd"), QStringLiteral("openssl"), QStringLiteral("curl")});
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    Vsftpd server;
    if (!server.start(QStringLiteral("bench"), Vsftpd::Mode::plain)) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 2;
    }
    const QString work = serverRoot() + QStringLiteral("/bench-local");
    QDir().mkpath(work + QStringLiteral("/tree"));
    const QString big = work + QStringLiteral("/big.bin");
    makeFile(big, size);
    for (int i = 0; i < fileCount; ++i)
        makeFile(work + QStringLiteral("/tree/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')), 1000 + i);
    QFile::copy(big, server.dataRoot() + QStringLiteral("/big.bin"));
    ::chown(QFile::encodeName(server.dataRoot() + QStringLiteral("/big.bin")).constData(), testUser().uid, testUser().gid);

    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.user = testUser().name;
    options.password = testUser().password;
    auto fs = std::make_shared<FTPFileSystem>(options);
    fs->homeDirectory();
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port());
    const QString login = testUser().name + QLatin1Char(':') + testUser().password;
    std::atomic<qint64> moved {0};
    const ProgressCallback progress = [&](qint64 delta) { moved += delta; };

    std::printf("vsftpd on 127.0.0.1, %lld MiB file, %d files, best of %d rounds, folder jobs with %d files in flight\n",
        sizeMiB, fileCount, rounds, inFlight);
    Result download;
    Result upload;
    Result tree;
    qint64 downloadPeak = 0;
    qint64 uploadPeak = 0;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        const QString target = work + QStringLiteral("/down.bin");
        auto oursDown = [&] {
            QFile::remove(target);
            ::sync();
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            download.ours = std::min(download.ours,
                seconds([&] { fs->download(QStringLiteral("/big.bin"), target, 0, progress); }));
            downloadPeak = std::max(downloadPeak, statusKiB("VmHWM:") - before);
            ok = ok && QFileInfo(target).size() == size;
        };
        auto curlDown = [&] {
            QFile::remove(target);
            ::sync();
            download.curl = std::min(download.curl, seconds([&] {
                ok = runCurl({QStringLiteral("-u"), login, QStringLiteral("-o"), target, base + QStringLiteral("big.bin")}) && ok;
            }));
        };
        // Each goes first in turn, and each starts with the disk flushed.
        if (round % 2 == 0) {
            oursDown();
            curlDown();
        } else {
            curlDown();
            oursDown();
        }

        const qint64 beforeUpload = statusKiB("VmRSS:");
        resetPeak();
        upload.ours = std::min(upload.ours, seconds([&] { fs->upload(big, QStringLiteral("/up.bin"), 0, progress); }));
        uploadPeak = std::max(uploadPeak, statusKiB("VmHWM:") - beforeUpload);
        ok = ok && QFileInfo(server.dataRoot() + QStringLiteral("/up.bin")).size() == size;
        upload.curl = std::min(upload.curl,
            seconds([&] { ok = runCurl({QStringLiteral("-u"), login, QStringLiteral("-T"), big, base + QStringLiteral("up-curl.bin")}) && ok; }));

        const QString ourTree = QStringLiteral("/tree-ours-%1").arg(round);
        tree.ours = std::min(tree.ours, seconds([&] {
            TransferJob job {TransferDirection::upload, work + QStringLiteral("/tree"), ourTree, true, false, false};
            TransferProgress counters;
            TreeCopier::run(job, fs, counters, {}, inFlight);
        }));
        ok = ok && QDir(server.dataRoot() + ourTree).count() == uint(fileCount + 2);
        QStringList names;
        for (int i = 0; i < fileCount; ++i)
            names.append(QStringLiteral("file-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        const QString curlTree = QStringLiteral("tree-curl-%1/").arg(round);
        QDir::setCurrent(work + QStringLiteral("/tree"));
        tree.curl = std::min(tree.curl, seconds([&] {
            ok = runCurl({QStringLiteral("-u"), login, QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"),
                     QStringLiteral("{") + names.join(QLatin1Char(',')) + QStringLiteral("}"), base + curlTree})
                && ok;
        }));
        ok = ok && QDir(server.dataRoot() + QLatin1Char('/') + curlTree).count() == uint(fileCount + 2);
    }

    report("download 1 file", download, size);
    report("upload 1 file", upload, size);
    qint64 treeBytes = 0;
    for (int i = 0; i < fileCount; ++i)
        treeBytes += 1000 + i;
    report("upload folder", tree, treeBytes);
    std::printf("peak memory rise: download %.1f MiB, upload %.1f MiB (limit 64 MiB)\n", downloadPeak / 1024.0,
        uploadPeak / 1024.0);
    fs->close();
    server.stop();
    ok = ftpsFolder(work, ftpsFiles, rounds, inFlight) && ok;
    const bool fast = download.curl / download.ours >= 0.9 && upload.curl / upload.ours >= 0.9;
    const bool lean = downloadPeak < 64 * 1024 && uploadPeak < 64 * 1024;
    std::printf("%s single-file throughput at least 90 %% of curl\n", fast ? "PASS" : "FAIL");
    std::printf("%s peak memory rise under 64 MiB\n", lean ? "PASS" : "FAIL");
    if (!ok)
        std::printf("FAIL a transfer did not arrive whole\n");
    return ok && fast && lean ? 0 : 1;
}
