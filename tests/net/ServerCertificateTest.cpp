#include "net/ServerCertificate.h"

#include "kit/Cancellation.h"
#include "kit/CertificateSummary.h"
#include "net/support/TestTLS.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;
using testtls::Peer;
using testtls::ScriptedServer;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

QString probeError(int port, bool implicit, std::stop_token stop = {})
{
    try {
        ServerCertificate::probeFTP(localhost, port, implicit, stop);
    } catch (const FileSystemError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Points the system trust store at one file for the lifetime of the object.
class TrustStoreOverride {
public:
    explicit TrustStoreOverride(const QString& file)
    {
        m_old = qgetenv("SSL_CERT_FILE");
        m_had = qEnvironmentVariableIsSet("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", file.toLocal8Bit());
    }
    ~TrustStoreOverride()
    {
        if (m_had)
            qputenv("SSL_CERT_FILE", m_old);
        else
            qunsetenv("SSL_CERT_FILE");
    }

private:
    QByteArray m_old;
    bool m_had = false;
};

} // namespace

TEST(ServerCertificate, ExplicitProbeReadsRepliesInPiecesAndCapturesTheLeaf)
{
    const auto leaf = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("localhost")});
    QByteArray command;
    ScriptedServer server([&](Peer& peer) {
        peer.send("220-Welcome\r\n220");
        std::this_thread::sleep_for(20ms);
        peer.send(" Ready");
        std::this_thread::sleep_for(20ms);
        peer.send("\r\n");
        command = peer.receiveUntil("\n");
        peer.send("234 Proceed with negotiation.\r\n");
        peer.acceptTLS(leaf);
    });
    const auto seen = ServerCertificate::probeFTP(localhost, server.port(), false);
    EXPECT_EQ(command, "AUTH TLS\r\n");
    EXPECT_EQ(seen.der, leaf.der);
    EXPECT_FALSE(seen.valid);
    EXPECT_FALSE(seen.reason.isEmpty());
    EXPECT_TRUE(seen.reason[0].isUpper()) << seen.reason.toStdString();
}

TEST(ServerCertificate, ExplicitProbeFailures)
{
    const struct {
        std::function<void(Peer&)> script;
        QString expected;
    } cases[] = {
        // Asked again after a pause each time, as a limit may still count a session just ended.
        {[](Peer& p) { p.send("421 Too many users\r\n"); },
            "127.0.0.1 limits how many connections one computer may have, and refused another (Too many users)."},
        {[](Peer& p) { p.send("530 Not now\r\n"); }, "127.0.0.1 isn’t an FTP server."},
        {[](Peer& p) {
             p.send("220 Ready\r\n");
             p.receiveUntil("\n");
             p.send("502 Command not implemented.\r\n");
         },
            "127.0.0.1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit)."},
        {[](Peer& p) { p.send("220 Ready"); }, "The server ended the connection."},
        {[](Peer& p) { p.send("220-Only a first line\r\n"); }, "The server ended the connection."},
        {[](Peer& p) {
             // Never a complete line: the probe gives up after twenty reads.
             while (true) {
                 p.send("2");
                 std::this_thread::sleep_for(2ms);
                 pollfd fd {p.fd(), POLLIN, 0};
                 if (::poll(&fd, 1, 0) > 0)
                     break;
             }
         },
            "The server ended the connection."},
        {[](Peer& p) {
             p.send("220 Ready\r\n");
             p.receiveUntil("\n");
             p.send("234 Go ahead\r\n");
             p.receive();
             p.send("this is not TLS\r\n");
         },
            "127.0.0.1 didn’t start a secure connection."},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        EXPECT_EQ(probeError(server.port(), false), c.expected);
    }
}

TEST(ServerCertificate, ImplicitProbeStartsWithTLSAndRefusedPortsAreNamed)
{
    const auto leaf = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("127.0.0.1")});
    QByteArray first;
    ScriptedServer server([&](Peer& peer) {
        // A TLS record, not FTP text, comes first; then the server gives up.
        first = peer.receive(1);
    });
    EXPECT_EQ(probeError(server.port(), true), QStringLiteral("127.0.0.1 didn’t start a secure connection."));
    EXPECT_EQ(first, QByteArray(1, char(0x16)));

    // A refusal for a limit comes in plain text, and is asked again as over explicit TLS.
    ScriptedServer limited([](Peer& peer) { peer.send("421 There are too many connections.\r\n"); });
    EXPECT_EQ(probeError(limited.port(), true),
        QStringLiteral("127.0.0.1 limits how many connections one computer may have, and refused another "
                       "(There are too many connections.)."));

    ScriptedServer tls([&](Peer& peer) { peer.acceptTLS(leaf); });
    const auto seen = ServerCertificate::probeFTP(localhost, tls.port(), true);
    EXPECT_EQ(seen.der, leaf.der);
    EXPECT_FALSE(seen.valid);

    int closedPort = 0;
    {
        ScriptedServer gone([](Peer&) {});
        closedPort = gone.port();
    }
    EXPECT_EQ(probeError(closedPort, false), QStringLiteral("127.0.0.1 refused the connection."));
}

TEST(ServerCertificate, ProbeEndsPromptlyWhenStopped)
{
    std::stop_source stop;
    ScriptedServer server([&](Peer& peer) {
        // Stays silent until the client goes away.
        peer.receive();
    });
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(ServerCertificate::probeFTP(localhost, server.port(), false, stop.get_token()), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    stopper.join();
}

TEST(ServerCertificate, VerdictFollowsTheSystemStoreAndTheHostName)
{
    const auto authority = testtls::issue(QStringLiteral("Velmora Test CA"), {}, nullptr, true);
    const auto leaf = testtls::issue(QStringLiteral("server"), {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")},
        &authority);
    const auto selfSigned = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("localhost")});
    TempDir dir;
    TrustStoreOverride store(dir.write(QStringLiteral("ca.pem"), authority.certificatePEM));

    const auto good = ServerCertificate::seen({leaf.der, authority.der}, QStringLiteral("localhost"));
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->valid);
    EXPECT_EQ(good->reason, QString());
    EXPECT_EQ(good->der, leaf.der);
    EXPECT_TRUE(ServerCertificate::seen({leaf.der}, QStringLiteral("127.0.0.1"))->valid);

    const auto otherHost = ServerCertificate::seen({leaf.der}, QStringLiteral("example.org"));
    EXPECT_FALSE(otherHost->valid);
    EXPECT_FALSE(otherHost->reason.isEmpty());
    const auto untrusted = ServerCertificate::seen({selfSigned.der}, QStringLiteral("localhost"));
    EXPECT_FALSE(untrusted->valid);
    EXPECT_NE(untrusted->reason, otherHost->reason);
    EXPECT_FALSE(ServerCertificate::seen({}, QStringLiteral("localhost")));

    // Over the wire: the chain is judged, but only the leaf comes back.
    ScriptedServer server([&](Peer& peer) { peer.acceptTLS(leaf, {authority}); });
    const auto probed = ServerCertificate::probeTLS(QStringLiteral("localhost"), server.port());
    EXPECT_TRUE(probed.valid) << probed.reason.toStdString();
    EXPECT_EQ(probed.der, leaf.der);
}

TEST(ServerCertificate, AcceptedPinAsksOnlyForUntrustedCertificates)
{
    const auto leaf = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("localhost")});
    const auto summary = CertificateSummary::fromDER(leaf.der);
    ASSERT_TRUE(summary);
    const QString pin = QStringLiteral("sha256//") + summary->publicKeySHA256;
    TempDir dir;
    TrustedCertificatesFile file(dir.file(QStringLiteral("tc")));
    int asked = 0;
    bool answer = false;
    const CertificateAsk ask = [&](const CertificateQuestion& question) {
        ++asked;
        EXPECT_EQ(question.reason, QStringLiteral("Self-signed"));
        return answer;
    };

    EXPECT_EQ(ServerCertificate::acceptedPin({leaf.der, true, {}}, QStringLiteral("h"), 21, &file, ask), pin);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QFile::exists(file.path()));

    const ServerCertificate::Seen untrusted {leaf.der, false, QStringLiteral("Self-signed")};
    try {
        ServerCertificate::acceptedPin(untrusted, QStringLiteral("h"), 21, &file, ask);
        ADD_FAILURE() << "refused certificate accepted";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("You didn’t trust the server’s certificate, so Velmora didn’t connect."));
    }
    answer = true;
    EXPECT_EQ(ServerCertificate::acceptedPin(untrusted, QStringLiteral("h"), 21, &file, ask), pin);
    EXPECT_EQ(ServerCertificate::acceptedPin(untrusted, QStringLiteral("h"), 21, &file, ask), pin);
    EXPECT_EQ(asked, 2);
    EXPECT_THROW(ServerCertificate::acceptedPin({QByteArray("junk"), true, {}}, QStringLiteral("h"), 21, &file, ask),
        FileSystemError);
}
