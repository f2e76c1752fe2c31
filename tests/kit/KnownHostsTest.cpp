/*
 * These tests fix how host keys are read from text, compared, fingerprinted and written back,
 * first on KnownHosts in memory and then through KnownHostsFile on disk. Text becomes a map from
 * host ID to key, and the same map gives back sorted lines. KnownHostsFile::verify runs that cycle
 * around a question: it loads the file, returns at once for a known key, otherwise calls the
 * callback and stores the key if the reply is true. The disk tests each use their own TempDir, so
 * they share no state but the key constants. The last two open a second check while a first
 * question is waiting.
 */
#include "kit/KnownHosts.h"
#include "kit/KnownHostsFile.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {
// Paired with edFingerprint below: change one and the other has to be worked out again.
const QString edKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOKePIyZaXW8hpoQsrz7fwYFV8VOVDev4x2EXHT+QIC3");
const QString edFingerprint = QStringLiteral("SHA256:pQiHNmEE3p7VJ6vso55EKE1EVdQbx/ae9W1U41J/9dg");
// The encoded part is 32 characters, a multiple of four, so it decodes without padding and a
// fingerprint can be made of it.
const QString otherKey = QStringLiteral("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7");
} // namespace

TEST(KnownHosts, ParsesLeniently)
{
    // Lines end here in every way the parser has to know: line feed, CR LF, a lone CR, vertical
    // tab, form feed, U+2028, U+0085 and U+2029. A tab is neither a line end nor a field
    // separator. A line with fewer than three fields is skipped, as is one starting with #, even
    // when it has three.
    const QString text = QStringLiteral(
        "# comment line with three fields\n"
        "a.example ssh-ed25519 AAAA1\r\n"
        "b.example   ssh-rsa   BBBB  a comment here\r"
        "two fields\v"
        "a.example ssh-ed25519 AAAA2\f"
        "tab\there ssh-rsa CCCC\u2028"
        "\n\n"
        "host1,host2 ssh-rsa DDDD\u0085"
        "#x y z\u2029"
        "  c.example ssh-rsa EEEE  ");
    const KnownHosts hosts(text);
    // For a host listed twice the later line wins, so AAAA2 replaces AAAA1. A comma list of hosts
    // stays one entry under its whole text.
    QMap<QString, QString> expected {
        {"a.example", "ssh-ed25519 AAAA2"},
        {"b.example", "ssh-rsa BBBB"},
        {"tab\there", "ssh-rsa CCCC"},
        {"host1,host2", "ssh-rsa DDDD"},
        {"c.example", "ssh-rsa EEEE"},
    };
    EXPECT_EQ(hosts.keys, expected);
    EXPECT_TRUE(KnownHosts(QString()).keys.isEmpty());
}

TEST(KnownHosts, TextIsSortedLinesAndRoundTrips)
{
    KnownHosts hosts;
    hosts.trust(QStringLiteral("Zeta.example"), 22, edKey + QStringLiteral(" comment"));
    hosts.trust(QStringLiteral("alpha.example"), 2222, otherKey);
    hosts.trust(QStringLiteral("Alpha.example"), 22, otherKey);
    // The order is that of the host IDs as stored, in lower case: '[' comes before 'a', so the
    // entry with a port leads although alpha.example was trusted on port 22 as well. The key
    // comment given to trust() is gone.
    EXPECT_EQ(hosts.text(),
        QStringLiteral("[alpha.example]:2222 ") + otherKey + "\nalpha.example " + otherKey + "\nzeta.example " + edKey + "\n");
    EXPECT_EQ(KnownHosts(hosts.text()), hosts);
    EXPECT_EQ(KnownHosts().text(), QString());
}

TEST(KnownHosts, HostIDsStatusAndNormalisation)
{
    EXPECT_EQ(KnownHosts::hostID(QStringLiteral("Server.Example"), 22), QStringLiteral("server.example"));
    // Port 22 gives the bare host; another port is written into the ID in brackets, so one host
    // can hold a different key on each port.
    EXPECT_EQ(KnownHosts::hostID(QStringLiteral("Server.Example"), 2222), QStringLiteral("[server.example]:2222"));
    // Only the type and the encoded key count; runs of spaces shrink to one and the comment goes.
    // A lone type is returned as it is.
    EXPECT_EQ(KnownHosts::normalized(QStringLiteral("  ssh-rsa   AAAA  c d")), QStringLiteral("ssh-rsa AAAA"));
    EXPECT_EQ(KnownHosts::normalized(QStringLiteral("ssh-rsa")), QStringLiteral("ssh-rsa"));
    EXPECT_EQ(KnownHosts::normalized(QString()), QString());
    EXPECT_EQ(KnownHosts::keyType(QString()), QString());

    KnownHosts hosts;
    hosts.trust(QStringLiteral("h"), 22, edKey);
    using S = KnownHosts::Status;
    EXPECT_EQ(hosts.status(QStringLiteral("H"), 22, edKey + QStringLiteral(" a comment")), S::trusted);
    EXPECT_EQ(hosts.status(QStringLiteral("h"), 22, otherKey), S::changed);
    // The port is part of the identity, so a known key on a new port is unknown, not changed.
    EXPECT_EQ(hosts.status(QStringLiteral("h"), 2222, edKey), S::unknown);
}

TEST(KnownHosts, Fingerprints)
{
    EXPECT_EQ(KnownHosts::fingerprint(edKey), edFingerprint);
    EXPECT_EQ(KnownHosts::fingerprint(edKey + QStringLiteral(" comment")), edFingerprint);
    const QString fp = *KnownHosts::fingerprint(otherKey);
    EXPECT_TRUE(fp.startsWith(QStringLiteral("SHA256:")));
    // SHA-256 gives 32 bytes, which are 44 characters in Base64 with one '=' at the end. Without
    // the padding 43 remain, after the 7 of the prefix.
    EXPECT_EQ(fp.size(), 7 + 43);
    EXPECT_FALSE(fp.endsWith(QLatin1Char('=')));
    // In order: no encoded part, no text at all, a character outside Base64, five characters where
    // groups of four are needed, a tab inside, and letters beyond ASCII. Decoding has to be
    // strict, since a decoder that skips odd characters would give a fingerprint for some of
    // these.
    for (const char* bad : {"ssh-rsa", "", "ssh-rsa AAA*", "ssh-rsa AAAAB", "ssh-rsa AA\tAA", "ssh-rsa ÄÄÄÄ"})
        EXPECT_FALSE(KnownHosts::fingerprint(QString::fromUtf8(bad))) << bad;
}

TEST(KnownHosts, UsableHosts)
{
    for (const char* good : {"example.com", "127.0.0.1", "::1", "Grüße.example"})
        EXPECT_TRUE(KnownHosts::isUsableHost(QString::fromUtf8(good))) << good;
    // A host has to fit one field of one line, so spaces, control characters and Unicode
    // separators are refused, also those that cannot be seen, such as U+200B.
    for (const char* bad : {"", "a b", "a\tb", "a\nb", "evil\rhost", "a\u00a0b", "a\u2028b", "a\x7f", "a\u200bb"})
        EXPECT_FALSE(KnownHosts::isUsableHost(QString::fromUtf8(bad))) << bad;
}

TEST(KnownHostsFile, MissingAndUnreadableFilesAreEmpty)
{
    TempDir dir;
    EXPECT_TRUE(KnownHostsFile(dir.file("none")).load().keys.isEmpty());
    // The first line would parse on its own, but two bytes that are not UTF-8 make the whole file
    // count as empty.
    const QString latin = dir.write("latin", QByteArray("h ssh-rsa AAAA\n\xe9\xff\n"));
    EXPECT_TRUE(KnownHostsFile(latin).load().keys.isEmpty());
    EXPECT_TRUE(KnownHostsFile(dir.path()).load().keys.isEmpty());
}

TEST(KnownHostsFile, AsksStoresAndRefuses)
{
    TempDir dir;
    const QString path = dir.file("deep/folder/known_hosts");
    KnownHostsFile file(path);
    QList<HostKeyQuestion> asked;
    // Captured by reference, so each step below sets the reply before it calls verify().
    bool answer = false;
    auto ask = [&](const HostKeyQuestion& q) {
        asked.append(q);
        return answer;
    };

    // Refused: nothing is written.
    EXPECT_FALSE(file.verify(QStringLiteral("Host.Example"), 2222, edKey, ask));
    ASSERT_EQ(asked.size(), 1);
    // The question shows the host as the caller wrote it, in mixed case, although the lookup and
    // the stored line use lower case.
    EXPECT_EQ(asked[0], (HostKeyQuestion {"Host.Example", 2222, "ssh-ed25519", edFingerprint, false}));
    EXPECT_FALSE(QFile::exists(path));

    // Trusted: the folder and file appear; the next check asks nothing.
    answer = true;
    EXPECT_TRUE(file.verify(QStringLiteral("Host.Example"), 2222, edKey + QStringLiteral(" comment"), ask));
    EXPECT_EQ(dir.read("deep/folder/known_hosts"), ("[host.example]:2222 " + edKey + "\n").toUtf8());
    EXPECT_TRUE(file.verify(QStringLiteral("host.example"), 2222, edKey, ask));
    // Two questions for three checks: the refused one and the accepted one. The third found the
    // stored key despite the different case.
    EXPECT_EQ(asked.size(), 2);

    // Another key for the same host and port: asked as changed, refused keeps the file.
    answer = false;
    EXPECT_FALSE(file.verify(QStringLiteral("host.example"), 2222, otherKey, ask));
    EXPECT_TRUE(asked.last().changed);
    EXPECT_EQ(file.load().keys.value("[host.example]:2222"), edKey);

    // A key whose fingerprint cannot be made is still asked about and stored.
    answer = true;
    EXPECT_TRUE(file.verify(QStringLiteral("odd"), 22, QStringLiteral("ssh-odd not*base64"), ask));
    EXPECT_EQ(asked.last().fingerprint, QStringLiteral("unknown"));
    EXPECT_EQ(file.load().keys.value("odd"), QStringLiteral("ssh-odd not*base64"));

    // A host that cannot stand in the file is never asked about or stored.
    const qsizetype before = asked.size();
    // The line feed would split the entry in two, and the second line would read as a key for a
    // host named "host".
    EXPECT_FALSE(file.verify(QStringLiteral("evil\nhost ssh-rsa AAAA"), 22, edKey, ask));
    EXPECT_EQ(asked.size(), before);
}

TEST(KnownHostsFile, RewriteDropsNoiseAndKeepsKeysTrustedMeanwhile)
{
    TempDir dir;
    const QString path = dir.write("known_hosts", "# old comment\nb.example ssh-rsa BBBB comment\nbroken\n");
    KnownHostsFile file(path);
    // While the question is open, another check trusts a key for another host.
    EXPECT_TRUE(file.verify(QStringLiteral("a.example"), 22, edKey, [&](const HostKeyQuestion&) {
        // The inner check finishes and writes the file before the outer question is answered. The
        // outer check therefore has to add its key to the file as it is after the answer; writing
        // back what it loaded before asking would lose c.example.
        return file.verify(QStringLiteral("c.example"), 22, otherKey, [](const HostKeyQuestion&) { return true; });
    }));
    EXPECT_EQ(dir.read("known_hosts"),
        ("a.example " + edKey + "\nb.example ssh-rsa BBBB\nc.example " + otherKey + "\n").toUtf8());
}

TEST(KnownHostsFile, QuestionsOnTwoThreadsDoNotBlockEachOther)
{
    TempDir dir;
    KnownHostsFile file(dir.file("known_hosts"));
    // The two promises fix the order: firstAsked tells that the first question is open, and
    // firstAnswer keeps it open until the second check is done.
    std::promise<void> firstAsked;
    std::promise<bool> firstAnswer;
    auto first = std::async(std::launch::async, [&] {
        return file.verify(QStringLiteral("one"), 22, edKey, [&](const HostKeyQuestion&) {
            firstAsked.set_value();
            return firstAnswer.get_future().get();
        });
    });
    // Without this wait the second check could finish before the first had asked, and the test
    // would prove nothing. If verify() held a lock while asking, the next call would hang, as the
    // answer is set only after it.
    firstAsked.get_future().wait();
    // The first question is still open; a second host is checked and stored.
    EXPECT_TRUE(file.verify(QStringLiteral("two"), 22, otherKey, [](const HostKeyQuestion&) { return true; }));
    firstAnswer.set_value(true);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(file.load().keys.size(), 2);
}
