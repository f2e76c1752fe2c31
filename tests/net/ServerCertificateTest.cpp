/*
 * Drives the certificate probes against scripted servers on this computer, then checks the verdict
 * on a chain and the pin that comes out of it. A script plays the server's half of one
 * conversation, so a test decides which bytes the probe meets and when. What a probe returns, the
 * leaf's DER with a verdict and a reason, has the same shape as what acceptedPin takes, but the
 * pin tests build that value by hand and need no connection. Certificates are issued afresh in
 * each test that needs them. The later helpers rewrite DER by hand to get certificates that
 * OpenSSL reads although they are not strictly encoded.
 */
#include "net/ServerCertificate.h"

#include "kit/Cancellation.h"
#include "kit/CertificateSummary.h"
#include "kit/DER.h"
#include "net/support/TestTLS.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <chrono>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;
using testtls::Peer;
using testtls::ScriptedServer;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

// The text returned when nothing is thrown matches no expected sentence, so a probe that succeeds
// by surprise shows up in the comparison.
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
    // The variable belongs to the whole process, so the object has to exist before a verdict is
    // asked for and stay until the last one.
    explicit TrustStoreOverride(const QString& file)
    {
        m_old = qgetenv("SSL_CERT_FILE");
        // Kept apart from the value, as qgetenv gives an empty array both for an unset variable
        // and for an empty one. Without it the destructor could not tell which of the two to
        // restore.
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
        // "220-" opens a reply of several lines that ends only with a line starting "220 ". The
        // first piece stops right after the digits of that last line, the second before its line
        // end, so a probe that judged by the digits alone would answer too early.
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
    // The script stores the command before it sends the 234 the probe waits for, so it is filled
    // in by now.
    EXPECT_EQ(command, "AUTH TLS\r\n");
    EXPECT_EQ(seen.der, leaf.der);
    // The leaf is self-signed, and it was issued for the name localhost while the probe asked for
    // 127.0.0.1.
    EXPECT_FALSE(seen.valid);
    EXPECT_FALSE(seen.reason.isEmpty());
    EXPECT_TRUE(seen.reason[0].isUpper()) << seen.reason.toStdString();
}

TEST(ServerCertificate, ExplicitProbeFailures)
{
    // Each script is paired with the exact sentence the user gets. Text the server sent is quoted
    // without its code: "421 Too many users" ends up as "(Too many users)".
    const struct {
        std::function<void(Peer&)> script;
        QString expected;
    } cases[] = {
        // Asked again after a pause each time, as a limit may still count a session just ended.
        {[](Peer& p) { p.send("421 Too many users\r\n"); },
            "127.0.0.1 limits how many connections one computer may have, and refused another (Too many users)."},
        {[](Peer& p) { p.send("530 Not now\r\n"); }, "127.0.0.1 isn’t an FTP server."},
        {[](Peer& p) {
             // A proper greeting comes first, so the refusal is put down to missing TLS support
             // and not, as with the 530 above, to the server not being FTP.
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
                 // The client has nothing to say before the greeting is complete, so a readable
                 // socket means it hung up. The zero timeout only looks, and without this check
                 // the script would go on for ever.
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
             // Takes in the client's opening TLS message first, so that the plain text arrives
             // where the server's handshake answer should be.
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
    // The byte that marks a TLS handshake record. A client that waited for a greeting, as explicit
    // FTPS does, would have sent nothing here.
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
        // Borrows a port number from a server that is gone at the end of the block, so that
        // nothing listens there when the probe connects.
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
    // The server never greets, so the stop arrives while the probe is waiting to read. The limit
    // of five seconds is far above the 100 ms before the stop, to leave room for a slow machine.
    EXPECT_THROW(ServerCertificate::probeFTP(localhost, server.port(), false, stop.get_token()), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The thread uses `stop` by reference, and destroying a thread that was not joined would end
    // the whole program.
    stopper.join();
}

TEST(ServerCertificate, VerdictFollowsTheSystemStoreAndTheHostName)
{
    const auto authority = testtls::issue(QStringLiteral("Velmora Test CA"), {}, nullptr, true);
    const auto leaf = testtls::issue(QStringLiteral("server"), {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")},
        &authority);
    const auto selfSigned = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("localhost")});
    TempDir dir;
    // Declared after `dir`, so it is destroyed first and the variable no longer names the file
    // when the folder goes.
    TrustStoreOverride store(dir.write(QStringLiteral("ca.pem"), authority.certificatePEM));

    const auto good = ServerCertificate::seen({leaf.der, authority.der}, QStringLiteral("localhost"));
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->valid);
    EXPECT_EQ(good->reason, QString());
    EXPECT_EQ(good->der, leaf.der);
    // The authority is left out of the chain here: the store supplies it. This also covers a match
    // on an address instead of a name.
    EXPECT_TRUE(ServerCertificate::seen({leaf.der}, QStringLiteral("127.0.0.1"))->valid);

    // One fault at a time: this chain is trusted but the name is wrong, while the self-signed one
    // below has the right name and no trusted issuer. The two reasons must differ, so that the
    // user learns which it is.
    const auto otherHost = ServerCertificate::seen({leaf.der}, QStringLiteral("example.org"));
    EXPECT_FALSE(otherHost->valid);
    EXPECT_FALSE(otherHost->reason.isEmpty());
    const auto untrusted = ServerCertificate::seen({selfSigned.der}, QStringLiteral("localhost"));
    EXPECT_FALSE(untrusted->valid);
    EXPECT_NE(untrusted->reason, otherHost->reason);
    // With no certificate at all there is no verdict to give, so the result is empty, not invalid.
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
    // Reads `answer` when called, so the test can change the user's mind later without a new
    // callback.
    const CertificateAsk ask = [&](const CertificateQuestion& question) {
        ++asked;
        EXPECT_EQ(question.reason, QStringLiteral("Self-signed"));
        return answer;
    };

    // A valid certificate gives its pin without a question, and nothing is written to the file.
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
    // One question for the refusal and one for the first acceptance. The second acceptance finds
    // the certificate remembered in the file and asks nothing, while the refusal was not
    // remembered.
    EXPECT_EQ(asked, 2);
    // Being marked valid doesn't help: a pin is made from the public key, and these bytes hold
    // none.
    EXPECT_THROW(ServerCertificate::acceptedPin({QByteArray("junk"), true, {}}, QStringLiteral("h"), 21, &file, ask),
        FileSystemError);
}

namespace {

// A length as DER writes it, or in long form though it is short.
QByteArray lengthBytes(qsizetype length, bool longForm)
{
    // Below 128 the length is its own single byte. Otherwise a byte of 0x80 plus the count of
    // length bytes comes first, highest byte next: 300 becomes 82 01 2C, and 13 in long form
    // becomes 81 0D.
    if (length < 0x80 && !longForm)
        return QByteArray(1, char(length));
    QByteArray bytes;
    for (qsizetype rest = length; rest > 0; rest >>= 8)
        bytes.prepend(char(rest & 0xFF));
    // The loop adds nothing for zero, which still needs one byte in long form: 81 00.
    if (bytes.isEmpty())
        bytes = QByteArray(1, '\0');
    return char(0x80 | bytes.size()) + bytes;
}

// The element written again with the element `path` leads to (child indices
// from it) given its length in long form, and every length around it fitted.
QByteArray withLongLength(const QByteArray& der, const DER::Element& element, QList<qsizetype> path)
{
    const QByteArray tag(1, char(element.tag));
    if (path.isEmpty()) {
        const QByteArray content = der.mid(element.contentStart, element.end - element.contentStart);
        return tag + lengthBytes(content.size(), true) + content;
    }
    // `path` is this call's own copy, so taking from it leaves the caller's list alone.
    const qsizetype next = path.takeFirst();
    const QList<DER::Element> children = DER::children(der, element);
    QByteArray content;
    for (qsizetype i = 0; i < children.size(); ++i) {
        const DER::Element& child = children.at(i);
        // Only the child on the path is rebuilt. The others are copied with their headers, byte
        // for byte.
        content += i == next ? withLongLength(der, child, path) : der.mid(child.start, child.end - child.start);
    }
    // The length is worked out again, as the rebuilt child may have grown.
    return tag + lengthBytes(content.size(), false) + content;
}

bool openSSLReads(const QByteArray& der)
{
    // d2i_X509 moves the pointer it is given, hence a local one. X509_free accepts the null of a
    // failed read.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    X509* certificate = d2i_X509(nullptr, &bytes, long(der.size()));
    X509_free(certificate);
    return certificate != nullptr;
}

} // namespace

// Bytes OpenSSL reads as a certificate but that are not its one encoding are
// refused without a question, saying they cannot be read: the user refused nothing.
TEST(ServerCertificate, ACertificateNotInStrictDERIsRefusedAsUnreadable)
{
    const auto leaf = testtls::issue(QStringLiteral("localhost"), {QStringLiteral("localhost")});
    const QByteArray& der = leaf.der;
    const DER::Element certificate = *DER::read(der, 0);
    const QList<DER::Element> fields = DER::children(der, DER::children(der, certificate).first());
    // The version is optional and comes first, tagged 0xA0. When present it shifts the rest by
    // one: the issuer is then field 3 (1 + 2) and the public key field 6 (1 + 5).
    const qsizetype first = fields.first().tag == 0xA0 ? 1 : 0;

    QByteArray primitiveIssuer = der;
    // SEQUENCE is normally written 0x30. Clearing its constructed bit, 0x20, leaves 0x10 with
    // every length unchanged.
    primitiveIssuer[fields.at(first + 2).start] = char(0x10);
    // The key's algorithm, a short SEQUENCE, with its length in long form.
    const QByteArray longLength = withLongLength(der, certificate, {0, first + 5, 0});

    TempDir dir;
    TrustedCertificatesFile file(dir.file(QStringLiteral("tc")));
    int asked = 0;
    const CertificateAsk ask = [&](const CertificateQuestion&) {
        ++asked;
        // Agrees to everything, so a refusal below can't have come from the user.
        return true;
    };
    for (const QByteArray& bytes : {primitiveIssuer, longLength}) {
        // Makes sure the change is one OpenSSL tolerates. Otherwise the refusal would prove
        // nothing about strictness.
        ASSERT_TRUE(openSSLReads(bytes));
        for (const bool valid : {false, true}) {
            try {
                ServerCertificate::acceptedPin({bytes, valid, QStringLiteral("Self-signed")}, QStringLiteral("h"), 21,
                    &file, ask);
                ADD_FAILURE() << "accepted " << bytes.toHex().constData();
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.message(),
                    QStringLiteral("The server’s certificate can’t be read, so Velmora didn’t connect."));
            }
        }
    }
    EXPECT_EQ(asked, 0);
    // The one-byte length became two bytes, and no length around it needed another byte to hold
    // the larger number.
    EXPECT_EQ(longLength.size(), der.size() + 1);
}
