// The live groups judge a server copy over a connection of their own: a
// server that changes bytes the same way up and down fails the upload check,
// though the round trip comes back whole.

#include "diagnostics/LiveGroups.h"
#include "diagnostics/RecordingServer.h"

#include "kit/FileSystemError.h"
#include "kit/InMemoryFileSystem.h"

#include "app/AppFixture.h"
#include "StdoutCapture.h"

#include <QFile>

namespace {

QByteArray flipped(QByteArray bytes)
{
    for (char& byte : bytes)
        byte = char(byte ^ 0x5a);
    return bytes;
}

bool flipFile(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = flipped(in.readAll());
    QFile out(to);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// Stores every file with its bytes changed and gives them back changed again.
class FlippingServer : public RecordingServer {
public:
    using RecordingServer::RecordingServer;

    void upload(const QString& localPath, const QString& remotePath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        const QString changed = localPath + QStringLiteral(".flipped");
        if (!flipFile(localPath, changed))
            throw FileSystemError(QStringLiteral("unreadable"));
        RecordingServer::upload(changed, remotePath, offset, progress, stop);
        QFile::remove(changed);
    }

    void download(const QString& remotePath, const QString& localPath, qint64 offset, const ProgressCallback& progress,
        std::stop_token stop) override
    {
        RecordingServer::download(remotePath, localPath, offset, progress, stop);
        if (!flipFile(localPath, localPath))
            throw FileSystemError(QStringLiteral("unwritable"));
    }
};

const QString base = QStringLiteral("/home/user/live");

} // namespace

class LiveGroupsJudging : public AppFixture {};

TEST_F(LiveGroupsJudging, TheTreeUploadIsJudgedByTheServerCopyNotByTheRoundTrip)
{
    const QString upload = QStringLiteral("LIVE upload a folder tree: the server lists every item");
    const QString download = QStringLiteral("LIVE download the folder tree: byte-identical, with the empty folder and the dot file");
    for (const bool flipping : { false, true }) {
        // The store behind the server is what a second connection reads.
        const auto disk = std::make_shared<InMemoryFileSystem>(QStringLiteral("/home/user"));
        disk->addDirectory(base, fixture::when);
        const RemoteFileSystemPtr server = flipping ? RemoteFileSystemPtr(std::make_shared<FlippingServer>(disk)) : disk;
        connectTo(addSite(QStringLiteral("Live")), server);
        const TempDir local;
        QDir().mkpath(local.path() + QStringLiteral("/up"));
        QDir().mkpath(local.path() + QStringLiteral("/down"));

        StdoutCapture out;
        runTask(LiveGroups::tree(model.get(), base, local.path(), LiveTest::Names(), false, disk));
        const QStringList lines = QString::fromUtf8(out.text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        if (flipping) {
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FAIL ") + upload + QStringLiteral(": "))) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral(", data.bin SHA256 different"))) << lines[0].toStdString();
        } else {
            EXPECT_EQ(lines[0], QStringLiteral("PASS ") + upload);
        }
        EXPECT_EQ(lines[1], QStringLiteral("PASS ") + download);
        settle();
    }
}
