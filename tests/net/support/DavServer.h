#pragma once

// Apache httpd with mod_dav on 127.0.0.1 for the WebDAV tests, with Debian's
// default modules (mod_dir answers a folder without its trailing "/" with
// 301): one plain HTTP port and one HTTPS port with a self-signed certificate,
// and one plain port that sends every request to the HTTPS one (which sends
// "/downgrade" to plain HTTP on its own port). The served
// folder is the site's root and also "/dav" (an Alias). Basic login for the
// test user everywhere except three folders:
//   /digest   Digest login (same user and password)
//   /other    Basic login for another user only
//   /norange  Range headers ignored (whole-file 200 replies)

#include "net/support/ServerHarness.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

class DavServer {
public:
    // Before start(): listens on this address, inside this network namespace
    // ("ip netns"), in place of 127.0.0.1 here.
    void setNetwork(const QString& address, const QString& networkNamespace);
    // Starts the server; false with the reason in error().
    bool start(const harness::Certificate& certificate = harness::selfSignedCertificate());
    void stop();
    void signalAll(int signal) { m_process.signalAll(signal); }
    // Stops and starts again on the same ports, serving another certificate.
    bool restart(const harness::Certificate& certificate);
    QString error() const { return m_error; }

    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }
    int redirectingPort() const { return m_redirectingPort; }
    QString origin(bool secure) const;
    QString user() const;
    QString password() const;

    // Files under the served folder ("a/b.txt"), owned by the server's user.
    QString dataPath(const QString& relative = {}) const;
    void put(const QString& relative, const QByteArray& data) const;
    void mkdir(const QString& relative) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;

    // Request lines of the access log since the last clearLog(), waiting until
    // at least `atLeast` are there: "<request line> <status> range=… depth=…
    // overwrite=… destination=… auth=<yes|no>".
    QStringList requests(int atLeast = 0, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Whether a request line holding `part` is logged (since clearLog()) within the timeout.
    bool logged(const QString& part, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clearLog();

private:
    bool writeConfig(const harness::Certificate& certificate);
    bool startInNamespace(const QString& program, const QStringList& arguments, const harness::ServerProcess::Options& options);

    harness::ServerProcess m_process;
    QString m_root;
    QString m_address = QStringLiteral("127.0.0.1");
    QString m_namespace;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    int m_redirectingPort = 0;
    qint64 m_logOffset = 0;
    QString m_error;
};
