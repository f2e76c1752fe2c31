/*
 * Builds X.509 certificates in memory with OpenSSL and runs a loopback TCP server that hands its
 * connections to a caller's function. What issue() returns can be passed back to it as the issuer
 * of another certificate, or to Peer::acceptTLS() as the leaf or part of the chain. ScriptedServer
 * accepts on a thread of its own and runs the script for one connection at a time. A script that
 * does not return therefore holds up later connections and the destructor.
 */
#include "net/support/TestTLS.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testtls {

namespace {

QByteArray pemOf(auto writer, auto* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    writer(bio, object);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since data points into the BIO's own buffer and dies with it.
    QByteArray result(data, int(length));
    BIO_free(bio);
    return result;
}

// The caller owns the returned key, which is null when the PEM cannot be parsed.
EVP_PKEY* keyFrom(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

X509* certificateFrom(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the certificates from which "hash" and "keyid" are worked out.
void addExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (!extension)
        throw std::runtime_error("bad extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

} // namespace

// Without an issuer the certificate signs itself.
Issued issue(const QString& commonName, const QStringList& hosts, const Issued* issuer, bool authority)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* certificate = X509_new();
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(certificate, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial is positive in DER without an extra leading zero byte:
    // 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Valid from an hour ago, which tolerates a peer's slow clock, until 30 days (2,592,000
    // seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 30);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(commonName.toUtf8().constData()), -1, -1, 0);

    // When self-signing, these two are aliases of certificate and key, so the subject and public
    // key must be set before this point and only a real issuer's objects are freed separately
    // below.
    X509* issuerCertificate = issuer ? certificateFrom(issuer->certificatePEM) : certificate;
    EVP_PKEY* signingKey = issuer ? keyFrom(issuer->keyPEM) : key;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    addExtension(certificate, issuerCertificate, NID_basic_constraints,
        authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (authority)
        addExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier, which certificates made here carry.
    if (issuer)
        addExtension(certificate, issuerCertificate, NID_authority_key_identifier, "keyid");
    if (!hosts.isEmpty()) {
        QStringList names;
        for (const QString& host : hosts) {
            // Sixteen bytes hold an IPv6 address, the larger of the two forms tried.
            QByteArray probe(16, 0);
            const bool ip = inet_pton(AF_INET, host.toUtf8().constData(), probe.data()) == 1
                || inet_pton(AF_INET6, host.toUtf8().constData(), probe.data()) == 1;
            names.append((ip ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + host);
        }
        addExtension(certificate, issuerCertificate, NID_subject_alt_name, names.join(QLatin1Char(',')).toUtf8());
    }
    // The signature covers everything set above, so it comes last.
    X509_sign(certificate, signingKey, EVP_sha256());

    Issued result;
    result.certificatePEM = pemOf(PEM_write_bio_X509, certificate);
    result.keyPEM = pemOf([](BIO* bio, EVP_PKEY* k) {
        return PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    }, key);
    // The first call only measures. The second advances the pointer it is given, hence the
    // separate out.
    const int length = i2d_X509(certificate, nullptr);
    result.der.resize(length);
    auto* out = reinterpret_cast<unsigned char*>(result.der.data());
    i2d_X509(certificate, &out);

    if (issuer) {
        X509_free(issuerCertificate);
        EVP_PKEY_free(signingKey);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

// Repeats after partial writes and gives up silently on an error. MSG_NOSIGNAL keeps a closed peer
// from killing the process with SIGPIPE.
void Peer::send(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// Blocks for one read; an empty result means either end of stream or an error.
QByteArray Peer::receive(int max)
{
    QByteArray buffer(max, Qt::Uninitialized);
    const ssize_t n = ::recv(m_fd, buffer.data(), size_t(max), 0);
    buffer.truncate(n > 0 ? n : 0);
    return buffer;
}

// Searches all bytes so far, so a marker split between reads is found. The result may run past the
// marker, or lack it if the stream ended first.
QByteArray Peer::receiveUntil(const QByteArray& marker)
{
    QByteArray all;
    while (!all.contains(marker)) {
        const QByteArray chunk = receive();
        if (chunk.isEmpty())
            break;
        all += chunk;
    }
    return all;
}

// Performs only the handshake. The socket stays open afterwards, and send() and receive() still
// work on it without encryption.
bool Peer::acceptTLS(const Issued& leaf, const QList<Issued>& chain)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    X509* certificate = certificateFrom(leaf.certificatePEM);
    EVP_PKEY* key = keyFrom(leaf.keyPEM);
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    for (const Issued& extra : chain) {
        X509* c = certificateFrom(extra.certificatePEM);
        SSL_CTX_add1_chain_cert(context, c);
        // The context took its own reference.
        X509_free(c);
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, m_fd);
    const bool accepted = SSL_accept(ssl) == 1;
    SSL_free(ssl);
    X509_free(certificate);
    EVP_PKEY_free(key);
    SSL_CTX_free(context);
    return accepted;
}

ScriptedServer::ScriptedServer(std::function<void(Peer&)> script)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 4) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener; port 0 above let the kernel choose the
    // one read back into m_port.
    m_thread = std::thread([this, script = std::move(script)] {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            Peer peer(fd);
            script(peer);
            ::close(fd);
        }
    });
}

ScriptedServer::~ScriptedServer()
{
    // Wakes an accept that never got a connection.
    ::shutdown(m_listener, SHUT_RDWR);
    // Joining before the close keeps the thread from accepting on a descriptor number that has
    // been reused.
    m_thread.join();
    ::close(m_listener);
}

} // namespace testtls
