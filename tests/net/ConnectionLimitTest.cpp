// FTP servers that limit the connections of one client address, as shared
// hosts set them up: vsftpd with max_per_ip=2 (a 421 at the greeting) and
// ProFTPD with MaxClientsPerHost 2 (a 530 to the password).

#include "net/FTPFileSystem.h"

#include "kit/TrustedCertificatesFile.h"
#include "net/FTPConnector.h"

#include "kit/SyncScanner.h"
#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "net/support/Proftpd.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

using namespace harness;

namespace {

enum class Server { vsftpd, proftpd };

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// "name SHA-256" of every file in the folder, by name.
QStringList digests(const QString& folder)
{
    QStringList lines;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        file.open(QIODevice::ReadOnly);
        lines.append(info.fileName() + QLatin1Char(' ')
            + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    return lines;
}

class ConnectionLimit : public ::testing::TestWithParam<Server> {
protected:
    static void TearDownTestSuite()
    {
        delete vsftpd;
        vsftpd = nullptr;
        delete proftpd;
        proftpd = nullptr;
    }

    void SetUp() override
    {
        if (GetParam() == Server::vsftpd) {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
            if (!vsftpd) {
                vsftpd = new Vsftpd;
                ASSERT_TRUE(vsftpd->start(QStringLiteral("limited"), Vsftpd::Mode::plain, {}, {}, 0,
                    QStringLiteral("max_per_ip=2\n")))
                    << vsftpd->error().toStdString();
            }
            port = vsftpd->port();
            diskRoot = vsftpd->dataRoot();
        } else {
            QString why;
            if (Proftpd::program(&why).isEmpty())
                GTEST_SKIP() << why.toStdString();
            if (!proftpd) {
                proftpd = new Proftpd;
                ASSERT_TRUE(proftpd->start(QStringLiteral("limited"), Proftpd::Mode::plain, QStringLiteral("MaxClientsPerHost 2\n")))
                    << proftpd->error().toStdString();
            }
            port = proftpd->port();
            diskRoot = testUser().home;
        }
        static int counter = 0;
        folder = QStringLiteral("/limited-%1").arg(++counter);
        makeUserFolder(disk(folder));
    }

    FTPFileSystem::Options options() const
    {
        FTPFileSystem::Options o;
        o.host = QStringLiteral("127.0.0.1");
        o.port = port;
        o.user = testUser().name;
        o.password = testUser().password;
        return o;
    }

    // A file system as the connect routine leaves it: logged in once.
    std::shared_ptr<FTPFileSystem> connected() const
    {
        auto fs = std::make_shared<FTPFileSystem>(options());
        fs->homeDirectory();
        return fs;
    }

    QString disk(const QString& remotePath) const { return diskRoot + remotePath; }

    void put(const QString& remotePath, const QByteArray& bytes) const
    {
        const QString path = disk(remotePath);
        if (!QFileInfo::exists(QFileInfo(path).absolutePath()))
            makeUserFolder(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
    }

    // Logs in once the server has room again: it counts a connection until
    // its session has ended on its side.
    static void logInWhenThereIsRoom(FTPFileSystem& fs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            try {
                fs.list(QStringLiteral("/"));
                return;
            } catch (const RequestFailure& failure) {
                if (timer.elapsed() > 20'000) {
                    ADD_FAILURE() << failure.message().toStdString();
                    return;
                }
                std::this_thread::yield();
            }
        }
    }

    // The server refused a connection for its limit, and the budget became
    // what it takes (a session that just ended may still count there).
    // ProFTPD counts a session only once it is under way, so it may serve
    // more than its limit at once and refuse none.
    void expectRefusedAndSurvived(const FTPFileSystem& fs) const
    {
        if (GetParam() != Server::vsftpd)
            return;
        const std::optional<int> budget = fs.connectionBudget();
        ASSERT_TRUE(budget.has_value()) << "no connection was refused";
        EXPECT_LE(*budget, 2);
    }

    QString serverWords() const
    {
        return GetParam() == Server::vsftpd
            ? QStringLiteral("There are too many connections from your internet address.")
            : QStringLiteral("Sorry, the maximum number of clients (2) from your host are already connected.");
    }

    static Vsftpd* vsftpd;
    static Proftpd* proftpd;
    int port = 0;
    QString diskRoot;
    QString folder;
    TempDir temp;
};

Vsftpd* ConnectionLimit::vsftpd = nullptr;
Proftpd* ConnectionLimit::proftpd = nullptr;

} // namespace

// Two folder jobs at once, each with 4 files in flight, ask for 8
// connections; the server takes 2 and both jobs finish on those.
TEST_P(ConnectionLimit, TwoFolderJobsWithFourInFlightCompleteOnTheConnectionsThatWork)
{
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        put(folder + QStringLiteral("/down/") + name, randomBytes(64 * 1024 + i, quint32(i)));
        temp.write(QStringLiteral("up/") + name, randomBytes(48 * 1024 + i, quint32(100 + i)));
    }
    const auto fs = connected();
    const TransferJob download {TransferDirection::download, folder + QStringLiteral("/down"), temp.file(QStringLiteral("down")), true, false, false};
    const TransferJob upload {TransferDirection::upload, temp.file(QStringLiteral("up")), folder + QStringLiteral("/up"), true, false, false};
    auto run = [&fs](const TransferJob& job, QString* failure) {
        TransferProgress progress;
        try {
            TreeCopier::run(job, fs, progress, {}, 4);
        } catch (const DescribedError& error) {
            *failure = error.description();
        }
    };
    QString downloadFailure;
    QString uploadFailure;
    std::thread down(run, download, &downloadFailure);
    std::thread up(run, upload, &uploadFailure);
    down.join();
    up.join();
    EXPECT_EQ(downloadFailure, QString());
    EXPECT_EQ(uploadFailure, QString());
    EXPECT_EQ(digests(temp.file(QStringLiteral("down"))), digests(disk(folder + QStringLiteral("/down"))));
    EXPECT_EQ(digests(disk(folder + QStringLiteral("/up"))), digests(temp.file(QStringLiteral("up"))));
    EXPECT_EQ(digests(temp.file(QStringLiteral("up"))).size(), 20);
    expectRefusedAndSurvived(*fs);
}

TEST_P(ConnectionLimit, ASyncScanOfAHundredFoldersCompletes)
{
    QMap<QString, qint64> expected;
    for (int f = 0; f < 100; ++f) {
        const QString sub = QStringLiteral("d%1").arg(f, 3, 10, QLatin1Char('0'));
        expected.insert(sub, -1);
        for (int i = 0; i < 2; ++i) {
            const QString relative = sub + QStringLiteral("/f%1.txt").arg(i);
            put(folder + QLatin1Char('/') + relative, QByteArray(f + i, 'x'));
            expected.insert(relative, f + i);
        }
    }
    const auto fs = connected();
    const SyncTree tree = SyncScanner::scan(folder, *fs, {}, {}, SyncScanner::listingsInFlight);
    QMap<QString, qint64> scanned;
    for (auto it = tree.entries.cbegin(); it != tree.entries.cend(); ++it)
        scanned.insert(it.key(), it->isDirectory() ? -1 : it->size.value_or(-2));
    EXPECT_EQ(scanned, expected);
    expectRefusedAndSurvived(*fs);
}

// Only when other clients of this address hold every connection the server
// allows does a request fail, in a sentence with the server's own words; a
// retry once there is room works.
TEST_P(ConnectionLimit, WithNoConnectionToBeHadTheFailureSaysTheServerLimitsConnections)
{
    const auto fs = connected();
    fs->close();
    FTPFileSystem first(options());
    FTPFileSystem second(options());
    logInWhenThereIsRoom(first);
    logInWhenThereIsRoom(second);

    try {
        fs->list(folder);
        ADD_FAILURE() << "the listing worked";
    } catch (const RequestFailure& failure) {
        EXPECT_EQ(failure.message(),
            QStringLiteral("127.0.0.1 limits how many connections one computer may have, and refused another (%1).").arg(serverWords()));
    }
    EXPECT_EQ(fs->connectionBudget(), 1);
    second.close();
    logInWhenThereIsRoom(*fs);
}

// The budget a refusal lowered comes back once the connection that took the
// place is gone: vsftpd allows three, another program holds one while a
// scan meets the limit, and after it leaves a later scan is let try a
// third connection again (some seconds after the refusal) and keeps it.
TEST(ConnectionBudget, ComesBackWhenTheServerTakesOneMoreAgain)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
    Vsftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("three"), Vsftpd::Mode::plain, {}, {}, 0, QStringLiteral("max_per_ip=3\n")))
        << server.error().toStdString();
    for (int f = 0; f < 40; ++f)
        makeUserFolder(server.dataRoot() + QStringLiteral("/tree/d%1").arg(f));
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.user = testUser().name;
    options.password = testUser().password;
    auto other = std::make_unique<FTPFileSystem>(options);
    other->homeDirectory();
    FTPFileSystem fs(options);
    fs.homeDirectory();
    const auto scan = [&fs] { SyncScanner::scan(QStringLiteral("/tree"), fs, {}, {}, SyncScanner::listingsInFlight); };

    QElapsedTimer waited;
    waited.start();
    // A connection opening ahead when the scan ended may still meet the refusal.
    while ((!fs.connectionBudget() || *fs.connectionBudget() > 2) && waited.elapsed() < 30'000)
        scan();
    ASSERT_TRUE(fs.connectionBudget().has_value()) << "no connection was refused";
    ASSERT_LE(*fs.connectionBudget(), 2);
    other.reset();
    while (fs.connectionBudget() < 3 && waited.elapsed() < 60'000)
        scan();
    EXPECT_EQ(fs.connectionBudget(), 3);
}

// A server that allows one connection per address: the certificate check's
// connection is over before the login takes the one place.
TEST(ConnectionLimitOfOne, FTPSConnectsAndWorks)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    QString why;
    const bool withProftpd = !Proftpd::program(&why).isEmpty();
    TempDir temp;
    for (const bool implicit : {false, true}) {
        for (const Server kind : {Server::vsftpd, Server::proftpd}) {
            if (kind == Server::proftpd && !withProftpd)
                continue;
            SCOPED_TRACE(std::string(kind == Server::vsftpd ? "vsftpd" : "ProFTPD") + (implicit ? ", implicit" : ", explicit"));
            Vsftpd vsftpd;
            Proftpd proftpd;
            int port = 0;
            if (kind == Server::vsftpd) {
                ASSERT_TRUE(vsftpd.start(QStringLiteral("one"), implicit ? Vsftpd::Mode::implicitTLS : Vsftpd::Mode::explicitTLS,
                    {}, {}, 0, QStringLiteral("max_per_ip=1\n")))
                    << vsftpd.error().toStdString();
                port = vsftpd.port();
            } else {
                ASSERT_TRUE(proftpd.start(QStringLiteral("one"), implicit ? Proftpd::Mode::implicitTLS : Proftpd::Mode::explicitTLS,
                    QStringLiteral("MaxClientsPerHost 1\n")))
                    << proftpd.error().toStdString();
                port = proftpd.port();
            }
            FTPConnectRequest request;
            request.security = implicit ? FTPFileSystem::Security::implicitTLS : FTPFileSystem::Security::explicitTLS;
            request.host = QStringLiteral("127.0.0.1");
            request.port = port;
            request.user = testUser().name;
            request.password = testUser().password;
            request.certificates = std::make_shared<TrustedCertificatesFile>(temp.file(QStringLiteral("trusted-%1").arg(port)));
            request.ask = [](const CertificateQuestion&) { return true; };
            // Each round connects right after the one before has closed.
            for (int round = 0; round < 3; ++round) {
                RemoteFileSystemPtr fs;
                try {
                    fs = connectFTP(request, {});
                    fs->list(QStringLiteral("/"));
                } catch (const DescribedError& error) {
                    ADD_FAILURE() << "round " << round << ": " << error.description().toStdString();
                }
                if (fs)
                    fs->close();
            }
            if (kind == Server::proftpd)
                continue; // it refuses at the password, which the tests above cover
            // Another client holds the one place: the refusal stands, in the server's words.
            const RemoteFileSystemPtr holder = connectFTP(request, {});
            holder->list(QStringLiteral("/"));
            try {
                connectFTP(request, {});
                ADD_FAILURE() << "connected while another client held the place";
            } catch (const DescribedError& error) {
                EXPECT_EQ(error.description(),
                    QStringLiteral("127.0.0.1 limits how many connections one computer may have, and refused another "
                                   "(There are too many connections from your internet address.)."));
            }
            holder->close();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionLimit, ::testing::Values(Server::vsftpd, Server::proftpd),
    [](const ::testing::TestParamInfo<Server>& info) {
        return std::string(info.param == Server::vsftpd ? "vsftpd" : "ProFTPD");
    });
