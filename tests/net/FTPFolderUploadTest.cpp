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
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

class FTPFolderUpload : public ::testing::TestWithParam<Server> {
protected:
    // Starts the server of the parameter; where it is not installed, the
    // reason to skip.
    std::optional<std::string> start(const QString& name)
    {
        const auto up = [&](auto& server, auto mode) -> std::optional<std::string> {
            if (!server.start(name, mode)) {
                ADD_FAILURE() << server.error().toStdString();
                return "it did not start";
            }
            port = server.port();
            return std::nullopt;
        };
        QString why;
        switch (GetParam()) {
        case Server::vsftpd: {
            const auto skip = up(vsftpd, Vsftpd::Mode::plain);
            root = vsftpd.dataRoot();
            return skip;
        }
        case Server::proftpd:
            if (Proftpd::program(&why).isEmpty())
                return why.toStdString();
            root = testUser().home;
            return up(proftpd, Proftpd::Mode::plain);
        case Server::pureFtpd:
            if (PureFtpd::program(&why).isEmpty())
                return why.toStdString();
            root = testUser().home;
            return up(pureFtpd, PureFtpd::Mode::plain);
        }
        return "no such server";
    }

    std::shared_ptr<FTPFileSystem> fileSystem() const
    {
        FTPFileSystem::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = port;
        options.user = testUser().name;
        options.password = testUser().password;
        return std::make_shared<FTPFileSystem>(options);
    }

    Vsftpd vsftpd;
    Proftpd proftpd;
    PureFtpd pureFtpd;
    int port = 0;
    QString root;
};

TEST_P(FTPFolderUpload, ManyFilesInAFolderArriveWholeAndCheckedAndComeBackDated)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
    if (const auto skip = start(QStringLiteral("folder-up")))
        GTEST_SKIP() << *skip;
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

    const auto fs = fileSystem();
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

// A large file's upload paused on its way ends in order: the server then
// holds what was reported sent, and the resume makes the file whole. A whole
// upload after it is checked by the SIZE sent right behind its data, which
// ProFTPD refuses for coming early.
TEST_P(FTPFolderUpload, APausedLargeFileGoesOnFromWhatTheServerConfirmed)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"));
    if (const auto skip = start(QStringLiteral("paused-up")))
        GTEST_SKIP() << *skip;
    TempDir local;
    QByteArray data(24 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(31).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString source = local.write(QStringLiteral("big.bin"), data);
    const QString held = root + QStringLiteral("/paused-big.bin");
    QFile::remove(held);
    const auto fs = fileSystem();

    std::stop_source stop;
    qint64 reported = 0;
    EXPECT_EQ(errorOf([&] {
        fs->upload(source, QStringLiteral("/paused-big.bin"), 0,
            [&](qint64 n) {
                reported += n;
                if (reported >= 4 * 1024 * 1024)
                    stop.request_stop();
            },
            stop.get_token());
    }),
        "<cancelled>");
    ASSERT_LT(reported, data.size());
    // Nothing counts where the server did not answer within the moment given.
    if (reported > 0) {
        EXPECT_EQ(QFileInfo(held).size(), reported);
    }
    EXPECT_EQ(errorOf([&] { fs->upload(source, QStringLiteral("/paused-big.bin"), reported, {}); }), "<no error>");
    EXPECT_EQ(QFileInfo(held).size(), data.size());
    QFile file(held);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == data);

    const QByteArray small(300000, 's');
    for (const QString& name : {QStringLiteral("/whole-1.bin"), QStringLiteral("/whole-2.bin")}) {
        EXPECT_EQ(errorOf([&] { fs->upload(local.write(QStringLiteral("small.bin"), small), name, 0, {}); }),
            "<no error>");
        QFile whole(root + name);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        EXPECT_TRUE(whole.readAll() == small) << name.toStdString();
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
