/*
 * Builds typed SSH failures and turns any exception from connecting or from a request into one the
 * user can read. The small factories fill in the detail that belongs to their kind, and readable()
 * later picks its sentence by that kind. Failures with a sentence of their own return from within
 * the switch; those with only a description fall through to a general ConnectionFailure at the
 * end.
 */
#include "net/SSHError.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"

#include <cstring>

// m_utf8 is converted from the member, since the parameter has been moved from by then; this
// relies on m_description being declared first. It owns the bytes that what() returns, which stay
// valid as long as the error does.
SSHError::SSHError(Kind kind, QString description, quint32 statusCode)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_statusCode(statusCode)
    , m_utf8(m_description.toUtf8())
{
}

// The constructor takes no failure, so it is set afterwards; in errors of other kinds failure()
// keeps its default and means nothing.
SSHError SSHError::network(NetworkFailure failure, QString description)
{
    SSHError error(Kind::network, std::move(description));
    error.m_failure = failure;
    return error;
}

// The names are joined for display: “a” and “b” become “a, b”, which readable() puts into its
// sentence unchanged.
SSHError SSHError::noCommonAlgorithm(SSHOffer::Kind kind, const QStringList& offered)
{
    SSHError error(Kind::noCommonAlgorithm, offered.join(QLatin1String(", ")));
    error.m_algorithm = kind;
    return error;
}

// strerror() answers in the locale's encoding, hence fromLocal8Bit().
SSHError SSHError::ofErrno(int error)
{
    return network(NetworkFailures::ofErrno(error), QString::fromLocal8Bit(std::strerror(error)));
}

// Returns the new exception instead of throwing it, so a caller can clean up first. The error is
// rethrown inside only to sort it by type.
std::exception_ptr SSHError::readable(std::exception_ptr error, const QString& host, const QString& user,
    bool hostKeyRejected)
{
    auto sentence = [](const QString& text) { return std::make_exception_ptr(FileSystemError(text)); };
    // Tested before the error itself: a declined host key explains the failure whatever exception
    // it led to, even a cancellation.
    if (hostKeyRejected)
        return sentence(tr("You didn’t trust the server’s host key, so Velmora didn’t connect."));
    // rethrow_exception() must not be given a null pointer.
    if (!error)
        return std::make_exception_ptr(ConnectionFailure(NetworkFailure::other, host));

    // Set by the cases that have words but no full sentence; used after the try block.
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return error;
    } catch (const SSHError& e) {
        switch (e.kind()) {
        case SSHError::Kind::authenticationFailed:
            // Given both values at once, arg() fills the places in one pass, so a user name
            // containing “%2” is not replaced by the host.
            return sentence(tr("The server didn’t accept the login for %1@%2.").arg(user, host));
        case SSHError::Kind::loginNeedsMore:
            return sentence(tr("The server asks for more than a password for the login %1@%2 (a second factor or "
                               "further questions), which Velmora can’t answer.")
                    .arg(user, host));
        case SSHError::Kind::loginNeedsKeyAndPassword:
            return sentence(tr("The server wants both a key and a password for the login %1@%2; a site logs in "
                               "with only one of them.")
                    .arg(user, host));
        case SSHError::Kind::loginNeedsKey:
            return sentence(tr("The server accepts only key login for %1@%2. Choose a key file in the site’s settings.")
                    .arg(user, host));
        case SSHError::Kind::noSFTP:
            return sentence(tr("%1 offers no SFTP. Choose SCP as the site’s protocol to connect to it.").arg(host));
        case SSHError::Kind::sftpAfterText:
            return sentence(tr("The login shell of %1@%2 printed “%3” before SFTP started, so the server’s replies "
                               "can’t be read. Its start-up files (such as ~/.bashrc) must print nothing when the login "
                               "isn’t interactive.")
                    .arg(user, host, e.description()));
        case SSHError::Kind::sftpRefused:
            return sentence(tr("The server ended SFTP for %1@%2 before it started, saying: “%3” The account may not be "
                               "allowed to log in or to use SFTP.")
                    .arg(user, host, e.description()));
        case SSHError::Kind::requestRefused:
            description = e.description();
            break;
        case SSHError::Kind::noCommonAlgorithm:
            switch (e.algorithm()) {
            case SSHOffer::Kind::keyExchange:
                return sentence(tr("%1 offers no key exchange method that Velmora accepts. It offers: %2.")
                        .arg(host, e.description()));
            case SSHOffer::Kind::hostKey:
                return sentence(tr("%1 offers no host key type that Velmora accepts. It offers: %2.")
                        .arg(host, e.description()));
            case SSHOffer::Kind::cipher:
                return sentence(
                    tr("%1 offers no cipher that Velmora accepts. It offers: %2.").arg(host, e.description()));
            case SSHOffer::Kind::mac:
                return sentence(tr("%1 offers no MAC that Velmora accepts. It offers: %2.").arg(host, e.description()));
            }
            // Each listed algorithm kind has returned by now; any other value goes on to the
            // general failure with an empty description.
            break;
        // The server's own message is shown as it is. Without one the number must do: status 4
        // gives “(code 4)”.
        case SSHError::Kind::sftpStatus:
            if (e.description().isEmpty())
                return sentence(tr("The server reported an error (code %1).").arg(e.statusCode()));
            return sentence(e.description());
        case SSHError::Kind::channelRefused:
            return sentence(tr("%1 refused to open a session on the connection.").arg(host));
        case SSHError::Kind::requestUnanswered:
            return sentence(tr("%1 stopped answering this request, though the connection itself still answers.").arg(host));
        case SSHError::Kind::network:
            // Keeps the kind of network failure in the exception, where the general ending would
            // report it as other.
            return std::make_exception_ptr(ConnectionFailure(e.failure(), host, e.description()));
        case SSHError::Kind::commandFailed:
        case SSHError::Kind::other:
            description = e.description();
            break;
        }
    } catch (const DescribedError&) {
        // Finished sentences, the local file system's included.
        return error;
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = tr("unknown error");
    }
    // Reached by refused requests, failed commands, other SSH errors and exceptions of foreign
    // types.
    return std::make_exception_ptr(ConnectionFailure(NetworkFailure::other, host, description));
}
