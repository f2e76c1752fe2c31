#include "SSHTestSupport.h"
#include "kit/CertificateSummary.h"
#include "kit/TransferQueue.h"
#include "kit/TreeCopier.h"
#include "net/FTPFileSystem.h"
#include "net/support/Relay.h"
#include "net/support/ScriptedFtpServer.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::waitUntil;

// A paused FTP upload whose server stops answering: the row settles without
// waiting for the server, shows no more than the server holds (bytes sent but
// never confirmed are taken back), and the resume continues from what the
// server holds to a whole file.
TEST(PausedRow, AnFTPUploadPausedWhileTheServerIsSilentKeepsOnlyWhatTheServerHolds)
{
    ScriptedFtpServer server;
    server.setFeatures({"MLST type*;size*;", "SIZE", "REST STREAM"});
    server.listStoredFiles(true);
    // Carries the control connections; data connections go to the server directly.
    Relay relay(server.port());
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = relay.port();
    options.user = QStringLiteral("user");
    options.password = QStringLiteral("secret");
    const auto fs = std::make_shared<FTPFileSystem>(options);

    TempDir dir;
    QByteArray data(32 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(31).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const TransferJob job {TransferDirection::upload, dir.write(QStringLiteral("big.bin"), data),
        QStringLiteral("/big.bin"), false, false, true};

    TransferQueue queue;
    queue.setRefreshInterval(10ms);
    const QUuid id = queue.enqueue(job, [fs](const TransferJob& j, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(j, fs, progress, stop);
    });
    auto row = [&] { return queue.records().constFirst(); };

    // The server reads nothing: bytes go out into the connection only.
    server.holdUploads(true);
    ASSERT_TRUE(waitUntil([&] { return row().sentBytes > 0; }));
    queue.pause(id);
    // Reading again, it answers the orderly end with what it holds.
    server.holdUploads(false);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    const qint64 kept = server.file("/big.bin").size();
    EXPECT_LE(row().doneBytes, kept);

    // Now it answers nothing at all, on any connection.
    server.holdUploads(true);
    queue.resume(id);
    // Bytes went out beyond what the server kept (the row shows the last run until its first update).
    ASSERT_TRUE(waitUntil([&] { return row().doneBytes > kept; }));
    relay.stallAfter(0);
    queue.pause(id);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    EXPECT_TRUE(relay.stalled());
    const qint64 held = server.file("/big.bin").size();
    EXPECT_EQ(row().state, TransferRecord::State::paused);
    EXPECT_LE(row().doneBytes, held);

    relay.release();
    server.holdUploads(false);
    queue.resume(id);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }, 60s));
    EXPECT_EQ(row().state, TransferRecord::State::done) << row().error.value_or(QString()).toStdString();
    EXPECT_EQ(server.file("/big.bin"), data);
    EXPECT_EQ(row().doneBytes, data.size());
    EXPECT_EQ(row().sentBytes, data.size() - held);
}

// At a 50 ms round trip, an FTPS upload paused while the server holds back its
// final reply hangs up at the clean end's limit, so the look at what it left
// needs a fresh login, TLS included, in what remains of the stop's time, and
// does not get it. The row keeps the copy as unknown, and the resume asks the
// server: it continues from what the server holds.
TEST(PausedRow, AnFTPSUploadWhoseLookRanOutOfTimeAsksTheServerOnResume)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    harness::Vsftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("paused-row"), harness::Vsftpd::Mode::explicitTLS))
        << server.error().toStdString();
    const auto certificate = CertificateSummary::fromDER(harness::selfSignedCertificate().der);
    ASSERT_TRUE(certificate);
    // Carries the control connections; data connections go to the server directly.
    Relay relay(server.port());
    relay.setDelay(25ms);
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = relay.port();
    options.user = harness::testUser().name;
    options.password = harness::testUser().password;
    options.security = FTPFileSystem::Security::explicitTLS;
    options.pinnedKey = QStringLiteral("sha256//") + certificate->publicKeySHA256;
    const auto fs = std::make_shared<FTPFileSystem>(options);

    harness::makeUserFolder(server.dataRoot() + QStringLiteral("/paused"));
    const QString stored = server.dataRoot() + QStringLiteral("/paused/big.bin");
    TempDir dir;
    QByteArray data(64 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(37).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const TransferJob job {TransferDirection::upload, dir.write(QStringLiteral("big.bin"), data),
        QStringLiteral("/paused/big.bin"), false, false, true};

    TransferQueue queue;
    queue.setRefreshInterval(10ms);
    const QUuid id = queue.enqueue(job, [fs](const TransferJob& j, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(j, fs, progress, stop);
    });
    auto row = [&] { return queue.records().constFirst(); };

    ASSERT_TRUE(waitUntil([&] { return row().sentBytes > 0; }, 60s));
    relay.holdOpenConnections();
    queue.pause(id);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }));
    ASSERT_EQ(row().state, TransferRecord::State::paused);
    const qint64 kept = QFileInfo(stored).size();
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, data.size());

    queue.resume(id);
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }, 60s));
    EXPECT_EQ(row().state, TransferRecord::State::done) << row().error.value_or(QString()).toStdString();
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == data);
    EXPECT_EQ(row().sentBytes, data.size() - kept);
}

// A cancelled SFTP upload leaves its part on the server under the file's
// name, ready for a resume: the row holds how much of it is there, as the
// server's disk has it.
TEST(CancelledRow, AnSFTPUploadCancelledHalfWayHoldsWhatIsOnTheServer)
{
    VELMORA_REQUIRE_SSHD();
    // Carries the server's bytes, so its answers can be held back while the upload runs.
    Relay relay(harness::SSHServer::shared().port);
    SSHTestConnection connection;
    auto request = connection.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(harness::testUser().password));
    request.port = relay.port();
    const RemoteFileSystemPtr fs = connectSSH(request, {});
    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("cancelled"));

    QByteArray data(24 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString target = folder + QStringLiteral("/big.bin");
    const TransferJob job {TransferDirection::upload, connection.dir.write(QStringLiteral("big.bin"), data), target,
        false, false, true};
    TransferQueue queue;
    queue.setRefreshInterval(10ms);
    const QUuid id = queue.enqueue(job, [fs](const TransferJob& j, TransferProgress& progress, std::stop_token stop) {
        TreeCopier::run(j, fs, progress, stop);
    });
    auto row = [&] { return queue.records().constFirst(); };

    ASSERT_TRUE(waitUntil([&] { return row().sentBytes > 1024 * 1024; }));
    // No answer comes back: the upload cannot end before the cancel.
    relay.stallAfter(0);
    queue.cancel(id);
    relay.release();
    ASSERT_TRUE(waitUntil([&] { return queue.isIdle(); }, 30s));
    EXPECT_EQ(row().state, TransferRecord::State::cancelled);
    const qint64 onServer = QFileInfo(target).size();
    EXPECT_GT(onServer, 0);
    EXPECT_LT(onServer, data.size());
    EXPECT_EQ(row().keptBytes, onServer);
}
