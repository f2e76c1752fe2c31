#include "net/FTPFileSystem.h"

#include "support/QtPrinters.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

FTPFileSystem::Options options(const QString& host = QStringLiteral("ftp.example"), int port = 21,
    FTPFileSystem::Security security = FTPFileSystem::Security::none)
{
    FTPFileSystem::Options o;
    o.host = host;
    o.port = port;
    o.user = QStringLiteral("ulvo");
    o.security = security;
    return o;
}

} // namespace

TEST(FTPFileSystem, RequestURLs)
{
    using S = FTPFileSystem::Security;
    const struct {
        FTPFileSystem::Options options;
        const char* path;
        bool folder;
        const char* expected;
    } cases[] = {
        {options(), "/", true, "ftp://ftp.example:21/%2F/"},
        {options(), "/", false, "ftp://ftp.example:21/%2F"},
        {options(), "/pub/a b.txt", false, "ftp://ftp.example:21/%2Fpub/a%20b.txt"},
        {options(), "/pub/", true, "ftp://ftp.example:21/%2Fpub/"},
        {options(), "/Grüße/100%;x", false, "ftp://ftp.example:21/%2FGr%C3%BC%C3%9Fe/100%25%3Bx"},
        {options(QStringLiteral("::1"), 990, S::implicitTLS), "/", true, "ftps://[::1]:990/%2F/"},
        {options(QStringLiteral("h"), 2121, S::explicitTLS), "/d", true, "ftp://h:2121/%2Fd/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTPFileSystem::url(c.options, QString::fromUtf8(c.path), c.folder), QString::fromUtf8(c.expected)) << c.path;
}

TEST(FTPFileSystem, SentencesForFailedRequests)
{
    const auto o = options(QStringLiteral("::1"));
    const struct {
        quint32 code;
        QStringList replies;
        const char* detail;
        const char* expected;
    } cases[] = {
        {6, {}, "", "Velmora can’t find the server “::1”."},
        {7, {"550 ignored"}, "", "::1 refused the connection."},
        {28, {}, "", "::1 didn’t answer."},
        {64, {}, "", "::1 doesn’t offer FTPS (AUTH TLS). Use FTP, or FTPS (implicit)."},
        {67, {"530 Login incorrect."}, "", "The server didn’t accept the login for ulvo@::1."},
        {90, {}, "", "The server showed another certificate than the one Velmora checked. Connect again to see it."},
        {78, {"220 hi", "550 Failed to open file.", ""}, "x", "Failed to open file."},
        {21, {"550 No such file", "226 Done"}, "", "No such file"},
        {21, {"450-busy, try later", "226 Done", ""}, "", "busy, try later"},
        {21, {"550 Old long reply", "550"}, "detail", "The connection to ::1 failed (detail)."},
        {21, {"226 Done"}, "", "The connection to ::1 failed (Quote command returned error)."},
        {35, {}, "handshake failed", "The secure connection to ::1 failed (handshake failed)."},
        {35, {}, "", "The secure connection to ::1 failed (SSL connect error)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FTPFileSystem::readable(o, c.code, c.replies, QString::fromUtf8(c.detail)), QString::fromUtf8(c.expected))
            << c.code;
    }
}

TEST(FTPFileSystem, ModeTextForSiteChmod)
{
    EXPECT_EQ(FTPFileSystem::modeText(0644), QStringLiteral("644"));
    EXPECT_EQ(FTPFileSystem::modeText(07), QStringLiteral("007"));
    EXPECT_EQ(FTPFileSystem::modeText(04755), QStringLiteral("4755"));
    EXPECT_EQ(FTPFileSystem::modeText(0100644), QStringLiteral("644"));
    EXPECT_EQ(FTPFileSystem::modeText(01000), QStringLiteral("1000"));
}
