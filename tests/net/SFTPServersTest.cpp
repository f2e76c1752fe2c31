// SFTP against servers other than OpenSSH's own: ProFTPD's mod_sftp, sshd
// with gesftpserver as its SFTP subsystem, and `rclone serve sftp`. Each
// serves the same contract; where a server answers other than OpenSSH's
// does (or lies), the cases below show what the user gets.
#include "SSHTestSupport.h"

#include "kit/Cancellation.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "net/support/Proftpd.h"
#include "net/support/Rclone.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;
using P = SSHConnectRequest::Protocol;

namespace {

enum class Server { proftpd, gesftpserver, rclone };

std::string serverName(const testing::TestParamInfo<Server>& info)
{
    switch (info.param) {
    case Server::proftpd: return "ProFTPD";
    case Server::gesftpserver: return "gesftpserver";
    case Server::rclone: return "rclone";
    }
    return "?";
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    for (qsizetype i = size - size % 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

// One running server of each kind, started on first use and stopped when
// the process ends.
struct Running {
    int port = 0;
    // Where the server's "/" lies on this machine's disk ("" where the
    // server's paths are the disk's own).
    QString disk;
    // A folder of the test user's that the server reaches, on the disk.
    QString home;
    QString error;
    std::unique_ptr<harness::Proftpd> proftpd;
    std::unique_ptr<SSHServer> sshd;
    std::unique_ptr<harness::Rclone> rclone;
};

Running& running(Server server)
{
    static std::map<Server, Running> servers;
    Running& r = servers[server];
    if (r.port || !r.error.isEmpty())
        return r;
    switch (server) {
    case Server::proftpd:
        r.proftpd = std::make_unique<harness::Proftpd>();
        if (!r.proftpd->start(QStringLiteral("sftp"), harness::Proftpd::Mode::sftp))
            r.error = r.proftpd->error();
        r.port = r.proftpd->port();
        // DefaultRoot ~: the user's home is the server's "/".
        r.disk = r.home = testUser().home;
        break;
    case Server::gesftpserver: {
        SSHServer::Options options;
        options.name = QStringLiteral("gesftpserver");
        options.sftpServer = harness::serverPath(QStringLiteral("gesftpserver"), &r.error);
        if (!r.error.isEmpty())
            break;
        r.sshd = SSHServer::start(options);
        r.error = r.sshd->error;
        r.port = r.sshd->port;
        r.home = testUser().home;
        break;
    }
    case Server::rclone:
        r.rclone = std::make_unique<harness::Rclone>();
        if (!r.rclone->startSFTP(QStringLiteral("sftp")))
            r.error = r.rclone->error();
        r.port = r.rclone->port();
        r.disk = r.home = r.rclone->root();
        break;
    }
    return r;
}

class SFTPServers : public testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        switch (GetParam()) {
        case Server::proftpd: VELMORA_REQUIRE_SERVERS(QStringLiteral("proftpd"), QStringLiteral("ssh-keygen")); break;
        case Server::gesftpserver:
            VELMORA_REQUIRE_SERVERS(QStringLiteral("sshd"), QStringLiteral("gesftpserver"), QStringLiteral("ssh-keygen"),
                QStringLiteral("unshare"));
            break;
        case Server::rclone:
            VELMORA_REQUIRE_SERVERS(QStringLiteral("rclone"), QStringLiteral("setpriv"), QStringLiteral("ssh-keygen"));
            break;
        }
        server = &running(GetParam());
        ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
        static int counter = 0;
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name())
                                          .section(QLatin1Char('/'), 0, 0))
                                 .arg(::getpid())
                                 .arg(++counter);
        folder = remotePath(harness::makeUserFolder(server->home + QLatin1Char('/') + name));
    }
    void TearDown() override
    {
        if (fs)
            fs->close();
    }

    SSHConnectRequest request(P protocol, SFTPLogin login)
    {
        SSHConnectRequest r = connection.request(protocol, std::move(login));
        r.port = server->port;
        return r;
    }
    RemoteFileSystemPtr connect(P protocol = P::sftp)
    {
        return connectSSH(request(protocol, SFTPLogin::password(testUser().password)), {});
    }
    void connectSFTP() { fs = connect(); }

    QString remotePath(const QString& onDisk) const
    {
        return server->disk.isEmpty() ? onDisk : QStringLiteral("/") + QDir(server->disk).relativeFilePath(onDisk);
    }
    QString disk(const QString& remote) const { return server->disk + remote; }
    QByteArray remoteBytes(const QString& remote) const { return readFile(disk(remote)); }
    void put(const QString& remote, const QByteArray& data) const
    {
        writeFile(disk(remote), data);
        ::chown(QFile::encodeName(disk(remote)).constData(), testUser().uid, testUser().gid);
    }

    Running* server = nullptr;
    SSHTestConnection connection;
    RemoteFileSystemPtr fs;
    QString folder;
};

// ---- What every server carries ------------------------------------------------

TEST_P(SFTPServers, ListsTwoThousandEntriesExactly)
{
    connectSFTP();
    QSet<QString> made;
    for (int i = 0; i < 2000; ++i) {
        const QString name = QStringLiteral("entry %1.txt").arg(i, 4, 10, QLatin1Char('0'));
        put(folder + QLatin1Char('/') + name, QByteArray::number(i));
        made.insert(name);
    }
    const QList<FileEntry> entries = fs->list(folder);
    QSet<QString> listed;
    for (const FileEntry& entry : entries) {
        listed.insert(entry.name);
        EXPECT_EQ(entry.size, QByteArray::number(entry.name.mid(6, 4).toInt()).size()) << entry.name.toStdString();
    }
    EXPECT_EQ(entries.size(), 2000);
    EXPECT_EQ(listed, made);
}

TEST_P(SFTPServers, TwentyMebibytesTravelBothWaysByteForByte)
{
    connectSFTP();
    const QByteArray data = randomBytes(20 * 1024 * 1024 + 3, 20);
    const QString local = connection.dir.write(QStringLiteral("twenty"), data);
    const QString remote = folder + QStringLiteral("/twenty");
    fs->upload(local, remote, 0, {});
    EXPECT_TRUE(remoteBytes(remote) == data);
    const QString back = connection.dir.file(QStringLiteral("back"));
    fs->download(remote, back, 0, {});
    EXPECT_TRUE(readFile(back) == data);
}

TEST_P(SFTPServers, AwkwardNamesTravelAndStayApart)
{
    connectSFTP();
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    const QStringList names {QStringLiteral("with space"), QStringLiteral("#%?&;'\"") , composed, decomposed,
        QStringLiteral("\U0001F600 smile"), QString(200 - 4, QLatin1Char('n')) + QStringLiteral(".txt")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = name.toUtf8() + " bytes";
        const QString local = connection.dir.write(QStringLiteral("up"), data);
        const QString remote = folder + QLatin1Char('/') + name;
        fs->upload(local, remote, 0, {});
        EXPECT_EQ(remoteBytes(remote), data);
        const QString back = connection.dir.file(QStringLiteral("down"));
        fs->download(remote, back, 0, {});
        EXPECT_EQ(readFile(back), data);
    }
    QStringList listed;
    for (const FileEntry& entry : fs->list(folder))
        listed.append(entry.name);
    listed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listed, expected) << "é composed and decomposed are two files";
}

TEST_P(SFTPServers, FolderTreesOfThreeHundredFilesTravelBothWays)
{
    connectSFTP();
    TempDir tree;
    for (int i = 0; i < 300; ++i)
        tree.write(QStringLiteral("tree/d%1/f%2.txt").arg(i % 10).arg(i), QByteArray::number(i * 7919));
    copyTree(TransferDirection::upload, tree.file(QStringLiteral("tree")), folder + QStringLiteral("/tree"), fs);
    int found = 0;
    for (int i = 0; i < 300; ++i)
        found += remoteBytes(folder + QStringLiteral("/tree/d%1/f%2.txt").arg(i % 10).arg(i)) == QByteArray::number(i * 7919);
    EXPECT_EQ(found, 300);

    TempDir back;
    copyTree(TransferDirection::download, folder + QStringLiteral("/tree"), back.file(QStringLiteral("tree")), fs);
    found = 0;
    for (int i = 0; i < 300; ++i)
        found += back.read(QStringLiteral("tree/d%1/f%2.txt").arg(i % 10).arg(i)) == QByteArray::number(i * 7919);
    EXPECT_EQ(found, 300);
}

// A stop leaves the part; the next run continues it, over the same
// connection: a channel given up at the stop is never written to again (to
// ProFTPD, a word on a channel it closed ends the connection).
TEST_P(SFTPServers, StoppedDownloadsContinueWhereTheyStopped)
{
    connectSFTP();
    const qsizetype size = 24 * 1024 * 1024;
    const QByteArray data = randomBytes(size, 11);
    const QString remote = folder + QStringLiteral("/big file");
    put(remote, data);
    const QString local = connection.dir.file(QStringLiteral("big-down"));
    // The first stops come while the file's other channels still open.
    for (const qint64 after : {qint64(1), qint64(1), qint64(1), qint64(3 * 1024 * 1024)}) {
        SCOPED_TRACE(after);
        std::stop_source stop;
        std::atomic<qint64> moved {0};
        const qint64 from = QFileInfo(local).size();
        EXPECT_THROW(fs->download(remote, local, from,
                         [&](qint64 n) {
                             if ((moved += n) >= after)
                                 stop.request_stop();
                         },
                         stop.get_token()),
            CancellationError);
        const QByteArray part = readFile(local);
        ASSERT_LT(part.size(), size);
        EXPECT_TRUE(part == data.left(part.size()));
    }
    fs->download(remote, local, QFileInfo(local).size(), {});
    EXPECT_TRUE(readFile(local) == data);
}

// Where the server writes at an offset the rest follows the part; where it
// cannot (rclone) the file goes whole.
TEST_P(SFTPServers, StoppedUploadsContinueOrGoWhole)
{
    connectSFTP();
    const QByteArray data = randomBytes(24 * 1024 * 1024, 12);
    const QString source = connection.dir.write(QStringLiteral("big-up"), data);
    const QString target = folder + QStringLiteral("/uploaded big file");
    std::stop_source stop;
    std::atomic<qint64> sent {0};
    EXPECT_THROW(fs->upload(source, target, 0,
                     [&](qint64 n) {
                         if ((sent += n) > 3 * 1024 * 1024)
                             stop.request_stop();
                     },
                     stop.get_token()),
        CancellationError);
    const std::optional<FileEntry> kept = fs->stat(target);
    ASSERT_TRUE(kept && kept->size);
    ASSERT_LT(*kept->size, data.size());
    std::atomic<qint64> moved {0};
    fs->upload(source, target, *kept->size, [&](qint64 n) { moved += n; });
    EXPECT_TRUE(remoteBytes(target) == data);
    EXPECT_EQ(moved, data.size() - *kept->size);
    EXPECT_EQ(fs->canResumeUploads(), GetParam() != Server::rclone);
}

// ---- Logins --------------------------------------------------------------------

// ProFTPD names the RSA signatures it takes only once the client's keys are
// in use, after the key exchange: a key signed before that is offered with
// SHA-1, which Velmora never signs with.
TEST_P(SFTPServers, KeysLogInAsWithOpenSSH)
{
    const harness::SSHKeys& keys = harness::sshKeys();
    for (const QString& key : {keys.keyEd25519, keys.keyRSA}) {
        SCOPED_TRACE(key.toStdString());
        RemoteFileSystemPtr keyed;
        EXPECT_EQ(sentenceOf([&] { keyed = connectSSH(request(P::sftp, SFTPLogin::keyFile(key, keys.passphrase)), {}); }),
            QStringLiteral("<no exception>"));
        if (keyed) {
            EXPECT_EQ(keyed->list(folder).size(), 0);
            keyed->close();
        }
    }
}

// ---- rclone --------------------------------------------------------------------

class RcloneSFTP : public SFTPServers { };

// rclone writes a file only in order through one handle, and stores each
// handle's file as it closes, whatever was stored before: an upload that
// tried several handles carries the file through one only once the others
// closed, or a close that comes later stores what that handle had.
TEST_P(RcloneSFTP, AnUploadRefusedThroughSeveralHandlesStaysWhole)
{
    const QByteArray data = randomBytes(20 * 1024 * 1024 + 3, 21);
    const QString local = connection.dir.write(QStringLiteral("twenty"), data);
    const QString remote = folder + QStringLiteral("/spread");
    RemoteFileSystemPtr fresh = connect();
    fresh->upload(local, remote, 0, {});
    fresh->close();
    // Every handle the server opened for the file has been closed: stored,
    // found stored already, or refused as cut short.
    const QString logged = remote.mid(1) + QStringLiteral(": ");
    const auto settled = [&] {
        int closed = 0;
        for (const char* end : {"Copied (", "Size and md5 of src and dst objects identical", "WriteFileHandle.New Rcat failed"})
            closed += server->rclone->logCount(logged + QLatin1String(end));
        return closed == server->rclone->logCount(logged + QStringLiteral("Open: flags="));
    };
    for (int i = 0; i < 600 && !settled(); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(remoteBytes(remote) == data) << remoteBytes(remote).size();
}

// rclone writes a file only in order from its start and cuts it at every
// open: a resume is found refused at its first write, with the part whole,
// and the file goes whole through that handle.
TEST_P(RcloneSFTP, AResumedUploadGoesWholeAndSaysSo)
{
    const QByteArray data = randomBytes(9 * 1024 * 1024 + 5, 22);
    const QString local = connection.dir.write(QStringLiteral("nine"), data);
    const QString remote = folder + QStringLiteral("/resumed");
    put(remote, data.left(7'000'000));
    RemoteFileSystemPtr server = connect();
    EXPECT_TRUE(server->canResumeUploads());
    std::atomic<qint64> total {0};
    std::atomic<qint64> takenBack {0};
    server->upload(local, remote, 7'000'000, [&](qint64 n) {
        total += n;
        if (n < 0)
            takenBack += n;
    });
    EXPECT_TRUE(remoteBytes(remote) == data) << remoteBytes(remote).size();
    EXPECT_EQ(takenBack, -7'000'000);
    EXPECT_EQ(total, data.size() - 7'000'000);
    EXPECT_FALSE(server->canResumeUploads());
    server->close();

    // A job stopped on its way, resumed later, says why it starts over.
    const QString target = folder + QStringLiteral("/stopped");
    const TransferJob job {TransferDirection::upload, local, target, false, false, true};
    TransferProgress progress;
    RemoteFileSystemPtr fresh = connect();
    std::stop_source stop;
    std::thread stopper([&] {
        while (progress.snapshot().done < 3 * 1024 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.request_stop();
    });
    EXPECT_THROW(TreeCopier::run(job, fresh, progress, stop.get_token()), CancellationError);
    stopper.join();
    ASSERT_GT(QFileInfo(disk(target)).size(), 0);
    progress.restart();
    TreeCopier::run(job, fresh, progress);
    EXPECT_TRUE(remoteBytes(target) == data) << remoteBytes(target).size();
    EXPECT_EQ(progress.note(),
        QStringLiteral("The server can’t continue a file where it stopped, so Velmora sends “stopped” whole."));
    EXPECT_EQ(progress.snapshot().done, data.size());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Servers, SFTPServers, testing::Values(Server::proftpd, Server::gesftpserver, Server::rclone),
    serverName);
INSTANTIATE_TEST_SUITE_P(Servers, RcloneSFTP, testing::Values(Server::rclone), serverName);


