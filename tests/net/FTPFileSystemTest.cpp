#include "net/FTPFileSystem.h"

#include "kit/FileSystemError.h"
#include "kit/LocalFileSystem.h"
#include "kit/SyncPlanner.h"
#include "kit/SyncScanner.h"
#include "kit/TreeCopier.h"
#include "net/FTPReplyReader.h"
#include "net/support/ErrorText.h"
#include "net/support/ScriptedFtpServer.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

FTPFileSystem::Options options(const QString& host = QStringLiteral("ftp.example"), int port = 21,
    FTPFileSystem::Security security = FTPFileSystem::Security::none)
{
    FTPFileSystem::Options o;
    o.host = host;
    o.port = port;
    o.user = QStringLiteral("ulvo");
    o.security = security;
    return o;
}

} // namespace

TEST(FTPFileSystem, RequestURLs)
{
    using S = FTPFileSystem::Security;
    const struct {
        FTPFileSystem::Options options;
        const char* path;
        bool folder;
        const char* expected;
    } cases[] = {
        {options(), "/", true, "ftp://ftp.example:21/%2F/"},
        {options(), "/", false, "ftp://ftp.example:21/%2F"},
        {options(), "/pub/a b.txt", false, "ftp://ftp.example:21/%2Fpub/a%20b.txt"},
        {options(), "/pub/", true, "ftp://ftp.example:21/%2Fpub/"},
        {options(), "/Grüße/100%;x", false, "ftp://ftp.example:21/%2FGr%C3%BC%C3%9Fe/100%25%3Bx"},
        {options(QStringLiteral("::1"), 990, S::implicitTLS), "/", true, "ftps://[::1]:990/%2F/"},
        {options(QStringLiteral("h"), 2121, S::explicitTLS), "/d", true, "ftp://h:2121/%2Fd/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTPFileSystem::url(c.options, QString::fromUtf8(c.path), c.folder), QString::fromUtf8(c.expected)) << c.path;
}

TEST(FTPFileSystem, SentencesForFailedRequests)
{
    const auto o = options(QStringLiteral("::1"));
    const struct {
        quint32 code;
        QStringList replies;
        const char* detail;
        const char* expected;
    } cases[] = {
        {6, {}, "", "Velmora can’t find the server “::1”."},
        {7, {"550 ignored"}, "", "::1 refused the connection."},
        {28, {}, "", "::1 didn’t answer."},
        {64, {}, "", "::1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit)."},
        {67, {"530 Login incorrect."}, "", "The server didn’t accept the login for ulvo@::1."},
        {90, {}, "", "The server showed another certificate than the one Velmora checked. Connect again to see it."},
        {78, {"220 hi", "550 Failed to open file.", ""}, "x", "Failed to open file."},
        {21, {"550 No such file", "226 Done"}, "", "No such file"},
        {21, {"450-busy, try later", "226 Done", ""}, "", "busy, try later"},
        {21, {"550 Old long reply", "550"}, "detail", "The connection to ::1 failed (detail)."},
        {21, {"226 Done"}, "", "The connection to ::1 failed (Quote command returned error)."},
        {35, {}, "handshake failed", "The secure connection to ::1 failed (handshake failed)."},
        {35, {}, "", "The secure connection to ::1 failed (SSL connect error)."},
        // A broken or ended connection has a sentence; the server's own reply still wins.
        {18, {"150 Opening"}, "transfer closed with 3 bytes remaining to read", "The server ended the connection."},
        {56, {"226 Done"}, "Recv failure: Connection reset by peer", "The connection to ::1 broke off."},
        {55, {}, "", "The connection to ::1 broke off."},
        {56, {"426 Connection closed; transfer aborted."}, "", "Connection closed; transfer aborted."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FTPFileSystem::readable(o, c.code, c.replies, QString::fromUtf8(c.detail)), QString::fromUtf8(c.expected))
            << c.code;
    }
}

TEST(FTPFileSystem, ModeTextForSiteChmod)
{
    EXPECT_EQ(FTPFileSystem::modeText(0644), QStringLiteral("644"));
    EXPECT_EQ(FTPFileSystem::modeText(07), QStringLiteral("007"));
    EXPECT_EQ(FTPFileSystem::modeText(04755), QStringLiteral("4755"));
    EXPECT_EQ(FTPFileSystem::modeText(0100644), QStringLiteral("644"));
    EXPECT_EQ(FTPFileSystem::modeText(01000), QStringLiteral("1000"));
}

// ---- against a scripted server ----------------------------------------------

namespace {

FTPFileSystem::Options scripted(const ScriptedFtpServer& server)
{
    FTPFileSystem::Options o = options(QStringLiteral("127.0.0.1"), server.port());
    o.password = QStringLiteral("secret");
    return o;
}

} // namespace

TEST(FTPFileSystem, DownloadsKeepWhatTheDataConnectionCarried)
{
    ScriptedFtpServer server;
    const QByteArray data("thirty-five bytes of file content..");
    server.setFile("/f.txt", data);
    TempDir dir;
    FTPFileSystem fs(scripted(server));

    // A size reply that is no plain non-negative number says nothing.
    for (const char* reply : {"213 -1", "213 1e3", "213 +35", "213 35 bytes", "213 99999999999999999999"}) {
        SCOPED_TRACE(reply);
        ScriptedFtpServer odd;
        odd.setFile("/f.txt", data);
        odd.setReply("SIZE ", reply);
        FTPFileSystem oddFS(scripted(odd));
        qint64 reported = 0;
        oddFS.download(QStringLiteral("/f.txt"), dir.file(QStringLiteral("f")), 0, [&](qint64 n) { reported += n; });
        EXPECT_EQ(dir.read(QStringLiteral("f")), data);
        EXPECT_EQ(reported, data.size());
    }

    // A plain size that disagrees with what arrived fails, whichever way.
    for (const char* reply : {"213 100", "213 10"}) {
        SCOPED_TRACE(reply);
        ScriptedFtpServer lying;
        lying.setFile("/f.txt", data);
        lying.setReply("SIZE ", reply);
        FTPFileSystem lyingFS(scripted(lying));
        EXPECT_EQ(errorOf([&] { lyingFS.download(QStringLiteral("/f.txt"), dir.file(QStringLiteral("g")), 0, {}); }),
            "The server said “f.txt” holds " + std::string(reply + 4) + " bytes but sent 35.");
    }

    // A size in the opening reply is taken where it agrees with what arrived;
    // otherwise SIZE decides: a name may end in the same words.
    struct Opening {
        const char* line;
        const char* size;
        std::string error;
        bool sized;
    };
    const Opening openings[] = {
        {"150 Opening BINARY mode data connection for f.txt ({size} bytes).", "213 35", "<no error>", false},
        {"150 Opening BINARY mode data connection for f.txt ({size} Bytes)", "213 35", "<no error>", false},
        {"150 Opening data connection for f (9 bytes)", "213 35", "<no error>", true},
        {"150 Opening BINARY mode data connection for f.txt (100 bytes).", "213 100",
            "The server said “f.txt” holds 100 bytes but sent 35.", true},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.line);
        ScriptedFtpServer announcing;
        announcing.setFile("/f.txt", data);
        announcing.setOpeningReply(opening.line);
        announcing.setReply("SIZE ", opening.size);
        FTPFileSystem announcingFS(scripted(announcing));
        EXPECT_EQ(errorOf([&] { announcingFS.download(QStringLiteral("/f.txt"), dir.file(QStringLiteral("h")), 0, {}); }),
            opening.error);
        EXPECT_EQ(announcing.commands().contains("SIZE /f.txt"), opening.sized);
    }

    // A resume sends its own REST right before the RETR, and measures the
    // file once, before it.
    dir.write(QStringLiteral("part"), data.left(20));
    fs.download(QStringLiteral("/f.txt"), dir.file(QStringLiteral("part")), 20, {});
    EXPECT_EQ(dir.read(QStringLiteral("part")), data);
    const QList<QByteArray> commands = server.commands();
    const qsizetype retr = commands.lastIndexOf("RETR /f.txt");
    ASSERT_GT(retr, 0);
    EXPECT_EQ(commands[retr - 1], QByteArray("REST 20"));
    EXPECT_EQ(commands.indexOf("SIZE /f.txt", retr), -1) << commands.join(" | ").toStdString();
    EXPECT_LT(commands.indexOf("SIZE /f.txt"), retr);
}

namespace {

TransferJob folderDownload(const QString& source, const QString& destination)
{
    TransferJob job;
    job.direction = TransferDirection::download;
    job.source = source;
    job.destination = destination;
    job.isDirectory = true;
    return job;
}

} // namespace

TEST(FTPFileSystem, NamesHoldingLineBreaksAreLeftOutOfFolderDownloads)
{
    ScriptedFtpServer server;
    server.setListing("/folder",
        "type=file;size=3; a.txt\r\n"
        "type=file;size=4; name\nwith newline.txt\r\n"
        "type=file;size=3; z.txt\r\n");
    server.setFile("/folder/a.txt", "aaa");
    server.setFile("/folder/z.txt", "zzz");
    server.setFile("/folder/name", "bogus");
    TempDir dir;
    auto fs = std::make_shared<FTPFileSystem>(scripted(server));

    QStringList names;
    for (const FileEntry& entry : fs->list(QStringLiteral("/folder")))
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList {QStringLiteral("a.txt"), QStringLiteral("z.txt")}));

    TransferProgress progress;
    TreeCopier::run(folderDownload(QStringLiteral("/folder"), dir.file(QStringLiteral("folder"))), fs, progress);
    EXPECT_EQ(dir.read(QStringLiteral("folder/a.txt")), QByteArray("aaa"));
    EXPECT_EQ(dir.read(QStringLiteral("folder/z.txt")), QByteArray("zzz"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("folder/name"))));
}

// A link whose target is missing is left out of a folder download, also where
// SIZE is refused for every name; a link to a file comes as that file; a file
// the server will not send ends the job naming it.
TEST(FTPFileSystem, FolderDownloadsLeaveOutLinksLeadingNowhere)
{
    for (const bool sizeRefused : {false, true}) {
        SCOPED_TRACE(sizeRefused ? "SIZE refused" : "SIZE answered");
        ScriptedFtpServer server;
        server.setListing("/d",
            "type=file;size=3; a.txt\r\n"
            "type=OS.unix=slink:/x; link-to-x\r\n"
            "type=OS.unix=slink:/d/a.txt; link-to-a\r\n"
            "type=file;size=3; z.txt\r\n");
        server.setFile("/d/a.txt", "aaa");
        server.setFile("/d/link-to-a", "aaa");
        server.setFile("/d/z.txt", "zzz");
        if (sizeRefused)
            server.setReply("SIZE ", "550 SIZE not allowed in ASCII mode.");
        TempDir dir;
        auto fs = std::make_shared<FTPFileSystem>(scripted(server));

        EXPECT_EQ(fs->stat(QStringLiteral("/d/link-to-x")), std::nullopt);
        TransferProgress progress;
        TreeCopier::run(folderDownload(QStringLiteral("/d"), dir.file(QStringLiteral("d"))), fs, progress);
        for (const char* name : {"d/a.txt", "d/link-to-a"})
            EXPECT_EQ(dir.read(QString::fromLatin1(name)), QByteArray("aaa")) << name;
        EXPECT_EQ(dir.read(QStringLiteral("d/z.txt")), QByteArray("zzz"));
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("d/link-to-x"))));
        EXPECT_FALSE(server.commands().contains("RETR /d/link-to-x"));
    }

    ScriptedFtpServer server;
    server.setListing("/e", "type=file;size=3; a.txt\r\ntype=file;size=3; gone.txt\r\n");
    server.setFile("/e/a.txt", "aaa");
    TempDir dir;
    auto fs = std::make_shared<FTPFileSystem>(scripted(server));
    TransferProgress progress;
    EXPECT_EQ(errorOf([&] {
        TreeCopier::run(folderDownload(QStringLiteral("/e"), dir.file(QStringLiteral("e"))), fs, progress);
    }),
        QStringLiteral("Velmora couldn’t download “gone.txt” to “%1”: Failed to open file.")
            .arg(dir.file(QStringLiteral("e")))
            .toStdString());
}

// Sizes a listing leaves out or understates count as what the server sent:
// the job ends with its total equal to what was done.
TEST(FTPFileSystem, FolderProgressFollowsWhatTheServerSent)
{
    ScriptedFtpServer server;
    server.setListing("/u", "type=file; a.txt\r\ntype=file;size=1; b.txt\r\ntype=file;size=9; c.txt\r\n");
    server.setFile("/u/a.txt", "aaaa");
    server.setFile("/u/b.txt", "bbbbb");
    server.setFile("/u/c.txt", "cc");
    TempDir dir;
    auto fs = std::make_shared<FTPFileSystem>(scripted(server));
    TransferProgress progress;
    TreeCopier::run(folderDownload(QStringLiteral("/u"), dir.file(QStringLiteral("u"))), fs, progress);
    EXPECT_EQ(progress.snapshot(), (TransferProgress::Snapshot {11, 11, 11}));
}

TEST(FTPFileSystem, AFullLocalDiskIsTheLocalFilesError)
{
    ScriptedFtpServer server;
    server.setFile("/big.bin", QByteArray(512 * 1024, 'x'));
    FTPFileSystem fs(scripted(server));
    EXPECT_EQ(errorOf([&] { fs.download(QStringLiteral("/big.bin"), QStringLiteral("/dev/full"), 0, {}); }),
        "The file “full” couldn’t be saved because there isn’t enough space.");
    // The connection is still good for the next request.
    EXPECT_EQ(fs.list(QStringLiteral("/")).size(), 0);
}

// A pause after the first bytes ends the data connection in order and waits
// for the server's answer: a server whose session ends with a client that
// hangs up keeps nothing, though the bytes were reported as sent. The resume
// appends to what the server holds.
TEST(FTPFileSystem, APausedUploadLeavesTheServerEveryByteReportedSent)
{
    ScriptedFtpServer server;
    FTPFileSystem fs(scripted(server));
    TempDir dir;
    QByteArray data(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(23).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString source = dir.write(QStringLiteral("big.bin"), data);

    // Stops at the first bytes; the server reads nothing until released.
    auto pauseEarly = [&](const QString& target, std::stop_source& stop, std::atomic<qint64>& reported) {
        server.holdUploads(true);
        return std::async(std::launch::async, [&, target] {
            return errorOf([&] {
                fs.upload(source, target, 0,
                    [&](qint64 n) {
                        reported += n;
                        stop.request_stop();
                    },
                    stop.get_token());
            });
        });
    };

    std::stop_source stop;
    std::atomic<qint64> reported = 0;
    auto paused = pauseEarly(QStringLiteral("/big.bin"), stop, reported);
    ASSERT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
    // A client that hangs up at the pause has done so once its call returns.
    paused.wait_for(std::chrono::milliseconds(100));
    server.holdUploads(false);
    EXPECT_EQ(paused.get(), "<cancelled>");
    ASSERT_GT(reported.load(), 0);
    ASSERT_LT(reported.load(), data.size());
    EXPECT_EQ(server.file("/big.bin").size(), reported.load());
    EXPECT_EQ(server.file("/big.bin"), data.left(reported));

    qint64 resumed = 0;
    fs.upload(source, QStringLiteral("/big.bin"), reported, [&](qint64 n) { resumed += n; });
    EXPECT_EQ(server.file("/big.bin"), data);
    EXPECT_EQ(resumed, data.size() - reported);
    EXPECT_TRUE(server.commands().contains("APPE /big.bin"));

    // A server that reads no more cuts the orderly end short: the pause still ends.
    std::stop_source stall;
    std::atomic<qint64> sent = 0;
    auto stalled = pauseEarly(QStringLiteral("/stalled.bin"), stall, sent);
    const bool ended = stalled.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    server.holdUploads(false);
    EXPECT_TRUE(ended);
    EXPECT_EQ(stalled.get(), "<cancelled>");
}

// A server may close the data connection early and still answer 226. Its size
// of the file tells a short or long copy from a whole one: SIZE is asked first
// (FEAT is not yet known), then, where the server refuses it, MLST where its
// FEAT offers that; with no way offered the copy goes unchecked.
TEST(FTPFileSystem, AnUploadTheServerHoldsOtherwiseFailsAndTheRetryResumes)
{
    TempDir dir;
    QByteArray data(300000, Qt::Uninitialized);
    QRandomGenerator(29).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString source = dir.write(QStringLiteral("up.bin"), data);
    const std::string shortCopy = "The server holds 100000 bytes of “up.bin”, but the file has 300000.";
    const struct {
        QList<QByteArray> features;
        qint64 kept; // -1: all
        QByteArray sizeReply;
        QByteArray asked; // the command after STOR that asks for the size
        std::string expected;
    } cases[] = {
        {{"SIZE", "MLST size*;"}, -1, {}, "SIZE /up.bin", "<no error>"},
        {{"SIZE", "MLST size*;"}, 100000, {}, "SIZE /up.bin", shortCopy},
        {{"SIZE"}, -1, "213 300010", "SIZE /up.bin",
            "The server holds 300010 bytes of “up.bin”, but the file has 300000."},
        {{"MLST type*;size*;modify*;"}, 100000, "500 Unknown command.", "MLST /up.bin", shortCopy},
        {{"MDTM", "REST STREAM"}, -1, "500 Unknown command.", "SIZE /up.bin", "<no error>"},
        {{}, -1, "500 Unknown command.", "SIZE /up.bin", "<no error>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features.join(',').toStdString() + " kept " + std::to_string(c.kept));
        ScriptedFtpServer server;
        server.setFeatures(c.features);
        server.endUploadsAfter(c.kept);
        if (!c.sizeReply.isEmpty())
            server.setReply("SIZE ", c.sizeReply);
        FTPFileSystem fs(scripted(server));
        EXPECT_EQ(errorOf([&] { fs.upload(source, QStringLiteral("/up.bin"), 0, {}); }), c.expected);
        EXPECT_EQ(server.file("/up.bin"), c.kept < 0 ? data : data.left(c.kept));
        const QList<QByteArray> commands = server.commands();
        EXPECT_FALSE(commands.first(commands.indexOf("STOR /up.bin")).contains("FEAT"));
        const QList<QByteArray> afterStore = commands.mid(commands.indexOf("STOR /up.bin"));
        const bool askedSize = std::any_of(afterStore.begin(), afterStore.end(),
            [](const QByteArray& line) { return line.startsWith("SIZE") || line.startsWith("MLST"); });
        EXPECT_EQ(askedSize, !c.asked.isEmpty());
        if (!c.asked.isEmpty()) {
            EXPECT_TRUE(afterStore.contains(c.asked));
        }
    }

    // The retry continues from what the server holds.
    ScriptedFtpServer server;
    server.setFeatures({"SIZE"});
    server.endUploadsAfter(100000);
    FTPFileSystem fs(scripted(server));
    EXPECT_EQ(errorOf([&] { fs.upload(source, QStringLiteral("/up.bin"), 0, {}); }), shortCopy);
    server.endUploadsAfter(-1);
    qint64 resumed = 0;
    fs.upload(source, QStringLiteral("/up.bin"), server.file("/up.bin").size(), [&](qint64 n) { resumed += n; });
    EXPECT_EQ(server.file("/up.bin"), data);
    EXPECT_EQ(resumed, data.size() - 100000);
    EXPECT_TRUE(server.commands().contains("APPE /up.bin"));
}

// An upload's SIZE goes right behind its data, so the server answers it
// with the final reply. A server that refuses a command sent early, or
// answers it before the transfer's end, gets it again in turn, and no more
// sent early; the connection serves on.
TEST(FTPFileSystem, AnUploadAsksForItsSizeAsItsDataEnds)
{
    TempDir dir;
    const QByteArray data(300000, 'u');
    const QString source = dir.write(QStringLiteral("up.bin"), data);
    for (const auto early : {ScriptedFtpServer::Early::taken, ScriptedFtpServer::Early::refusedAfter,
             ScriptedFtpServer::Early::refusedBefore, ScriptedFtpServer::Early::answeredBefore}) {
        SCOPED_TRACE(int(early));
        ScriptedFtpServer server;
        server.refuseCommandsAhead(early);
        const bool taken = early == ScriptedFtpServer::Early::taken;
        server.finalRepliesAwaitNextCommand(taken ? 2 : 1);
        FTPFileSystem fs(scripted(server));
        EXPECT_EQ(errorOf([&] { fs.upload(source, QStringLiteral("/a.bin"), 0, {}); }), "<no error>");
        EXPECT_EQ(errorOf([&] { fs.upload(source, QStringLiteral("/b.bin"), 0, {}); }), "<no error>");
        EXPECT_EQ(server.file("/a.bin"), data);
        EXPECT_EQ(server.file("/b.bin"), data);
        EXPECT_EQ(server.finalRepliesAlone(), 0);
        EXPECT_EQ(server.refusedAhead(), taken ? 0 : 1);
        const QList<QByteArray> commands = server.commands();
        EXPECT_EQ(commands.count("SIZE /a.bin"), taken ? 1 : 2);
        EXPECT_EQ(commands.count("SIZE /b.bin"), 1);
        EXPECT_EQ(server.connections(), 1);
    }

    // A refusal that comes while the data goes fails with the server's
    // words, however much of the data the system took meanwhile.
    ScriptedFtpServer server;
    server.setReply("STOR", "553 Could not create file.");
    FTPFileSystem fs(scripted(server));
    const QString large = dir.write(QStringLiteral("large.bin"), QByteArray(16 * 1024 * 1024, 'l'));
    EXPECT_EQ(errorOf([&] { fs.upload(large, QStringLiteral("/refused.bin"), 0, {}); }), "Could not create file.");
    EXPECT_EQ(fs.list(QStringLiteral("/")).size(), 0);
}

// Files up together: a folder that gets many is listed once afterwards to
// check what the server holds of each, where a SIZE after each costs a round
// trip; a file the listing leaves out is asked alone, and a short copy fails
// naming its file while the files beside it end, as do the files before one
// the server refuses.
TEST(FTPFileSystem, FilesUpTogetherAreCheckedByTheirFolderListing)
{
    TempDir dir;
    QList<RemoteFileSystem::WholeUpload> files;
    for (int i = 0; i < FTPFileSystem::filesCheckedByListing; ++i) {
        const QString name = QStringLiteral("m%1.bin").arg(i);
        files.append({dir.write(name, QByteArray(i == 5 ? 500 : 100, char('a' + i))), QStringLiteral("/many/") + name});
    }
    for (const QString& name : {QStringLiteral("f0.bin"), QStringLiteral("f1.bin")})
        files.append({dir.write(name, QByteArray(50, 'f')), QStringLiteral("/few/") + name});
    const std::string shortCopy = "The server holds 300 bytes of “m5.bin”, but the file has 500.";
    const struct {
        const char* name;
        bool listsStored;
        QByteArray sizeReply;
        QByteArray refusedStore;
        qint64 kept; // -1: all
        std::string expected;
        QList<qsizetype> notEnded;
        qsizetype sizesAsked;
        qsizetype mlstAsked;
    } cases[] = {
        {"listed", true, {}, {}, -1, "<no error>", {}, 2, 0},
        {"listed, one short", true, {}, {}, 300, shortCopy, {5}, 2, 0},
        {"left out of the listing", false, {}, {}, -1, "<no error>", {}, 10, 0},
        {"left out, SIZE refused, one short", false, "500 Unknown command.", {}, 300, shortCopy, {5}, 10, 8},
        {"listed, one refused", true, {}, "STOR /many/m6.bin", -1, "Disk full.", {6, 7, 8, 9}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.setFeatures({"SIZE", "MLST type*;size*;"});
        server.listStoredFiles(c.listsStored);
        server.endUploadsAfter(c.kept);
        if (!c.sizeReply.isEmpty())
            server.setReply("SIZE ", c.sizeReply);
        if (!c.refusedStore.isEmpty())
            server.setReply(c.refusedStore, "552 Disk full.");
        FTPFileSystem fs(scripted(server));
        QList<qsizetype> ended;
        EXPECT_EQ(errorOf([&] {
            EXPECT_TRUE(fs.uploadWhole(files, [](qsizetype) { return ProgressCallback(); },
                [&](qsizetype i) { ended.append(i); }));
        }),
            c.expected);
        QList<qsizetype> whole;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (!c.notEnded.contains(i))
                whole.append(i);
        }
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended, whole);
        for (const qsizetype i : whole)
            EXPECT_EQ(server.file(files[i].remotePath.toUtf8()).size(), QFileInfo(files[i].localPath).size()) << i;
        const QList<QByteArray> commands = server.commands();
        const auto counted = [&](const char* verb) {
            return std::count_if(commands.begin(), commands.end(), [&](const QByteArray& line) { return line.startsWith(verb); });
        };
        EXPECT_EQ(counted("SIZE"), c.sizesAsked);
        EXPECT_EQ(counted("MLST"), c.mlstAsked);
        EXPECT_EQ(counted("MLSD"), 1);
    }

    // A stop: the files that arrived whole before it end all the same, so a
    // resume need not look at them.
    ScriptedFtpServer server;
    server.setFeatures({"SIZE", "MLST type*;size*;"});
    server.listStoredFiles(true);
    FTPFileSystem fs(scripted(server));
    std::stop_source stopping;
    QList<qsizetype> ended;
    EXPECT_EQ(errorOf([&] {
        fs.uploadWhole(
            files,
            [&](qsizetype i) {
                if (i == 6)
                    stopping.request_stop();
                return ProgressCallback();
            },
            [&](qsizetype i) { ended.append(i); }, stopping.get_token());
    }),
        "<cancelled>");
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended.first(std::min<qsizetype>(ended.size(), 6)), (QList<qsizetype> {0, 1, 2, 3, 4, 5}));
    EXPECT_LE(ended.size(), 7);
}

// A stop ends a transfer whatever libcurl waits for: the final reply held
// back (libcurl waits for that on its own, and looks at a stop only once a
// second), or more bytes on a data connection that stalled (libcurl then
// watches that connection alone). A download ends at once; an upload first
// ends its body and gives the server the clean end's time to answer. The
// connection that waited serves no later request. In active mode libcurl
// accepted the data connection itself.
TEST(FTPFileSystem, AStopEndsATransferWhoseFinalReplyIsHeldBack)
{
    using namespace std::chrono;
    // Well below libcurl's own second, well above a stop that wakes the request.
    constexpr milliseconds atOnce {500};
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScriptedFtpServer server;
        const QByteArray data(200000, 'd');
        server.setFile("/down.bin", data);
        server.setListing("/", "type=file;size=200000; down.bin\r\n");
        TempDir dir;
        const QString source = dir.write(QStringLiteral("up.bin"), data);
        FTPFileSystem::Options options = scripted(server);
        options.passive = passive;
        FTPFileSystem fs(options);
        ASSERT_EQ(fs.list(QStringLiteral("/")).size(), 1);

        auto download = [&](const std::stop_token& stop) {
            fs.download(QStringLiteral("/down.bin"), dir.file(QStringLiteral("down")), 0, {}, stop);
        };
        auto upload = [&](const std::stop_token& stop) { fs.upload(source, QStringLiteral("/up.bin"), 0, {}, stop); };
        const struct {
            const char* what;
            std::function<void(const std::stop_token&)> transfer;
            bool stall; // else the final reply is held back
            milliseconds limit;
        } cases[] = {
            {"download, final reply held", download, false, atOnce},
            {"download, data stalled", download, true, atOnce},
            {"upload, final reply held", upload, false, seconds(10)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.stall)
                server.stallDownloadsAfter(1000);
            else
                server.holdFinalReplies(true);
            const int held = server.heldReplies();
            const int stalled = server.stalledDownloads();
            std::stop_source stop;
            auto ended = std::async(std::launch::async, [&] { return errorOf([&] { c.transfer(stop.get_token()); }); });
            ASSERT_TRUE(waitUntil([&] { return server.heldReplies() > held || server.stalledDownloads() > stalled; }));
            const int connections = server.connections();
            const auto stoppedAt = steady_clock::now();
            stop.request_stop();
            // The server keeps holding back while the call ends.
            const bool returned = ended.wait_for(seconds(10)) == std::future_status::ready;
            const auto took = steady_clock::now() - stoppedAt;
            server.holdFinalReplies(false);
            server.stallDownloadsAfter(-1);
            ASSERT_TRUE(returned);
            EXPECT_LT(took, c.limit);
            EXPECT_EQ(ended.get(), "<cancelled>");
            EXPECT_EQ(fs.list(QStringLiteral("/")).size(), 1);
            EXPECT_EQ(server.connections(), connections + 1);
        }
        const QList<QByteArray> commands = server.commands();
        EXPECT_EQ(std::any_of(commands.begin(), commands.end(),
                      [](const QByteArray& line) { return line.startsWith("EPRT") || line.startsWith("PORT"); }),
            !passive);
    }
}

// libcurl says goodbye (QUIT) with the time-outs of the last request it was
// given; a server that never answers must not hold the closing for a minute.
TEST(FTPFileSystem, ClosingWaitsForTheGoodbyeOnlyBriefly)
{
    ScriptedFtpServer server;
    server.setListing("/", "type=file;size=1; a\r\n");
    server.ignoreQuit(true);
    FTPFileSystem fs(scripted(server));
    ASSERT_EQ(fs.list(QStringLiteral("/")).size(), 1);
    ASSERT_EQ(fs.idleHandles(), 1);

    auto closed = std::async(std::launch::async, [&] { fs.close(); });
    // The request's own limit for a reply is 60 s; the goodbye's is 5 s.
    const bool ended = closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        server.ignoreQuit(false);
    EXPECT_TRUE(ended);
    closed.wait();
    EXPECT_TRUE(server.commands().contains("QUIT"));
}

// A server whose FEAT leaves out MLST refuses MLSD: its first listing goes
// straight to "LIST -a". One that lists MLST, or answers no FEAT, is asked
// MLSD first; when it refuses that after all, "LIST -a" follows and is kept.
TEST(FTPFileSystem, TheFirstListingFollowsTheServersFeatures)
{
    const struct {
        QList<QByteArray> features;
        bool refusesMLSD;
        QList<QByteArray> sent;
    } cases[] = {
        {{"EPSV", "SIZE", "UTF8"}, false, {"LIST -a"}},
        {{"MLST type*;size*;modify*;", "SIZE"}, false, {"MLSD"}},
        {{}, false, {"MLSD"}},
        {{"MLST type*;size*;modify*;", "SIZE"}, true, {"MLSD", "LIST -a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features.join(',').toStdString() + (c.refusesMLSD ? " refusing MLSD" : ""));
        ScriptedFtpServer server;
        server.setFeatures(c.features);
        server.setListing("/d", "type=file;size=1; a\r\n", "-rw-r--r-- 1 u g 1 Jan 01 2024 a\r\n");
        if (c.refusesMLSD)
            server.setReply("MLSD", "500 Unknown command.");
        FTPFileSystem fs(scripted(server));
        const QList<FileEntry> entries = fs.list(QStringLiteral("/d"));
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, QStringLiteral("a"));
        QList<QByteArray> listings;
        for (const QByteArray& line : server.commands())
            if (line.startsWith("MLSD") || line.startsWith("LIST"))
                listings.append(line);
        EXPECT_EQ(listings, c.sent);
        EXPECT_EQ(fs.listCommand(), QString::fromLatin1(c.sent.last()));
    }
}

// A reply past the bounds of any FTP reply (too long, or of too many lines)
// ends the request with a sentence that says so, both where libcurl reads
// it (FEAT) and on the control connection spoken on directly (the EPSV of a
// run of downloads).
TEST(FTPFileSystem, AReplyPastTheBoundsOfAnyReplyFailsSayingSo)
{
    const std::string overlong = "127.0.0.1 sent a reply far longer than any FTP reply; Velmora stopped reading it.";
    const QByteArray longLine(40000, 'x');
    const QList<QByteArray> manyLines(FTPReplyReader::mostReplyLines + 1, "229-Entering");
    const QList<QByteArray> longLines(10, "229-" + longLine);
    for (const QList<QByteArray>& lines : {manyLines, longLines}) {
        SCOPED_TRACE(lines.size());
        ScriptedFtpServer direct;
        direct.setFile("/f", "file");
        direct.setReply("EPSV", lines.join("\r\n") + "\r\n229 Entering Extended Passive Mode (|||1|)");
        FTPFileSystem fs(scripted(direct));
        TempDir dir;
        EXPECT_EQ(errorOf([&] {
            fs.downloadWhole({{QStringLiteral("/f"), dir.file(QStringLiteral("f")), std::nullopt}},
                [](qsizetype) { return ProgressCallback(); }, [](qsizetype) {});
        }),
            overlong);

        ScriptedFtpServer features;
        features.setFeatures(lines.size() > 10 ? manyLines : QList<QByteArray>(10, longLine));
        FTPFileSystem featuresFS(scripted(features));
        EXPECT_EQ(errorOf([&] { featuresFS.offers(QStringLiteral("MLST")); }), overlong);
    }
}

// libcurl's reply lines are kept whole: a FEAT reply of many features still
// has its first line, so every feature it lists is known.
TEST(FTPFileSystem, AFeatReplyOfManyFeaturesKeepsThemAll)
{
    QList<QByteArray> features {"MLST type*;size*;modify*;"};
    for (int i = 0; i < 60; ++i)
        features.append("X-FEATURE-" + QByteArray::number(i));
    features.append("SIZE");
    ScriptedFtpServer server;
    server.setFeatures(features);
    FTPFileSystem fs(scripted(server));
    EXPECT_EQ(fs.offers(QStringLiteral("MLST")), std::optional(true));
    EXPECT_EQ(fs.offers(QStringLiteral("SIZE")), std::optional(true));
    EXPECT_EQ(fs.offers(QStringLiteral("MFMT")), std::optional(false));
}

// A listing counts only once its 226 or 250 came. One cut short (the control
// connection closed, a negative or another reply where the 226 belongs) or
// answered with a 450 in place of its data (which libcurl takes for an empty
// folder) is no listing, and a sync that deletes what the server lacks plans
// nothing from it. A final reply past the bounds of any reply says so.
TEST(FTPFileSystem, AListingCountsOnlyWithItsFinalReply)
{
    const std::string broken = "The server’s listing of “/d” is broken off or malformed, so Velmora didn’t use it.";
    const QByteArray endless = QList<QByteArray>(FTPReplyReader::mostReplyLines + 1, "226-And more.").join("\r\n");
    const struct {
        const char* end;
        const char* instead;
        std::string error;
    } cases[] = {
        {"", nullptr, broken},
        {"451 Aborted.", nullptr, broken},
        {"200 OK.", nullptr, broken},
        {"150 More to come.", nullptr, broken},
        {endless.constData(), nullptr, "127.0.0.1 sent a reply far longer than any FTP reply; Velmora stopped reading it."},
        {nullptr, "450 Busy, try later.", "Busy, try later."},
        {nullptr, "450 No files found.", "No files found."},
        {"250 Listed.", nullptr, "<no error>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QByteArray(c.end ? c.end : c.instead).left(20).toStdString());
        for (const char* command : {"MLSD", "LIST"}) {
            SCOPED_TRACE(command);
            ScriptedFtpServer server;
            server.setListing("/d", "type=file;size=1; a\r\ntype=file;size=1; b\r\ntype=file;size=1; c\r\n",
                "-rw-r--r-- 1 u g 1 Jan 01 2024 a\r\n-rw-r--r-- 1 u g 1 Jan 01 2024 b\r\n"
                "-rw-r--r-- 1 u g 1 Jan 01 2024 c\r\n");
            if (c.end)
                server.endListingsWith(c.end);
            if (c.instead)
                server.setReply(command, c.instead);
            FTPFileSystem fs(scripted(server));
            QList<FileEntry> listed;
            EXPECT_EQ(errorOf([&] { listed = fs.list(QStringLiteral("/d"), QString::fromLatin1(command)); }), c.error);
            EXPECT_EQ(listed.size(), c.error == "<no error>" ? 3 : 0);
        }
    }
    for (const char* end : {"", "451 Aborted."}) {
        SCOPED_TRACE(end);
        ScriptedFtpServer server;
        server.setListing("/d", "type=file;size=1; a\r\n");
        if (*end)
            server.endListingsWith(end);
        else
            server.setReply("MLSD", "450 No files found.");
        FTPFileSystem fs(scripted(server));
        TempDir local;
        for (const char* name : {"a", "b", "c"})
            local.write(QString::fromLatin1(name), "1");
        LocalFileSystem disk;
        SyncOptions options;
        options.direction = SyncDirection::remoteToLocal;
        options.deleteExtra = true;
        QList<SyncAction> actions;
        EXPECT_NE(errorOf([&] {
            actions = SyncPlanner::plan(SyncScanner::scan(local.path(), disk, {}), SyncScanner::scan(QStringLiteral("/d"), fs, {}),
                options);
        }),
            "<no error>");
        EXPECT_TRUE(actions.isEmpty());
    }
}

// A level's folders are listed at once, each on a connection of its own, and
// each listing still goes to its folder: also where the server takes one
// connection only. A folder that cannot be listed fails the level.
TEST(FTPFileSystem, ALevelsFoldersAreListedAtOnce)
{
    const QStringList folders {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d")};
    for (const bool oneConnection : {false, true}) {
        SCOPED_TRACE(oneConnection ? "one connection" : "connections as needed");
        ScriptedFtpServer server;
        for (const QString& folder : folders)
            server.setListing(folder.toUtf8(), "type=file;size=1; in" + folder.toUtf8().replace('/', '-') + "\r\n");
        if (oneConnection)
            server.limitConnections(1);
        else
            server.listTogether(2);
        FTPFileSystem fs(scripted(server));
        const QList<QList<FileEntry>> each = fs.listEach(folders);
        EXPECT_EQ(server.listedAlone(), 0);
        ASSERT_EQ(each.size(), folders.size());
        for (qsizetype i = 0; i < folders.size(); ++i) {
            ASSERT_EQ(each[i].size(), 1);
            EXPECT_EQ(each[i][0].name, QStringLiteral("in") + QString(folders[i]).replace(QLatin1Char('/'), QLatin1Char('-')));
        }
    }
    ScriptedFtpServer server;
    server.setListing("/a", "type=file;size=1; x\r\n");
    server.setFile("/f", "not a folder");
    FTPFileSystem fs(scripted(server));
    EXPECT_THROW(fs.listEach({QStringLiteral("/a"), QStringLiteral("/f"), QStringLiteral("/a")}), FileSystemError);
}

// MDTM with a time before the path is no command every server knows: one that
// reads the line as a file's name keeps its time, and only what MDTM reads
// back afterwards counts. The time goes in the zone MDTM answers in, which
// the file's own upload shows: a server that answers every MDTM with one time
// shows none, and gets no time.
TEST(FTPFileSystem, ATimeGivenThroughMDTMCountsOnlyWhenItReadsBack)
{
    const QDateTime asked(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const struct {
        QList<QByteArray> features;
        bool takes;
        QByteArray reply; // to every MDTM, instead of the usual one
        bool taken;
        bool sent;
    } cases[] = {
        {{"MDTM"}, false, {}, false, true},
        {{"MDTM"}, true, {}, true, true},
        {{"MDTM"}, true, "213 20230102030405", false, false},
        {{"SIZE"}, true, {}, false, false},
        {{}, true, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features.join(',').toStdString() + (c.takes ? " takes " : " ") + c.reply.toStdString());
        ScriptedFtpServer server;
        server.setFeatures(c.features);
        server.takeTimes(c.takes);
        if (!c.reply.isEmpty())
            server.setReply("MDTM ", c.reply);
        FTPFileSystem fs(scripted(server));
        TempDir dir;
        fs.upload(dir.write(QStringLiteral("f"), "x"), QStringLiteral("/f"), 0, {});
        EXPECT_EQ(fs.setModificationTime(QStringLiteral("/f"), asked), c.taken);
        EXPECT_EQ(server.commands().contains("MDTM 20230102030405 /f"), c.sent);
    }
}

// A server that lists with LIST though it has MLST (it refuses MLSD) shows
// its zone in a file's LIST line and MDTM against its MLST, which is UTC;
// nothing is written to find it out. A job that starts while another looks
// waits for what that look finds, rather than going on without a zone.
TEST(FTPFileSystem, AZoneBeingLookedForIsWaitedFor)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray exact = now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    ScriptedFtpServer server;
    server.setFeatures({"MDTM", "SIZE", "MLST type*;size*;modify*;"});
    server.setReply("MLSD", "550 Not here.");
    server.setListing("/", {},
        "-rw-r--r-- 1 u g 1 " + QLocale::c().toString(now, QStringLiteral("MMM dd HH:mm")).toLatin1() + " f\r\n");
    server.setReply("MLST /f", "250-Listing /f\r\n type=file;size=1;modify=" + exact + "; /f\r\n250 End.");
    server.setReply("MDTM /f", "213 " + exact);
    FTPFileSystem fs(scripted(server));
    // Its first listing shows that it lists with LIST.
    ASSERT_FALSE(fs.list(QStringLiteral("/")).constFirst().modifiedZoneKnown);
    server.holdFinalReplies(true);
    auto first = std::async(std::launch::async, [&] { return fs.findTimeZone(QStringLiteral("/")); });
    ASSERT_TRUE(waitUntil([&] { return server.heldReplies() > 0; }));
    auto second = std::async(std::launch::async, [&] { return fs.findTimeZone(QStringLiteral("/")); });
    server.holdFinalReplies(false);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(fs.listingZone(), 0);
    EXPECT_EQ(fs.answerZone(), 0);
    for (const QByteArray& line : server.commands())
        EXPECT_FALSE(line.startsWith("STOR") || line.startsWith("DELE")) << line.constData();
}

// A sync asks for the exact times of files whose listed minute matches: an
// answer stays good while the file lists as it did, once asked after that
// minute was over; a changed listing, a write of ours, or a minute not over
// yet asks again.
TEST(FTPFileSystem, AnExactTimeIsAskedAgainOnlyWhereTheListingChanged)
{
    ScriptedFtpServer server;
    server.setFeatures({"MDTM", "SIZE"});
    server.setFile("/a", "a");
    server.setFile("/b", "bb");
    FTPFileSystem fs(scripted(server));
    // The zone MDTM answers in, from a file of the user's upload.
    TempDir mine;
    fs.upload(mine.write(QStringLiteral("mine"), "m"), QStringLiteral("/mine"), 0, {});
    fs.setModificationTime(QStringLiteral("/mine"), QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
    ASSERT_EQ(fs.answerZone(), 0);
    const auto listed = [](const char* path, qint64 size, const QDateTime& minute) {
        FileEntry e;
        e.path = QString::fromLatin1(path);
        e.name = RemotePath::name(e.path);
        e.size = size;
        e.modified = minute;
        e.modifiedPrecision = FileEntry::Precision::minute;
        return e;
    };
    const auto asked = [&] {
        QStringList paths;
        for (const QByteArray& line : server.commands())
            if (line.startsWith("MDTM /a") || line.startsWith("MDTM /b") || line.startsWith("MDTM /c"))
                paths << QString::fromLatin1(line.mid(5));
        return paths;
    };
    const QDateTime noon(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
    const FileEntry a = listed("/a", 1, noon);
    const FileEntry b = listed("/b", 2, noon);

    EXPECT_EQ(fs.modificationTimes({a, b}), (QHash<QString, QDateTime> {{"/a", noon}, {"/b", noon}}));
    EXPECT_EQ(fs.modificationTimes({a, b}).size(), 2);
    EXPECT_EQ(asked(), (QStringList {"/a", "/b"})) << "the second look asked nothing";

    EXPECT_EQ(fs.modificationTimes({a, listed("/b", 3, noon)}).size(), 2);
    EXPECT_EQ(asked(), (QStringList {"/a", "/b", "/b"})) << "only the file listed otherwise";

    fs.setModificationTime(QStringLiteral("/a"), noon.addDays(1));
    const qsizetype before = asked().count(QStringLiteral("/a"));
    fs.modificationTimes({a});
    EXPECT_EQ(asked().count(QStringLiteral("/a")), before + 1) << "a file of ours written since";

    // Stored now: its minute is not over.
    TempDir dir;
    const QString file = dir.file(QStringLiteral("c"));
    QFile(file).open(QIODevice::WriteOnly);
    fs.upload(file, QStringLiteral("/c"), 0, {});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const FileEntry c = listed("/c", 0, QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()), Qt::UTC));
    fs.modificationTimes({c});
    fs.modificationTimes({c});
    EXPECT_EQ(asked().count(QStringLiteral("/c")), 2);
}

// While every connection is busy, a request waits for one rather than open
// another: a new connection opens beside the job only once the waiting has
// cost what connecting costs, and the job never waits for it. Here the
// second connection's login hangs for as long as the job runs.
TEST(FTPFileSystem, AShortJobNeverWaitsForAConnectionStillLoggingIn)
{
    ScriptedFtpServer server;
    server.listStoredFiles(true);
    for (int i = 0; i < 10; ++i)
        server.setFile("/job/f" + QByteArray::number(i), QByteArray(1000 + i, char('a' + i)));
    TempDir dir;
    auto fs = std::make_shared<FTPFileSystem>(scripted(server));
    fs->homeDirectory();
    server.holdLogins(true);

    auto job = std::async(std::launch::async, [&] {
        return errorOf([&] {
            TransferProgress progress;
            TreeCopier::run(folderDownload(QStringLiteral("/job"), dir.file(QStringLiteral("job"))), fs, progress, {}, 2);
        });
    });
    const bool finished = job.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    server.holdLogins(false);
    EXPECT_EQ(job.get(), "<no error>");
    EXPECT_TRUE(finished);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(dir.read(QStringLiteral("job/f%1").arg(i)), QByteArray(1000 + i, char('a' + i)));
}

// A file that takes long holds its connection: the next file gets one of its
// own, and the job keeps two in flight.
TEST(FTPFileSystem, ALongFileLeavesTheNextToASecondConnection)
{
    ScriptedFtpServer server;
    server.listStoredFiles(true);
    server.setFile("/job/a-slow", QByteArray(5000, 's'));
    server.setFile("/job/b-quick", QByteArray(3000, 'q'));
    server.stallDownloadOf("/job/a-slow");
    TempDir dir;
    auto fs = std::make_shared<FTPFileSystem>(scripted(server));
    fs->homeDirectory();

    auto job = std::async(std::launch::async, [&] {
        return errorOf([&] {
            TransferProgress progress;
            TreeCopier::run(folderDownload(QStringLiteral("/job"), dir.file(QStringLiteral("job"))), fs, progress, {}, 2);
        });
    });
    const bool quickDone = waitUntil([&] { return dir.read(QStringLiteral("job/b-quick")).size() == 3000; },
        std::chrono::seconds(60));
    server.stallDownloadOf({});
    EXPECT_EQ(job.get(), "<no error>");
    EXPECT_TRUE(quickDone);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(dir.read(QStringLiteral("job/a-slow")), QByteArray(5000, 's'));
}

// A new connection that the server refuses for its limit while another of the
// site's is open fails nothing and pauses nothing: the request waits for the
// open one (the pauses of a refusal with none open would hold it for an
// hour here), and the budget becomes the one that works.
TEST(FTPFileSystem, ARefusedConnectionWaitsForTheOpenOne)
{
    ScriptedFtpServer server;
    server.limitConnections(1);
    server.setFile("/slow", QByteArray(5000, 's'));
    server.setFile("/quick", QByteArray(3000, 'q'));
    server.stallDownloadOf("/slow");
    TempDir dir;
    FTPFileSystem::Options options = scripted(server);
    options.pausesWhenRefusedAlone = {std::chrono::hours(1)};
    // Not logged in before: each request opens a connection of its own.
    FTPFileSystem fs(options);
    std::stop_source stop;
    auto download = [&](const char* name) {
        return std::async(std::launch::async, [&fs, &dir, &stop, name] {
            return errorOf([&] {
                fs.download(QStringLiteral("/") + QLatin1String(name), dir.file(QLatin1String(name)), 0, {}, stop.get_token());
            });
        });
    };
    auto slow = download("slow");
    ASSERT_TRUE(waitUntil([&] { return server.commands().contains("RETR /slow"); }));
    auto quick = download("quick");
    const bool refused = waitUntil([&] { return server.refusedConnections() == 1; });
    server.stallDownloadOf({});
    const bool done = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    stop.request_stop();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(done);
    EXPECT_EQ(quick.get(), "<no error>");
    EXPECT_EQ(slow.get(), "<no error>");
    EXPECT_EQ(dir.read(QStringLiteral("quick")), QByteArray(3000, 'q'));
    EXPECT_EQ(fs.connectionBudget(), 1);
}

// A connection says OPTS UTF8 ON once, before the first listing or path
// beyond ASCII; the login asks for no features, and only a listing enters its
// folder: a command's path is absolute, and so is the path a file goes down or
// up by. A new connection in place of one the server closed says OPTS UTF8 ON
// again when it needs it.
TEST(FTPFileSystem, AConnectionSendsNoCommandTwiceOrInVain)
{
    ScriptedFtpServer server;
    server.setFeatures({"MLST type*;size*;modify*;", "SIZE", "UTF8"});
    server.setListing("/d", "type=file;size=1; a\r\n");
    server.setFile("/d/a", "x");
    server.setReply("MKD ", "257 Created.");
    TempDir dir;
    FTPFileSystem fs(scripted(server));
    fs.homeDirectory();
    // The features wait until something depends on them (the listing here).
    EXPECT_EQ(server.commands(), (QList<QByteArray> {"USER ulvo", "PASS secret", "PWD"}));
    fs.list(QStringLiteral("/d"));
    fs.makeDirectory(QStringLiteral("/e"));
    fs.download(QStringLiteral("/d/a"), dir.file(QStringLiteral("a")), 0, {});
    fs.upload(dir.file(QStringLiteral("a")), QStringLiteral("/e/b"), 0, {});
    server.closeIdleConnections();
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    fs.makeDirectory(QStringLiteral("/f"));
    fs.makeDirectory(QStringLiteral("/ġ"));
    fs.makeDirectory(QStringLiteral("/h"));

    const QList<QByteArray> commands = server.commands();
    EXPECT_EQ(commands.count("OPTS UTF8 ON"), 2);
    EXPECT_EQ(commands.count("USER ulvo"), 2);
    EXPECT_EQ(commands.count("FEAT"), 1);
    const auto entered = std::count_if(commands.begin(), commands.end(), [](const QByteArray& line) { return line.startsWith("CWD"); });
    EXPECT_EQ(entered, 1) << commands.join(" | ").toStdString();
    EXPECT_TRUE(commands.contains("RETR /d/a")) << commands.join(" | ").toStdString();
    EXPECT_TRUE(commands.contains("STOR /e/b")) << commands.join(" | ").toStdString();
    const auto listing = std::find_if(commands.begin(), commands.end(), [](const QByteArray& line) { return line.startsWith("MLSD"); });
    ASSERT_NE(listing, commands.end());
    EXPECT_LT(commands.indexOf("OPTS UTF8 ON"), listing - commands.begin());
    // The second connection said it before the first name beyond ASCII.
    EXPECT_EQ(commands.mid(commands.lastIndexOf("USER ulvo")),
        (QList<QByteArray> {"USER ulvo", "PASS secret", "PWD", "MKD /f", "OPTS UTF8 ON", "MKD /ġ", "MKD /h"}));
}

// When the server's idle limit runs out just as a request begins on the kept
// connection, its 421 comes instead of any answer: the request goes again, once,
// on a new connection.
TEST(FTPFileSystem, ARequestTheServerClosedTheConnectionOnGoesAgainOnANewOne)
{
    ScriptedFtpServer server;
    server.setReply("MKD ", "257 Created.");
    FTPFileSystem fs(scripted(server));
    fs.homeDirectory();
    server.closeAtNextCommand();
    EXPECT_EQ(errorOf([&] { fs.makeDirectory(QStringLiteral("/new")); }), "<no error>");
    const QList<QByteArray> commands = server.commands();
    EXPECT_EQ(commands.count("MKD /new (421)"), 1);
    EXPECT_EQ(commands.count("MKD /new"), 1);
    EXPECT_EQ(commands.count("USER ulvo"), 2);

    // So does a run of files, spoken on the connection directly.
    server.setFile("/f", "file");
    TempDir dir;
    server.closeAtNextCommand();
    EXPECT_EQ(errorOf([&] {
        fs.downloadWhole({{QStringLiteral("/f"), dir.file(QStringLiteral("f")), std::nullopt}},
            [](qsizetype) { return ProgressCallback(); }, [](qsizetype) {});
    }),
        "<no error>");
    EXPECT_EQ(dir.read(QStringLiteral("f")), "file");
    EXPECT_EQ(server.commands().count("USER ulvo"), 3);
    EXPECT_EQ(server.commands().count("RETR /f"), 1);
}

// A run of files goes down on one control connection, each next data
// connection asked for the moment the one before ends, so the server answers
// both together. Without sizes in the opening replies, SIZE checks each file
// first; a server without EPSV gets PASV; one that refuses a command sent
// early, or answers it before the final reply, gets it again, and no more sent
// early. The connection then serves the next request.
TEST(FTPFileSystem, ARunOfFilesAsksForEachNextDataConnectionAhead)
{
    const QByteArray sized = "150 Opening BINARY mode data connection ({size} bytes).";
    const struct {
        const char* what;
        QByteArray opening;
        QByteArray epsv; // the reply to every EPSV, instead of the usual one
        ScriptedFtpServer::Early early;
    } cases[] = {
        {"sizes in the opening replies", sized, {}, ScriptedFtpServer::Early::taken},
        {"no sizes, no EPSV", {}, "500 Unknown command.", ScriptedFtpServer::Early::taken},
        {"commands sent early refused after the final reply", sized, {}, ScriptedFtpServer::Early::refusedAfter},
        {"commands sent early refused before the final reply", sized, {}, ScriptedFtpServer::Early::refusedBefore},
        {"commands sent early answered before the final reply", sized, {}, ScriptedFtpServer::Early::answeredBefore},
    };
    const QList<QByteArray> contents {"first file", QByteArray(300000, 'b'), {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        TempDir dir;
        QList<RemoteFileSystem::WholeDownload> files;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            server.setFile("/d/f" + QByteArray::number(i), contents[i]);
            files.append({QStringLiteral("/d/f%1").arg(i), dir.file(QStringLiteral("f%1").arg(i)), std::nullopt});
        }
        server.setListing("/d", "type=file;size=10; f0\r\n");
        server.setOpeningReply(c.opening);
        server.refuseCommandsAhead(c.early);
        const bool refused = c.early != ScriptedFtpServer::Early::taken;
        // Once refused, nothing more comes early.
        if (!c.opening.isEmpty())
            server.finalRepliesAwaitNextCommand(refused ? 1 : int(contents.size()) - 1);
        if (!c.epsv.isEmpty())
            server.setReply("EPSV", c.epsv);
        FTPFileSystem fs(scripted(server));
        QList<qsizetype> begun;
        QList<qsizetype> ended;
        qint64 moved = 0;
        ASSERT_TRUE(fs.downloadWhole(
            files,
            [&](qsizetype i) {
                begun << i;
                return ProgressCallback([&](qint64 delta) { moved += delta; });
            },
            [&](qsizetype i) { ended << i; }));
        EXPECT_EQ(begun, (QList<qsizetype> {0, 1, 2}));
        EXPECT_EQ(ended, (QList<qsizetype> {0, 1, 2}));
        EXPECT_EQ(moved, 300010);
        for (qsizetype i = 0; i < contents.size(); ++i) {
            EXPECT_TRUE(QFileInfo::exists(files[i].localPath)) << i;
            EXPECT_EQ(dir.read(QStringLiteral("f%1").arg(i)), contents[i]) << i;
        }
        EXPECT_EQ(server.finalRepliesAlone(), 0);
        EXPECT_EQ(server.refusedAhead(), refused ? 1 : 0);
        const QList<QByteArray> commands = server.commands();
        EXPECT_EQ(commands.count("SIZE /d/f1"), c.opening.isEmpty() ? 1 : 0);
        EXPECT_EQ(commands.contains("PASV"), !c.epsv.isEmpty());
        EXPECT_EQ(fs.list(QStringLiteral("/d")).size(), 1);
        EXPECT_EQ(server.connections(), 1);
    }
}

// Up too, where a folder's listing checks the files: each next data
// connection is asked for right behind the data ahead, unless the server
// refuses that, and then no more.
TEST(FTPFileSystem, ARunOfFilesUpAsksForEachNextDataConnectionAhead)
{
    for (const auto early : {ScriptedFtpServer::Early::taken, ScriptedFtpServer::Early::refusedBefore,
             ScriptedFtpServer::Early::refusedAfter}) {
        SCOPED_TRACE(int(early));
        ScriptedFtpServer server;
        server.listStoredFiles(true);
        server.refuseCommandsAhead(early);
        const bool refused = early != ScriptedFtpServer::Early::taken;
        const int files = int(FTPFileSystem::filesCheckedByListing);
        server.finalRepliesAwaitNextCommand(refused ? 1 : files - 1);
        TempDir dir;
        QList<RemoteFileSystem::WholeUpload> run;
        for (int i = 0; i < files; ++i)
            run.append({dir.write(QStringLiteral("f%1").arg(i), QByteArray(1000 * i, char('a' + i))),
                QStringLiteral("/up/f%1").arg(i)});
        FTPFileSystem fs(scripted(server));
        QList<qsizetype> ended;
        ASSERT_TRUE(
            fs.uploadWhole(run, [](qsizetype) { return ProgressCallback(); }, [&](qsizetype i) { ended << i; }));
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended.size(), files);
        for (int i = 0; i < files; ++i)
            EXPECT_EQ(server.file("/up/f" + QByteArray::number(i)), QByteArray(1000 * i, char('a' + i))) << i;
        EXPECT_EQ(server.finalRepliesAlone(), 0) << server.commands().join(" | ").toStdString();
        EXPECT_EQ(server.refusedAhead(), refused ? 1 : 0);
        EXPECT_EQ(server.connections(), 1);
    }
}

// A file the server will not send, or sends short of the size it states,
// fails the run with its own words once the files before it ended whole; the
// connection was left in order and serves on. A stop in the middle of a file
// leaves the connection in doubt: the next request starts a new one.
TEST(FTPFileSystem, ARunEndsAtAFileThatFailsOrAStop)
{
    const struct {
        const char* what;
        QByteArray sizeReply; // to every SIZE, instead of the usual one
        bool stop;
        std::string failure;
        int connectionsAfter;
    } cases[] = {
        {"missing file", {}, false, "Failed to open file.", 1},
        {"short file", "213 99", false, "The server said “f0” holds 99 bytes but sent 4.", 1},
        {"stopped", {}, true, "<cancelled>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer server;
        server.setListing("/d", "type=file;size=4; f0\r\n");
        server.setFile("/d/f0", "zero");
        server.setFile("/d/f2", QByteArray(5000, 't'));
        if (c.stop)
            server.setFile("/d/f1", QByteArray(5000, 'o'));
        if (!c.sizeReply.isEmpty())
            server.setReply("SIZE", c.sizeReply);
        TempDir dir;
        QList<RemoteFileSystem::WholeDownload> files;
        for (int i = 0; i < 3; ++i)
            files.append({QStringLiteral("/d/f%1").arg(i), dir.file(QStringLiteral("f%1").arg(i)), std::nullopt});
        FTPFileSystem fs(scripted(server));
        std::stop_source stop;
        QList<qsizetype> ended;
        const auto end = [&](qsizetype i) {
            ended << i;
            if (c.stop && i == 0)
                server.stallDownloadsAfter(1000);
        };
        auto run = std::async(std::launch::async, [&] {
            return errorOf([&] {
                fs.downloadWhole(files, [](qsizetype) { return ProgressCallback(); }, end, stop.get_token());
            });
        });
        if (c.stop) {
            ASSERT_TRUE(waitUntil([&] { return server.stalledDownloads() > 0; }));
            stop.request_stop();
        }
        EXPECT_EQ(run.get(), c.failure);
        server.stallDownloadsAfter(-1);
        EXPECT_EQ(ended, c.sizeReply.isEmpty() ? QList<qsizetype> {0} : QList<qsizetype> {});
        EXPECT_EQ(dir.read(QStringLiteral("f0")), "zero");
        EXPECT_FALSE(QFileInfo::exists(files[2].localPath));
        EXPECT_EQ(fs.list(QStringLiteral("/d")).size(), 1);
        EXPECT_EQ(server.connections(), c.connectionsAfter);
    }
}
