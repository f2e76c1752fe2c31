// Pipelined SFTP transfers against a server that answers reads short and
// sends replies out of order.
#include "SSHTestSupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

namespace {

const SSHServer& oddServer()
{
    static const std::unique_ptr<SSHServer> server = [] {
        // A copy the test user can run, wherever the build folder is.
        const QString program = harness::serverRoot() + QStringLiteral("/odd_sftp_server");
        QFile::remove(program);
        QFile::copy(QStringLiteral(VELMORA_ODD_SFTP_SERVER), program);
        ::chmod(QFile::encodeName(program).constData(), 0755);
        SSHServer::Options options;
        options.name = QStringLiteral("sshd-odd");
        options.sftpServer = program;
        return SSHServer::start(options);
    }();
    return *server;
}

} // namespace

TEST(SFTPPipelining, ShortReadsAndRepliesOutOfOrderStillGiveTheExactFile)
{
    VELMORA_REQUIRE_SSHD();
    const SSHServer& server = oddServer();
    ASSERT_TRUE(server.error.isEmpty()) << server.error.toStdString();

    SSHTestConnection c;
    auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = server.port;
    auto fs = connectSSH(request, {});
    EXPECT_EQ(fs->homeDirectory(), testUser().home);

    QByteArray data(5 * 1024 * 1024 + 12345, Qt::Uninitialized);
    QRandomGenerator random(5);
    for (char& byte : data)
        byte = char(random.generate());
    const QString folder = SSHServer::freshFolder(QStringLiteral("odd"));
    const QString remote = folder + QStringLiteral("/data");
    writeFile(remote, data);
    ::chmod(QFile::encodeName(remote).constData(), 0644);

    for (const qint64 from : {qint64(0), qint64(1'000'001)}) {
        const QString local = c.dir.file(QStringLiteral("copy-%1").arg(from));
        writeFile(local, data.left(from));
        qint64 reported = 0;
        fs->download(remote, local, from, [&](qint64 n) { reported += n; });
        EXPECT_EQ(readFile(local), data) << from;
        EXPECT_EQ(reported, data.size() - from);
    }

    // Writes acknowledged out of order are still counted in the order sent.
    const QString source = c.dir.write("source", data);
    const QString target = folder + QStringLiteral("/uploaded");
    harness::makeUserFolder(folder);
    qint64 sent = 0;
    fs->upload(source, target, 0, [&](qint64 n) { sent += n; });
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(readFile(target), data);
}
