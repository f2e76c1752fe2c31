#pragma once

#include "kit/FileSystemError.h"
#include "kit/TrustedCertificatesFile.h"
#include "net/EarlySocket.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <stop_token>

// Fetching a TLS server's certificate before the real connection is made, the
// system's verdict on it, and the trust decision that turns it into a pin.
namespace ServerCertificate {

// The leaf certificate a server presented and the system's verdict on it.
struct Seen {
    QByteArray der;
    bool valid = false; // chain to a system root and host name both check out
    QString reason;     // why not, when not valid; "" when valid

    bool operator==(const Seen&) const = default;
};

// FTPS: explicit speaks the greeting and "AUTH TLS" first, implicit starts TLS
// at once. The handshake is refused as soon as the certificate is seen, so
// nothing is ever sent over it. Throws FileSystemError with a finished sentence
// naming the host (a ConnectionFailure when the connection failed), or
// CancellationError. With `early`, the connection the login will use starts
// as soon as this one is made, to the same address.
Seen probeFTP(const QString& host, int port, bool implicit, std::stop_token stop = {}, EarlySocket* early = nullptr);

// TLS at once on host:port (HTTPS, implicit FTPS); same rules as probeFTP.
Seen probeTLS(const QString& host, int port, std::stop_token stop = {}, EarlySocket* early = nullptr);

// The system's verdict on a chain as a server sent it (leaf first, DER), with
// the host name (or IP address) checked. Nothing for an empty chain.
std::optional<Seen> seen(const QList<QByteArray>& chain, const QString& host);

// "You didn’t trust the server’s certificate, so Velmora didn’t connect."
const FileSystemError& rejected();
// "The server’s certificate can’t be read, so Velmora didn’t connect.": for
// a certificate the summary's reader refuses (one not in strict DER).
const FileSystemError& unreadable();

// The trust decision of a connect: a certificate the system trusts is taken
// without a question; any other goes to the trusted-certificates store, which
// asks the user unless it remembers it (without a store, nothing else passes).
// Returns the pin for libcurl ("sha256//" + base64 public-key hash); throws
// rejected() on a No, unreadable() when the certificate cannot be read.
QString acceptedPin(const Seen& seen, const QString& host, int port, TrustedCertificatesFile* certificates,
    const CertificateAsk& ask);

}
