// The remote file systems against real servers: SFTP and SCP on OpenSSH,
// FTP and FTPS on vsftpd, WebDAV on Apache. Every protocol proves the same
// transfer contract (kit/FileSystem.h); SSH-only cases follow at the end.
#include "SSHTestSupport.h"

#include "kit/Cancellation.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/FTPConnector.h"
#include "net/SCPFileSystem.h"
#include "net/WebDAVConnector.h"
#include "net/support/DavServer.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using harness::SSHServer;
using harness::testUser;

namespace {

// Runs one set of transfer, resume, cancel and concurrency checks over five protocols, then a
// second set over SFTP and SCP alone. SetUp turns the test parameter into a connected fs and a
// folder to work in, and TearDown closes that connection. The test bodies act through fs and
// mostly check the outcome on the server's disk, through onDisk, put and remoteBytes, so a mistake
// made alike in both directions still shows. The FTP and WebDAV servers outlive a single test,
// which is why SetUp clears the test's folder before making it.
enum class Protocol { sftp, scp, ftp, ftps, webdav };

// The same size and seed give the same bytes, so a failure can be repeated. Whole groups of four
// come from the generator and the remainder from a plain count: for 5 MiB + 7 bytes the last three
// are filled by the second loop. Size 0 enters neither loop.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    // Left uninitialised, so the two loops together must write every byte.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 v = generator.generate();
        // Copied rather than written through a quint32 pointer, which keeps the char buffer free
        // of alignment and aliasing rules.
        memcpy(data.data() + i, &v, 4);
    }
    // Starts at the last multiple of four: for size 1 that is 0, so the single byte is char(0).
    for (qsizetype i = size - size % 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

// Reads the mode of the item itself, not of a link's target, and straight from the disk.
quint32 modeOf(const QString& path)
{
    // Zeroed first, so a path that lstat can't read reports mode 0, which none of the expected
    // modes equals.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// Sums what a transfer reports. A transfer that has to go back behind its offset reports a
// negative amount, which counts in both sums; total is therefore the net movement and negative
// only the part taken back. With an offset of 150'000 but 90'000 bytes there, a file of 200'000
// reports -60'000 and then 110'000: total 50'000, negative -60'000.
struct Progress {
    // Atomic, so the callback may run on another thread than the one that reads the sums.
    std::atomic<qint64> total {0};
    std::atomic<qint64> negative {0};
    ProgressCallback callback()
    {
        // Holds a pointer to this object, which must outlive the transfer it is given to.
        return [this](qint64 n) {
            total += n;
            if (n < 0)
                negative += n;
        };
    }
};

// The servers, started once per test process and stopped at its end.
harness::Vsftpd* vsftpd(bool secure)
{
    // Slot 0 is the plain server and slot 1 the one with TLS; each is started when a test first
    // asks for it.
    static std::unique_ptr<harness::Vsftpd> servers[2];
    auto& server = servers[secure ? 1 : 0];
    // A server that failed to start stays in its slot, so later tests see its error instead of
    // starting it again.
    if (!server) {
        server = std::make_unique<harness::Vsftpd>();
        server->start(secure ? QStringLiteral("suite-tls") : QStringLiteral("suite"),
            secure ? harness::Vsftpd::Mode::explicitTLS : harness::Vsftpd::Mode::plain);
    }
    // The static keeps ownership; callers must not delete the pointer.
    return server.get();
}

// The same arrangement as vsftpd, with a single server: started on first use, kept even if the
// start failed, and owned by the static.
DavServer* davServer()
{
    static std::unique_ptr<DavServer> server;
    if (!server) {
        server = std::make_unique<DavServer>();
        server->start();
    }
    return server.get();
}

// Gives each test its own connection and folder. At most one of ftpServer and dav is set, and the
// helpers below tell from them where remote paths lie; with neither set, the server is an SSH one.
class RemoteFileSystemTest : public testing::TestWithParam<Protocol> {
protected:
    void SetUp() override
    {
        // A parameterised test's name ends in its parameter, as in
        // "UploadAndDownloadWholeFiles/FTP". Only the part before the slash is kept, since a slash
        // would turn the folder into two levels.
        const QString name = QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name())
                                 .section(QLatin1Char('/'), 0, 0);
        switch (GetParam()) {
        case Protocol::sftp:
        case Protocol::scp:
            VELMORA_REQUIRE_SSHD();
            fs = connection.connect(isSCP() ? SSHConnectRequest::Protocol::scp : SSHConnectRequest::Protocol::sftp);
            folder = SSHServer::freshFolder(isSCP() ? QStringLiteral("scp") : QStringLiteral("sftp"));
            break;
        case Protocol::ftp:
        // The braces end the scope of the locals here; without them the jump to the webdav label
        // would cross their initialisation, which C++ forbids.
        case Protocol::ftps: {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
            const bool secure = GetParam() == Protocol::ftps;
            ftpServer = vsftpd(secure);
            // A fatal failure returns from SetUp with fs still null. GoogleTest then leaves out
            // the test body but still calls TearDown.
            ASSERT_TRUE(ftpServer->error().isEmpty()) << ftpServer->error().toStdString();
            FTPConnectRequest request;
            request.security = secure ? FTPFileSystem::Security::explicitTLS : FTPFileSystem::Security::none;
            request.host = QStringLiteral("127.0.0.1");
            request.port = ftpServer->port();
            request.user = testUser().name;
            request.password = testUser().password;
            // The accepted certificates go to a file in this test's temporary folder, not to one
            // shared with other tests.
            request.certificates = std::make_shared<TrustedCertificatesFile>(connection.dir.file("trusted"));
            // Nobody is there to answer during a test, so each question about the certificate gets
            // a yes.
            request.ask = [](const CertificateQuestion&) { return true; };
            fs = connectFTP(request, {});
            folder = QStringLiteral("/") + name;
            // The server keeps its data between tests, and the folder is named after the test
            // alone. What an earlier round left must go first, as tests count entries and expect
            // an empty folder at the end.
            QDir(onDisk(folder)).removeRecursively();
            harness::makeUserFolder(onDisk(folder));
            break;
        }
        case Protocol::webdav: {
            VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"),
                QStringLiteral("openssl"));
            dav = davServer();
            ASSERT_TRUE(dav->error().isEmpty()) << dav->error().toStdString();
            WebDAVConnectRequest request;
            // Has to agree with the port below, which is the server's plain HTTP port.
            request.secure = false;
            request.host = QStringLiteral("127.0.0.1");
            request.port = dav->httpPort();
            request.user = dav->user();
            request.password = dav->password();
            fs = connectWebDAV(request, {});
            // Removed before it is made, for the same reason as the FTP folder. The server's
            // helpers take paths without a leading slash, while folder, the path fs sees, begins
            // with one.
            QDir(dav->dataPath(name)).removeRecursively();
            dav->mkdir(name);
            folder = QStringLiteral("/") + name;
            break;
        }
        }
    }
    void TearDown() override
    {
        // Null when SetUp ended early, before a connection was made.
        if (fs)
            fs->close();
    }

    bool isSCP() const { return GetParam() == Protocol::scp; }

    // Where the server keeps a remote path on this machine's disk.
    QString onDisk(const QString& remotePath) const
    {
        // Remote paths begin with a slash, so they can be appended to the data root as they are.
        if (ftpServer)
            return ftpServer->dataRoot() + remotePath;
        // Drops the leading slash: "/Test/a" is asked for as "Test/a".
        if (dav)
            return dav->dataPath(remotePath.mid(1));
        // The SSH servers show the machine's own file tree, so an absolute remote path is already
        // the disk path. A relative one would mean the test process's folder here, not the
        // account's home.
        return remotePath;
    }
    // A file on the server, owned by the user the server runs as.
    void put(const QString& remotePath, const QByteArray& data)
    {
        // The WebDAV server has its own way to place a file; the change of owner and mode below is
        // for the SSH and FTP servers.
        if (dav) {
            dav->put(remotePath.mid(1), data);
            return;
        }
        // Written by the test process, then handed to the test user. The fixed mode 0644 doesn't
        // depend on the umask, and the recursive permissions test relies on it.
        writeFile(onDisk(remotePath), data);
        ::chown(QFile::encodeName(onDisk(remotePath)).constData(), testUser().uid, testUser().gid);
        ::chmod(QFile::encodeName(onDisk(remotePath)).constData(), 0644);
    }
    // Goes around fs on purpose: what an upload wrote is judged by the disk, not by a download
    // over the same protocol.
    QByteArray remoteBytes(const QString& remotePath) const { return readFile(onDisk(remotePath)); }
    // The size of a remote file once the server stopped writing it.
    qint64 settledSize(const QString& remotePath) const
    {
        // No size equals -1, so the first round can't return; it takes two equal readings 50 ms
        // apart. A file that never settles is given up after 100 rounds, about 5 seconds, with the
        // last reading.
        qint64 size = -1;
        for (int i = 0; i < 100; ++i) {
            // A new QFileInfo each round, because one object caches what it read. A file that
            // isn't there counts as 0 bytes.
            const qint64 now = QFileInfo(onDisk(remotePath)).exists() ? QFileInfo(onDisk(remotePath)).size() : 0;
            if (now == size)
                return size;
            size = now;
            QThread::msleep(50);
        }
        return size;
    }

    // Declared before fs, so it is destroyed after it. Its temporary folder also serves the FTP
    // and WebDAV tests for their local files.
    SSHTestConnection connection;
    RemoteFileSystemPtr fs;
    QString folder;
    // Borrowed, like dav below, from the statics that own the servers.
    harness::Vsftpd* ftpServer = nullptr;
    DavServer* dav = nullptr;
};

// Supplies the last part of the test names. GoogleTest takes only letters, digits and underscores
// there, and no name twice.
std::string protocolName(const testing::TestParamInfo<Protocol>& info)
{
    switch (info.param) {
    case Protocol::sftp: return "SFTP";
    case Protocol::scp: return "SCP";
    case Protocol::ftp: return "FTP";
    case Protocol::ftps: return "FTPS";
    case Protocol::webdav: return "WebDAV";
    }
    return "?";
}

// Names that a shell would split, expand, run or take for an option if they reached it unquoted.
// Those with touch would leave a file "pwned" and the one with a redirection a file "z", which the
// test looks for afterwards.
const QStringList awkwardNames {QStringLiteral("with space"), QStringLiteral("it's \"quoted\""),
    QStringLiteral("$(touch pwned)"), QStringLiteral("`touch pwned`"), QStringLiteral("-leading-dash"),
    QStringLiteral("Grüße Ölmühle"), QStringLiteral("semi;colon && echo x | y > z"), QStringLiteral("-rf *")};

} // namespace

// Uses each name for a folder and for the file in it, so that it stands in the middle and at the
// end of a path, and takes it through each basic operation.
TEST_P(RemoteFileSystemTest, NamesWithSpacesAndUmlautsTravelBothWays)
{
    // The last name also holds an ampersand and a percent sign, which have a meaning of their own
    // in URLs.
    for (const QString& name : {QStringLiteral("with space"), QStringLiteral("Grüße Ölmühle"),
             QStringLiteral("it's \"quoted\" $(x) & 100%")}) {
        SCOPED_TRACE(name.toStdString());
        const QString dir = folder + QLatin1Char('/') + name;
        fs->makeDirectory(dir);
        const auto made = fs->stat(dir);
        // Ends the test here if nothing was found, since the next lines dereference the result.
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind, FileEntry::Kind::directory);
        EXPECT_EQ(made->name, name);

        const QByteArray data = randomBytes(70'000, 3);
        const QString local = connection.dir.write(name, data);
        const QString file = dir + QLatin1Char('/') + name;
        fs->upload(local, file, 0, {});
        EXPECT_EQ(remoteBytes(file), data);
        const auto entries = fs->list(dir);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, name);
        EXPECT_EQ(entries[0].path, file);
        EXPECT_EQ(entries[0].size, data.size());

        // Gives the target a non-ASCII letter too, so even a plain source name is renamed to one
        // that needs encoding.
        const QString renamed = file + QStringLiteral(" ümlaut");
        fs->rename(file, renamed);
        const QString back = connection.dir.file(QStringLiteral("back"));
        fs->download(renamed, back, 0, {});
        EXPECT_EQ(readFile(back), data);

        // The file goes first, so that the folder is empty when its turn comes.
        fs->removeFile(renamed);
        fs->removeDirectory(dir);
        EXPECT_FALSE(fs->stat(dir));
    }
    EXPECT_TRUE(fs->list(folder).isEmpty());
}

TEST_P(RemoteFileSystemTest, UploadAndDownloadWholeFiles)
{
    // An empty file, a single byte, a middling size, and one of several megabytes that doesn't end
    // on a round block boundary.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(100'000), qsizetype(5 * 1024 * 1024 + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size, quint32(size));
        // The local file then gets mode 0751, which no common umask produces, so finding it on the
        // server can't be chance.
        const QString local = connection.dir.write(QStringLiteral("up-%1").arg(size), data);
        ::chmod(QFile::encodeName(local).constData(), 0751);
        const QString remote = folder + QStringLiteral("/Grüße $(x) %1").arg(size);
        Progress up;
        fs->upload(local, remote, 0, up.callback());
        EXPECT_EQ(up.total, size);
        EXPECT_EQ(up.negative, 0);
        EXPECT_EQ(remoteBytes(remote), data);
        // Only SCP is held to carrying the local mode across.
        if (isSCP()) {
            EXPECT_EQ(modeOf(remote), 0751u);
        }

        const QString back = connection.dir.file(QStringLiteral("down-%1").arg(size));
        // Puts 39 bytes where the download goes. For the sizes 0 and 1 the old text is longer than
        // the new file, so a download that didn't cut it off would leave a tail.
        writeFile(back, "old content that is longer than nothing");
        Progress down;
        fs->download(remote, back, 0, down.callback());
        EXPECT_EQ(down.total, size);
        EXPECT_EQ(readFile(back), data);
    }
}

TEST_P(RemoteFileSystemTest, MissingFilesLeaveTheOtherSideAlone)
{
    // A file with content stands at the destination, so a download that emptied it before learning
    // that the source is missing would be caught.
    const QString local = connection.dir.write("keep", "local bytes");
    // Servers word this failure differently, so it is only checked that something was thrown.
    EXPECT_NE(sentenceOf([&] { fs->download(folder + QStringLiteral("/missing"), local, 0, {}); }),
        QStringLiteral("<no exception>"));
    EXPECT_EQ(readFile(local), QByteArray("local bytes"));
    // Nor is a local file made for a remote file that is not there.
    const QString fresh = connection.dir.file("fresh");
    EXPECT_NE(sentenceOf([&] { fs->download(folder + QStringLiteral("/missing"), fresh, 0, {}); }),
        QStringLiteral("<no exception>"));
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // The local file is looked for on this side, so the sentence is the same for each protocol,
    // and no empty file may appear on the server.
    const QString uploadFailure
        = sentenceOf([&] { fs->upload(connection.dir.file("missing"), folder + QStringLiteral("/x"), 0, {}); });
    EXPECT_EQ(uploadFailure, QStringLiteral("The file “missing” couldn’t be opened because there is no such file."));
    EXPECT_FALSE(QFileInfo::exists(onDisk(folder + QStringLiteral("/x"))));
}

TEST_P(RemoteFileSystemTest, ResumedTransfersMoveOnlyTheRest)
{
    const QByteArray data = randomBytes(300'000, 7);
    const QString local = connection.dir.write("whole", data);
    const QString remote = folder + QStringLiteral("/resumed upload");
    // The server already holds the first 120'000 of 300'000 bytes, as after a broken upload.
    put(remote, data.left(120'000));
    Progress up;
    fs->upload(local, remote, 120'000, up.callback());
    EXPECT_EQ(remoteBytes(remote), data);
    // Holds either way: a resumed upload reports 180'000, one that starts over reports -120'000
    // and then 300'000.
    EXPECT_EQ(up.total, 180'000);
    // Without resumable uploads the whole file goes again.
    EXPECT_EQ(up.negative, fs->canResumeUploads() ? 0 : -120'000);

    // Downloads must resume on every protocol, so nothing may be taken back here and exactly
    // 200'000 bytes are reported.
    const QString back = connection.dir.write("partial", data.left(100'000));
    Progress down;
    fs->download(remote, back, 100'000, down.callback());
    EXPECT_EQ(readFile(back), data);
    EXPECT_EQ(down.total, 200'000);
    EXPECT_EQ(down.negative, 0);
    if (isSCP()) {
        // The cast can't fail here, since SetUp asked for SCP; shellResume belongs to that class
        // alone.
        EXPECT_EQ(std::dynamic_pointer_cast<SCPFileSystem>(fs)->shellResume(), true);
    }
}

TEST_P(RemoteFileSystemTest, ResumeOffsetsThatDoNotFitStartOverOrContinueFromWhatIsThere)
{
    const QByteArray data = randomBytes(200'000, 9);
    const QString remote = folder + QStringLiteral("/short");
    put(remote, data);

    // One unfinished transfer: localPart is what lies at the destination (on the server, for
    // uploads), offset what the caller believes is done, and negative the amount that must be
    // taken back.
    struct Case {
        const char* what;
        QByteArray localPart;
        qint64 offset;
        qint64 negative;
    };
    const Case downloads[] = {
        // Beyond the remote file: copied whole, never padded with zeros.
        {"offset beyond the remote file", randomBytes(250'000, 1), 250'000, -250'000},
        // A local part shorter than the offset continues from its real end.
        {"local part shorter than the offset", data.left(90'000), 150'000, -60'000},
        {"no local part", QByteArray(), 150'000, -150'000},
        // A local part that is not the remote file's start is replaced.
        {"local part differs at its start", QByteArray(10, 'x') + data.mid(10, 149'990), 150'000, -150'000},
        {"local part differs before the offset", data.left(149'000) + QByteArray(1000, 'x'), 150'000, -150'000},
        // Longer than the offset: cut there, then continued.
        {"local part longer than the offset", data.left(150'000) + QByteArray(70'000, 'x'), 150'000, 0},
    };
    for (const Case& c : downloads) {
        SCOPED_TRACE(c.what);
        const QString local = connection.dir.file(QString::fromLatin1(c.what));
        // A null array means that no file is made at all, which is not the same as an empty file.
        if (!c.localPart.isNull())
            writeFile(local, c.localPart);
        Progress p;
        fs->download(remote, local, c.offset, p.callback());
        EXPECT_EQ(readFile(local), data);
        EXPECT_EQ(p.negative, c.negative);
        // The net sum leads from the offset to the full size, whatever happened between. It may be
        // negative: with offset 250'000 it is -250'000 + 200'000 = -50'000.
        EXPECT_EQ(p.total, data.size() - c.offset);
    }

    const QString source = connection.dir.write("source", data);
    // Uploads are stricter than downloads: a remote part longer than the offset is not cut but
    // sent again whole. The part that differs is exactly 150'000 bytes long, so its size fits and
    // only its content gives it away.
    const Case uploads[] = {
        {"remote part shorter than the offset", data.left(90'000), 150'000, fs->canResumeUploads() ? -60'000 : -150'000},
        {"remote part differs", data.left(100'000) + QByteArray(50'000, 'x'), 150'000, -150'000},
        {"remote part longer than the offset", data.left(150'000) + QByteArray(70'000, 'x'), 150'000, -150'000},
        {"no remote part", QByteArray(), 150'000, -150'000},
    };
    for (const Case& c : uploads) {
        SCOPED_TRACE(c.what);
        const QString target = folder + QLatin1Char('/') + QString::fromLatin1(c.what);
        if (!c.localPart.isNull())
            put(target, c.localPart);
        Progress p;
        fs->upload(source, target, c.offset, p.callback());
        EXPECT_EQ(remoteBytes(target), data);
        EXPECT_EQ(p.negative, c.negative);
        EXPECT_EQ(p.total, data.size() - c.offset);
    }
}

TEST_P(RemoteFileSystemTest, CancelledTransfersKeepTheirPartAndResume)
{
    // Large enough that a stop asked for after 2 MiB should land well before the end.
    const qsizetype size = 24 * 1024 * 1024;
    const QByteArray data = randomBytes(size, 11);
    const QString remote = folder + QStringLiteral("/big file");
    put(remote, data);
    const QString local = connection.dir.file("big-down");

    std::stop_source pause;
    std::atomic<qint64> moved {0};
    EXPECT_THROW(fs->download(remote, local, 0,
                     [&](qint64 n) {
                         // Blocks after the limit ask again, which does nothing: a stop source
                         // takes only the first request.
                         if ((moved += n) > 2 * 1024 * 1024)
                             pause.request_stop();
                     },
                     pause.get_token()),
        CancellationError);
    const QByteArray part = readFile(local);
    // The stop must have come in the middle; otherwise the resume below would prove nothing.
    ASSERT_GT(part.size(), 0);
    ASSERT_LT(part.size(), size);
    // What was kept must be a true beginning of the file, as the resume goes on from its length.
    EXPECT_EQ(part, data.left(part.size()));
    Progress rest;
    fs->download(remote, local, part.size(), rest.callback());
    EXPECT_EQ(readFile(local), data);
    EXPECT_EQ(rest.total, size - part.size());

    const QString source = connection.dir.write("big-up", data);
    const QString target = folder + QStringLiteral("/uploaded big file");
    // A second source is needed, because a stop once requested can't be withdrawn.
    std::stop_source pauseUp;
    std::atomic<qint64> sent {0};
    EXPECT_THROW(fs->upload(source, target, 0,
                     [&](qint64 n) {
                         if ((sent += n) > 2 * 1024 * 1024)
                             pauseUp.request_stop();
                     },
                     pauseUp.get_token()),
        CancellationError);
    // What the server kept (WebDAV servers keep nothing of a broken PUT).
    const qint64 kept = settledSize(target);
    // Zero is allowed, so only the upper bound is checked. With nothing kept, the next upload
    // simply sends the whole file.
    ASSERT_LT(kept, size);
    EXPECT_EQ(remoteBytes(target), data.left(kept));
    Progress upRest;
    fs->upload(source, target, kept, upRest.callback());
    EXPECT_EQ(remoteBytes(target), data);
    EXPECT_EQ(upRest.total, size - kept);
}

TEST_P(RemoteFileSystemTest, TwoTransfersAndAListingAtOnce)
{
    const QByteArray a = randomBytes(6 * 1024 * 1024, 21);
    const QByteArray b = randomBytes(3 * 1024 * 1024 + 5, 22);
    put(folder + QStringLiteral("/a"), a);
    const QString localB = connection.dir.write("b", b);
    // With "a" these make 21 entries. "b" is being uploaded while the folder is listed and may or
    // may not show, hence the lower bound below.
    for (int i = 0; i < 20; ++i)
        put(folder + QStringLiteral("/item %1").arg(i), QByteArray::number(i));

    // The launch policy forces a thread of its own; by default the work might wait until get and
    // the three would run one after another.
    auto download = std::async(std::launch::async,
        [&] { fs->download(folder + QStringLiteral("/a"), connection.dir.file("a-back"), 0, {}); });
    auto upload = std::async(std::launch::async, [&] { fs->upload(localB, folder + QStringLiteral("/b"), 0, {}); });
    auto listing = std::async(std::launch::async, [&] { return fs->list(folder); });
    // Waits for the thread and throws again here what the transfer threw there. Both transfers
    // must be over before their files are compared.
    download.get();
    upload.get();
    EXPECT_GE(listing.get().size(), 21);
    EXPECT_EQ(readFile(connection.dir.file("a-back")), a);
    EXPECT_EQ(remoteBytes(folder + QStringLiteral("/b")), b);
}

// A new protocol needs a value here, a case in SetUp and a name in protocolName.
INSTANTIATE_TEST_SUITE_P(AllProtocols, RemoteFileSystemTest,
    testing::Values(Protocol::sftp, Protocol::scp, Protocol::ftp, Protocol::ftps, Protocol::webdav), protocolName);

// ---- SSH only: shell quoting, links, permissions and the servers' own words ----

class SSHFileSystemTest : public RemoteFileSystemTest { };

TEST_P(SSHFileSystemTest, BrowsingAndHousekeepingWithAwkwardNames)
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
        // Placed on the disk directly, so the listing is tested against a name that fs didn't
        // write itself.
        put(file, "hello");
        const auto entries = fs->list(dir);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, name);
        EXPECT_EQ(entries[0].path, file);
        EXPECT_EQ(entries[0].size, 5);
        EXPECT_EQ(entries[0].kind, FileEntry::Kind::file);
        EXPECT_TRUE(entries[0].modified);

        // The value carries the regular-file type above the permission bits, as st_mode does. Only
        // 0600 may reach the file and come back from stat.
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

TEST_P(SSHFileSystemTest, RelativePathsWithALeadingDash)
{
    // An absolute path begins with a slash, so only a relative one can put a dash first, where a
    // command would read it as options. It lands in the account's home, which isn't cleared
    // between runs, hence the random number.
    const QString name = QStringLiteral("-dash-%1").arg(QRandomGenerator::global()->generate());
    fs->makeDirectory(name);
    EXPECT_TRUE(QFileInfo(testUser().home + QLatin1Char('/') + name).isDir());
    EXPECT_EQ(fs->stat(name)->kind, FileEntry::Kind::directory);
    fs->removeDirectory(name);
    EXPECT_FALSE(fs->stat(name));
}

TEST_P(SSHFileSystemTest, StatFollowsLinksAndReportsMissingItems)
{
    // Sets up five bytes with mode 0640, a folder, a link to that folder and a link to nothing.
    // The link targets are relative, so they are resolved from the folder that holds the links.
    put(folder + QStringLiteral("/file"), "12345");
    ::chmod(QFile::encodeName(folder + QStringLiteral("/file")).constData(), 0640);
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
    // The kind is that of the target, while the path stays the one asked for.
    EXPECT_EQ(link->kind, FileEntry::Kind::directory);
    EXPECT_EQ(link->path, folder + QStringLiteral("/link-to-dir"));

    // Following the link finds nothing, so it is reported just like a missing item.
    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/dangling")));
    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/missing")));
    // A path ending in ".." counts as not found, although the folder it leads to exists.
    EXPECT_FALSE(fs->stat(folder + QStringLiteral("/dir/..")));
    const auto root = fs->stat(QStringLiteral("/"));
    ASSERT_TRUE(root);
    // The root has no last path component to be named after, so it is called by its path.
    EXPECT_EQ(root->name, QStringLiteral("/"));
    EXPECT_EQ(root->kind, FileEntry::Kind::directory);

    // The listing shows the links as links.
    const auto entries = fs->list(folder + QLatin1Char('/'));
    ASSERT_EQ(entries.size(), 4);
    // By name alone "dangling" would come before "dir", so the folder is sorted ahead of the other
    // items. The slash at the end of the listed path must not be doubled in the entry's path.
    EXPECT_EQ(entries[0].path, folder + QStringLiteral("/dir"));
    for (const FileEntry& e : entries)
        if (e.name == QLatin1String("dangling") || e.name == QLatin1String("link-to-dir")) {
            EXPECT_EQ(e.kind, FileEntry::Kind::symlink) << e.name.toStdString();
        }
}

TEST_P(SSHFileSystemTest, FailuresCarryTheServersWords)
{
    const QString missing = folder + QStringLiteral("/missing");
    const QString listFailure = sentenceOf([&] { fs->list(missing); });
    EXPECT_TRUE(listFailure.contains(QStringLiteral("No such file"))) << listFailure.toStdString();
    const QString mkdirFailure = sentenceOf([&] { fs->makeDirectory(missing + QStringLiteral("/a/b")); });
    EXPECT_TRUE(mkdirFailure.contains(QStringLiteral("No such file"))) << mkdirFailure.toStdString();
    // The server's words are kept, but not the name of the command that printed them.
    EXPECT_FALSE(mkdirFailure.startsWith(QStringLiteral("mkdir:")));
    EXPECT_NE(sentenceOf([&] { fs->removeFile(missing); }), QStringLiteral("<no exception>"));
}

TEST_P(SSHFileSystemTest, RenameOntoAnExistingItem)
{
    put(folder + QStringLiteral("/a"), "a");
    put(folder + QStringLiteral("/b"), "b");
    ::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/dangling")).constData());
    const QString onFile = sentenceOf([&] { fs->rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/b")); });
    const QString onLink
        = sentenceOf([&] { fs->rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/dangling")); });
    // SCP must refuse with its own exact sentence, also for a link to nothing, which looks absent
    // to a check that follows links. For SFTP the wording is left open.
    if (isSCP()) {
        EXPECT_EQ(onFile, QStringLiteral("“b” already exists."));
        EXPECT_EQ(onLink, QStringLiteral("“dangling” already exists."));
    } else {
        EXPECT_NE(onFile, QStringLiteral("<no exception>"));
    }
    // Checked for both protocols: "a" must still be there after two attempts to move it.
    EXPECT_EQ(readFile(folder + QStringLiteral("/a")), QByteArray("a"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/b")), QByteArray("b"));
}

TEST_P(SSHFileSystemTest, RecursivePermissionsAndDeleteLeaveLinkTargetsAlone)
{
    // Lies beside the tree, and a link inside the tree leads to it. Work that followed links would
    // change its mode or delete it.
    const QString outside = folder + QStringLiteral("/outside");
    put(outside, "keep");
    const QString tree = folder + QStringLiteral("/tree $(x)");
    harness::makeUserFolder(tree);
    harness::makeUserFolder(tree + QStringLiteral("/sub"));
    put(tree + QStringLiteral("/one"), "1");
    put(tree + QStringLiteral("/sub/two"), "2");
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + QStringLiteral("/sub/link")).constData());

    const auto entry = fs->stat(tree);
    ASSERT_TRUE(entry);
    fs->setPermissionsRecursively(*entry, 0700);
    EXPECT_EQ(modeOf(tree), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/sub")), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/one")), 0700u);
    EXPECT_EQ(modeOf(tree + QStringLiteral("/sub/two")), 0700u);
    // Still the mode that put gave it, so the change passed over the link.
    EXPECT_EQ(modeOf(outside), 0644u);

    fs->deleteItem(*entry);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
}

TEST_P(SSHFileSystemTest, ClosedFileSystemsFailWithASentence)
{
    // Closing twice must do no harm, and TearDown closes a third time.
    fs->close();
    fs->close();
    const QString failure = sentenceOf([&] { fs->list(folder); });
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The connection to 127.0.0.1 failed"))) << failure.toStdString();
}

// Only the tests written for this fixture run here; those of its base class keep their own list of
// five protocols.
INSTANTIATE_TEST_SUITE_P(SSH, SSHFileSystemTest, testing::Values(Protocol::sftp, Protocol::scp), protocolName);
