// Connecting FTP and FTPS sites against real vsftpd servers: the certificate
// question, the remembered answer, the pin and the sentences of failures.

#include "net/FTPConnector.h"

#include "kit/CertificateSummary.h"
#include "net/ServerCertificate.h"
#include "net/support/Relay.h"
#include "net/support/ServerHarness.h"
#include "net/support/Vsftpd.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace harness;
using Security = FTPFileSystem::Security;

namespace {

// A second self-signed certificate, to replace the server's one.
struct OtherCertificate {
    QString certPath;
    QString keyPath;
};

// Waits for openssl to end before it returns the paths. Each call makes a new RSA key, so both the
// certificate's fingerprint and the public key's hash, which the pin is made from, differ from
// those of the server's first certificate.
OtherCertificate makeOtherCertificate()
{
    const QString dir = serverRoot() + QStringLiteral("/tls-other");
    QDir().mkpath(dir);
    OtherCertificate c {dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem")};
    QProcess::execute(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
            QStringLiteral("/CN=localhost/O=Other"), QStringLiteral("-keyout"), c.keyPath, QStringLiteral("-out"),
            c.certPath});
    return c;
}

// Returns the sentence a failed call would show. A call that succeeds gives "(no error)", so a
// missing failure shows up as a text mismatch; an exception that is no DescribedError passes
// through to the test.
QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const DescribedError& error) {
        return error.description();
    }
    return QStringLiteral("(no error)");
}

} // namespace

// Each test starts with an empty store in its own temporary folder. Within a test the store and
// the list of questions outlive the single connections, so a later connection can find what an
// earlier one remembered, and the size of the list tells whether it asked.
class FTPConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_SERVERS(QStringLiteral("vsftpd"), QStringLiteral("openssl"));
        store = std::make_shared<TrustedCertificatesFile>(temp.file(QStringLiteral("Velmora/trusted_certificates")));
    }

    FTPConnectRequest request(Security security, int port)
    {
        FTPConnectRequest r;
        r.security = security;
        r.host = QStringLiteral("127.0.0.1");
        r.port = port;
        r.user = testUser().name;
        r.password = testUser().password;
        r.certificates = store;
        // The answer is read when the question comes, not when the request is built. The callback
        // holds the fixture by pointer, so a request must not be used after its test has ended.
        r.ask = [this](const CertificateQuestion& question) {
            asked.append(question);
            return answer;
        };
        return r;
    }

    // The store's raw text, empty when the file does not exist. Comparing all of it also shows
    // entries that should not be there.
    QByteArray storeText() const
    {
        QFile file(store->path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempDir temp;
    std::shared_ptr<TrustedCertificatesFile> store;
    QList<CertificateQuestion> asked;
    bool answer = true;
};

TEST_F(FTPConnect, ExplicitFTPSAsksPinsRemembersAndAsksAgainWhenTheCertificateChanges)
{
    Vsftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("explicit"), Vsftpd::Mode::explicitTLS)) << server.error().toStdString();
    const Certificate& certificate = selfSignedCertificate();
    // Read straight from the certificate's own bytes, so what the connection reports is compared
    // with a value that did not pass through the server.
    const auto summary = CertificateSummary::fromDER(certificate.der);
    ASSERT_TRUE(summary);

    // Refused: nothing is remembered and the connection fails with its sentence.
    answer = false;
    EXPECT_EQ(messageOf([&] { connectFTP(request(Security::explicitTLS, server.port()), {}); }),
        QStringLiteral("You didn’t trust the server’s certificate, so Velmora didn’t connect."));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(asked[0].port, server.port());
    EXPECT_EQ(asked[0].certificate, *summary);
    EXPECT_FALSE(asked[0].changed);
    EXPECT_FALSE(asked[0].reason.isEmpty());
    EXPECT_FALSE(QFile::exists(store->path()));

    // Trusted: remembered, pinned, and the site works over TLS.
    answer = true;
    const auto fs = std::dynamic_pointer_cast<FTPFileSystem>(connectFTP(request(Security::explicitTLS, server.port()), {}));
    ASSERT_TRUE(fs);
    // The two records differ: the pin is the hash of the public key, in the form libcurl takes,
    // while the store keeps the fingerprint of the whole certificate after host and port.
    EXPECT_EQ(fs->options().pinnedKey, QStringLiteral("sha256//") + summary->publicKeySHA256);
    EXPECT_EQ(storeText(), QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port()).arg(certificate.sha256Fingerprint).toUtf8());
    const QString local = temp.write(QStringLiteral("up.txt"), QByteArray(300000, 'z'));
    fs->upload(local, QStringLiteral("/up.txt"), 0, {});
    fs->download(QStringLiteral("/up.txt"), temp.file(QStringLiteral("down.txt")), 0, {});
    EXPECT_EQ(temp.read(QStringLiteral("down.txt")), QByteArray(300000, 'z'));
    EXPECT_EQ(fs->list(QStringLiteral("/")).size(), 1);

    // The next connection is accepted without a question.
    connectFTP(request(Security::explicitTLS, server.port()), {});
    // Still two questions: the one refused and the one trusted.
    EXPECT_EQ(asked.size(), 2);

    // Same port, new certificate: asked again as changed; the old pin no longer connects.
    const OtherCertificate other = makeOtherCertificate();
    // The store's entries carry the port, so the server must come back on the same one. On another
    // port it would be a server not seen before, and its certificate would not count as changed.
    const int port = server.port();
    server.stop();
    ASSERT_TRUE(server.start(QStringLiteral("explicit"), Vsftpd::Mode::explicitTLS, other.certPath, other.keyPath, port))
        << server.error().toStdString();
    // Stays 0 when the listing throws nothing, so the check after the catch fails then as well.
    // The file system used here is the one connected earlier, which still holds the first
    // certificate's pin.
    quint32 code = 0;
    try {
        fs->list(QStringLiteral("/"));
    } catch (const RequestFailure& failure) {
        code = failure.code();
        EXPECT_EQ(failure.message(),
            QStringLiteral("The server showed another certificate than the one Velmora checked. Connect again to see it."));
    }
    EXPECT_EQ(code, 90u);

    answer = false;
    EXPECT_THROW(connectFTP(request(Security::explicitTLS, port), {}), FileSystemError);
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(asked[2].changed);
    EXPECT_NE(asked[2].certificate.fingerprint, summary->fingerprint);
    // Refusing the new certificate leaves the old entry in place, so the next attempt asks again,
    // as the fourth question. Accepting it then replaces the line: the exact comparison below
    // would fail if the old one were still there.
    EXPECT_TRUE(storeText().contains(certificate.sha256Fingerprint.toUtf8()));
    answer = true;
    connectFTP(request(Security::explicitTLS, port), {});
    EXPECT_EQ(storeText(), QStringLiteral("127.0.0.1:%1 %2\n").arg(port).arg(asked[3].certificate.fingerprint).toUtf8());
}

// The login's connection opens beside the certificate check, so a server that
// is slow to set up a session does so once meanwhile; that connection is the
// one logged in, and no third one opens.
TEST_F(FTPConnect, TheLoginConnectsWhileTheCertificateIsChecked)
{
    for (const auto& [mode, security] : {std::pair {Vsftpd::Mode::explicitTLS, Security::explicitTLS},
             std::pair {Vsftpd::Mode::implicitTLS, Security::implicitTLS}}) {
        SCOPED_TRACE(security == Security::explicitTLS ? "explicit" : "implicit");
        Vsftpd server;
        ASSERT_TRUE(server.start(QStringLiteral("early"), mode)) << server.error().toStdString();
        // The connections go to the relay's port, so the answer is remembered under that port and
        // not under the server's. Both the first connection and the measured one must therefore
        // use the same relay.
        Relay relay(server.port());
        // Trusted once, so the next connection asks nothing.
        connectFTP(request(security, relay.port()), {})->close();
        const qsizetype questions = asked.size();
        const int before = relay.accepted();

        // No greeting or handshake gets through until the second connection is there.
        relay.stallAfter(0);
        // Runs on its own thread because it cannot finish while the relay stalls, and only this
        // thread lets the relay go on.
        auto connected = std::async(std::launch::async, [&] { return connectFTP(request(security, relay.port()), {}); });
        // If the login waited for the certificate check, the count would stay at before + 1 until
        // the five seconds are over. A failed expectation does not leave the test, so the relay is
        // still released and the connecting thread can end.
        EXPECT_TRUE(waitUntil([&] { return relay.accepted() >= before + 2; }, std::chrono::seconds(5)));
        relay.release();
        const RemoteFileSystemPtr fs = connected.get();
        EXPECT_EQ(fs->list(QStringLiteral("/")).size(), 0);
        // Counted after a listing: one connection for the check and one for the login. A login
        // that dropped its early connection and opened another would make it before + 3.
        EXPECT_EQ(relay.accepted(), before + 2);
        EXPECT_EQ(asked.size(), questions);
        fs->close();
    }
}

TEST_F(FTPConnect, ImplicitFTPSTransfersOverTLS)
{
    Vsftpd server;
    ASSERT_TRUE(server.start(QStringLiteral("implicit"), Vsftpd::Mode::implicitTLS)) << server.error().toStdString();
    const auto fs = connectFTP(request(Security::implicitTLS, server.port()), {});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(fs->homeDirectory(), QStringLiteral("/"));
    fs->makeDirectory(QStringLiteral("/Ordner mit Ümlaut"));
    const QString local = temp.write(QStringLiteral("f.bin"), QByteArray(1 << 20, 'q'));
    fs->upload(local, QStringLiteral("/Ordner mit Ümlaut/f.bin"), 0, {});
    const auto entry = fs->stat(QStringLiteral("/Ordner mit Ümlaut/f.bin"));
    ASSERT_TRUE(entry);
    // The size, 1048576 bytes, is checked twice: as the server reports it and on the server's
    // disk, which also shows that the name with spaces and an umlaut arrived unchanged.
    EXPECT_EQ(entry->size, 1 << 20);
    EXPECT_EQ(QFileInfo(server.dataRoot() + QStringLiteral("/Ordner mit Ümlaut/f.bin")).size(), 1 << 20);
}

TEST_F(FTPConnect, FailuresHaveReadableSentences)
{
    Vsftpd plain;
    ASSERT_TRUE(plain.start(QStringLiteral("connect-plain"), Vsftpd::Mode::plain)) << plain.error().toStdString();
    Vsftpd secure;
    ASSERT_TRUE(secure.start(QStringLiteral("connect-explicit"), Vsftpd::Mode::explicitTLS)) << secure.error().toStdString();

    // Plain FTP: no probe, no question, no pin.
    const auto fs = std::dynamic_pointer_cast<FTPFileSystem>(connectFTP(request(Security::none, plain.port()), {}));
    ASSERT_TRUE(fs);
    EXPECT_FALSE(fs->options().pinnedKey);
    EXPECT_TRUE(asked.isEmpty());

    EXPECT_EQ(messageOf([&] { connectFTP(request(Security::explicitTLS, plain.port()), {}); }),
        QStringLiteral("127.0.0.1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit)."));
    // With implicit TLS the client expects a handshake from the first byte, but this server speaks
    // plain FTP, so there is no AUTH command to be refused and the sentence is another one.
    EXPECT_EQ(messageOf([&] { connectFTP(request(Security::implicitTLS, plain.port()), {}); }),
        QStringLiteral("127.0.0.1 didn’t start a secure connection."));

    // The fixture answers yes by default, so the certificate is accepted and the failure is the
    // login's own.
    auto wrong = request(Security::explicitTLS, secure.port());
    wrong.password = QStringLiteral("nope");
    EXPECT_EQ(messageOf([&] { connectFTP(wrong, {}); }), QStringLiteral("The server didn’t accept the login for tester@127.0.0.1."));

    // Active mode over TLS fails at once instead of hanging in libcurl.
    auto active = request(Security::explicitTLS, secure.port());
    active.passive = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { connectFTP(active, {}); }),
        QStringLiteral("Active mode doesn’t work with FTPS. Turn on passive mode for this site."));
    // The same settings given straight to the file system, without the connector, must fail as
    // well. The five seconds cover both attempts together.
    FTPFileSystem::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = secure.port();
    options.user = testUser().name;
    options.password = testUser().password;
    options.security = Security::explicitTLS;
    options.passive = false;
    EXPECT_THROW(FTPFileSystem(options).list(QStringLiteral("/")), FileSystemError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // Without a store only a certificate the system trusts can pass.
    auto storeless = request(Security::explicitTLS, secure.port());
    // The answer is still yes, and this server's certificate was accepted above, yet the
    // connection ends with the sentence of a refusal: neither counts without a store, and a
    // self-signed certificate has no other way to pass.
    storeless.certificates.reset();
    EXPECT_EQ(messageOf([&] { connectFTP(storeless, {}); }),
        QStringLiteral("You didn’t trust the server’s certificate, so Velmora didn’t connect."));

    // A port with no server behind it: the system refuses the connection at once, before any
    // question of TLS.
    auto closed = request(Security::explicitTLS, freePort());
    EXPECT_EQ(messageOf([&] { connectFTP(closed, {}); }), QStringLiteral("127.0.0.1 refused the connection."));
}
