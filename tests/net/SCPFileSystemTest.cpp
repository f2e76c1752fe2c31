#include "SSHTestSupport.h"

#include "net/SCPFileSystem.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

TEST(SCPCommands, ListingCommandAndModes)
{
    EXPECT_EQ(SCPFileSystem::listCommand(QStringLiteral("-la"), QStringLiteral("'/'")),
        QStringLiteral("LC_ALL=C TZ=UTC0 ls -la --time-style=+%s -- '/' 2>/dev/null || LC_ALL=C TZ=UTC0 ls -la -- '/'"));
    const std::pair<quint32, const char*> modes[] = {
        {0644, "644"}, {07, "007"}, {0100644, "644"}, {01777, "1777"}, {04755, "4755"}, {0, "000"}, {077777, "7777"}};
    for (const auto& [mode, text] : modes)
        EXPECT_EQ(SCPFileSystem::octal(mode), QString::fromLatin1(text)) << mode;
}

TEST(SCPCommands, StandardErrorBecomesTheLastLineWithoutItsCommand)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rm: cannot remove '/x': Permission denied", "cannot remove '/x': Permission denied"},
        {"mkdir: cannot create directory '/a': File exists", "cannot create directory '/a': File exists"},
        {"rmdir: failed to remove '/d': Directory not empty", "failed to remove '/d': Directory not empty"},
        {"first line\nchmod: changing permissions of '/f': Operation not permitted\n",
            "changing permissions of '/f': Operation not permitted"},
        {"sh: 1: tail: not found", "sh: 1: tail: not found"},
        {"rmx: something", "rmx: something"},
        {"scp: /p: No such file or directory", "/p: No such file or directory"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SCPFileSystem::readableError(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

namespace {

class SCPResumeTest : public testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SSHD();
        fs = std::dynamic_pointer_cast<SCPFileSystem>(connection.connect(SSHConnectRequest::Protocol::scp));
        folder = SSHServer::freshFolder(QStringLiteral("scp-resume"));
    }
    void TearDown() override
    {
        if (fs)
            fs->close();
    }
    void put(const QString& path, const QByteArray& data, mode_t mode)
    {
        writeFile(path, data);
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
        ::chmod(QFile::encodeName(path).constData(), mode);
    }

    SSHTestConnection connection;
    std::shared_ptr<SCPFileSystem> fs;
    QString folder;
};

} // namespace

TEST_F(SCPResumeTest, AFailedTailTurnsResumingOffForTheConnection)
{
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    const QString remote = folder + QStringLiteral("/locked");
    put(remote, data, 0000);
    const QString local = connection.dir.write("local", data.left(10) + "stale tail");
    qint64 reported = 0;
    const QString failure = sentenceOf([&] { fs->download(remote, local, 10, [&](qint64 n) { reported += n; }); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Permission denied"))) << failure.toStdString();
    EXPECT_FALSE(failure.startsWith(QStringLiteral("scp:")));
    EXPECT_EQ(fs->shellResume(), false);
    // Nothing arrived, so the local file is as it was.
    EXPECT_EQ(readFile(local), data.left(10) + "stale tail");
    EXPECT_EQ(reported, -10);

    // Later resumes on this connection copy whole at once.
    ::chmod(QFile::encodeName(remote).constData(), 0644);
    reported = 0;
    fs->download(remote, local, 10, [&](qint64 n) { reported += n; });
    EXPECT_EQ(readFile(local), data);
    EXPECT_EQ(reported, data.size() - 10);
}

TEST_F(SCPResumeTest, AFailedAppendFallsBackWhenNothingArrived)
{
    const QByteArray data("0123456789abcdefghijklmnopqrstuvwxyz");
    const QString remote = folder + QStringLiteral("/read-only");
    put(remote, data.left(10), 0444);
    const QString local = connection.dir.write("source", data);
    const QString failure = sentenceOf([&] { fs->upload(local, remote, 10, {}); });
    EXPECT_TRUE(failure.contains(QStringLiteral("Permission denied"))) << failure.toStdString();
    EXPECT_EQ(fs->shellResume(), false);
    EXPECT_EQ(readFile(remote), data.left(10));
}

TEST_F(SCPResumeTest, AFolderIsNoFileToDownload)
{
    harness::makeUserFolder(folder + QStringLiteral("/dir"));
    const QString local = connection.dir.write("keep", "keep me");
    const QString failure = sentenceOf([&] { fs->download(folder + QStringLiteral("/dir"), local, 0, {}); });
    EXPECT_TRUE(failure.contains(QStringLiteral("not a regular file"))) << failure.toStdString();
    EXPECT_EQ(readFile(local), QByteArray("keep me"));
}

// Many short commands at once: channels open, end and close in every order,
// including commands that are over before their opener looks.
TEST_F(SCPResumeTest, ManyQuickCommandsAtOnce)
{
    put(folder + QStringLiteral("/there"), "x", 0644);
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            int right = 0;
            for (int i = 0; i < 12; ++i) {
                const bool present = (i + t) % 2 == 0;
                const auto entry = fs->stat(folder + (present ? QStringLiteral("/there") : QStringLiteral("/missing")));
                right += bool(entry) == present ? 1 : 0;
            }
            return right;
        }));
    }
    for (auto& worker : workers)
        EXPECT_EQ(worker.get(), 12);
}

// One command brings many files; a file the server can't send ends the call
// after the ones before it arrived whole, and the ones after it stay untouched.
TEST_F(SCPResumeTest, ManyFilesComeDownInOneCommand)
{
    const QList<QPair<QString, QByteArray>> remote {
        {QStringLiteral("/a"), "first file"},
        {QStringLiteral("/empty"), {}},
        {QStringLiteral("/it's a $name"), QByteArray(300'000, 'z')},
    };
    QList<RemoteFileSystem::WholeDownload> files;
    for (const auto& [name, data] : remote) {
        put(folder + name, data, 0644);
        files.append({folder + name, connection.dir.file(QStringLiteral("copy") + QString::number(files.size()))});
    }
    QList<qsizetype> begun;
    QList<qsizetype> ended;
    qint64 reported = 0;
    const auto begin = [&](qsizetype i) -> ProgressCallback {
        begun << i;
        return [&](qint64 n) { reported += n; };
    };
    const auto end = [&](qsizetype i) { ended << i; };
    ASSERT_TRUE(fs->downloadWhole(files, begin, end));
    EXPECT_EQ(begun, (QList<qsizetype> {0, 1, 2}));
    EXPECT_EQ(ended, (QList<qsizetype> {0, 1, 2}));
    EXPECT_EQ(reported, 300'010);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(files[i].localPath), remote[i].second) << i;

    const QString after = connection.dir.file(QStringLiteral("after"));
    files.insert(1, {folder + QStringLiteral("/missing"), connection.dir.file(QStringLiteral("missing"))});
    files.append({folder + QStringLiteral("/a"), after});
    begun.clear();
    ended.clear();
    const QString failure = sentenceOf([&] { fs->downloadWhole(files, begin, end); });
    EXPECT_TRUE(failure.contains(QStringLiteral("No such file"))) << failure.toStdString();
    EXPECT_EQ(begun, (QList<qsizetype> {0, 1}));
    EXPECT_EQ(ended, (QList<qsizetype> {0}));
    EXPECT_FALSE(QFileInfo::exists(files[1].localPath));
    EXPECT_FALSE(QFileInfo::exists(after));
}

// A reader that falls behind holds the server back and loses nothing: the
// output fills its buffer and the channel's window many times over, and the
// reads that keep the window topped up meet a full buffer mid-way.
TEST_F(SCPResumeTest, AReaderThatFallsBehindStillGetsEveryByte)
{
    QByteArray data(40 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    const QString remote = folder + QStringLiteral("/big");
    put(remote, data, 0644);
    // Stalls at the start, then every half megabyte all the way through.
    const std::pair<const char*, int> stalls[] = {{"at the start", 0}, {"every 512 KB", 16}};
    for (const auto& [name, every] : stalls) {
        const QString local = connection.dir.file(QStringLiteral("copy"));
        QFile::remove(local);
        qint64 reported = 0;
        int calls = 0;
        fs->download(remote, local, 0, [&](qint64 n) {
            if (calls++ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            else if (every > 0 && calls % every == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reported += n;
        });
        EXPECT_EQ(reported, data.size()) << name;
        EXPECT_TRUE(readFile(local) == data) << name;
    }
}
