// FTP file system against real vsftpd servers on 127.0.0.1, and ProFTPD where a case needs MLST.

#include "net/FTPFileSystem.h"

#include "kit/Cancellation.h"
#include "kit/CertificateSummary.h"
#include "net/support/Proftpd.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace harness;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

template <typename F>
QString failureOf(F&& call, quint32* code = nullptr)
{
    try {
        call();
    } catch (const RequestFailure& failure) {
        if (code)
            *code = failure.code();
        return failure.message();
    } catch (const DescribedError& error) {
        if (code)
            *code = 0;
        return error.description();
    }
    return QStringLiteral("(no error)");
}

QStringList names(const QList<FileEntry>& entries)
{
    QStringList result;
    for (const FileEntry& e : entries)
        result.append(e.name);
    return result;
}

} // namespace

class FTPServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!unavailableReason({QStringLiteral("vsftpd"), QStringLiteral("openssl")}).isEmpty())
            return;
        server = new Vsftpd;
        if (!server->start(QStringLiteral("plain"), Vsftpd::Mode::plain))
            startError = server->error();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        // Each test works in a folder of its own.
        folder = QStringLiteral("/") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        makeUserFolder(local(folder));
    }

    static FTPFileSystem::Options options(bool passive = true)
    {
        FTPFileSystem::Options o;
        o.host = QStringLiteral("127.0.0.1");
        o.port = server->port();
        o.user = testUser().name;
        o.password = testUser().password;
        o.passive = passive;
        return o;
    }

    // The server's file at a remote path, on the local disk.
    static QString local(const QString& remotePath) { return server->dataRoot() + remotePath; }

    // A file on the server owned by the test user.
    static void put(const QString& remotePath, const QByteArray& bytes)
    {
        writeFile(local(remotePath), bytes);
        ::chown(QFile::encodeName(local(remotePath)).constData(), testUser().uid, testUser().gid);
    }

    static Vsftpd* server;
    static QString startError;
    QString folder;
    TempDir temp;
};

Vsftpd* FTPServer::server = nullptr;
QString FTPServer::startError;

TEST_F(FTPServer, ListsAwkwardNamesAndRemembersTheCommandThatWorked)
{
    put(folder + QStringLiteral("/a b.txt"), "12345");
    put(folder + QStringLiteral("/Grüße an Jörg.txt"), "x");
    put(folder + QStringLiteral("/.hidden"), "");
    makeUserFolder(local(folder + QStringLiteral("/sub dir")));

    FTPFileSystem fs(options());
    EXPECT_EQ(fs.homeDirectory(), QStringLiteral("/"));
    const auto entries = fs.list(folder);
    EXPECT_EQ(names(entries), (QStringList {"sub dir", ".hidden", "a b.txt", "Grüße an Jörg.txt"}));
    EXPECT_EQ(entries[0].kind, FileEntry::Kind::directory);
    EXPECT_EQ(entries[0].path, folder + QStringLiteral("/sub dir"));
    EXPECT_EQ(entries[2].size, 5);
    EXPECT_EQ(entries[2].permissions, 0644u);
    ASSERT_TRUE(entries[2].modified);
    EXPECT_LT(qAbs(entries[2].modified->secsTo(QDateTime::currentDateTimeUtc())), 120);
    // vsftpd has no MLSD, and its features say so: listings use "LIST -a".
    EXPECT_EQ(fs.listCommand(), QStringLiteral("LIST -a"));
    quint32 code = 0;
    EXPECT_EQ(failureOf([&] { fs.list(folder, QStringLiteral("MLSD")); }, &code), QStringLiteral("Unknown command."));
    EXPECT_EQ(code, 19u);

    // A missing folder fails at once, without trying the other commands.
    FTPFileSystem fresh(options());
    failureOf([&] { fresh.list(QStringLiteral("/no such folder")); }, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(fresh.listCommand(), std::nullopt);
    EXPECT_EQ(names(fresh.list(folder, QStringLiteral("LIST"))), (QStringList {"sub dir", "a b.txt", "Grüße an Jörg.txt"}));

    // A name in ISO-8859-1 is not UTF-8: its byte above 127 reads as U+FFFD, the rest normally.
    const QString latin = folder + QStringLiteral("/latin");
    makeUserFolder(local(latin));
    const QByteArray latinName = QFile::encodeName(local(latin)) + "/caf\xe9.txt";
    ::close(::open(latinName.constData(), O_CREAT | O_WRONLY, 0644));
    put(latin + QStringLiteral("/plain.txt"), "p");
    EXPECT_EQ(names(fs.list(latin)), (QStringList {QStringLiteral("caf\uFFFD.txt"), QStringLiteral("plain.txt")}));
    // Qt cannot name this file to remove it with the server's folder.
    ::unlink(latinName.constData());
}

TEST_F(FTPServer, StatRenameFoldersDeleteAndPermissions)
{
    put(folder + QStringLiteral("/file.txt"), "abc");
    ASSERT_EQ(::symlink("file.txt", QFile::encodeName(local(folder + QStringLiteral("/to-file"))).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(local(folder + QStringLiteral("/dangling"))).constData()), 0);
    makeUserFolder(local(folder + QStringLiteral("/dir")));
    ASSERT_EQ(::symlink("dir", QFile::encodeName(local(folder + QStringLiteral("/to-dir"))).constData()), 0);
    FTPFileSystem fs(options());

    EXPECT_EQ(fs.stat(QStringLiteral("/")), (FileEntry {"/", "/", FileEntry::Kind::directory, {}, {}, {}}));
    const auto file = fs.stat(folder + QStringLiteral("/file.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileEntry::Kind::file);
    EXPECT_EQ(file->size, 3);
    EXPECT_FALSE(fs.stat(folder + QStringLiteral("/File.txt")));
    EXPECT_FALSE(fs.stat(QStringLiteral("/missing/file")));
    const auto toDir = fs.stat(folder + QStringLiteral("/to-dir"));
    ASSERT_TRUE(toDir);
    EXPECT_EQ(toDir->kind, FileEntry::Kind::directory);
    EXPECT_EQ(toDir->size, std::nullopt);
    const auto toFile = fs.stat(folder + QStringLiteral("/to-file"));
    ASSERT_TRUE(toFile);
    EXPECT_EQ(toFile->kind, FileEntry::Kind::file);
    EXPECT_EQ(toFile->size, 3);
    // A link leading nowhere is no item to reach, as over SFTP, yet a name
    // that is taken.
    EXPECT_EQ(fs.stat(folder + QStringLiteral("/dangling")), std::nullopt);

    const QString renamed = folder + QStringLiteral("/renamed file.txt");
    fs.rename(folder + QStringLiteral("/file.txt"), renamed);
    EXPECT_EQ(readFile(local(renamed)), "abc");
    EXPECT_EQ(failureOf([&] { fs.rename(renamed, folder + QStringLiteral("/dir")); }), QStringLiteral("“dir” already exists."));
    EXPECT_EQ(failureOf([&] { fs.rename(renamed, folder + QStringLiteral("/dangling")); }),
        QStringLiteral("“dangling” already exists."));
    EXPECT_FALSE(failureOf([&] { fs.rename(folder + QStringLiteral("/gone"), folder + QStringLiteral("/x")); }).isEmpty());

    const QString made = folder + QStringLiteral("/new folder");
    fs.makeDirectory(made);
    EXPECT_TRUE(QFileInfo(local(made)).isDir());
    EXPECT_EQ(failureOf([&] { fs.makeDirectory(made); }), QStringLiteral("Create directory operation failed."));

    fs.setPermissions(renamed, 0100600);
    EXPECT_EQ(QFileInfo(local(renamed)).permissions() & 0x7777,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    put(made + QStringLiteral("/inner.txt"), "i");
    fs.setPermissionsRecursively(*fs.stat(made), 0750);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(local(made + QStringLiteral("/inner.txt"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    // Paths that would break the command line are refused before anything is sent.
    for (const QString& bad : {folder + QStringLiteral("/a\nb"), folder + QStringLiteral("/a\rb"),
             folder + QStringLiteral("/a") + QChar(0) + QStringLiteral("b")}) {
        quint32 code = 1;
        EXPECT_TRUE(failureOf([&] { fs.makeDirectory(bad); }, &code).startsWith(QStringLiteral("FTP can’t carry")));
        EXPECT_EQ(code, 0u);
        EXPECT_THROW(fs.removeFile(bad), FileSystemError);
        EXPECT_THROW(fs.removeDirectory(bad), FileSystemError);
        EXPECT_THROW(fs.setPermissions(bad, 0644), FileSystemError);
        EXPECT_THROW(fs.rename(renamed, bad), FileSystemError);
    }

    fs.deleteItem(*fs.stat(made));
    EXPECT_FALSE(QFileInfo::exists(local(made)));
    fs.removeFile(renamed);
    EXPECT_FALSE(QFileInfo::exists(local(renamed)));
    fs.removeDirectory(folder + QStringLiteral("/dir"));
    EXPECT_FALSE(QFileInfo::exists(local(folder + QStringLiteral("/dir"))));
}

// vsftpd lists times without seconds (and old files with only their day) and
// leaves MFMT out of FEAT; MDTM tells the second and takes one. With
// use_localtime, as Debian ships it, both are the server's local time, and
// nothing the server says tells which zone that is: no time counts as UTC,
// and nothing is written to find it out, until the user uploads a file. That
// file's listing and MDTM show the moment it was written.
TEST_F(FTPServer, TimesToTheSecondThroughMDTMInTheServersZone)
{
    for (const char* zone : {"", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        Vsftpd localTime;
        const Vsftpd* host = server;
        if (*zone) {
            localTime.setTimeZone(QString::fromLatin1(zone));
            ASSERT_TRUE(localTime.start(QStringLiteral("zone-") + QString::fromLatin1(zone).section('/', 1),
                Vsftpd::Mode::plain, {}, {}, 0, QStringLiteral("use_localtime=YES")))
                << localTime.error().toStdString();
            host = &localTime;
        }
        const int offset = *zone ? QTimeZone(zone).offsetFromUtc(QDateTime::currentDateTimeUtc()) : 0;
        const auto onDisk = [&](const QString& remotePath) { return host->dataRoot() + remotePath; };
        makeUserFolder(onDisk(folder));
        const QString recent = folder + QStringLiteral("/recent.txt");
        const QString old = folder + QStringLiteral("/old file.txt");
        const QDateTime recentTime = QDateTime::currentDateTimeUtc().addDays(-3).addSecs(-17);
        const QDateTime oldTime(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::UTC);
        for (const auto& [path, time] : {std::pair {recent, recentTime}, std::pair {old, oldTime}}) {
            writeFile(onDisk(path), "x");
            ::chown(QFile::encodeName(onDisk(path)).constData(), testUser().uid, testUser().gid);
            const struct utimbuf times { time.toSecsSinceEpoch(), time.toSecsSinceEpoch() };
            ASSERT_EQ(::utime(QFile::encodeName(onDisk(path)).constData(), &times), 0);
        }
        makeUserFolder(onDisk(folder + QStringLiteral("/locked")));
        ::chmod(QFile::encodeName(onDisk(folder + QStringLiteral("/locked"))).constData(), 0555);
        FTPFileSystem::Options o = options();
        o.port = host->port();
        FTPFileSystem fs(o);

        QList<FileEntry> listed = fs.list(folder);
        ASSERT_EQ(names(listed), (QStringList {"locked", "old file.txt", "recent.txt"}));
        EXPECT_EQ(listed[1].modifiedPrecision, FileEntry::Precision::day);
        EXPECT_EQ(listed[2].modifiedPrecision, FileEntry::Precision::minute);
        EXPECT_FALSE(listed[2].modifiedZoneKnown);
        EXPECT_TRUE(fs.modificationTimes({listed[2]}).isEmpty()) << "no answer in a zone not known";
        EXPECT_FALSE(fs.findTimeZone(folder));
        EXPECT_FALSE(fs.listingZone());
        EXPECT_EQ(QDir(onDisk(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList {"locked", "old file.txt", "recent.txt"}))
            << "nothing was written to find it out";

        const QString mine = folder + QStringLiteral("/locked/mine.txt");
        ::chmod(QFile::encodeName(onDisk(folder + QStringLiteral("/locked"))).constData(), 0755);
        writeFile(temp.file(QStringLiteral("mine.txt")), "mine");
        fs.upload(temp.file(QStringLiteral("mine.txt")), mine, 0, {});
        fs.list(folder + QStringLiteral("/locked"));
        EXPECT_EQ(fs.listingZone(), offset) << "the listing of the user's upload tells it";
        listed = fs.list(folder);
        ASSERT_EQ(listed.size(), 3);
        EXPECT_TRUE(listed[2].modifiedZoneKnown);
        EXPECT_LE(*listed[2].modified, recentTime);
        EXPECT_GT(listed[2].modified->addSecs(60), recentTime);
        EXPECT_LE(*listed[1].modified, oldTime);
        EXPECT_GT(listed[1].modified->addDays(1), oldTime);

        // Each reply goes to its own file, also past one that has none; the
        // first tells MDTM's zone against its listed minute.
        FileEntry missing = listed[2];
        missing.path = folder + QStringLiteral("/missing");
        const QHash<QString, QDateTime> exact = fs.modificationTimes({listed[2], missing, listed[1], listed[0]});
        EXPECT_EQ(fs.answerZone(), offset);
        EXPECT_EQ(exact.size(), 2);
        EXPECT_EQ(exact.value(recent).toSecsSinceEpoch(), recentTime.toSecsSinceEpoch());
        EXPECT_EQ(exact.value(old), oldTime);

        const QDateTime given(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
        EXPECT_TRUE(fs.setModificationTime(old, given.addMSecs(700)));
        EXPECT_EQ(QFileInfo(onDisk(old)).lastModified().toUTC(), given);
        EXPECT_FALSE(fs.setModificationTime(folder + QStringLiteral("/missing"), given));
        QFile::remove(onDisk(mine));
    }
}

// A server that learnt nothing yet sets no time in a zone it does not know;
// a file the user uploads tells the zone, its MDTM the moment it was written.
TEST_F(FTPServer, ATimeIsSetInTheZoneFoundOutFirst)
{
    Vsftpd localTime;
    localTime.setTimeZone(QStringLiteral("Asia/Kolkata"));
    ASSERT_TRUE(localTime.start(QStringLiteral("zone-set"), Vsftpd::Mode::plain, {}, {}, 0,
        QStringLiteral("use_localtime=YES")))
        << localTime.error().toStdString();
    makeUserFolder(localTime.dataRoot() + folder);
    const QString path = localTime.dataRoot() + folder + QStringLiteral("/f.txt");
    writeFile(path, "f");
    ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
    FTPFileSystem::Options o = options();
    o.port = localTime.port();
    FTPFileSystem fs(o);
    const QDateTime given(QDate(2023, 7, 1), QTime(12, 0, 30), Qt::UTC);
    const QDateTime before = QFileInfo(path).lastModified();
    EXPECT_FALSE(fs.setModificationTime(folder + QStringLiteral("/f.txt"), given));
    EXPECT_EQ(QFileInfo(path).lastModified(), before);

    writeFile(temp.file(QStringLiteral("g.txt")), "g");
    fs.upload(temp.file(QStringLiteral("g.txt")), folder + QStringLiteral("/g.txt"), 0, {});
    EXPECT_TRUE(fs.setModificationTime(folder + QStringLiteral("/g.txt"), given));
    EXPECT_EQ(QFileInfo(localTime.dataRoot() + folder + QStringLiteral("/g.txt")).lastModified().toUTC(), given);
    EXPECT_EQ(fs.answerZone(), 19800);
    EXPECT_TRUE(fs.setModificationTime(folder + QStringLiteral("/f.txt"), given));
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), given);
}

// A long list of times goes out in slices side by side: every file still
// gets its own time, also where the slices are uneven.
TEST_F(FTPServer, ManyTimesSetTogetherEachReachTheirFile)
{
    for (const int count : {24, 101}) {
        SCOPED_TRACE(count);
        QList<RemoteFileSystem::Dated> times;
        const QDateTime base(QDate(2022, 3, 4), QTime(5, 6, 7), Qt::UTC);
        for (int i = 0; i < count; ++i) {
            const QString path = folder + QStringLiteral("/%1-%2.txt").arg(count).arg(i);
            writeFile(local(path), "t");
            ::chown(QFile::encodeName(local(path)).constData(), testUser().uid, testUser().gid);
            times.append({path, base.addSecs(61 * i)});
        }
        FTPFileSystem fs(options());
        // The zone MDTM takes them in, from a file of the user's upload.
        writeFile(temp.file(QStringLiteral("mine.txt")), "m");
        fs.upload(temp.file(QStringLiteral("mine.txt")), folder + QStringLiteral("/mine.txt"), 0, {});
        ASSERT_TRUE(fs.setModificationTime(folder + QStringLiteral("/mine.txt"), base));
        fs.setModificationTimes(times);
        QStringList wrong;
        for (const RemoteFileSystem::Dated& file : times)
            if (QFileInfo(local(file.path)).lastModified().toUTC() != file.time)
                wrong.append(file.path);
        EXPECT_EQ(wrong, QStringList());
    }
}

TEST_F(FTPServer, DownloadsAndUploadsResumeAndReportDeltas)
{
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    put(folder + QStringLiteral("/data.bin"), content);
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FTPFileSystem fs(options(passive));
        const QString target = temp.file(QStringLiteral("data.bin"));
        writeFile(target, QByteArray(10 * 1024 * 1024, 'x'));

        qint64 moved = 0;
        int calls = 0;
        fs.download(folder + QStringLiteral("/data.bin"), target, 0, [&](qint64 delta) {
            moved += delta;
            ++calls;
        });
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(moved, content.size());
        EXPECT_GT(calls, 1);

        // Resume: the first part is kept, the rest fetched from that offset (REST).
        writeFile(target, content.left(1000) + QByteArray(5000, 'y'));
        moved = 0;
        fs.download(folder + QStringLiteral("/data.bin"), target, 1000, [&](qint64 delta) { moved += delta; });
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(moved, content.size() - 1000);

        // Upload whole (STOR), then resume a cut-off copy (APPE).
        const QString remote = folder + (passive ? QStringLiteral("/up-passive.bin") : QStringLiteral("/up-active.bin"));
        moved = 0;
        QList<qint64> deltas;
        fs.upload(target, remote, 0, [&](qint64 delta) { deltas.append(delta); });
        EXPECT_EQ(readFile(local(remote)), content);
        EXPECT_EQ(std::accumulate(deltas.begin(), deltas.end(), qint64(0)), content.size());

        put(remote, content.left(123456));
        fs.upload(target, remote, 123456, [&](qint64 delta) { moved += delta; });
        EXPECT_EQ(readFile(local(remote)), content);
        EXPECT_EQ(moved, content.size() - 123456);
        // Nothing left beyond the end of the local file: nothing is appended.
        fs.upload(target, remote, content.size() + 10, {});
        EXPECT_EQ(readFile(local(remote)), content);
    }
}

TEST_F(FTPServer, RefusedDownloadLeavesTheLocalFileAlone)
{
    FTPFileSystem fs(options());
    const QString existing = temp.write(QStringLiteral("keep.txt"), "precious");
    EXPECT_EQ(failureOf([&] { fs.download(folder + QStringLiteral("/missing.bin"), existing, 0, {}); }),
        QStringLiteral("Failed to open file."));
    EXPECT_EQ(readFile(existing), "precious");

    const QString fresh = temp.file(QStringLiteral("fresh.txt"));
    EXPECT_THROW(fs.download(folder + QStringLiteral("/missing.bin"), fresh, 0, {}), RequestFailure);
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // An empty remote file still empties (or creates) the local one.
    put(folder + QStringLiteral("/empty"), {});
    fs.download(folder + QStringLiteral("/empty"), existing, 0, {});
    EXPECT_EQ(QFileInfo(existing).size(), 0);
    fs.download(folder + QStringLiteral("/empty"), fresh, 0, {});
    EXPECT_TRUE(QFileInfo::exists(fresh));

    EXPECT_EQ(failureOf([&] { fs.download(folder + QStringLiteral("/empty"), temp.file(QStringLiteral("no/such/dir/f")), 0, {}); }),
        QStringLiteral("“f” couldn’t be created because there is no such file."));
    EXPECT_EQ(failureOf([&] { fs.upload(temp.file(QStringLiteral("absent")), folder + QStringLiteral("/x"), 0, {}); }),
        QStringLiteral("The file “absent” couldn’t be opened because there is no such file."));
}

TEST_F(FTPServer, CancelledTransfersKeepTheirPartAndResume)
{
    const QByteArray content = randomBytes(16 * 1024 * 1024);
    put(folder + QStringLiteral("/big.bin"), content);
    FTPFileSystem fs(options());
    fs.list(folder);
    ASSERT_EQ(fs.idleHandles(), 1);

    const QString target = temp.file(QStringLiteral("big.bin"));
    std::stop_source stop;
    qint64 moved = 0;
    EXPECT_THROW(fs.download(folder + QStringLiteral("/big.bin"), target, 0,
                     [&](qint64 delta) {
                         moved += delta;
                         if (moved >= 1024 * 1024)
                             stop.request_stop();
                     },
                     stop.get_token()),
        CancellationError);
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GE(kept, 1024 * 1024);
    EXPECT_LT(kept, content.size());
    // The cancelled request's handle is gone; the next operation connects afresh.
    EXPECT_EQ(fs.idleHandles(), 0);
    fs.download(folder + QStringLiteral("/big.bin"), target, kept, {});
    EXPECT_EQ(readFile(target), content);

    const QString remote = folder + QStringLiteral("/up.bin");
    std::stop_source stopUpload;
    moved = 0;
    EXPECT_THROW(fs.upload(target, remote, 0,
                     [&](qint64 delta) {
                         moved += delta;
                         if (moved >= 2 * 1024 * 1024)
                             stopUpload.request_stop();
                     },
                     stopUpload.get_token()),
        CancellationError);
    // The server keeps what arrived; wait until it has written the last of it.
    qint64 partial = -1;
    for (int i = 0; i < 100 && partial != QFileInfo(local(remote)).size(); ++i) {
        partial = QFileInfo(local(remote)).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, content.size());
    fs.upload(target, remote, partial, {});
    EXPECT_EQ(readFile(local(remote)), content);

    // A stop requested before the call still ends it as a cancellation.
    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(fs.list(folder, early.get_token()), CancellationError);
}

TEST_F(FTPServer, RefusedLoginAndUnreachableServer)
{
    auto o = options();
    o.password = QStringLiteral("wrong");
    FTPFileSystem fs(o);
    quint32 code = 0;
    EXPECT_EQ(failureOf([&] { fs.homeDirectory(); }, &code),
        QStringLiteral("The server didn’t accept the login for tester@127.0.0.1."));
    EXPECT_EQ(code, 67u);

    auto closed = options();
    closed.port = freePort();
    EXPECT_EQ(failureOf([&] { FTPFileSystem(closed).homeDirectory(); }, &code), QStringLiteral("127.0.0.1 refused the connection."));
    EXPECT_EQ(code, 7u);
}

TEST_F(FTPServer, ParallelOperationsUseTheirOwnHandlesAndCloseEmptiesThePool)
{
    put(folder + QStringLiteral("/one.bin"), randomBytes(8 * 1024 * 1024));
    FTPFileSystem fs(options());
    std::atomic<int> inside {0};
    std::atomic<bool> overlapped {false};
    auto download = [&](const QString& name) {
        fs.download(folder + QStringLiteral("/one.bin"), temp.file(name), 0, [&](qint64) {
            // Both transfers are under way at some moment.
            static thread_local bool counted = false;
            if (!counted) {
                counted = true;
                ++inside;
            }
            if (inside == 2)
                overlapped = true;
        });
    };
    std::thread a([&] { download(QStringLiteral("a")); });
    std::thread b([&] { download(QStringLiteral("b")); });
    a.join();
    b.join();
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(fs.idleHandles(), 2);
    fs.close();
    EXPECT_EQ(fs.idleHandles(), 0);

    // Closing while a transfer runs: it finishes and its handle is the only one left.
    std::atomic<bool> started {false};
    std::thread running([&] {
        fs.download(folder + QStringLiteral("/one.bin"), temp.file(QStringLiteral("c")), 0, [&](qint64) {
            if (!started.exchange(true))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    });
    while (!started)
        std::this_thread::yield();
    fs.close();
    running.join();
    EXPECT_EQ(fs.idleHandles(), 1);
    EXPECT_EQ(QFileInfo(temp.file(QStringLiteral("c"))).size(), 8 * 1024 * 1024);
}

// Over FTPS, a refused listing command ends as soon as the refusal arrives:
// the data connection opened for it gets no TLS handshake, and waiting for
// one held every refusal back by libcurl's timer (0.2–1 s). Refused and
// accepted listings alternate on one connection and are compared: both ask
// for a data connection, only the accepted one moves data.
TEST_F(FTPServer, ARefusedListingOverTLSEndsWithTheRefusal)
{
    Vsftpd secure;
    ASSERT_TRUE(secure.start(QStringLiteral("refusal"), Vsftpd::Mode::explicitTLS)) << secure.error().toStdString();
    const auto certificate = CertificateSummary::fromDER(selfSignedCertificate().der);
    ASSERT_TRUE(certificate);
    FTPFileSystem::Options o = options();
    o.port = secure.port();
    o.security = FTPFileSystem::Security::explicitTLS;
    o.pinnedKey = QStringLiteral("sha256//") + certificate->publicKeySHA256;
    FTPFileSystem fs(o);
    fs.homeDirectory();

    qint64 refused = 0;
    qint64 accepted = 0;
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(failureOf([&] { fs.list(QStringLiteral("/"), QStringLiteral("MLSD")); }),
            QStringLiteral("Unknown command."));
        refused += timer.nsecsElapsed();
        timer.restart();
        EXPECT_EQ(fs.list(QStringLiteral("/"), QStringLiteral("LIST -a")).size(), 0);
        accepted += timer.nsecsElapsed();
    }
    EXPECT_LT(refused, 3 * accepted) << "refused " << refused / 1000000 << " ms, accepted " << accepted / 1000000 << " ms";
}

// A server that answers MLST (ProFTPD) has a file looked at alone, without a
// listing of its folder. Its MLST follows a link to a folder and calls it a
// folder, so a folder is looked for in its folder's listing, where a link
// shows as one.
namespace {

FTPFileSystem::Options proftpdOptions(const Proftpd& server)
{
    FTPFileSystem::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.user = testUser().name;
    o.password = testUser().password;
    return o;
}

} // namespace

// ProFTPD without TimesGMT lists its local time too, where it lists with LIST
// (here because it refuses MLSD); MLST stays UTC and tells MDTM's zone.
TEST(FTPZone, ProFTPDListingItsLocalTime)
{
    QString why;
    if (Proftpd::program(&why).isEmpty())
        GTEST_SKIP() << why.toStdString();
    Proftpd server;
    // A rule rather than a zone's name: the session runs chrooted, without the zone files.
    server.setTimeZone(QStringLiteral("IST-5:30"));
    ASSERT_TRUE(server.start(QStringLiteral("local-time"), Proftpd::Mode::plain,
        QStringLiteral("TimesGMT off\n<Limit MLSD>\nDenyAll\n</Limit>\n")))
        << server.error().toStdString();
    const QString folder = QStringLiteral("/local-time");
    const QString disk = testUser().home + folder;
    QDir(disk).removeRecursively();
    makeUserFolder(disk);
    writeFile(disk + QStringLiteral("/a.txt"), "a");
    ::chown(QFile::encodeName(disk + QStringLiteral("/a.txt")).constData(), testUser().uid, testUser().gid);
    const QDateTime time = QDateTime::currentDateTimeUtc().addDays(-2).addSecs(-23);
    const struct utimbuf times { time.toSecsSinceEpoch(), time.toSecsSinceEpoch() };
    ASSERT_EQ(::utime(QFile::encodeName(disk + QStringLiteral("/a.txt")).constData(), &times), 0);

    FTPFileSystem fs(proftpdOptions(server));
    QList<FileEntry> listed = fs.list(folder);
    ASSERT_EQ(names(listed), QStringList {"a.txt"});
    EXPECT_NE(fs.listCommand(), QStringLiteral("MLSD"));
    EXPECT_FALSE(listed[0].modifiedZoneKnown);
    EXPECT_TRUE(fs.findTimeZone(folder));
    EXPECT_EQ(fs.listingZone(), 19800);
    listed = fs.list(folder);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_LE(*listed[0].modified, time);
    EXPECT_GT(listed[0].modified->addSecs(60), time);
    EXPECT_EQ(fs.modificationTimes(listed).value(folder + QStringLiteral("/a.txt")).toSecsSinceEpoch(),
        time.toSecsSinceEpoch());
    EXPECT_EQ(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"a.txt"});
}

TEST(FTPItemLook, AFileIsLookedAtAloneAndAFolderInItsListing)
{
    QString why;
    if (Proftpd::program(&why).isEmpty())
        GTEST_SKIP() << why.toStdString();
    Proftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("item-look"), Proftpd::Mode::plain)) << server.error().toStdString();
    const QString folder = QStringLiteral("/item-look");
    const QString disk = testUser().home + folder;
    QDir(disk).removeRecursively();
    makeUserFolder(disk);
    makeUserFolder(disk + QStringLiteral("/dir; type=file"));
    writeFile(disk + QStringLiteral("/a b.txt"), "12345");
    ::symlink("dir; type=file", QFile::encodeName(disk + QStringLiteral("/link")).constData());

    FTPFileSystem fs(proftpdOptions(server));
    ASSERT_TRUE(fs.looksAtOneItem());
    const struct {
        QString name;
        std::optional<FileEntry::Kind> kind;
    } cases[] = {
        {QStringLiteral("a b.txt"), FileEntry::Kind::file},
        {QStringLiteral("dir; type=file"), FileEntry::Kind::directory},
        {QStringLiteral("link"), FileEntry::Kind::symlink},
        {QStringLiteral("missing"), std::nullopt},
    };
    for (const auto& c : cases) {
        const QString path = folder + QLatin1Char('/') + c.name;
        const std::optional<FileEntry> entry = fs.statUnfollowed(path);
        EXPECT_EQ(entry ? std::optional(entry->kind) : std::nullopt, c.kind) << c.name.toStdString();
        if (!entry)
            continue;
        EXPECT_EQ(entry->path, path);
        EXPECT_EQ(entry->name, c.name);
        if (c.kind == FileEntry::Kind::file) {
            EXPECT_EQ(entry->size, 5);
        }
    }
    fs.close();
    // Listed for the folder, the link and the missing item, which MLST
    // cannot tell from one it may not see; never for the file.
    const QString log = server.commands();
    EXPECT_EQ(log.count(QStringLiteral("MLST /item-look/")), 4) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("MLSD")) + log.count(QStringLiteral("LIST")), 3) << log.toStdString();
}
