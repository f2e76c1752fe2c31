// Pipelined SFTP transfers against a server that answers reads short and
// sends replies out of order, and that takes on other servers' habits on cue.
#include "SSHTestSupport.h"
#include "kit/Cancellation.h"
#include "kit/FolderListings.h"
#include "kit/SyncScanner.h"
#include "kit/TreeCopier.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <future>
#include <limits>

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

QString controlFile()
{
    return harness::serverRoot() + QStringLiteral("/odd_sftp_control");
}

// The server's habits (words of tests/tools/odd_sftp_server.cpp), read by it
// before every request.
void setHabits(const QByteArray& words)
{
    const QString path = controlFile();
    writeFile(path, words);
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

// Habits for one test; the plain awkward server again afterwards.
struct Habits {
    explicit Habits(const QByteArray& words) { setHabits(words); }
    ~Habits() { setHabits({}); }
};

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
        setHabits({});
        SSHServer::Options options;
        options.name = QStringLiteral("sshd-odd");
        options.sftpServer = program + QStringLiteral(" --log ") + readLog() + QStringLiteral(" --control ") + controlFile();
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

QByteArray randomData(qsizetype size, quint32 seed)
{
    QByteArray data((size + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    data.truncate(size);
    return data;
}

struct OddConnection {
    SSHTestConnection c;
    RemoteFileSystemPtr fs = connectToOddServer(c);
    QString folder = SSHServer::freshFolder(QStringLiteral("odd"));

    // A file of the test user's, as the server would have written it.
    QString put(const QString& name, const QByteArray& data) const
    {
        const QString path = folder + QLatin1Char('/') + name;
        writeFile(path, data);
        ::chown(QFile::encodeName(path).constData(), testUser().uid, testUser().gid);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }
};

// The files the odd server opened and closed, in its order.
QStringList opensAndCloses()
{
    QStringList lines;
    for (const QByteArray& line : readFile(readLog()).split('\n'))
        if (line.startsWith("open ") || line.startsWith("close "))
            lines << QString::fromUtf8(line);
    return lines;
}

// A cancel must not wait for the server: this is far below what waiting
// for it used to take (five seconds of draining, or as long as it stalls).
constexpr auto promptly = std::chrono::seconds(3);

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

// A large upload goes through a handle on each of several channels, since
// the server's window on one caps its writes in flight. A server that writes
// a file only as a stream refuses a write anywhere but at the end of the last
// one: the file then goes again through one handle, in order, and so does
// every later upload.
TEST(SFTPPipelining, LargeUploadsSpreadOverHandlesUnlessTheServerWritesInOrder)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    const QByteArray data = randomData(6 * 1024 * 1024 + 777, 8);
    const auto opensOf = [](const QString& name) {
        return opensAndCloses().count(QStringLiteral("open ") + name);
    };
    {
        OddConnection odd;
        const QString source = odd.c.dir.write("big", data);
        const QString target = odd.put(QStringLiteral("spread"), QByteArray(7 * 1024 * 1024, 'o'));
        writeFile(readLog(), {});
        qint64 sent = 0;
        odd.fs->upload(source, target, 0, [&](qint64 n) { sent += n; });
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(sent, data.size());
        EXPECT_GT(opensOf(QStringLiteral("spread")), 2);
    }

    // The first file's writes wait for other handles, so that some go
    // through them however busy the machine is.
    const Habits habits("sequential-writes writes-wait-for-handles");
    OddConnection odd;
    const QString source = odd.c.dir.write("big", data);
    const QString target = odd.put(QStringLiteral("shared"), QByteArray(7 * 1024 * 1024, 'o'));
    qint64 sent = 0;
    odd.fs->upload(source, target, 0, [&](qint64 n) { sent += n; });
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(sent, data.size());
    writeFile(readLog(), {});
    const QString again = odd.folder + QStringLiteral("/again");
    odd.fs->upload(source, again, 0, {});
    EXPECT_EQ(readFile(again), data);
    EXPECT_EQ(opensOf(QStringLiteral("again")), 1);

    // Reads may go anywhere: a large download still spreads and arrives whole.
    const QString back = odd.c.dir.file("back");
    odd.fs->download(target, back, 0, {});
    EXPECT_EQ(readFile(back), data);
}

// The other channels' handles join a large upload while its first handle
// writes: their opens cost round trips, in which the link would carry
// nothing. Here each of them waits until the file holds bytes.
TEST(SFTPPipelining, ALargeUploadWritesThroughItsFirstHandleWhileTheOthersOpen)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    const Habits habits("writes-first");
    OddConnection odd;
    const QByteArray data = randomData(6 * 1024 * 1024 + 333, 12);
    const QString source = odd.c.dir.write("big", data);
    const QString target = odd.folder + QStringLiteral("/joined");
    writeFile(readLog(), {});
    qint64 sent = 0;
    odd.fs->upload(source, target, 0, [&](qint64 n) { sent += n; });
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(sent, data.size());
    EXPECT_GT(opensAndCloses().count(QStringLiteral("open joined")), 2);
    EXPECT_FALSE(readFile(readLog()).contains("open-before-writes")) << readFile(readLog()).toStdString();
}

// An upload through several handles that the connection lost may have left
// a gap among the writes it had in flight, below the end of what arrived: a
// resume compares all of those, and one with a gap goes again from the start;
// one without continues from the end.
TEST(SFTPPipelining, AResumeOntoAGapLeftBySeveralHandlesStartsOver)
{
    VELMORA_REQUIRE_SSHD();
    SSHTestConnection c;
    const RemoteFileSystemPtr fs = c.connect();
    const QString folder = SSHServer::freshFolder(QStringLiteral("gap"));
    const QByteArray data = randomData(24 * 1024 * 1024, 11);
    const QString source = c.dir.write("source", data);
    constexpr qint64 from = 20 * 1024 * 1024;
    for (const bool gap : {true, false}) {
        SCOPED_TRACE(gap ? "gap" : "whole");
        QByteArray partial = data.left(from);
        if (gap)
            partial.replace(12 * 1024 * 1024, 128 * 1024, QByteArray(128 * 1024, '\0'));
        const QString target = folder + (gap ? QStringLiteral("/gap") : QStringLiteral("/whole"));
        writeFile(target, partial);
        ::chown(QFile::encodeName(target).constData(), testUser().uid, testUser().gid);
        qint64 sent = 0;
        fs->upload(source, target, from, [&](qint64 n) { sent += std::max<qint64>(n, 0); });
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(sent, gap ? data.size() : data.size() - from);
    }
}

// A server that opens a partial file without its content leaves zeros before
// the resume point: the sample read back after the upload sees them and the
// file goes again from its start.
TEST(SFTPPipelining, ResumedUploadOntoZeroFilledFileStartsOver)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    const QByteArray data = randomData(3 * 1024 * 1024 + 5, 9);
    const QString source = odd.c.dir.write("source", data);

    for (const qint64 from : {qint64(40'000), qint64(2'000'000)}) {
        SCOPED_TRACE(from);
        const QString target = odd.put(QStringLiteral("partial-%1").arg(from), data.left(from));
        const Habits habits("zero-fill-resume");
        qint64 net = 0;
        odd.fs->upload(source, target, from, [&](qint64 n) { net += n; });
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(net, data.size() - from);
    }

    // The check costs a fresh upload nothing: not one read.
    writeFile(readLog(), {});
    odd.fs->upload(source, odd.folder + QStringLiteral("/fresh"), 0, {});
    EXPECT_EQ(readFile(odd.folder + QStringLiteral("/fresh")), data);
    EXPECT_FALSE(readFile(readLog()).contains("read ")) << readFile(readLog()).toStdString();
}

// Cancel (and pause, the same stop) ends a transfer while the server says
// nothing: outstanding requests are abandoned, and the copier's look at the
// partial copy afterwards gives up quickly and counts it as unknown.
TEST(SFTPPipelining, CancelReturnsWhileTheServerStalls)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    // Well beyond what an upload's handles keep in flight together.
    const QByteArray data = randomData(48 * 1024 * 1024, 10);
    const QString remote = odd.put(QStringLiteral("remote"), data);
    const QString local = odd.c.dir.write("local", data);
    const Habits habits({});

    struct Case {
        const char* what;
        TransferJob job;
        // A local partial copy is seen at once; a remote one not while the server stalls.
        bool keepsPartial;
    };
    const Case cases[] = {
        {"download", {TransferDirection::download, remote, odd.c.dir.file("down"), false, false, true}, true},
        {"upload", {TransferDirection::upload, local, odd.folder + QStringLiteral("/up"), false, false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferProgress progress;
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&] { TreeCopier::run(c.job, odd.fs, progress, stop.get_token()); });
        ASSERT_TRUE(waitUntil([&] { return progress.snapshot().sent > 1024 * 1024; }));
        setHabits("stall");
        stop.request_stop();
        const bool ended = run.wait_for(promptly) == std::future_status::ready;
        setHabits({});
        run.wait();
        EXPECT_TRUE(ended);
        EXPECT_THROW(run.get(), CancellationError);
        EXPECT_EQ(progress.partialCopy(c.job.destination).has_value(), c.keepsPartial);
    }
}

// A link that leads back into itself, which the server fails to look up, is
// left out of a folder job and named at its end; the rest arrives.
TEST(SFTPPipelining, ALinkLoopIsLeftOutOfAFolderJobAndNamed)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    odd.put(QStringLiteral("a.txt"), "a");
    ASSERT_TRUE(QDir().mkpath(odd.folder + QStringLiteral("/sub")));
    ::chown(QFile::encodeName(odd.folder + QStringLiteral("/sub")).constData(), testUser().uid, testUser().gid);
    odd.put(QStringLiteral("sub/b.txt"), "b");
    ASSERT_EQ(::symlink("loop", QFile::encodeName(odd.folder + QStringLiteral("/loop")).constData()), 0);
    ASSERT_EQ(::symlink("round", QFile::encodeName(odd.folder + QStringLiteral("/sub/trip")).constData()), 0);
    ASSERT_EQ(::symlink("trip", QFile::encodeName(odd.folder + QStringLiteral("/sub/round")).constData()), 0);

    const QString local = odd.c.dir.file("copy");
    TransferProgress progress;
    const QString failure = sentenceOf([&] {
        TreeCopier::run({TransferDirection::download, odd.folder, local, true, false, true}, odd.fs, progress, {}, 2);
    });
    EXPECT_EQ(failure, QStringLiteral("Velmora couldn’t download “%1” to “%2”: The link “loop” and other links were left "
                                      "out: Too many levels of symbolic links.")
                           .arg(RemotePath::name(odd.folder), odd.c.dir.path()));
    EXPECT_EQ(readFile(local + QStringLiteral("/a.txt")), QByteArray("a"));
    EXPECT_EQ(readFile(local + QStringLiteral("/sub/b.txt")), QByteArray("b"));
}

// Sizes no file can have (2^63 and beyond) are unknown, not the largest
// number: the files still arrive whole and the job's total stays sane.
TEST(SFTPPipelining, SizesBeyondTheSignedRangeAreUnknown)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    const QByteArray small(3000, 'x');
    const QByteArray large = randomData(300'000, 12);
    odd.put(QStringLiteral("huge-63"), small);
    odd.put(QStringLiteral("huge-max"), large);
    const Habits habits("huge-sizes");

    for (const QString& name : {QStringLiteral("huge-63"), QStringLiteral("huge-max")}) {
        const auto entry = odd.fs->stat(odd.folder + QLatin1Char('/') + name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->size, std::nullopt) << qPrintable(name);
    }
    const auto listed = odd.fs->list(odd.folder);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].size, std::nullopt);
    EXPECT_EQ(listed[1].size, std::nullopt);

    // The largest signed size is a size, and proves wrong: the job counts
    // what moved, and ends with its total equal to it.
    const QByteArray tiny(218, 't');
    odd.put(QStringLiteral("huge-signed"), tiny);
    const QString signedPath = odd.folder + QStringLiteral("/huge-signed");
    EXPECT_EQ(odd.fs->stat(signedPath)->size, std::numeric_limits<qint64>::max());
    TransferProgress single;
    TreeCopier::run({TransferDirection::download, signedPath, odd.c.dir.file("single"), false, false, true}, odd.fs,
        single);
    EXPECT_EQ(readFile(odd.c.dir.file("single")), tiny);
    EXPECT_EQ(single.snapshot(), (TransferProgress::Snapshot {218, 218, 218}));

    TransferProgress progress;
    const QString local = odd.c.dir.file("folder");
    TreeCopier::run({TransferDirection::download, odd.folder, local, true, false, true}, odd.fs, progress);
    EXPECT_EQ(readFile(local + QStringLiteral("/huge-63")), small);
    EXPECT_EQ(readFile(local + QStringLiteral("/huge-max")), large);
    EXPECT_EQ(readFile(local + QStringLiteral("/huge-signed")), tiny);
    const qint64 moved = small.size() + large.size() + tiny.size();
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {moved, moved, moved}));
}

// Files of a folder job go by the size their listing gave, without asking
// again; a file that grew or shrank since still arrives exactly.
TEST(SFTPPipelining, FilesSizedByTheirListingArriveWholeWhateverChangedSince)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    SSHTestConnection c;
    auto fs = connectToOddServer(c);
    const QString folder = SSHServer::freshFolder(QStringLiteral("listed"));

    struct Case {
        qint64 size;
        qint64 listed;
    };
    QList<RemoteFileSystem::WholeDownload> files;
    QList<QByteArray> contents;
    for (const Case& t : {Case {3000, 3000}, Case {300'000, 1000}, Case {3000, 200'000}, Case {0, 0}}) {
        QByteArray data(int(t.size), Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + t.listed);
        const QString remote = folder + QStringLiteral("/f%1").arg(files.size());
        writeFile(remote, data);
        ::chmod(QFile::encodeName(remote).constData(), 0644);
        files.append({remote, c.dir.file(QStringLiteral("f%1").arg(files.size())), t.listed});
        contents.append(data);
    }
    qint64 reported = 0;
    QList<qsizetype> ended;
    ASSERT_TRUE(fs->downloadWhole(
        files, [&](qsizetype) -> ProgressCallback { return [&](qint64 n) { reported += n; }; },
        [&](qsizetype i) { ended << i; }));
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (QList<qsizetype> {0, 1, 2, 3}));
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(files[i].localPath), contents[i]) << i;
    EXPECT_EQ(reported, 306'000);
}

namespace {

// The files the odd server had open at once at most, by its log, and how
// many it opened and has not closed.
std::pair<int, int> fileHandles()
{
    int most = 0;
    int open = 0;
    for (const QString& line : opensAndCloses()) {
        open += line.startsWith(QLatin1String("open ")) ? 1 : -1;
        most = std::max(most, open);
    }
    return {most, open};
}

} // namespace

// Small files moving together keep many in flight on the one channel: the
// next files' opens go out while earlier ones move, so a file costs no round
// trips of its own. Each arrives whole, and every one is closed.
TEST(SFTPPipelining, FilesMovingTogetherAreOpenAtOnce)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    harness::makeUserFolder(odd.folder);
    QList<RemoteFileSystem::WholeUpload> ups;
    QList<RemoteFileSystem::WholeDownload> downs;
    QList<QByteArray> contents;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("t%1").arg(i);
        contents << randomData(1000 + 100 * i, quint32(40 + i));
        ups.append({odd.c.dir.write(name, contents.last()), odd.folder + QLatin1Char('/') + name});
        downs.append({ups.last().remotePath, odd.c.dir.file(name + QStringLiteral(".back")), contents.last().size()});
    }
    const auto noProgress = [](qsizetype) { return ProgressCallback(); };
    for (const bool upward : {true, false}) {
        SCOPED_TRACE(upward ? "up" : "down");
        writeFile(readLog(), {});
        QList<qsizetype> ended;
        const auto end = [&](qsizetype i) { ended << i; };
        ASSERT_TRUE(upward ? odd.fs->uploadWhole(ups, noProgress, end) : odd.fs->downloadWhole(downs, noProgress, end));
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended.size(), 40);
        EXPECT_EQ(ended.last(), 39);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(readFile(upward ? ups[i].remotePath : downs[i].localPath), contents[i]) << i;
        EXPECT_GE(fileHandles().first, 20);
        EXPECT_TRUE(waitUntil([&] {
            odd.fs->stat(odd.folder);
            return fileHandles().second == 0;
        }));
    }
}


// Files going up together each go through one handle, in order, and arrive
// whole; their opens all go out before the first file is written.
TEST(SFTPPipelining, UploadsGoingUpTogetherWriteEachFileInOrder)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    const Habits habits("sequential-writes");
    OddConnection odd;
    harness::makeUserFolder(odd.folder);

    QList<RemoteFileSystem::WholeUpload> files;
    QList<QByteArray> contents;
    qint64 total = 0;
    for (const qsizetype size : {qsizetype(3000), qsizetype(700'000), qsizetype(0), qsizetype(5000)}) {
        const QString name = QStringLiteral("u%1").arg(files.size());
        contents << randomData(size, quint32(20 + files.size()));
        files.append({odd.c.dir.write(name, contents.last()), odd.folder + QLatin1Char('/') + name});
        total += size;
    }
    writeFile(readLog(), {});
    qint64 reported = 0;
    QList<qsizetype> ended;
    ASSERT_TRUE(odd.fs->uploadWhole(
        files, [&](qsizetype) -> ProgressCallback { return [&](qint64 n) { reported += n; }; },
        [&](qsizetype i) { ended << i; }));
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (QList<qsizetype> {0, 1, 2, 3}));
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(files[i].remotePath), contents[i]) << i;
    EXPECT_EQ(reported, total);
    const QStringList log = opensAndCloses();
    EXPECT_EQ(log.mid(0, 4), (QStringList {"open u0", "open u1", "open u2", "open u3"}));
    EXPECT_EQ(log.size(), 8);
}

// The first failure among files going up together ends the call with that
// file's error once the files moving beside it ended: no later file begins,
// and none is left open.
TEST(SFTPPipelining, AFailureAmongFilesGoingUpTogetherEndsThemThere)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();

    struct Case {
        const char* what;
        QByteArray habits;
        // Which file fails, and how.
        bool missingLocal;
        bool missingRemoteFolder;
        QString sentence;
        QList<qsizetype> begun;
        QList<qsizetype> ended;
    };
    const Case cases[] = {
        {"the server refuses the second file", {}, false, true, QStringLiteral("No such file or directory"), {0, 1, 2},
            {0, 2}},
        {"the second local file is gone", {}, true, false, QStringLiteral("u1"), {0, 1}, {0}},
        {"the server refuses every write", "refuse-writes", false, false, QStringLiteral("No space left on device"),
            {0, 1, 2}, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        OddConnection odd;
        harness::makeUserFolder(odd.folder);
        QList<RemoteFileSystem::WholeUpload> files;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("u%1").arg(i);
            const QString local = odd.c.dir.write(name, randomData(40'000, quint32(30 + i)));
            files.append({local, odd.folder + QLatin1Char('/') + name});
        }
        if (t.missingLocal)
            QFile::remove(files[1].localPath);
        if (t.missingRemoteFolder)
            files[1].remotePath = odd.folder + QStringLiteral("/missing/u1");
        writeFile(readLog(), {});
        const Habits habits(t.habits);

        QList<qsizetype> begun;
        QList<qsizetype> ended;
        const QString sentence = sentenceOf([&] {
            odd.fs->uploadWhole(
                files,
                [&](qsizetype i) -> ProgressCallback {
                    begun << i;
                    return {};
                },
                [&](qsizetype i) { ended << i; });
        });
        EXPECT_TRUE(sentence.contains(t.sentence)) << sentence.toStdString();
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(begun, t.begun);
        EXPECT_EQ(ended, t.ended);
        for (const qsizetype i : t.ended)
            EXPECT_EQ(readFile(files[i].remotePath), readFile(files[i].localPath)) << i;
        if (!t.begun.contains(2)) {
            EXPECT_FALSE(QFile::exists(files[2].remotePath));
        }
        if (t.missingLocal) {
            EXPECT_FALSE(QFile::exists(files[1].remotePath));
        }

        // Every file the server opened is closed again, at the latest with
        // the connection's next request.
        EXPECT_TRUE(waitUntil([&] {
            odd.fs->stat(odd.folder);
            const QStringList log = opensAndCloses();
            for (const QString& line : log)
                if (line.startsWith("open ") && !log.contains(QStringLiteral("close ") + line.mid(5)))
                    return false;
            return true;
        })) << opensAndCloses().join(", ").toStdString();
    }
}

namespace {

// The folders the odd server had open at once at most, by its log, and
// whether it closed each one it opened.
struct FolderHandles {
    int mostOpen = 0;
    int opened = 0;
    int stillOpen = 0;
};

FolderHandles folderHandles()
{
    FolderHandles seen;
    for (const QByteArray& line : readFile(readLog()).split('\n')) {
        if (line.startsWith("opendir ")) {
            ++seen.opened;
            seen.mostOpen = std::max(seen.mostOpen, ++seen.stillOpen);
        } else if (line.startsWith("closedir ")) {
            --seen.stillOpen;
        }
    }
    return seen;
}

QStringList keys(const SyncTree& tree)
{
    return QStringList(tree.entries.keyBegin(), tree.entries.keyEnd());
}

} // namespace

// A folder job makes each level's folders at once, and lists them at once:
// the makes of sibling folders reach the server together, and their
// listings are open together.
TEST(SFTPPipelining, AFolderJobMakesAndListsALevelsFoldersTogether)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    harness::makeUserFolder(odd.folder);
    const QString local = odd.c.dir.file(QStringLiteral("levels"));
    for (int f = 0; f < 10; ++f) {
        QDir().mkpath(local + QStringLiteral("/d%1/e").arg(f));
        writeFile(local + QStringLiteral("/d%1/e/f").arg(f), randomData(100 + f, quint32(f)));
    }
    writeFile(readLog(), {});
    const QString remote = odd.folder + QStringLiteral("/levels");
    {
        const Habits gathering("gather");
        copyTree(TransferDirection::upload, local, remote, odd.fs);
    }
    // The server reads what has arrived, waits a moment for more, then
    // answers it: a level's makes sent one after another's answer come in as
    // many reads as there are makes; sent together, in fewer.
    QMap<int, QSet<int>> readsOfLevel;
    QMap<int, int> makesOfLevel;
    int read = 0;
    for (const QByteArray& line : readFile(readLog()).split('\n')) {
        if (line.startsWith("mkdir ")) {
            const int level = int(line.mid(int(qstrlen("mkdir ")) + remote.toUtf8().size()).count('/'));
            readsOfLevel[level].insert(read);
            ++makesOfLevel[level];
        } else if (line.startsWith("answered")) {
            ++read;
        }
    }
    // Level 0 is the job's own folder.
    EXPECT_EQ(readsOfLevel.keys(), (QList<int> {0, 1, 2}));
    for (const int level : {1, 2}) {
        EXPECT_EQ(makesOfLevel.value(level), 10) << "level " << level;
        EXPECT_LT(readsOfLevel.value(level).size(), makesOfLevel.value(level)) << "level " << level;
    }

    writeFile(readLog(), {});
    const QString back = odd.c.dir.file(QStringLiteral("back"));
    copyTree(TransferDirection::download, remote, back, odd.fs);
    EXPECT_GE(folderHandles().mostOpen, 10);
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(readFile(back + QStringLiteral("/d%1/e/f").arg(f)), readFile(local + QStringLiteral("/d%1/e/f").arg(f)));
}

// A scan keeps its folders' listings in flight together on the one SFTP
// channel, whatever order the replies come in, and closes every folder.
TEST(SFTPPipelining, AScanListsManyFoldersAtOnceAndClosesEach)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    const int folders = 40;
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("d%1").arg(f, 2, 10, QLatin1Char('0'));
        QDir(odd.folder).mkpath(folder + QStringLiteral("/inner"));
        odd.put(folder + QStringLiteral("/a.txt"), QByteArray(f, 'a'));
        odd.put(folder + QStringLiteral("/inner/b.txt"), "b");
    }
    const SyncTree oneByOne = SyncScanner::scan(odd.folder, *odd.fs, {});
    EXPECT_EQ(oneByOne.entries.size(), folders * 4);
    writeFile(readLog(), {});

    const SyncTree together = SyncScanner::scan(odd.folder, *odd.fs, {}, {}, SyncScanner::listingsInFlight);
    EXPECT_EQ(keys(together), keys(oneByOne));
    EXPECT_EQ(together.entries.value(QStringLiteral("d07/a.txt")).size, 7);
    EXPECT_TRUE(waitUntil([] { return folderHandles().stillOpen == 0; }));
    const FolderHandles seen = folderHandles();
    EXPECT_EQ(seen.opened, 1 + 2 * folders);
    EXPECT_GE(seen.mostOpen, folders) << "every folder the root listed was open at once";
}

// Against OpenSSH's server, which sends a folder's names a hundred at a
// time: folders of several replies come whole.
TEST(SFTPPipelining, AScanOfLargeFoldersHasEveryName)
{
    VELMORA_REQUIRE_SSHD();
    SSHTestConnection c;
    const RemoteFileSystemPtr fs = c.connect();
    const QString root = SSHServer::freshFolder(QStringLiteral("large-scan"));
    QStringList expected;
    for (const QString& folder : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
        QDir(root).mkdir(folder);
        expected << folder;
        for (int i = 0; i < 450; ++i) {
            const QString relative = folder + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0'));
            writeFile(root + QLatin1Char('/') + relative, {});
            expected << relative;
        }
    }
    expected.sort();
    QStringList scanned = keys(SyncScanner::scan(root, *fs, {}, {}, SyncScanner::listingsInFlight));
    scanned.sort();
    EXPECT_EQ(scanned, expected);
}

// A folder that cannot be listed fails the scan as its listing fails, and a
// stop ends listings the server no longer answers at once; no folder is left
// open on the server.
TEST(SFTPPipelining, AScanFailsOrStopsWithoutLeavingFoldersOpen)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    for (int f = 0; f < 12; ++f)
        QDir(odd.folder).mkpath(QStringLiteral("d%1/inner").arg(f));
    // A folder whose open came after the scan ended is closed with the
    // connection's next request.
    const auto allClosed = [&] {
        odd.fs->stat(odd.folder);
        return folderHandles().stillOpen == 0;
    };
    const QString locked = odd.folder + QStringLiteral("/d5");
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const QString listingFailure = sentenceOf([&] { odd.fs->list(locked); });
    writeFile(readLog(), {});
    EXPECT_EQ(sentenceOf([&] { SyncScanner::scan(odd.folder, *odd.fs, {}, {}, SyncScanner::listingsInFlight); }),
        listingFailure);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    EXPECT_TRUE(waitUntil(allClosed));
    EXPECT_GT(folderHandles().opened, 1);

    writeFile(readLog(), {});
    std::stop_source stop;
    std::unique_ptr<FolderListings> listings = odd.fs->folderListings(1, stop.get_token());
    {
        const Habits habits("stall");
        listings->start(0, odd.folder);
        listings->start(1, odd.folder + QStringLiteral("/d1"));
        auto next = std::async(std::launch::async, [&] { listings->next(); });
        stop.request_stop();
        const bool ended = next.wait_for(promptly) == std::future_status::ready;
        setHabits({});
        next.wait();
        EXPECT_TRUE(ended);
        EXPECT_THROW(next.get(), CancellationError);
        listings.reset();
    }
    EXPECT_TRUE(waitUntil(allClosed));
    EXPECT_EQ(folderHandles().opened, 2);
}

// A listing counts only once the server said it ended: one that ends with
// another status, or whose reply of names holds fewer than it counts, fails
// with a sentence that says so, alone and in a scan, so a sync plans nothing
// from it.
TEST(SFTPPipelining, AListingThatDoesNotEndAsSFTPEndsOneIsNone)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    QDir(odd.folder).mkpath(QStringLiteral("sub"));
    odd.put(QStringLiteral("a.txt"), "a");
    odd.put(QStringLiteral("sub/b.txt"), "b");
    const QString broken
        = QStringLiteral("The server’s listing of “%1” is broken off or malformed, so Velmora didn’t use it.");
    for (const char* habit : {"listing-ends-ok", "listing-miscounts"}) {
        SCOPED_TRACE(habit);
        const Habits habits(habit);
        EXPECT_EQ(sentenceOf([&] { odd.fs->list(odd.folder); }), broken.arg(odd.folder));
        EXPECT_EQ(sentenceOf([&] { SyncScanner::scan(odd.folder, *odd.fs, {}, {}, SyncScanner::listingsInFlight); }),
            broken.arg(odd.folder));
    }
    EXPECT_EQ(SyncScanner::scan(odd.folder, *odd.fs, {}).entries.size(), 3);
}

// Servers that allow few open handles: OpenSSH's own under a descriptor
// limit, and one that counts them. A scan of a hundred sibling folders waits
// for handles of its own to close where an open is refused, and has every
// name in the end.
TEST(SFTPPipelining, AScanOnAServerWithFewHandlesHasEveryName)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-few-descriptors");
    options.sftpServer = QStringLiteral("ulimit -n 48; exec ") + harness::serverPath(QStringLiteral("sftp-server"));
    const auto fewDescriptors = SSHServer::start(options);
    ASSERT_TRUE(fewDescriptors->error.isEmpty()) << fewDescriptors->error.toStdString();

    const QString root = SSHServer::freshFolder(QStringLiteral("few-handles"));
    QStringList expected;
    for (int f = 0; f < 100; ++f) {
        const QString folder = QStringLiteral("d%1").arg(f, 3, 10, QLatin1Char('0'));
        QDir(root).mkdir(folder);
        expected << folder;
        for (int i = 0; i < 7; ++i) {
            const QString relative = folder + QStringLiteral("/f%1").arg(i);
            writeFile(root + QLatin1Char('/') + relative, {});
            expected << relative;
        }
    }
    expected.sort();

    const struct {
        const char* server;
        int port;
        QByteArray habits;
    } cases[] = {
        {"sftp-server with 48 descriptors", fewDescriptors->port, {}},
        {"16 handles", oddServer().port, "few-handles"},
    };
    for (const auto& [server, port, habits] : cases) {
        SCOPED_TRACE(server);
        const Habits setting(habits);
        SSHTestConnection c;
        auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
        request.port = port;
        const RemoteFileSystemPtr fs = connectSSH(request, {});
        QStringList scanned;
        EXPECT_EQ(sentenceOf([&] { scanned = keys(SyncScanner::scan(root, *fs, {}, {}, SyncScanner::listingsInFlight)); }),
            QStringLiteral("<no exception>"));
        scanned.sort();
        EXPECT_EQ(scanned, expected);
        fs->close();
    }
}

// Eight files in flight each way on a server that allows four open handles:
// an open refused while handles of ours are open waits for one to close,
// and every file arrives whole.
TEST(SFTPPipelining, FolderJobsOnAServerWithFourHandlesComplete)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    OddConnection odd;
    const QString local = odd.c.dir.file(QStringLiteral("tree"));
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("%1/f%2").arg(i % 3 ? QStringLiteral("a") : QStringLiteral("b/c")).arg(i);
        files.insert(name, randomData(1000 * i + 7, quint32(i)));
        QDir().mkpath(QFileInfo(local + QLatin1Char('/') + name).path());
        writeFile(local + QLatin1Char('/') + name, files.value(name));
    }
    const Habits habits("four-handles");
    const auto copy = [&](TransferDirection direction, const QString& from, const QString& to) {
        return sentenceOf([&] { copyTree(direction, from, to, odd.fs, 8); });
    };
    const QString remote = odd.folder + QStringLiteral("/tree");
    EXPECT_EQ(copy(TransferDirection::upload, local, remote), QStringLiteral("<no exception>"));
    const QString back = odd.c.dir.file(QStringLiteral("back"));
    EXPECT_EQ(copy(TransferDirection::download, remote, back), QStringLiteral("<no exception>"));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        EXPECT_EQ(readFile(remote + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(readFile(back + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
    }
}

// A server process that stops answering behind an sshd that still answers
// keepalives: a request, and a scan's listings, give up once the request has
// gone unanswered for its own limit (ten times the no-progress limit,
// lowered here), with a sentence that says so.
TEST(SFTPPipelining, ARequestTheServerNeverAnswersFailsInTime)
{
    VELMORA_REQUIRE_SSHD();
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    SSHTestConnection c;
    auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = oddServer().port;
    request.noProgressLimit = std::chrono::milliseconds(400);
    const RemoteFileSystemPtr fs = connectSSH(request, {});
    const QString folder = SSHServer::freshFolder(QStringLiteral("unanswered"));
    const QString expected = QStringLiteral("127.0.0.1 stopped answering this request, though the connection itself still answers.");

    const std::pair<const char*, std::function<void()>> calls[] = {
        {"stat", [&] { fs->stat(folder); }},
        {"scan", [&] {
             std::unique_ptr<FolderListings> listings = fs->folderListings(1, {});
             listings->start(0, folder);
             listings->next();
         }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        const Habits habits("stall");
        auto failure = std::async(std::launch::async, [&] { return sentenceOf(call); });
        // Far beyond the limit of 4 s; a wait that never ends is let go.
        const bool ended = failure.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        setHabits({});
        EXPECT_TRUE(ended);
        EXPECT_EQ(failure.get(), expected);
        // Answered once the server is itself again.
        EXPECT_TRUE(fs->stat(folder));
    }
    fs->close();
}

// A server that answers each request late and alone, a read with one byte
// and a listing with a name a reply, sends almost nothing, though it answers
// every keepalive: a download and a listing fail saying so once the
// no-progress limit (lowered) passed, and the retry goes on from what came.
TEST(SFTPPipelining, ADripEndsDownloadsAndListingsAndTheRetryResumes)
{
    ASSERT_TRUE(oddServer().error.isEmpty()) << oddServer().error.toStdString();
    constexpr auto limit = std::chrono::milliseconds(1500);
    SSHTestConnection c;
    auto request = c.request(SSHConnectRequest::Protocol::sftp, SFTPLogin::password(testUser().password));
    request.port = oddServer().port;
    request.noProgressLimit = limit;
    const RemoteFileSystemPtr fs = connectSSH(request, {});
    const QString folder = SSHServer::freshFolder(QStringLiteral("drip"));
    const QByteArray data = randomData(64 * 1024, 11);
    const QString path = folder + QStringLiteral("/big.bin");
    writeFile(path, data);
    QDir(folder).mkdir(QStringLiteral("many"));
    for (int i = 0; i < 100; ++i)
        writeFile(folder + QStringLiteral("/many/file-%1").arg(i), "x");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    const QString target = c.dir.file(QStringLiteral("down"));
    {
        const Habits drip("drip");
        const QString sentence = failureOf([&](std::stop_token stop) { fs->download(path, target, 0, {}, stop); });
        EXPECT_TRUE(saysItDrips(sentence, limit)) << sentence.toStdString();
        const QString listed = failureOf([&](std::stop_token stop) { fs->list(folder + QStringLiteral("/many"), stop); });
        EXPECT_TRUE(saysItDrips(listed, limit)) << listed.toStdString();
    }
    const qint64 kept = QFileInfo(target).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, data.size());
    qint64 moved = 0;
    fs->download(path, target, kept, [&](qint64 n) { moved += n; });
    EXPECT_TRUE(readFile(target) == data);
    EXPECT_EQ(moved, data.size() - kept);
}
