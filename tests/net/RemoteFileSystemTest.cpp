// The SFTP and SCP file systems against a real OpenSSH server.
#include "SSHTestSupport.h"

#include "kit/Cancellation.h"
#include "net/SCPFileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;
using P = SSHConnectRequest::Protocol;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 v = generator.generate();
        memcpy(data.data() + i, &v, 4);
    }
    for (qsizetype i = size - size % 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

// A file in the test user's folders, owned by the test user.
void putFile(const QString& path, const QByteArray& data, quint32 mode = 0644)
{
    writeFile(path, data);
    ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

quint32 modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

struct Progress {
    std::atomic<qint64> total {0};
    std::atomic<qint64> negative {0};
    ProgressCallback callback()
    {
        return [this](qint64 n) {
            total += n;
            if (n < 0)
                negative += n;
        };
    }
};

class RemoteFileSystemTest : public testing::TestWithParam<P> {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SSHD();
        fs = connection.connect(GetParam());
        folder = SSHServer::freshFolder(GetParam() == P::sftp ? QStringLiteral("sftp") : QStringLiteral("scp"));
    }
    void TearDown() override
    {
        if (fs)
            fs->close();
    }
    bool isSCP() const { return GetParam() == P::scp; }

    SSHTestConnection connection;
    RemoteFileSystemPtr fs;
    QString folder;
};

const QStringList awkwardNames {QStringLiteral("with space"), QStringLiteral("it's \"quoted\""),
    QStringLiteral("$(touch pwned)"), QStringLiteral("`touch pwned`"), QStringLiteral("-leading-dash"),
    QStringLiteral("Grüße Ölmühle"), QStringLiteral("semi;colon && echo x | y > z"), QStringLiteral("-rf *")};

} // namespace

TEST_P(RemoteFileSystemTest, BrowsingAndHousekeepingWithAwkwardNames)
{
    for (const QString& name : awkwardNames) {
        SCOPED_TRACE(name.toStdString());
        const QString dir = folder + QLatin1Char('/') + name;
        fs->makeDirectory(dir);
        const auto madeDir = fs->stat(dir);
        ASSERT_TRUE(madeDir);
        EXPECT_EQ(madeDir->kind, FileEntry::Kind::directory);
        EXPECT_EQ(madeDir->path, dir);
        EXPECT_EQ(madeDir->name, name);

        const QString file = dir + QLatin1Char('/') + name;
        putFile(file, "hello");
        const auto entries = fs->list(dir);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, name);
        EXPECT_EQ(entries[0].path, file);
        EXPECT_EQ(entries[0].size, 5);
        EXPECT_EQ(entries[0].kind, FileEntry::Kind::file);
        EXPECT_TRUE(entries[0].modified);

        fs->setPermissions(file, 0100600);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(fs->stat(file)->permissions, 0600u);

        const QString renamed = dir + QStringLiteral("/") + name + QStringLiteral(" renamed");
        fs->rename(file, renamed);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(readFile(renamed), QByteArray("hello"));

        fs->removeFile(renamed);
        fs->removeDirectory(dir);
        EXPECT_FALSE(QFileInfo::exists(dir));
    }
    // Nothing in any name ran.
    EXPECT_FALSE(QFileInfo::exists(testUser().home + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/z")));
    EXPECT_TRUE(fs->list(folder).isEmpty());
}

TEST_P(RemoteFileSystemTest, RelativePathsWithALeadingDash)
{
    const QString name = QStringLiteral("-dash-%1").arg(QRandomGenerator::global()->generate());
    fs->makeDirectory(name);
    EXPECT_TRUE(QFileInfo(testUser().home + QLatin1Char('/') + name).isDir());
    EXPECT_EQ(fs->stat(name)->kind, FileEntry::Kind::directory);
    fs->removeDirectory(name);
    EXPECT_FALSE(fs->stat(name));
}

TEST_P(RemoteFileSystemTest, StatFollowsLinksAndReportsMissingItems)
{
    putFile(folder + QStringLiteral("/file"), "12345", 0640);
    harness::makeUserFolder(folder + QStringLiteral("/dir"));
    ::symlink("dir", QFile::encodeName(folder + QStringLiteral("/link-to-dir")).constData());
    ::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData());

    const auto file = fs->stat(folder + QStringLiteral("/file"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->permissions, 0640u);
    EXPECT_EQ(file->kind, FileEntry::Kind::file);

    const auto link = fs->stat(folder + QStringLiteral("/link-to-dir"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, FileEntry::Kind::directory);
    EXPECT_EQ(link->path, folder + QStringLiteral("/link-to-dir"));

    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/dangling")));
    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/missing")));
    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/dir/..")));
    const auto root = fs->stat(QStringLiteral("/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, QStringLiteral("/"));
    EXPECT_EQ(root->kind, FileEntry::Kind::directory);

    // The listing shows the links as links.
    const auto entries = fs->list(folder + QLatin1Char('/'));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].path, folder + QStringLiteral("/dir"));
    for (const FileEntry& e : entries)
        if (e.name == QLatin1String("dangling") || e.name == QLatin1String("link-to-dir")) {
            EXPECT_EQ(e.kind, FileEntry::Kind::symlink) << e.name.toStdString();
        }
}

TEST_P(RemoteFileSystemTest, FailuresCarryTheServersWords)
{
    const QString missing = folder + QStringLiteral("/missing");
    const QString listFailure = sentenceOf([&] { fs->list(missing); });
    EXPECT_TRUE(listFailure.contains(QStringLiteral("No such file"))) << listFailure.toStdString();
    const QString mkdirFailure = sentenceOf([&] { fs->makeDirectory(missing + QStringLiteral("/a/b")); });
    EXPECT_TRUE(mkdirFailure.contains(QStringLiteral("No such file"))) << mkdirFailure.toStdString();
    EXPECT_FALSE(mkdirFailure.startsWith(QStringLiteral("mkdir:")));
    EXPECT_NE(sentenceOf([&] { fs->removeFile(missing); }), QStringLiteral("<no exception>"));
}

TEST_P(RemoteFileSystemTest, RenameOntoAnExistingItem)
{
    putFile(folder + QStringLiteral("/a"), "a");
    putFile(folder + QStringLiteral("/b"), "b");
    ::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData());
    const QString onFile = sentenceOf([&] { fs->rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/b")); });
    const QString onLink
        = sentenceOf([&] { fs->rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/dangling")); });
    if (isSCP()) {
        EXPECT_EQ(onFile, QStringLiteral("“b” already exists."));
        EXPECT_EQ(onLink, QStringLiteral("“dangling” already exists."));
    } else {
        EXPECT_NE(onFile, QStringLiteral("<no exception>"));
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("/a")), QByteArray("a"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/b")), QByteArray("b"));
}

TEST_P(RemoteFileSystemTest, RecursivePermissionsAndDeleteLeaveLinkTargetsAlone)
{
    const QString outside = folder + QStringLiteral("/outside");
    putFile(outside, "keep", 0644);
    const QString tree = folder + QStringLiteral("/tree $(x)");
    harness::makeUserFolder(tree);
    harness::makeUserFolder(tree + QStringLiteral("/sub"));
    putFile(tree + QStringLiteral("/one"), "1", 0644);
    putFile(tree + QStringLiteral("/sub/two"), "2", 0644);
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + QStringLiteral("/sub/link")).constData());

    const auto entry = fs->stat(tree);
    ASSERT_TRUE(entry);
    fs->setPermissionsRecursively(*entry, 0700);
    EXPECT_EQ(modeOf(tree), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/sub")), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/one")), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/sub/two")), 0700u);
    EXPECT_EQ(modeOf(outside), 0644u);

    fs->deleteItem(*entry);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
}

TEST_P(RemoteFileSystemTest, UploadAndDownloadWholeFiles)
{
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(100'000), qsizetype(5 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size, quint32(size));
        const QString local = connection.dir.write(QStringLiteral("up-%1").arg(size), data);
        ::chmod(QFile::encodeName(local).constData(), 0751);
        const QString remote = folder + QStringLiteral("/Grüße $(x) %1").arg(size);
        Progress up;
        fs->upload(local, remote, 0, up.callback());
        EXPECT_EQ(up.total, size);
        EXPECT_EQ(up.negative, 0);
        EXPECT_EQ(readFile(remote), data);
        if (isSCP()) {
            EXPECT_EQ(modeOf(remote), 0751u);
        }

        const QString back = connection.dir.file(QStringLiteral("down-%1").arg(size));
        writeFile(back, "old content that is longer than nothing");
        Progress down;
        fs->download(remote, back, 0, down.callback());
        EXPECT_EQ(down.total, size);
        EXPECT_EQ(readFile(back), data);
    }
}

TEST_P(RemoteFileSystemTest, MissingFilesLeaveTheOtherSideAlone)
{
    const QString local = connection.dir.write("keep", "local bytes");
    EXPECT_NE(sentenceOf([&] { fs->download(folder + QStringLiteral("/missing"), local, 0, {}); }),
        QStringLiteral("<no exception>"));
    EXPECT_EQ(readFile(local), QByteArray("local bytes"));

    const QString uploadFailure
        = sentenceOf([&] { fs->upload(connection.dir.file("missing"), folder + QStringLiteral("/x"), 0, {}); });
    EXPECT_TRUE(uploadFailure.startsWith(QStringLiteral("The file “missing” couldn’t be opened"))) << uploadFailure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/x")));
}

TEST_P(RemoteFileSystemTest, ResumedTransfersMoveOnlyTheRest)
{
    const QByteArray data = randomBytes(300'000, 7);
    const QString local = connection.dir.write("whole", data);
    const QString remote = folder + QStringLiteral("/resumed upload");
    putFile(remote, data.left(120'000));
    Progress up;
    fs->upload(local, remote, 120'000, up.callback());
    EXPECT_EQ(readFile(remote), data);
    EXPECT_EQ(up.total, 180'000);
    EXPECT_EQ(up.negative, 0);

    const QString back = connection.dir.write("partial", data.left(100'000));
    Progress down;
    fs->download(remote, back, 100'000, down.callback());
    EXPECT_EQ(readFile(back), data);
    EXPECT_EQ(down.total, 200'000);
    EXPECT_EQ(down.negative, 0);
    if (isSCP()) {
        EXPECT_EQ(std::dynamic_pointer_cast<SCPFileSystem>(fs)->shellResume(), true);
    }
}

TEST_P(RemoteFileSystemTest, ResumeOffsetsThatDoNotFitStartOver)
{
    const QByteArray data = randomBytes(50'000, 9);
    const QString remote = folder + QStringLiteral("/short");
    putFile(remote, data);

    // Offset beyond the remote file: copied whole, never padded with zeros.
    const QString beyond = connection.dir.write("beyond", randomBytes(80'000, 1));
    Progress p1;
    fs->download(remote, beyond, 80'000, p1.callback());
    EXPECT_EQ(readFile(beyond), data);
    EXPECT_EQ(p1.negative, -80'000);
    EXPECT_EQ(p1.total, 50'000 - 80'000);

    // A local file shorter than the offset: copied whole too.
    const QString shorter = connection.dir.write("shorter", data.left(10));
    Progress p2;
    fs->download(remote, shorter, 20'000, p2.callback());
    EXPECT_EQ(readFile(shorter), data);
    EXPECT_EQ(p2.total, 50'000 - 20'000);

    if (isSCP()) {
        // The remote file does not end at the offset: the upload starts over.
        const QString local = connection.dir.write("local", randomBytes(60'000, 3));
        putFile(folder + QStringLiteral("/target"), "xyz");
        Progress p3;
        fs->upload(local, folder + QStringLiteral("/target"), 4'000, p3.callback());
        EXPECT_EQ(readFile(folder + QStringLiteral("/target")), readFile(local));
        EXPECT_EQ(p3.negative, -4'000);
        EXPECT_EQ(p3.total, 56'000);
    }
}

TEST_P(RemoteFileSystemTest, PausedTransfersKeepTheirPartAndResume)
{
    const qsizetype size = 24 * 1024 * 1024;
    const QByteArray data = randomBytes(size, 11);
    const QString remote = folder + QStringLiteral("/big file");
    putFile(remote, data);
    const QString local = connection.dir.file("big-down");

    std::stop_source pause;
    std::atomic<qint64> moved {0};
    EXPECT_THROW(fs->download(remote, local, 0,
                     [&](qint64 n) {
                         if ((moved += n) > 2 * 1024 * 1024)
                             pause.request_stop();
                     },
                     pause.get_token()),
        CancellationError);
    const QByteArray part = readFile(local);
    ASSERT_GT(part.size(), 0);
    ASSERT_LT(part.size(), size);
    EXPECT_EQ(part, data.left(part.size()));
    Progress rest;
    fs->download(remote, local, part.size(), rest.callback());
    EXPECT_EQ(readFile(local), data);
    EXPECT_EQ(rest.total, size - part.size());

    const QString source = connection.dir.write("big-up", data);
    const QString target = folder + QStringLiteral("/uploaded big file");
    std::stop_source pauseUp;
    std::atomic<qint64> sent {0};
    EXPECT_THROW(fs->upload(source, target, 0,
                     [&](qint64 n) {
                         if ((sent += n) > 2 * 1024 * 1024)
                             pauseUp.request_stop();
                     },
                     pauseUp.get_token()),
        CancellationError);
    const QByteArray remotePart = readFile(target);
    ASSERT_LT(remotePart.size(), size);
    EXPECT_EQ(remotePart, data.left(remotePart.size()));
    fs->upload(source, target, remotePart.size(), {});
    EXPECT_EQ(readFile(target), data);
}

TEST_P(RemoteFileSystemTest, TwoTransfersAndAListingAtOnce)
{
    const QByteArray a = randomBytes(6 * 1024 * 1024, 21);
    const QByteArray b = randomBytes(3 * 1024 * 1024 + 5, 22);
    putFile(folder + QStringLiteral("/a"), a);
    const QString localB = connection.dir.write("b", b);
    for (int i = 0; i < 20; ++i)
        putFile(folder + QStringLiteral("/item %1").arg(i), QByteArray::number(i));

    auto download = std::async(std::launch::async,
        [&] { fs->download(folder + QStringLiteral("/a"), connection.dir.file("a-back"), 0, {}); });
    auto upload = std::async(std::launch::async, [&] { fs->upload(localB, folder + QStringLiteral("/b"), 0, {}); });
    auto listing = std::async(std::launch::async, [&] { return fs->list(folder); });
    download.get();
    upload.get();
    EXPECT_GE(listing.get().size(), 21);
    EXPECT_EQ(readFile(connection.dir.file("a-back")), a);
    EXPECT_EQ(readFile(folder + QStringLiteral("/b")), b);
}

TEST_P(RemoteFileSystemTest, ClosedFileSystemsFailWithASentence)
{
    fs->close();
    fs->close();
    const QString failure = sentenceOf([&] { fs->list(folder); });
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The connection to 127.0.0.1 failed"))) << failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(SSH, RemoteFileSystemTest, testing::Values(P::sftp, P::scp),
    [](const testing::TestParamInfo<P>& info) { return info.param == P::sftp ? "SFTP" : "SCP"; });
