#include "net/SSHGreeting.h"

#include <QByteArray>

#include <gtest/gtest.h>

// A server's first bytes: its identification settles them as SSH, even
// after other lines or in pieces; more lines than OpenSSH reads, or a line
// longer than an identification may be, settle them as something else, and
// text that is no identification already counts as not SSH.
TEST(SSHGreeting, TheIdentificationOrItsBoundsSettleWhatTheServerSpeaks)
{
    using V = SSHGreeting::Verdict;
    const QByteArray chatter = QByteArray("starting up\r\n").repeated(SSHGreeting::mostLines - 1);
    const struct {
        const char* what;
        QList<QByteArray> pieces;
        V verdict;
        bool otherwise;
    } cases[] = {
        {"nothing yet", {}, V::pending, false},
        {"an identification", {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"}, V::ssh, false},
        {"in pieces", {"SS", "H", "-2.0-x\r\n"}, V::ssh, false},
        {"after other lines", {chatter, "SSH-2.0-x\r\n"}, V::ssh, false},
        {"another protocol's greeting", {"220 FTP server ready.\r\n"}, V::pending, true},
        {"no identification in the lines OpenSSH reads", {chatter, "one more\r\n", "SSH-2.0-x\r\n"}, V::other, true},
        {"a line longer than any identification", {QByteArray(SSHGreeting::longestLine + 1, 'x')}, V::other, true},
        {"a line the longest an identification may be", {QByteArray(SSHGreeting::longestLine, 'x')}, V::pending, true},
    };
    for (const auto& c : cases) {
        SSHGreeting greeting;
        V verdict = V::pending;
        for (const QByteArray& piece : c.pieces)
            verdict = greeting.add(piece.constData(), size_t(piece.size()));
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(greeting.answeredOtherwise(), c.otherwise) << c.what;
    }
}
