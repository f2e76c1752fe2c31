// A folder of many small files up to vsftpd (LIST), ProFTPD and Pure-FTPd
// (MLSD), where one listing of the folder checks what the server holds of
// each file: names with spaces, beyond ASCII and hidden ones arrive whole and
// none is taken for a short copy. The folder then comes down again in runs,
// each on one control connection spoken on directly, with the server's times.

#include "net/FTPFileSystem.h"

#include "kit/TransferJob.h"
#include "kit/TransferProgress.h"
#include "kit/TreeCopier.h"
#include "net/support/ErrorText.h"
#include "net/support/Proftpd.h"
#include "net/support/PureFtpd.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace harness;

namespace {

enum class Server { vsftpd, proftpd, pureFtpd };

QHash<QString, QByteArray> contents(const QString& folder)
{
    QHash<QString, QByteArray> found;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            found.insert(info.fileName(), file.readAll());
    }
    return found;
}

} // namespace

class FTPFolderUpload : public ::testing::TestWithParam<Server> { };

TEST_P(FTPFolderUpload, ManyFilesInAFolderArriveWholeAndCheckedAndComeBackDated)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("/usr/sbin/vsftpd"));
    Vsftpd vsftpd;
    Proftpd proftpd;
    PureFtpd pureFtpd;
    int port = 0;
    QString root;
    QString why;
    switch (GetParam()) {
    case Server::vsftpd:
        ASSERT_TRUE(vsftpd.start(QStringLiteral("folder-up"), Vsftpd::Mode::plain)) << vsftpd.error().toStdString();
        port = vsftpd.port();
        root = vsftpd.dataRoot();
        break;
    case Server::proftpd:
        if (Proftpd::program(&why).isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(proftpd.start(QStringLiteral("folder-up"), Proftpd::Mode::plain)) << proftpd.error().toStdString();
        port = proftpd.port();
        root = testUser().home;
        break;
    case Server::pureFtpd:
        if (PureFtpd::program(&why).isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(pureFtpd.start(QStringLiteral("folder-up"), PureFtpd::Mode::plain)) << pureFtpd.error().toStdString();
        port = pureFtpd.port();
        root = testUser().home;
        break;
    }
    QDir(root + QStringLiteral("/folder-up")).removeRecursively();

    TempDir local;
    QHash<QString, QByteArray> sent;
    QStringList names {QStringLiteral("with space.txt"), QStringLiteral("Grüße.txt"), QStringLiteral(".hidden")};
    for (int i = 0; i < 17; ++i)
        names.append(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray data(qsizetype(100 + 997 * i), char('a' + i % 26));
        local.write(QStringLiteral("folder-up/") + names[i], data);
        sent.insert(names[i], data);
    }

    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.user = testUser().name;
    options.password = testUser().password;
    auto fs = std::make_shared<FTPFileSystem>(options);
    TransferProgress progress;
    // One file in flight: two runs of ten, each checked by a listing.
    const TransferJob job {TransferDirection::upload, local.file(QStringLiteral("folder-up")), QStringLiteral("/folder-up"), true,
        false, false};
    EXPECT_EQ(errorOf([&] { TreeCopier::run(job, fs, progress, {}, 1); }), "<no error>");
    EXPECT_EQ(contents(root + QStringLiteral("/folder-up")), sent);
    QStringList unfinished;
    for (const QString& name : std::as_const(names))
        if (!progress.isFinished(QStringLiteral("/folder-up/") + name))
            unfinished.append(name);
    EXPECT_EQ(unfinished, QStringList());

    const QString back = local.file(QStringLiteral("back"));
    const TransferJob down {TransferDirection::download, QStringLiteral("/folder-up"), back, true, false, false};
    TransferProgress downProgress;
    EXPECT_EQ(errorOf([&] { TreeCopier::run(down, fs, downProgress, {}, 2); }), "<no error>");
    EXPECT_EQ(contents(back), sent);
    for (const QString& name : std::as_const(names)) {
        EXPECT_TRUE(downProgress.isFinished(back + QLatin1Char('/') + name)) << name.toStdString();
        const QDateTime held = QFileInfo(root + QStringLiteral("/folder-up/") + name).lastModified().toUTC();
        EXPECT_EQ(QFileInfo(back + QLatin1Char('/') + name).lastModified().toUTC().toSecsSinceEpoch(),
            held.toSecsSinceEpoch())
            << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPFolderUpload, ::testing::Values(Server::vsftpd, Server::proftpd, Server::pureFtpd),
    [](const ::testing::TestParamInfo<Server>& info) {
        switch (info.param) {
        case Server::vsftpd: return std::string("vsftpd");
        case Server::proftpd: return std::string("ProFTPD");
        case Server::pureFtpd: return std::string("PureFTPd");
        }
        return std::string("?");
    });
