#pragma once

#include "net/NetworkFailure.h"
#include "net/SSHOffer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <exception>

// A failure of the SSH transport or of an SFTP request, before it is worded
// for the user (readable() does that).
class SSHError : public std::exception {
    Q_DECLARE_TR_FUNCTIONS(SSHError)
public:
    enum class Kind {
        authenticationFailed,
        // The login needs what the site lacks: answers beyond its password
        // (keyboard-interactive questions, a second factor), a key as well as
        // a password, or a key where the site has a password.
        loginNeedsMore,
        loginNeedsKeyAndPassword,
        loginNeedsKey,
        // The key exchange found no algorithm of one kind that both sides
        // accept: algorithm() says which; the description lists the server's.
        noCommonAlgorithm,
        // A status reply of the SFTP server: code and the server's message,
        // empty when it gave none of its own.
        sftpStatus,
        // The connection failed below SSH (not found, refused, timed out,
        // ended, broken, unreachable): failure() says how; the description
        // keeps the system's or the library's words.
        network,
        // The server refused a channel's request (a subsystem it lacks, a
        // command it refuses); the description keeps the library's words.
        requestRefused,
        // The server has no "sftp" subsystem.
        noSFTP,
        // The login shell printed the description before SFTP's first reply.
        sftpAfterText,
        // SFTP ended before its first reply, with the description as the
        // server's words (a login shell that lets nobody in).
        sftpRefused,
        // The server opened no channel (a session) on the connection and none
        // of ours was open to wait for: its limit of sessions per connection.
        channelRefused,
        // The connection answers, but the server left one request unanswered
        // for SSHActivity::requestLimit().
        requestUnanswered,
        // A command that ended with another status than 0, by a signal or
        // without a status; the description says which.
        commandFailed,
        // Anything else; the description says what.
        other,
    };

    SSHError(Kind kind, QString description, quint32 statusCode = 0);

    static SSHError other(QString description) { return SSHError(Kind::other, std::move(description)); }
    static SSHError status(quint32 code, QString message) { return SSHError(Kind::sftpStatus, std::move(message), code); }
    static SSHError network(NetworkFailure failure, QString description = {});
    static SSHError noCommonAlgorithm(SSHOffer::Kind kind, const QStringList& offered);
    // A socket's errno: a network failure, with the system's words.
    static SSHError ofErrno(int error);

    // The one wording of SSH, SFTP and connection failures for the user: a
    // FileSystemError. A finished sentence (a DescribedError) passes unchanged,
    // and so does a cancellation (it is no failure).
    static std::exception_ptr readable(std::exception_ptr error, const QString& host, const QString& user,
        bool hostKeyRejected);

    Kind kind() const { return m_kind; }
    const QString& description() const { return m_description; }
    quint32 statusCode() const { return m_statusCode; }
    NetworkFailure failure() const { return m_failure; }
    SSHOffer::Kind algorithm() const { return m_algorithm; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_description;
    quint32 m_statusCode;
    NetworkFailure m_failure = NetworkFailure::other;
    SSHOffer::Kind m_algorithm = SSHOffer::Kind::keyExchange;
    QByteArray m_utf8;
};

// SFTP status codes.
namespace SFTPStatus {
constexpr quint32 ok = 0;
constexpr quint32 eof = 1;
constexpr quint32 noSuchFile = 2;
constexpr quint32 permissionDenied = 3;
constexpr quint32 failure = 4;
}
