#include "kit/Shell.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

TEST(Shell, QuotesEverythingLiterally)
{
    EXPECT_EQ(Shell::quote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(Shell::quote(QString()), QStringLiteral("''"));
    EXPECT_EQ(Shell::path(QStringLiteral("-rf x")), QStringLiteral("'./-rf x'"));
    EXPECT_EQ(Shell::path(QStringLiteral("/a b/c")), QStringLiteral("'/a b/c'"));
    EXPECT_EQ(Shell::tailFrom(QStringLiteral("/d/f"), 4000), QStringLiteral("tail -c +4001 '/d/f'"));
    EXPECT_EQ(Shell::appendBytes(QStringLiteral("-f"), 6000), QStringLiteral("head -c 6000 >> './-f'"));
    EXPECT_EQ(Shell::readRange(QStringLiteral("-f"), 0, 65536), QStringLiteral("tail -c +1 './-f' | head -c 65536"));

    // A real shell gets every awkward name back unchanged and runs nothing of it.
    const QStringList names {QStringLiteral("plain"), QStringLiteral("it's"), QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"), QStringLiteral("a;b|c&d>e"), QStringLiteral("new\nline"),
        QStringLiteral("'\\''"), QStringLiteral("Grüße *?[x] ~ $HOME \\ \"q\"")};
    for (const QString& name : names) {
        QProcess sh;
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + Shell::quote(name)});
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), name);
    }
}

// Every login shell an SSH server may hand the command line to runs the same
// script from it: each byte of it arrives, and nothing of a name runs.
TEST(Shell, TheLoginCommandMeansTheSameInEveryShell)
{
    QString everyCharacter;
    for (int c = 1; c < 256; ++c)
        everyCharacter += QChar(c);
    const QStringList names {everyCharacter, QStringLiteral("q\\';touch PWNED4;#"),
        QStringLiteral("a\ntouch PWNED5"), QStringLiteral("!$HOME `touch PWNED1` $(touch PWNED2) %1 ^x ~ {a,b} *"),
        QStringLiteral("ünï €"), QStringLiteral("-n"), QString()};
    const char* const shells[] = {"/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/ksh93", "/usr/bin/bsd-csh",
        "/usr/bin/tcsh", "/usr/bin/fish", "/usr/bin/rbash"};
    int tried = 0;
    for (const char* shell : shells) {
        if (!QFileInfo(QString::fromLatin1(shell)).isExecutable())
            continue;
        ++tried;
        TempDir dir;
        for (const QString& name : names) {
            QProcess login;
            login.setWorkingDirectory(dir.path());
            login.start(QString::fromLatin1(shell),
                {QStringLiteral("-c"), Shell::loginCommand(QStringLiteral("printf '%s' ") + Shell::quote(name) + QStringLiteral("; printf '[%s]' \"$#\""))});
            ASSERT_TRUE(login.waitForFinished(10000)) << shell;
            EXPECT_EQ(login.readAllStandardOutput(), name.toUtf8() + "[0]")
                << shell << " " << name.left(30).toStdString() << " " << login.readAllStandardError().toStdString();
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()) << shell;
    }
    EXPECT_GE(tried, 3);
}

TEST(SCPMessage, FileLine)
{
    EXPECT_EQ(SCPMessage::fileLine(0755, 0, QStringLiteral("run.sh")), QStringLiteral("C0755 0 run.sh\n"));
    EXPECT_EQ(SCPMessage::fileLine(0104755, 12, QStringLiteral("a\nb")), QStringLiteral("C4755 12 a?b\n"));
    EXPECT_EQ(SCPMessage::fileLine(07, 1, QStringLiteral("x y")), QStringLiteral("C0007 1 x y\n"));
}

TEST(SCPMessage, ParseFileLine)
{
    using L = SCPMessage::FileLine;
    const std::pair<const char*, std::optional<L>> cases[] = {
        {"C0644 12 a b", L {0644, 12, "a b"}},
        {"C0644 12 ", L {0644, 12, ""}},
        {"C0644 12  two", L {0644, 12, " two"}},
        {"C4755 9223372036854775807 big", L {04755, 9223372036854775807LL, "big"}},
        {"C37777777777 1 m", L {037777777777u, 1, "m"}},
        {"C0644 12", std::nullopt},
        {"D0755 0 dir", std::nullopt},
        {"C0644 -1 neg", std::nullopt},
        {"C0648 1 eight", std::nullopt},
        {"C0644  12 empty", std::nullopt},
        {"C 12 nomode", std::nullopt},
        {"C47777777777 1 wide", std::nullopt},
        {"C0644 9223372036854775808 over", std::nullopt},
        {"C0644 +1 plus", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(SCPMessage::parseFileLine(QString::fromUtf8(line)), expected) << line;
}
