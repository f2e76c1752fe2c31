#pragma once

#include "kit/TrustedCertificatesFile.h"

#include <QString>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// The trust and login side of one WebDAV connection: the site's login, given
// once per request, and over HTTPS the decision about the server's certificate,
// taken before a request connects so that no connection waits on the user.
// Thread-safe.
class SessionDelegate {
public:
    // The scheme the server's login challenge was answered with last; the next
    // request offers it at once.
    enum class LoginScheme { unknown, basic, digest };

    // What requests over HTTPS accept: the key of the certificate that was
    // decided on, and whether the system trusts it (then its chain and host
    // name are checked as well).
    struct ServerTrust {
        QString pinnedKey; // "sha256//<base64>"
        bool systemTrusted = false;
        bool operator==(const ServerTrust&) const = default;
    };

    SessionDelegate(QString host, int port, QString user, QString password,
        std::shared_ptr<TrustedCertificatesFile> certificates = {}, CertificateAsk ask = {});
    SessionDelegate(const SessionDelegate&) = delete;
    SessionDelegate& operator=(const SessionDelegate&) = delete;

    // The site's host as stored (never bracketed), named in sentences.
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }

    LoginScheme loginScheme() const;
    // After a reply: the schemes the server offered in its challenge (if any)
    // and the final status. A refused login forgets the scheme.
    void noteLogin(bool offeredBasic, bool offeredDigest, int status);

    // The decision for the server's certificate. The first request fetches the
    // certificate with a handshake of its own; one the system does not trust
    // goes to the trusted-certificates store, which asks the user unless it
    // remembers it. Requests that need the decision meanwhile wait for it and
    // share its outcome. Throws ServerCertificate::rejected() when the user
    // refuses, ServerCertificate::unreadable() when the certificate cannot be
    // read, a FileSystemError naming the
    // host when no certificate can be fetched, or CancellationError.
    ServerTrust serverTrust(std::stop_token stop);
    // The server presented another certificate than `used`: the next request
    // decides again.
    void forgetServerTrust(const ServerTrust& used);

private:
    struct Decision {
        bool done = false;
        std::optional<ServerTrust> trust;
        std::exception_ptr error;
    };

    ServerTrust decide(std::stop_token stop);

    const QString m_host;
    const int m_port;
    const QString m_user;
    const QString m_password;
    const std::shared_ptr<TrustedCertificatesFile> m_certificates;
    const CertificateAsk m_ask;

    mutable std::mutex m_mutex;
    LoginScheme m_scheme = LoginScheme::unknown;

    std::mutex m_trustMutex;
    std::condition_variable_any m_trustDecided;
    std::optional<ServerTrust> m_trust;
    std::shared_ptr<Decision> m_deciding;
};
