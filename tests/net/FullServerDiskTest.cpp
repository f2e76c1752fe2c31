// Uploads to real servers whose disk is full: the row says what the server
// said (or, where it said nothing but a status code, what it could not do),
// never that the connection broke.

#include "net/FTPFileSystem.h"
#include "net/support/Proftpd.h"
#include "net/support/SSHServer.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "SSHTestSupport.h"
#include "support/TempDir.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace harness;

namespace {

constexpr qint64 diskBytes = 1024 * 1024;

// Larger than the disk, and than what the sockets hold in flight.
QString bigFile(TempDir& temp)
{
    const QString path = temp.file(QStringLiteral("big.bin"));
    QByteArray bytes(8 * diskBytes, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    writeFile(path, bytes);
    return path;
}

FTPFileSystem::Options ftpOptions(int port)
{
    FTPFileSystem::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = port;
    o.user = testUser().name;
    o.password = testUser().password;
    return o;
}

} // namespace

TEST(FullServerDisk, FTPUploadFailsWithTheServersReply)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("unshare"));
    TempDir temp;
    const QString source = bigFile(temp);

    Vsftpd vsftpd;
    vsftpd.setDiskSize(diskBytes);
    ASSERT_TRUE(vsftpd.start(QStringLiteral("full"), Vsftpd::Mode::plain)) << vsftpd.error().toStdString();
    FTPFileSystem onVsftpd(ftpOptions(vsftpd.port()));
    EXPECT_EQ(sentenceOf([&] { onVsftpd.upload(source, QStringLiteral("/big.bin"), 0, {}); }),
        QStringLiteral("Failure writing to local file."));
    // The server is still there, and so is a connection to it.
    EXPECT_NO_THROW(onVsftpd.list(QStringLiteral("/")));

    QString why;
    if (Proftpd::program(&why).isEmpty())
        GTEST_SKIP() << why.toStdString();
    Proftpd proftpd;
    proftpd.setDiskSize(diskBytes);
    ASSERT_TRUE(proftpd.start(QStringLiteral("full"), Proftpd::Mode::plain)) << proftpd.error().toStdString();
    FTPFileSystem onProftpd(ftpOptions(proftpd.port()));
    // ProFTPD names the write's errno, which is EIO or ENOSPC depending on
    // where the disk filled up; either way it is the server's reply.
    const QString proftpdSentence = sentenceOf([&] { onProftpd.upload(source, QStringLiteral("/big.bin"), 0, {}); });
    EXPECT_TRUE(proftpdSentence == QStringLiteral("Transfer aborted. Input/output error")
        || proftpdSentence == QStringLiteral("Transfer aborted. No space left on device"))
        << proftpdSentence.toStdString();
}

TEST(FullServerDisk, SFTPStatusWithoutWordsNamesWhatFailed)
{
    VELMORA_REQUIRE_SSHD();
    TempDir temp;
    const QString source = bigFile(temp);
    SSHServer::Options settings;
    settings.name = QStringLiteral("sshd-full");
    settings.smallDiskBytes = diskBytes;
    const auto server = SSHServer::start(settings);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();

    SSHTestConnection connection;
    auto request = connection.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = server->port;
    const auto fs = connectSSH(request, {});
    EXPECT_EQ(sentenceOf([&] { fs->upload(source, server->smallDisk + QStringLiteral("/big.bin"), 0, {}); }),
        QStringLiteral("The server couldn’t write “big.bin”."));
}
