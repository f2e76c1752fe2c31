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

// Where the odd server notes every read it is asked for.
QString readLog()
{
    return harness::serverRoot() + QStringLiteral("/odd_sftp_reads");
}

const SSHServer& oddServer()
{
    static const std::unique_ptr<SSHServer> server = [] {
        // A copy the test user can run, wherever the build folder is.
        const QString program = harness::serverRoot() + QStringLiteral("/odd_sftp_server");
        QFile::remove(program);
        QFile::copy(QStringLiteral(VELMORA_ODD_SFTP_SERVER), program);
        ::chmod(QFile::encodeName(program).constData(), 0755);
        writeFile(readLog(), {});
        ::chmod(QFile::encodeName(readLog()).constData(), 0666);
        SSHServer::Options options;
        options.name = QStringLiteral("sshd-odd");
        options.sftpServer = program + QStringLiteral(" --log ") + readLog();
        return SSHServer::start(options);
    }();
    return *server;
}

RemoteFileSystemPtr connectToOddServer(SSHTestConnection& c)
{
    auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = oddServer().port;
    return connectSSH(request, {});
}

} // namespace

TEST(SFTPPipelining, ShortReadsAndRepliesOutOfOrderStillGiveTheExactFile)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    SSHTestConnection c;
    auto fs = connectToOddServer(c);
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

// A download asks for the bytes the server reported and once past them to see
// the end; a slow server answering each read in turn pays for every extra one.
TEST(SFTPPipelining, ReadsCoverTheReportedSizeAndLookPastItOnce)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    SSHTestConnection c;
    auto fs = connectToOddServer(c);
    const QString folder = SSHServer::freshFolder(QStringLiteral("sized"));

    struct Case {
        qint64 size;
        qint64 from;
    };
    for (const Case& t : {Case {0, 0}, Case {3000, 0}, Case {3000, 1000}, Case {300'000, 0}}) {
        const QByteArray data(int(t.size), 'x');
        const QString remote = folder + QStringLiteral("/f%1").arg(t.size);
        writeFile(remote, data);
        ::chmod(QFile::encodeName(remote).constData(), 0644);
        const QString local = c.dir.write(QStringLiteral("f%1-%2").arg(t.size).arg(t.from), data.left(t.from));
        writeFile(readLog(), {});
        fs->download(remote, local, t.from, {});
        EXPECT_EQ(readFile(local), data) << t.size;

        int pastTheEnd = 0;
        for (const QByteArray& line : readFile(readLog()).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() != 3)
                continue;
            const qint64 offset = words[1].toLongLong();
            EXPECT_LE(offset, t.size) << t.size;
            if (offset < t.size)
                EXPECT_LE(offset + words[2].toLongLong(), t.size) << t.size;
            else
                ++pastTheEnd;
        }
        EXPECT_EQ(pastTheEnd, 1) << t.size;
    }
}
