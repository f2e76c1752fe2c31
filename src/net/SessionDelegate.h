#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// The trust and login side of one WebDAV connection: the site's login, given
// once per request, and over HTTPS the decision about the server's certificate.
// Thread-safe.
class SessionDelegate {
public:
    // How the server's login challenge was answered last; the next request
    // offers the same scheme at once.
    enum class LoginScheme { unknown, basic, digest };

    SessionDelegate(QString host, int port, QString user, QString password);
    virtual ~SessionDelegate() = default;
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

private:
    QString m_host;
    int m_port;
    QString m_user;
    QString m_password;
    mutable std::mutex m_mutex;
    LoginScheme m_scheme = LoginScheme::unknown;
};
