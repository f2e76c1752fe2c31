/*
 * Drives the application model against real servers on this machine and checks where it ends up:
 * the pane's status and path, the rows of the transfer queue, the saved secrets and the TCP
 * connections left open. A test typically saves a site, starts a connect as a task, answers the
 * host key, certificate or password question while events are processed, then runs the task to its
 * end and looks at the model. Two tests put a relay in front of the server to hold a download at a
 * known point while the server is stopped. Tests that count connections start a server of their
 * own.
 */
#include "AppFixture.h"

#include "net/support/DavServer.h"
#include "net/support/Relay.h"
#include "net/support/SSHServer.h"
#include "net/support/Vsftpd.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTranslator>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using harness::testUser;

namespace {

// The server's ends of established TCP connections to the port.
int establishedTo(int port)
{
    return harness::tcpSockets(port, harness::SocketEnd::server, {"01"});
}

// The client's ends of connections to the port that are not closed yet:
// established, or ended by the server and still held open (CLOSE_WAIT).
int heldOpenTo(int port)
{
    // A connection the server ended first stays in CLOSE_WAIT until the client closes its socket.
    // Counting established ones alone would miss a socket the client forgot to close.
    return harness::tcpSockets(port, harness::SocketEnd::client, {"01", "08"});
}

// Connects through the model's own connector to the real test servers.
class ServerConnect : public AppFixture {
protected:
    // Saves a site with the test user's login and files the password under the site's uid. The
    // caller gets a copy: after changing a field it must save the site again, because connect is
    // given the uid and not the object.
    Site serverSite(const QString& protocol, int port)
    {
        Site site = addSite(QStringLiteral("Test server"), protocol);
        site.host = QStringLiteral("127.0.0.1");
        site.port = port;
        site.user = testUser().name;
        store->save(site);
        secrets->set(testUser().password, SecretAccount::password(site.uid));
        return site;
    }

    // An empty result means a failure has been recorded already. The caller must still end its
    // test, since the return leaves this helper only.
    QByteArray downloadHeldHalfway(const Site& site, Relay& relay, TempDir& local);

    // Connects, trusting whatever host key or certificate the server shows.
    void connectTrusting(const Site& site)
    {
        // The connect is kept as a task and not run to its end at once, because it can stop at a
        // question that the loop below has to answer.
        auto connecting = model->connect(site.uid);
        ASSERT_TRUE(waitUntil([&] {
            if (model->certificateQuestion())
                model->answerCertificate(true);
            if (model->trustQuestion())
                model->answerTrust(true);
            // A failed connect ends the wait as well, so it shows at once and not after 30
            // seconds. This helper doesn't tell the two ends apart: callers check isReady
            // themselves.
            return model->remote()->isReady() || model->remote()->status().kind == PaneModel::Status::Kind::failed;
        }, std::chrono::seconds(30)));
        runTask(std::move(connecting));
    }

    // Runs a connect, answering the first question of the given kind.
    template <typename Question, typename Answer>
    void connectAnswering(const Site& site, Question question, Answer answer, bool trust)
    {
        // The question and its answer are passed as pointers to members of AppModel, so the same
        // steps serve host keys and certificates. One question is answered, once.
        auto connecting = model->connect(site.uid);
        // The wait ends when the question appears and not when the connect is done. A connect that
        // raises no such question, for example because the key is already trusted, fails here
        // after 30 seconds, so this suits a first contact only.
        ASSERT_TRUE(waitUntil([&] { return (model.get()->*question)().has_value(); }, std::chrono::seconds(30)))
            << model->remote()->status().message.toStdString();
        (model.get()->*answer)(trust);
        runTask(std::move(connecting));
    }
};

} // namespace

TEST_F(ServerConnect, AnSFTPSiteConnectsAfterTheHostKeyIsTrusted)
{
    VELMORA_REQUIRE_SSHD();
    const Site site = serverSite(QStringLiteral("sftp"), harness::SSHServer::shared().port);

    // Refusing comes first to show that a refusal isn't remembered: the second connect must raise
    // the question anew, or connectAnswering would run into its time limit.
    connectAnswering(site, &AppModel::trustQuestion, &AppModel::answerTrust, false);
    EXPECT_EQ(model->remote()->status(),
        PaneModel::Status::failed(QStringLiteral("You didn’t trust the server’s host key, so Velmora didn’t connect.")));

    connectAnswering(site, &AppModel::trustQuestion, &AppModel::answerTrust, true);
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    EXPECT_EQ(model->remote()->path(), testUser().home);

    // The key is known now: no question the next time.
    runTask(model->connect(site.uid));
    EXPECT_TRUE(model->remote()->isReady());
    EXPECT_FALSE(model->trustQuestion());
    runTask(model->disconnect());
}

// A site with no saved password logs in with the one typed at connect, which
// is written nowhere: the next connect asks again.
TEST_F(ServerConnect, APasswordTypedAtConnectLogsIn)
{
    VELMORA_REQUIRE_SSHD();
    const Site site = serverSite(QStringLiteral("sftp"), harness::SSHServer::shared().port);
    // Takes back the password serverSite has just saved, so the connect has to ask for one.
    secrets->set(std::nullopt, SecretAccount::password(site.uid));
    // The first round alone would pass even if the typed password were kept; the second shows that
    // it is asked for again. There is no disconnect between the rounds, so the second connect
    // starts while the first connection is still up.
    for (int round = 0; round < 2; ++round) {
        auto connecting = model->connect(site.uid);
        // A login that went through without a question would end the wait as ready too, so the
        // question is recorded separately.
        bool asked = false;
        ASSERT_TRUE(waitUntil([&] {
            if (model->trustQuestion())
                model->answerTrust(true);
            if (model->passwordQuestion()) {
                asked = true;
                model->answerPassword(testUser().password);
            }
            return model->remote()->isReady() || model->remote()->status().kind == PaneModel::Status::Kind::failed;
        }, std::chrono::seconds(30))) << model->remote()->status().message.toStdString();
        runTask(std::move(connecting));
        EXPECT_TRUE(asked);
        ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        EXPECT_EQ(model->remote()->path(), testUser().home);
    }
    EXPECT_FALSE(secrets->get(SecretAccount::password(site.uid)));
    runTask(model->disconnect());
}

TEST_F(ServerConnect, SwitchingSitesLeavesTheServerOneConnection)
{
    VELMORA_REQUIRE_SSHD();
    // A server of its own, so no other test's connections are counted.
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-switching");
    const std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    const Site first = serverSite(QStringLiteral("sftp"), server->port);
    // Both sites lead to the same port, so one count covers the connections of both. The host key
    // accepted for the first site also has to serve the second, whose connects are run below with
    // nobody to answer a question.
    Site second = serverSite(QStringLiteral("scp"), server->port);
    second.name = QStringLiteral("Second");
    store->save(second);

    connectAnswering(first, &AppModel::trustQuestion, &AppModel::answerTrust, true);
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    // Five rounds of two switches make ten more connects after the first one. If each switch left
    // its old connection open, the count below would be 11 instead of 1.
    for (int round = 0; round < 5; ++round) {
        for (const Site& site : {second, first}) {
            runTask(model->connect(site.uid));
            ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        }
    }
    // The count is polled because the server's end closes a moment after the client lets go.
    EXPECT_TRUE(waitUntil([&] { return establishedTo(server->port) == 1; }))
        << establishedTo(server->port) << " connections established";

    runTask(model->disconnect());
    EXPECT_TRUE(waitUntil([&] { return establishedTo(server->port) == 0; }))
        << establishedTo(server->port) << " connections established";

    // A login the server refuses lets its connection go too.
    secrets->set(QStringLiteral("wrong"), SecretAccount::password(first.uid));
    // The host key is known by now, so the refused password is what makes this connect fail.
    runTask(model->connect(first.uid));
    EXPECT_EQ(model->remote()->status().kind, PaneModel::Status::Kind::failed);
    EXPECT_TRUE(waitUntil([&] { return establishedTo(server->port) == 0; }))
        << establishedTo(server->port) << " connections established";
}

// A finished row may still hold the file system it ran on (an edit's
// download does): a disconnect ends the connection at the server all the same.
TEST_F(ServerConnect, ADisconnectEndsTheConnectionAFinishedRowStillHolds)
{
    VELMORA_REQUIRE_SSHD();
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-held");
    const std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    bool trusted = false;
    for (const QString& protocol : {QStringLiteral("sftp"), QStringLiteral("scp")}) {
        SCOPED_TRACE(protocol.toStdString());
        const Site site = serverSite(protocol, server->port);
        // Both protocols use the same server and so the same host key. The question comes up in
        // the first pass only; waiting for it in the second would end in a timeout.
        if (trusted)
            runTask(model->connect(site.uid));
        else
            connectAnswering(site, &AppModel::trustQuestion, &AppModel::answerTrust, true);
        trusted = true;
        ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        // The work queued below ignores the job it is given, so these paths are never read or
        // written.
        const TransferJob job {TransferDirection::download, testUser().home, dir.file(QStringLiteral("unused")), true};
        // The closure keeps its own handle to the model's server, so the handle lives as long as
        // the queue keeps this work, also after the row is done. Asking for the home folder makes
        // it really use the connection.
        const QUuid row = model->queue()->enqueue(job,
            [fs = model->server()](const TransferJob&, TransferProgress&, std::stop_token stop) { fs->homeDirectory(stop); });
        ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }));
        // Makes sure the state checked next belongs to the row added in this pass.
        ASSERT_EQ(model->queue()->records().last().id, row);
        ASSERT_EQ(model->queue()->records().last().state, TransferRecord::State::done);
        // Shows that there is a connection to end, so the zero expected after the disconnect can't
        // come from never having had one.
        EXPECT_EQ(establishedTo(server->port), 1);

        runTask(model->disconnect());
        // Both ends are counted because either could linger: the server's end may be gone while
        // the handle in the finished row still holds the client's socket open.
        EXPECT_TRUE(waitUntil([&] { return establishedTo(server->port) == 0 && heldOpenTo(server->port) == 0; }))
            << establishedTo(server->port) << " established at the server, " << heldOpenTo(server->port)
            << " held open here";
    }
}

TEST_F(ServerConnect, AnFTPSSiteConnectsAfterTheCertificateIsTrusted)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    harness::Vsftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("model-explicit"), harness::Vsftpd::Mode::explicitTLS))
        << server.error().toStdString();
    const Site site = serverSite(QStringLiteral("ftps"), server.port());

    connectAnswering(site, &AppModel::certificateQuestion, &AppModel::answerCertificate, true);
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    // This server presents its data folder as the root, so the pane starts at "/" and not at a
    // path on disk as it does with sftp.
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/"));
    runTask(model->disconnect());
}

// The row of an upload the server refuses names the file and the folder,
// with the server's own words as the detail.
TEST_F(ServerConnect, ARefusedUploadNamesTheFileTheFolderAndTheServersWords)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    VELMORA_REQUIRE_SSHD();
    harness::Vsftpd ftp;
    ASSERT_TRUE(ftp.start(QStringLiteral("model-refused"), harness::Vsftpd::Mode::plain)) << ftp.error().toStdString();
    TempDir local;
    local.write(QStringLiteral("a.txt"), "alpha");
    // folderOnServer is the folder as the client sees it, left empty where that is the same as the
    // path on disk. words is the server's reply expected at the end of the row's message.
    const struct {
        const char* protocol;
        int port;
        QString folderOnDisk;
        QString folderOnServer;
        const char* words;
    } cases[] = {
        {"sftp", harness::SSHServer::shared().port, harness::SSHServer::freshFolder(QStringLiteral("refused")), {},
            "Permission denied."},
        {"ftp", ftp.port(), ftp.dataRoot() + QStringLiteral("/locked"), QStringLiteral("/locked"), "Could not create file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        const QString onServer = c.folderOnServer.isEmpty() ? c.folderOnDisk : c.folderOnServer;
        // The folder is given to the user who logs in, with mode 0555: it can be entered and
        // listed but not written to. The pane can therefore open it, and the upload is the step
        // that gets refused.
        QDir().mkpath(c.folderOnDisk);
        ::chown(QFile::encodeName(c.folderOnDisk).constData(), testUser().uid, testUser().gid);
        ::chmod(QFile::encodeName(c.folderOnDisk).constData(), 0555);
        // Plain ftp raises neither a host key nor a certificate question, so connectAnswering
        // would wait in vain for one.
        connectTrusting(serverSite(QString::fromLatin1(c.protocol), c.port));
        ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        runTask(model->navigate(model->remote(), onServer));
        runTask(model->local()->load(local.path()));
        model->local()->setSelection({local.file(QStringLiteral("a.txt"))});
        // The copy starts from the active side, so the local pane must be the active one for this
        // to be an upload.
        model->setActiveSide(PaneSide::local);
        model->copySelection(false);
        // copySelection puts up a confirmation first; the queue is waited for after confirm has
        // accepted it.
        ASSERT_TRUE(model->confirmation());
        runTask(model->confirm());
        ASSERT_TRUE(waitUntil([&] { return model->queue()->isIdle(); }, std::chrono::seconds(30)));
        // For ftp the row reads: Velmora couldn’t upload “a.txt” to “/locked”: Could not create
        // file. Both values go into one arg call, so a percent sign in the folder's name isn't
        // taken for a placeholder.
        EXPECT_EQ(model->queue()->records().last().error,
            QStringLiteral("Velmora couldn’t upload “a.txt” to “%1”: %2").arg(onServer, QString::fromLatin1(c.words)));
        runTask(model->disconnect());
    }
}

// An IPv6 address typed in brackets, as it is copied from URLs, connects
// like the bare address.
TEST_F(ServerConnect, AnIPv6HostTypedInBracketsConnects)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
    VELMORA_REQUIRE_SSHD();
    const QString onlyIPv6 = QStringLiteral("listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n");
    harness::Vsftpd plain;
    ASSERT_TRUE(plain.start(QStringLiteral("ipv6-plain"), harness::Vsftpd::Mode::plain, {}, {}, 0, onlyIPv6))
        << plain.error().toStdString();
    harness::Vsftpd secure;
    ASSERT_TRUE(secure.start(QStringLiteral("ipv6-explicit"), harness::Vsftpd::Mode::explicitTLS, {}, {}, 0, onlyIPv6))
        << secure.error().toStdString();
    harness::SSHServer::Options sshOptions;
    sshOptions.name = QStringLiteral("sshd-ipv6");
    sshOptions.address = QStringLiteral("::1");
    const std::unique_ptr<harness::SSHServer> ssh = harness::SSHServer::start(sshOptions);
    ASSERT_TRUE(ssh->error.isEmpty()) << ssh->error.toStdString();

    const struct {
        const char* protocol;
        int port;
    } cases[] = {{"ftp", plain.port()}, {"ftps", secure.port()}, {"sftp", ssh->port}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        Site site = serverSite(QString::fromLatin1(c.protocol), c.port);
        // Replaces the IPv4 address from serverSite. The site is saved again because connect looks
        // it up by its uid.
        site.host = QStringLiteral("[::1]");
        store->save(site);
        // The three protocols differ in what they ask: ftp nothing, ftps about the certificate,
        // sftp about the host key.
        connectTrusting(site);
        EXPECT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
        runTask(model->disconnect());
    }
}

TEST_F(ServerConnect, AWebDAVSiteChecksItsBaseFolderAndItsCertificate)
{
    VELMORA_REQUIRE_SERVERS(QStringLiteral("apache2"), QStringLiteral("htpasswd"), QStringLiteral("openssl"));
    DavServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    server.mkdir(QStringLiteral("team"));
    server.put(QStringLiteral("team/notes.txt"), "notes");

    Site plain = serverSite(QStringLiteral("webdav"), server.httpPort());
    // The WebDAV server has its own login, so the user and password that serverSite filled in are
    // both replaced. With a valid login the missing folder is what's left to fail.
    plain.user = server.user();
    plain.basePath = QStringLiteral("/missing");
    store->save(plain);
    secrets->set(server.password(), SecretAccount::password(plain.uid));
    // Without TLS there is no certificate to ask about, so this connect can be run straight to its
    // end.
    runTask(model->connect(plain.uid));
    EXPECT_EQ(model->remote()->status(),
        PaneModel::Status::failed(QStringLiteral("The folder “/missing” isn’t on the server. Check the site’s path.")));

    Site secure = serverSite(QStringLiteral("webdavs"), server.httpsPort());
    secure.user = server.user();
    secure.basePath = QStringLiteral("/team");
    store->save(secure);
    secrets->set(server.password(), SecretAccount::password(secure.uid));
    connectAnswering(secure, &AppModel::certificateQuestion, &AppModel::answerCertificate, true);
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    EXPECT_EQ(model->remote()->path(), QStringLiteral("/team"));
    // A WebDAV listing also returns the folder that was asked for; the count of 1 shows that it
    // isn't taken for an entry of its own.
    ASSERT_EQ(model->remote()->entries().size(), 1);
    EXPECT_EQ(model->remote()->entries().first().name, QStringLiteral("notes.txt"));
    runTask(model->disconnect());
}

TEST_F(ServerConnect, APortOutsideOneTo65535IsRefusedBeforeAnyConnection)
{
    // A listener on loopback that hangs up on whatever reaches it, so a wrong
    // connect fails fast, and counts it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0 from the initialisation, which lets the system pick a free one; getsockname
    // then writes the chosen port back into address.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Atomic because the accepting thread adds to it while the test thread reads it.
    std::atomic<int> reached = 0;
    std::thread hangUp([&] {
        // accept fails once the listener is shut down, and that ends the loop and the thread.
        for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) {
            ++reached;
            ::close(fd);
        }
    });
    const qint64 port = ntohs(address.sin_port);

    for (const char* protocol : {"sftp", "scp", "ftp", "webdav"}) {
        // The first value catches a port cut to 32 bits before it is checked: with 40000 it is
        // 4295007296, whose low 32 bits are 40000 again, so such a connect would reach the
        // listener. 0 and 65536 lie just outside the range, and -1 is negative.
        for (const qint64 stored : {(qint64(1) << 32) + port, qint64(0), qint64(-1), qint64(65536)}) {
            Site site = serverSite(QString::fromLatin1(protocol), 22);
            // serverSite takes an int, which can't hold the first value, so the port under test is
            // written to the field afterwards.
            site.port = stored;
            store->save(site);
            runTask(model->connect(site.uid));
            EXPECT_EQ(model->remote()->status(),
                PaneModel::Status::failed(QStringLiteral("The port is a number from 1 to 65535.")))
                << protocol << " " << stored;
        }
    }
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown has to come before the join, or the thread would stay in accept. The listener
    // is closed after it, so its number can't be given to another file while the thread still uses
    // it. The count is final from here on.
    hangUp.join();
    ::close(listener);
    EXPECT_EQ(reached.load(), 0);
}

namespace {

// German texts while it lives.
class GermanInterface {
public:
    GermanInterface()
    {
        // The translator is installed only if the file loads. Otherwise the texts stay as they
        // were, so a test has to check loaded() before it compares German ones.
        m_loaded = m_german.load(QStringLiteral(":/i18n/velmora_de.qm")) && QCoreApplication::installTranslator(&m_german);
    }
    // Later tests in the same process expect English texts, so the translator is taken out again.
    // After a failed load there is nothing to remove and the call just returns false.
    ~GermanInterface() { QCoreApplication::removeTranslator(&m_german); }
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_german;
    bool m_loaded = false;
};

} // namespace

// Connects to the site behind the relay and starts downloading an 8 MB file,
// which the relay holds halfway, so whatever happens to the server next
// happens mid-transfer. Gives the file's bytes, or nothing when a step failed.
QByteArray ServerConnect::downloadHeldHalfway(const Site& site, Relay& relay, TempDir& local)
{
    // The host key question has to come up here, so the site's server must be one that isn't
    // trusted yet.
    connectAnswering(site, &AppModel::trustQuestion, &AppModel::answerTrust, true);
    if (!model->remote()->isReady()) {
        // The ASSERT macros work in functions returning void only, so each failed step is recorded
        // this way and followed by a return.
        ADD_FAILURE() << model->remote()->status().message.toStdString();
        return {};
    }
    QByteArray data(8 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run. Random content makes a part written at the
    // wrong place show up in the comparison. fillRange counts 32-bit words: 8388608 bytes are
    // 2097152 of them.
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString folder = harness::SSHServer::freshFolder(QStringLiteral("stopped"));
    const QString remotePath = folder + QStringLiteral("/big.bin");
    QFile file(remotePath);
    // The server runs on this machine, so the file is written straight to disk, and a short write
    // counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        ADD_FAILURE() << "cannot write " << remotePath.toStdString();
        return {};
    }
    // Closing writes out what is still buffered, so the whole file is there before its folder is
    // listed.
    file.close();
    ::chown(QFile::encodeName(remotePath).constData(), testUser().uid, testUser().gid);
    runTask(model->local()->load(local.path()));
    // The folder is opened after the file exists, so the listing contains the file that is
    // selected next.
    runTask(model->navigate(model->remote(), folder));
    model->remote()->setSelection({remotePath});
    model->setActiveSide(PaneSide::remote);

    // Set after the folder has been listed and before the copy starts, so it is the download that
    // runs into the hold. 4 of the file's 8 MB may pass, so the transfer can't finish before it is
    // stopped.
    relay.stallAfter(4 * 1024 * 1024);
    model->copySelection(false);
    if (!model->confirmation()) {
        ADD_FAILURE() << "no confirmation";
        return {};
    }
    runTask(model->confirm());
    if (!waitUntil([&] { return relay.stalled(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the download never reached the relay's hold";
        return {};
    }
    return data;
}

TEST_F(ServerConnect, AnSSHServerStoppedMidDownloadLeavesTheSiteDisconnectedUntilConnect)
{
    VELMORA_REQUIRE_SSHD();
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-stopped");
    std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    Relay relay(server->port);
    const Site site = serverSite(QStringLiteral("sftp"), relay.port());
    TempDir local;
    const QByteArray data = downloadHeldHalfway(site, relay, local);
    ASSERT_FALSE(data.isEmpty());
    server->stop();
    // The stopped server's close is queued behind the bytes the relay holds
    // back: let them through, or the close never reaches the client.
    relay.release();
    // Fetches the record anew on each call, because its state and error change while the test
    // waits. The test queues one transfer, so the first record is that download.
    auto row = [&] { return model->queue()->records().first(); };
    ASSERT_TRUE(waitUntil([&] { return row().state == TransferRecord::State::failed; }, std::chrono::seconds(60)));
    EXPECT_EQ(row().error,
        QStringLiteral("Velmora couldn’t download “big.bin” to “%1”: The server ended the connection.").arg(local.path()));
    EXPECT_EQ(model->remote()->status(), PaneModel::Status::disconnected(QStringLiteral("The connection to 127.0.0.1 was lost. The server ended the connection.")));
    // The lost connection also takes the server away from the model; the retry below has to cope
    // with that.
    EXPECT_FALSE(model->server());

    // Retry: no connection is tried, the row says why.
    const int accepted = relay.accepted();
    model->resumeTransfers();
    // The row is in the failed state already, so the state alone would end this wait before the
    // retry had done anything. The new error text is what shows that it ran.
    ASSERT_TRUE(waitUntil([&] {
        return row().state == TransferRecord::State::failed
            && row().error == QStringLiteral("The site of this transfer isn’t connected. Connect to it, then retry the transfer.");
    }));
    // An unchanged count at the relay shows that the retry failed without trying to connect.
    EXPECT_EQ(relay.accepted(), accepted);

    // The server is back: after Connect the retry continues from what arrived.
    server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    // The restarted server may listen on another port. The site keeps the relay's port, so the
    // saved site stays valid and just the relay's target changes.
    relay.setTarget(server->port);
    relay.release();
    // Nobody answers a question here, so the restarted server has to show the host key that was
    // accepted before.
    runTask(model->connect(site.uid));
    ASSERT_TRUE(model->remote()->isReady()) << model->remote()->status().message.toStdString();
    // Measured before the retry, which makes the file grow.
    const qint64 kept = QFileInfo(local.file(QStringLiteral("big.bin"))).size();
    // With nothing kept, a download started over from zero would also satisfy the check of
    // sentBytes below.
    EXPECT_GT(kept, 0);
    model->resumeTransfers();
    ASSERT_TRUE(waitUntil([&] { return row().state == TransferRecord::State::done; }, std::chrono::seconds(60)))
        << row().error.value_or(QString()).toStdString();
    // The arrays are compared inside EXPECT_TRUE because EXPECT_EQ would print them on a mismatch.
    EXPECT_TRUE(local.read(QStringLiteral("big.bin")) == data);
    // Continued from what arrived before the server stopped.
    EXPECT_EQ(row().sentBytes, data.size() - kept);
    runTask(model->disconnect());
}

TEST_F(ServerConnect, AStoppedSSHServerIsReportedInGermanWithoutTheLibrarysEnglish)
{
    VELMORA_REQUIRE_SSHD();
    // Installed before the connect and alive until the test ends, so the row's text is German
    // whenever it is put together.
    GermanInterface german;
    ASSERT_TRUE(german.loaded());
    harness::SSHServer::Options options;
    options.name = QStringLiteral("sshd-stopped-de");
    std::unique_ptr<harness::SSHServer> server = harness::SSHServer::start(options);
    ASSERT_TRUE(server->error.isEmpty()) << server->error.toStdString();
    Relay relay(server->port);
    const Site site = serverSite(QStringLiteral("sftp"), relay.port());
    TempDir local;
    // Only the failure matters here, so the bytes are used just to see that the download got as
    // far as the hold.
    ASSERT_FALSE(downloadHeldHalfway(site, relay, local).isEmpty());
    server->stop();
    relay.release();
    auto row = [&] { return model->queue()->records().first(); };
    ASSERT_TRUE(waitUntil([&] { return row().state == TransferRecord::State::failed; }, std::chrono::seconds(60)));
    // The whole text is compared, so an English reason from the SSH library added anywhere in it
    // would fail the test. A row without an error gives an empty string and fails as well.
    EXPECT_EQ(row().error.value_or(QString()).toStdString(),
        QStringLiteral("Velmora konnte „big.bin“ nicht nach „%1“ herunterladen: Der Server hat die Verbindung beendet.")
            .arg(local.path())
            .toStdString());
}
