// External editing: how long after the end of a save its upload is done. A
// working copy of a 1 MiB file on the test sshd is saved again and again; each
// save's latency runs from the moment the save closed the file to the moment
// the upload's queue row turned done. The budget is the quiet period plus
// 150 ms. OpenSSH's sftp putting the same file is the reference for the
// upload itself (its connection set-up taken off).
//
//   bench_edit [--saves N] [--size-kib N] [--debounce-ms N]
#include "kit/EditSessions.h"
#include "kit/KnownHostsFile.h"
#include "kit/TransferQueue.h"
#include "net/SSHConnector.h"
#include "net/support/SSHServer.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A floating-point count keeps the fraction that a cast to whole milliseconds would drop, so 1500
// µs gives 1.5.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy, so sorting leaves the caller's list in order. The list must not be empty,
// since size() - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Picks the nearest rank rather than interpolating. With 50 values, p = 0.5 gives 0.5 * 49 +
    // 0.5 = 25, index 25; p = 0.9 gives 44.6, cut to 44; p = 1 gives 49.5, cut to 49.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Milliseconds an sftp batch takes.
double sftpBatch(const harness::SSHServer& server, const QString& commands)
{
    QProcess p;
    QElapsedTimer timer;
    // Started ahead of the process, so the figure includes launching sftp and logging in. The
    // caller takes that share off with a batch that transfers nothing.
    timer.start();
    p.start(QStringLiteral("sftp"),
        {QStringLiteral("-i"), server.keyPlainEd25519, QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
            QStringLiteral("BatchMode=yes"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"), QStringLiteral("-P"),
            QString::number(server.port), QStringLiteral("-b"), QStringLiteral("-"),
            harness::testUser().name + QStringLiteral("@127.0.0.1")});
    p.write(commands.toUtf8());
    // The batch is read from standard input (-b -), so sftp ends its session only once it sees end
    // of file here.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "sftp failed: %s\n", p.readAllStandardError().constData());
    return timer.nsecsElapsed() / 1e6;
}

// True only if every byte was accepted. The QFile closes as it goes out of scope, so the file is
// already closed when the caller reads the clock.
bool writeWhole(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int saves = 50;
    qint64 sizeKiB = 1024;
    int debounceMs = 500;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // Past the last argument this is an empty string, which toInt() turns into 0 and std::max
        // into 1. Text that is not a number ends up as 1 too.
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--saves"))
            saves = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--size-kib"))
            sizeKiB = std::max(1, value.toInt()), ++i;
        else if (a == QLatin1String("--debounce-ms"))
            debounceMs = std::max(1, value.toInt()), ++i;
        else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    const QString why = harness::unavailableReason(
        {QStringLiteral("sshd"), QStringLiteral("sftp"), QStringLiteral("ssh-keygen"), QStringLiteral("unshare")});
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 2;
    }
    const harness::SSHServer& server = harness::SSHServer::shared();
    if (!server.error.isEmpty()) {
        std::fprintf(stderr, "sshd did not start: %s\n", qPrintable(server.error));
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora-bench-XXXXXX"));
    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("bench-edit"));
    const QString remote = folder + QStringLiteral("/document.bin");
    const qint64 bytes = sizeKiB << 10;
    // Written straight to disk, as the server runs on this machine, then given to the test user,
    // whose login has to overwrite it.
    writeWhole(remote, QByteArray(bytes, 'a'));
    ::chown(QFile::encodeName(remote).constData(), harness::testUser().uid, harness::testUser().gid);

    SSHConnectRequest request;
    request.protocol = SSHConnectRequest::Protocol::sftp;
    request.host = QStringLiteral("127.0.0.1");
    request.port = server.port;
    request.user = harness::testUser().name;
    request.login = SFTPLogin::keyFile(server.keyPlainEd25519);
    // The host key file lives in the temporary folder and askTrust accepts any key, so the run
    // neither asks a question nor touches the user's own known hosts.
    request.knownHosts = std::make_shared<KnownHostsFile>(work.filePath(QStringLiteral("known_hosts")));
    request.askTrust = [](const HostKeyQuestion&) { return true; };
    const RemoteFileSystemPtr fs = connectSSH(request, {});

    TransferQueue queue;
    EditSessions sessions(&queue, work.filePath(QStringLiteral("edit")), std::chrono::milliseconds(debounceMs));
    QString copy;
    // Stands in for launching an editor: it only notes where the working copy is. A path still
    // empty after edit() means this was never called.
    sessions.open = [&copy](const QString& path) {
        copy = path;
        return true;
    };
    // When each row turned done, seen as it happens rather than by the sessions' polling.
    QHash<QUuid, Clock::time_point> doneAt;
    // The signal can come again after a row is done, so only the first sighting is kept.
    QObject::connect(&queue, &TransferQueue::recordsChanged, [&] {
        for (const TransferRecord& r : queue.records())
            if (r.state == TransferRecord::State::done && !doneAt.contains(r.id))
                doneAt.insert(r.id, Clock::now());
    });
    runTask(sessions.edit(remote, QUuid::createUuid(), fs));
    if (copy.isEmpty()) {
        std::fprintf(stderr, "the download did not complete\n");
        return 1;
    }

    std::vector<double> latencies;
    for (int i = 0; i < saves; ++i) {
        const qsizetype before = queue.records().size();
        // The fill letter runs from 'b' to 'u' and starts over, so each save differs from the one
        // before it, and the first from the original 'a'.
        if (!writeWhole(copy, QByteArray(bytes, char('b' + i % 20)))) {
            std::fprintf(stderr, "the save failed\n");
            return 1;
        }
        const Clock::time_point saved = Clock::now();
        // Without the row count check, the last row could still be the previous save's, already
        // done, and the wait would end at once.
        const bool done = waitUntil(
            [&] { return queue.records().size() > before && doneAt.contains(queue.records().last().id); },
            std::chrono::seconds(30));
        if (!done) {
            std::fprintf(stderr, "save %d was not uploaded\n", i + 1);
            return 1;
        }
        // Uses the time noted by the signal handler, so the delay until waitUntil notices is not
        // counted.
        latencies.push_back(ms(doneAt.value(queue.records().last().id) - saved));
        // Let the session take in the upload before the next save.
        waitUntil([&] { return queue.isIdle(); });
        // The condition never holds, which makes this a fixed pause of 150 ms.
        waitUntil([] { return false; }, std::chrono::milliseconds(150));
    }
    sessions.stopAll();

    // Ten puts in one session, less the session alone, best of three.
    const QString reference = work.filePath(QStringLiteral("reference.bin"));
    QFile::copy(remote, reference);
    QString tenPuts;
    for (int i = 0; i < 10; ++i)
        tenPuts += QStringLiteral("put %1 %2\n").arg(reference, folder + QStringLiteral("/reference.bin"));
    double sftpPut = 1e9;
    // If ten puts take 450 ms and the bare session 250 ms, one put counts as 20 ms. The lowest
    // round is the one least disturbed by other load.
    for (int round = 0; round < 3; ++round)
        sftpPut = std::min(sftpPut, (sftpBatch(server, tenPuts) - sftpBatch(server, QStringLiteral("pwd\n"))) / 10);
    fs->close();

    const double median = percentile(latencies, 0.5);
    const double budget = debounceMs + 150.0;
    std::printf("External editing, %lld KiB over loopback SFTP, %d saves, quiet period %d ms\n", sizeKiB, saves,
        debounceMs);
    std::printf("end of save -> upload done: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n", median,
        percentile(latencies, 0.9), percentile(latencies, 0.0), percentile(latencies, 1.0));
    // The ratio is sftp's time over ours, so above 1 means the upload beat sftp. The 0.001 floor
    // keeps the divisor positive if the median does not exceed the quiet period.
    std::printf("beyond the quiet period: median %.1f ms; OpenSSH sftp put of the same file: %.1f ms (ratio %.2f)\n",
        median - debounceMs, sftpPut, sftpPut / std::max(0.001, median - debounceMs));
    std::printf("budget (quiet period + 150 ms): %.0f ms: %s\n", budget, median < budget ? "met" : "MISSED");
    // The exit status carries the verdict, so a script can tell a missed budget without reading
    // the output.
    return median < budget ? 0 : 1;
}
