#pragma once

// Certificates made in memory for TLS tests, and a one-connection loopback
// server that runs a scripted exchange on its own thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

namespace testtls {

// A P-256 certificate with its key (PEM) and its DER.
struct Issued {
    QByteArray certificatePEM;
    QByteArray keyPEM;
    QByteArray der;
};

// A certificate for the given DNS names and IP addresses, signed by `issuer`
// (self-signed when there is none); `authority` makes it a CA.
Issued issue(const QString& commonName, const QStringList& hosts, const Issued* issuer = nullptr,
    bool authority = false);

// The raw side of one accepted connection.
class Peer {
public:
    explicit Peer(int fd)
        : m_fd(fd)
    {
    }
    void send(const QByteArray& bytes);
    // Up to `max` bytes; empty at the end of the stream or on an error.
    QByteArray receive(int max = 4096);
    // Reads until the text holds `marker` (or the stream ends).
    QByteArray receiveUntil(const QByteArray& marker);
    // Runs the server side of a TLS handshake with `leaf` (and `chain` after it).
    bool acceptTLS(const Issued& leaf, const QList<Issued>& chain = {});
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Listens on 127.0.0.1 at a free port; hands each connection, one after the
// other, to the script. The destructor waits for the script to end.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(Peer&)> script);
    ~ScriptedServer();
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

}
