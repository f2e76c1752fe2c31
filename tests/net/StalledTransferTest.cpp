#include "SSHTestSupport.h"

#include "net/FTPFileSystem.h"
#include "net/SFTPClient.h"
#include "net/SSHError.h"
#include "net/SSHExec.h"
#include "net/SSHSession.h"
#include "net/SessionDelegate.h"
#include "net/WebDAVFileSystem.h"
#include "net/support/DavServer.h"
#include "net/support/Relay.h"
#include "net/support/ScriptedFtpServer.h"
#include "net/support/ScriptedHttpServer.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace std::chrono_literals;

// A transfer over a link that stops moving fails once it moved nothing for the
// connection's no-progress limit (lowered here), with the sentence of a server
// that does not answer, and a retry from what arrived completes it. Over SSH
// the keepalive sent meanwhile goes unanswered too. One that drips (a byte
// now and then, far below DripMeter's floor) fails as soon, saying so.

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

constexpr auto limit = 1500ms;

bool saysItDrips(const QString& sentence)
{
    return saysItDrips(sentence, limit);
}

FTPFileSystem::Options scriptedFTP(const ScriptedFtpServer& server, std::chrono::milliseconds noProgressLimit)
{
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.user = QStringLiteral("user");
    options.password = QStringLiteral("secret");
    options.noProgressLimit = noProgressLimit;
    return options;
}

class StalledTransfer : public testing::Test {
protected:
    // Stalls the download after `passed` bytes of the server's, then retries
    // it from what arrived once the link moves again.
    void stallAndResume(RemoteFileSystem& fs, Relay& relay, const QString& remotePath, const QByteArray& data,
        qint64 passed)
    {
        failAndResume(fs, relay, remotePath, data, [&] { relay.stallAfter(passed); },
            [](const QString& sentence) { return sentence == QStringLiteral("127.0.0.1 didn’t answer."); });
    }
    // The same with what `stall` does to the link, the failure's sentence as `says` has it.
    void failAndResume(RemoteFileSystem& fs, Relay& relay, const QString& remotePath, const QByteArray& data,
        const std::function<void()>& stall, const std::function<bool(const QString&)>& says)
    {
        const QString target = local.file(QStringLiteral("down"));
        stall();
        const QString sentence
            = failureOf([&](std::stop_token stop) { fs.download(remotePath, target, 0, {}, stop); });
        EXPECT_TRUE(says(sentence)) << sentence.toStdString();
        EXPECT_TRUE(relay.stalled());
        const qint64 kept = QFileInfo(target).size();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, data.size());

        relay.release();
        qint64 moved = 0;
        fs.download(remotePath, target, kept, [&](qint64 n) { moved += n; });
        EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
        // Continued from what was kept, not from the start.
        EXPECT_EQ(moved, data.size() - kept);
    }

    // A download and a listing from the server as it drips (as `dripAfter`
    // makes it, past that many bytes) fail saying so; the download keeps
    // what came, which is returned.
    qint64 dripsAway(RemoteFileSystem& fs, const std::function<void(qint64 bytes)>& dripAfter, qint64 size)
    {
        const QString target = local.file(QStringLiteral("down"));
        dripAfter(64 * 1024);
        const QString sentence
            = failureOf([&](std::stop_token stop) { fs.download(QStringLiteral("/d/big.bin"), target, 0, {}, stop); });
        EXPECT_TRUE(saysItDrips(sentence)) << sentence.toStdString();
        const qint64 kept = QFileInfo(target).size();
        EXPECT_GT(kept, 60 * 1024);
        EXPECT_LT(kept, size);

        dripAfter(200);
        const QString listed = failureOf([&](std::stop_token stop) { fs.list(QStringLiteral("/d"), stop); });
        EXPECT_TRUE(saysItDrips(listed)) << listed.toStdString();
        return kept;
    }

    TempDir local;
};

} // namespace

// Also where the link drips below SSH's packets: none of them ends, so the
// silence runs out, and the bytes of the one still to end say that the
// server drips.
TEST_F(StalledTransfer, SSHDownloadsGiveUpOnASilentOrDrippingLinkAndResume)
{
    VELMORA_REQUIRE_SSHD();
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("stall"));
    const QString path = folder + QStringLiteral("/big.bin");
    writeFile(path, data);
    ::chown(QFile::encodeName(path).constData(), harness::testUser().uid, harness::testUser().gid);

    for (const bool drips : {false, true}) {
        for (const auto protocol : {SSHConnectRequest::Protocol::sftp, SSHConnectRequest::Protocol::scp}) {
            SCOPED_TRACE(protocol == SSHConnectRequest::Protocol::sftp ? "sftp" : "scp");
            SCOPED_TRACE(drips ? "drips" : "silent");
            Relay relay(harness::SSHServer::shared().port);
            SSHTestConnection connection;
            SSHConnectRequest request = connection.request(protocol, SFTPLogin::password(harness::testUser().password));
            request.port = relay.port();
            request.noProgressLimit = limit;
            const RemoteFileSystemPtr fs = connectSSH(request, {});
            if (drips) {
                // What came of the packet the drip cut short counts too.
                failAndResume(*fs, relay, path, data, [&] { relay.dripAfter(2 * 1024 * 1024, 20ms); },
                    [](const QString& sentence) { return saysItDrips(sentence, limit, 64 * 1024); });
            } else {
                stallAndResume(*fs, relay, path, data, 2 * 1024 * 1024);
            }
            fs->close();
        }
    }
}

// A channel that opens once the link went silent (SFTP's, each SCP command's)
// gives up after the no-progress limit too, where it waited ten times as long
// and then said that the connection itself still answered.
TEST_F(StalledTransfer, SSHChannelOpensGiveUpOnASilentLink)
{
    VELMORA_REQUIRE_SSHD();
    const harness::TestUser& user = harness::testUser();
    for (const bool sftp : {true, false}) {
        SCOPED_TRACE(sftp ? "sftp" : "exec");
        Relay relay(harness::SSHServer::shared().port);
        SSHSession::Target target {QStringLiteral("127.0.0.1"), relay.port()};
        target.noProgressLimit = limit;
        const auto session = SSHSession::connect(target, {user.name, user.password}, [](const QString&) {}, {});
        relay.holdOpenConnections();
        EXPECT_EQ(failureOf([&](std::stop_token stop) {
            try {
                if (sftp)
                    SFTPClient::open(*session, stop);
                else
                    SSHExec exec(*session, QStringLiteral("true"), stop);
            } catch (...) {
                std::rethrow_exception(SSHError::readable(std::current_exception(), target.host, user.name, false));
            }
        }),
            QStringLiteral("127.0.0.1 didn’t answer."));
        relay.release();
        session->close();
    }
}

TEST_F(StalledTransfer, WebDAVDownloadsGiveUpOnASilentLinkAndResume)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
    DavServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QByteArray data = randomBytes(8 * 1024 * 1024);
    server.put(QStringLiteral("big.bin"), data);
    Relay relay(server.httpPort());
    auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), relay.port(), server.user(),
        server.password());
    WebDAVFileSystem fs(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()), QStringLiteral("/"), delegate, limit);
    stallAndResume(fs, relay, QStringLiteral("/big.bin"), data, 2 * 1024 * 1024);
}

TEST_F(StalledTransfer, FTPTransfersGiveUpOnASilentDataConnectionAndResume)
{
    ScriptedFtpServer server;
    const QByteArray data = randomBytes(4 * 1024 * 1024);
    server.setFile("/big.bin", data);
    FTPFileSystem fs(scriptedFTP(server, limit));
    const QString target = local.file(QStringLiteral("down"));

    server.stallDownloadsAfter(1024 * 1024);
    EXPECT_EQ(failureOf([&](std::stop_token stop) { fs.download(QStringLiteral("/big.bin"), target, 0, {}, stop); }),
        QStringLiteral("127.0.0.1 didn’t answer."));
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, data.size());

    // An upload the server stops reading.
    const QString source = local.write(QStringLiteral("up"), randomBytes(32 * 1024 * 1024));
    server.holdUploads(true);
    EXPECT_EQ(failureOf([&](std::stop_token stop) { fs.upload(source, QStringLiteral("/up.bin"), 0, {}, stop); }),
        QStringLiteral("127.0.0.1 didn’t answer."));

    server.stallDownloadsAfter(-1);
    server.holdUploads(false);
    // The resumes run at the usual limit: on a busy machine the lowered one
    // can run out on a server that is only slow.
    FTPFileSystem resumed(scriptedFTP(server, RemoteFileSystem::defaultNoProgressLimit));
    resumed.download(QStringLiteral("/big.bin"), target, kept, {});
    EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
    EXPECT_TRUE(server.commands().contains("REST " + QByteArray::number(kept)));
    resumed.upload(source, QStringLiteral("/up.bin"), 0, {});
    EXPECT_TRUE(server.file("/up.bin") == local.read(QStringLiteral("up")));
}

// Over libcurl (a file, a listing) and over the control connection spoken on
// directly (a run of files).
TEST_F(StalledTransfer, FTPTransfersAndListingsGiveUpOnADripAndResume)
{
    ScriptedFtpServer server;
    const QByteArray data = randomBytes(256 * 1024);
    server.setFile("/d/big.bin", data);
    server.setFile("/d/small.bin", "small");
    QByteArray listing;
    for (int i = 0; i < 100; ++i)
        listing += "type=file;size=10; file-" + QByteArray::number(i) + "\r\n";
    server.setListing("/d", listing);
    FTPFileSystem fs(scriptedFTP(server, limit));
    const qint64 kept = dripsAway(fs, [&](qint64 bytes) { server.dripDataAfter(bytes, 20ms); }, data.size());

    const QList<RemoteFileSystem::WholeDownload> files {
        {QStringLiteral("/d/small.bin"), local.file(QStringLiteral("small")), std::nullopt},
        {QStringLiteral("/d/big.bin"), local.file(QStringLiteral("run")), std::nullopt}};
    server.dripDataAfter(64 * 1024, 20ms);
    const QString run = failureOf([&](std::stop_token stop) {
        fs.downloadWhole(files, [](qsizetype) { return ProgressCallback(); }, [](qsizetype) {}, stop);
    });
    EXPECT_TRUE(saysItDrips(run)) << run.toStdString();

    server.dripDataAfter(-1);
    FTPFileSystem resumed(scriptedFTP(server, RemoteFileSystem::defaultNoProgressLimit));
    resumed.download(QStringLiteral("/d/big.bin"), local.file(QStringLiteral("down")), kept, {});
    EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
    EXPECT_TRUE(server.commands().contains("REST " + QByteArray::number(kept)));
}

namespace {

// A GET of `data` at any path (from a Range's start, with its 206), and a
// PROPFIND of a folder of 100 files.
QByteArray davReply(const QByteArray& head, const QByteArray& data)
{
    if (head.startsWith("PROPFIND")) {
        QByteArray body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                          "<D:response><D:href>/d/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                          "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
        for (int i = 0; i < 100; ++i)
            body += "<D:response><D:href>/d/file-" + QByteArray::number(i) + "</D:href><D:propstat><D:prop>"
                "<D:getcontentlength>10</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                "</D:propstat></D:response>";
        body += "</D:multistatus>";
        return "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    static const QRegularExpression range(QStringLiteral("\r\nRange: bytes=(\\d+)-(\\d*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch asked = range.match(QString::fromLatin1(head));
    if (!asked.hasMatch())
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(data.size()) + "\r\n\r\n" + data;
    const qint64 from = asked.captured(1).toLongLong();
    const qint64 to = asked.captured(2).isEmpty() ? data.size() - 1 : asked.captured(2).toLongLong();
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-'
        + QByteArray::number(to) + '/' + QByteArray::number(data.size()) + "\r\nContent-Length: "
        + QByteArray::number(to - from + 1) + "\r\n\r\n" + data.mid(from, to - from + 1);
}

} // namespace

TEST_F(StalledTransfer, WebDAVTransfersAndListingsGiveUpOnADripAndResume)
{
    const QByteArray data = randomBytes(256 * 1024);
    ScriptedHttpServer server([&](const QByteArray& head) { return davReply(head, data); });
    const auto delegate = std::make_shared<SessionDelegate>(QStringLiteral("127.0.0.1"), server.port(),
        QStringLiteral("u"), QStringLiteral("p"));
    WebDAVFileSystem fs(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), QStringLiteral("/"), delegate, limit);
    const qint64 kept = dripsAway(fs, [&](qint64 bytes) { server.dripAfter(bytes, 20ms); }, data.size());

    server.dripAfter(-1);
    qint64 moved = 0;
    fs.download(QStringLiteral("/d/big.bin"), local.file(QStringLiteral("down")), kept, [&](qint64 n) { moved += n; });
    EXPECT_TRUE(local.read(QStringLiteral("down")) == data);
    EXPECT_EQ(moved, data.size() - kept);
}
