/*
 * Feeds errors through SSHError::readable and compares the sentence a user would read with the
 * expected one. Each case wraps an exception in an exception_ptr, has it reworded for a fixed host
 * and user, then rethrows the result to get at its text. Cancellation has no sentence, so a marker
 * string stands for it in the comparison.
 */
#include "net/SSHError.h"

#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace {

// An exception of another type than the two caught here escapes and fails the test. With rejected
// set, the refusal sentence is expected whatever the error was.
QString reworded(std::exception_ptr error, const QString& host = QStringLiteral("files.example"),
    bool rejected = false)
{
    try {
        std::rethrow_exception(SSHError::readable(error, host, QStringLiteral("ulvo"), rejected));
    } catch (const DescribedError& e) {
        return e.description();
    } catch (const CancellationError&) {
        return QStringLiteral("<cancelled>");
    }
    // Not reached, since rethrow_exception never returns.
    return {};
}

// Takes the concrete type by value: make_exception_ptr stores the static type, so a base-class
// parameter would slice a LocalFileError and lose what its sentence is built from.
template <typename E>
std::exception_ptr raised(E e)
{
    return std::make_exception_ptr(std::move(e));
}

} // namespace

TEST(SSHError, ErrorsAreWordedForTheUser)
{
    using K = SSHError::Kind;
    // A status with a message yields that message alone; with an empty one, the code fills in, as
    // 4 does here. ECONNREFUSED, ECONNRESET and EHOSTUNREACH have sentences of their own, while
    // EMFILE falls to the general one with the system's error text in brackets.
    const std::pair<std::exception_ptr, QString> cases[] = {
        {raised(SSHError(K::authenticationFailed, "denied")), "The server didn’t accept the login for ulvo@files.example."},
        {raised(SSHError::status(3, "Permission denied")), "Permission denied"},
        {raised(SSHError::status(4, "")), "The server reported an error (code 4)."},
        {raised(SSHError::network(NetworkFailure::timedOut)), "files.example didn’t answer."},
        {raised(SSHError::network(NetworkFailure::cannotFindHost, "Name or service not known")),
            "Velmora can’t find the server “files.example”."},
        // The library's words stay out of the sentence, except as the detail of a failure without one.
        {raised(SSHError::network(NetworkFailure::ended, "Socket error: disconnected")),
            "The server ended the connection."},
        {raised(SSHError::ofErrno(ECONNREFUSED)), "files.example refused the connection."},
        {raised(SSHError::ofErrno(ECONNRESET)), "The connection to files.example broke off."},
        {raised(SSHError::ofErrno(EHOSTUNREACH)), "files.example can’t be reached."},
        {raised(SSHError::ofErrno(EMFILE)), "The connection to files.example failed (Too many open files)."},
        {raised(SSHError::other("kex error")), "The connection to files.example failed (kex error)."},
        // Words never decide the kind.
        {raised(SSHError::other("connectTimeout")), "The connection to files.example failed (connectTimeout)."},
        {raised(SSHError::other("read: Connection refused")),
            "The connection to files.example failed (read: Connection refused)."},
        {raised(std::runtime_error("nodename nor servname provided")),
            "The connection to files.example failed (nodename nor servname provided)."},
        {raised(FileSystemError("Already worded.")), "Already worded."},
        {raised(LocalFileError(ENOSPC, LocalFileError::Operation::Write, "/tmp/a.bin")),
            "The file “a.bin” couldn’t be saved because there isn’t enough space."},
        {raised(CancellationError()), "<cancelled>"},
    };
    // EXPECT_EQ lets the loop go on, so one run shows every sentence that differs.
    for (const auto& [error, sentence] : cases)
        EXPECT_EQ(reworded(error), sentence);
    // The user's refusal wins over whatever the connection reported.
    EXPECT_EQ(reworded(raised(SSHError::other("Socket error: disconnected")), "h", true),
        QStringLiteral("You didn’t trust the server’s host key, so Velmora didn’t connect."));
}
