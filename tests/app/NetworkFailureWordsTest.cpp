// The program's own sentences for failures of the network, in English and in
// German: the libraries' own English shows only as the detail of a failure
// that has no sentence of its own.

#include "net/FTPFileSystem.h"
#include "net/SSHError.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Turns an SSH error into the text a user would read. SSHError::readable hands back an
// exception_ptr, which can only be inspected by rethrowing it, so the mapped error is thrown and
// caught here.
QString sentenceOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(SSHError::readable(error, QStringLiteral("files.example"), QStringLiteral("ulvo"), false));
    } catch (const DescribedError& e) {
        // A mapped error carries its sentence as a DescribedError; an exception of another type
        // falls through to the marker below.
        return e.description();
    } catch (...) {
    }
    // The marker equals none of the expected sentences, so an unmapped error shows up as a failed
    // comparison instead of an exception that ends the test.
    return QStringLiteral("<not described>");
}

// Calls the FTP mapping directly with a curl code, the server's reply lines and curl's own error
// text, so no connection is made. Host and user are filled in because the sentences name the host.
QString ftp(quint32 code, const QStringList& replies, const char* detail)
{
    FTPFileSystem::Options options;
    options.host = QStringLiteral("files.example");
    options.user = QStringLiteral("ulvo");
    return FTPFileSystem::readable(options, code, replies, QString::fromUtf8(detail));
}

// Takes the error by value so that it can be moved into the exception_ptr that sentenceOf expects.
QString ssh(SSHError error)
{
    return sentenceOf(std::make_exception_ptr(std::move(error)));
}

} // namespace

TEST(NetworkFailureWords, TransportFailuresReadAsOwnSentencesInEnglishAndGerman)
{
    using F = NetworkFailure;
    // The sentence is a callable, not a finished string, because it has to be built again under
    // the translator in force. A string computed in the table would still be English when the
    // German loop reads it. The rows for curl 18 and 56 also pass reply lines, and these must not
    // change the outcome: 18 with a 150 reads like 52 without replies, and 56 with a 226 reads
    // like 55.
    const struct {
        const char* what;
        std::function<QString()> sentence;
        const char* english;
        const char* german;
    } cases[] = {
        {"curl 6", [] { return ftp(6, {}, "Could not resolve host: files.example"); },
            "Velmora can’t find the server “files.example”.", "Velmora findet den Server „files.example“ nicht."},
        {"curl 7", [] { return ftp(7, {}, "Failed to connect to files.example port 21: Connection refused"); },
            "files.example refused the connection.", "files.example hat die Verbindung abgelehnt."},
        {"curl 28", [] { return ftp(28, {}, "Operation timed out after 20000 milliseconds"); },
            "files.example didn’t answer.", "files.example hat nicht geantwortet."},
        {"curl 18", [] { return ftp(18, {"150 Opening"}, "transfer closed with 300 bytes remaining to read"); },
            "The server ended the connection.", "Der Server hat die Verbindung beendet."},
        {"curl 52", [] { return ftp(52, {}, "Server returned nothing (no headers, no data)"); },
            "The server ended the connection.", "Der Server hat die Verbindung beendet."},
        {"curl 55", [] { return ftp(55, {}, "Send failure: Broken pipe"); },
            "The connection to files.example broke off.", "Die Verbindung zu files.example ist abgebrochen."},
        {"curl 56", [] { return ftp(56, {"226 Done"}, "Recv failure: Connection reset by peer"); },
            "The connection to files.example broke off.", "Die Verbindung zu files.example ist abgebrochen."},
        // No sentence of their own: the detail is what the user has.
        {"curl 35", [] { return ftp(35, {}, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"); },
            "The secure connection to files.example failed (OpenSSL SSL_connect: SSL_ERROR_SYSCALL).",
            "Die sichere Verbindung zu files.example ist fehlgeschlagen (OpenSSL SSL_connect: SSL_ERROR_SYSCALL)."},
        {"curl 8", [] { return ftp(8, {}, "Weird server reply"); },
            "The connection to files.example failed (Weird server reply).",
            "Die Verbindung zu files.example ist fehlgeschlagen (Weird server reply)."},
        {"ssh end of stream", [] { return ssh(SSHError::network(F::ended, QStringLiteral("Socket error: disconnected"))); },
            "The server ended the connection.", "Der Server hat die Verbindung beendet."},
        {"ssh reset", [] { return ssh(SSHError::ofErrno(ECONNRESET)); },
            "The connection to files.example broke off.", "Die Verbindung zu files.example ist abgebrochen."},
        {"ssh broken pipe", [] { return ssh(SSHError::ofErrno(EPIPE)); },
            "The connection to files.example broke off.", "Die Verbindung zu files.example ist abgebrochen."},
        {"ssh no route", [] { return ssh(SSHError::ofErrno(EHOSTUNREACH)); },
            "files.example can’t be reached.", "files.example ist nicht erreichbar."},
        {"ssh network down", [] { return ssh(SSHError::ofErrno(ENETUNREACH)); },
            "files.example can’t be reached.", "files.example ist nicht erreichbar."},
        {"ssh timed out", [] { return ssh(SSHError::ofErrno(ETIMEDOUT)); },
            "files.example didn’t answer.", "files.example hat nicht geantwortet."},
        {"ssh refused", [] { return ssh(SSHError::ofErrno(ECONNREFUSED)); },
            "files.example refused the connection.", "files.example hat die Verbindung abgelehnt."},
        {"ssh other", [] { return ssh(SSHError::other(QStringLiteral("kex error : no match for method"))); },
            "The connection to files.example failed (kex error : no match for method).",
            "Die Verbindung zu files.example ist fehlgeschlagen (kex error : no match for method)."},
    };
    // Runs before the German translator is installed, so the source strings come through
    // unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(c.sentence(), QString::fromUtf8(c.english)) << c.what;

    // One translator serves the whole second pass; it is installed for the application, not just
    // for this test.
    QTranslator german;
    // Stops here if the catalogue is missing, before anything is installed; otherwise all German
    // rows would fail with English text.
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/velmora_de.qm")));
    QCoreApplication::installTranslator(&german);
    // EXPECT_EQ does not leave the test on a mismatch, so one wrong row hides no other and the
    // removal below is still reached.
    for (const auto& c : cases)
        EXPECT_EQ(c.sentence(), QString::fromUtf8(c.german)) << c.what;
    // Gives later tests in the same process their English sentences back.
    QCoreApplication::removeTranslator(&german);
}
