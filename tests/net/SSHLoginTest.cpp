#include "kit/Cancellation.h"
#include "kit/FileSystemError.h"
#include "net/SSHError.h"
#include "net/SSHLogin.h"

#include "support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString notUsable
    = QStringLiteral("The key file isn’t an Ed25519 or RSA key in OpenSSH format, or the passphrase is wrong.");
const QString needsPassphrase = QStringLiteral("The key file needs its passphrase. Add it in the site’s settings.");

QString keygen(const TempDir& dir, const QString& name, QStringList args)
{
    const QString path = dir.file(name);
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), QStringList {"-q", "-C", "c", "-f", path} + args);
    p.waitForFinished(60000);
    return path;
}

QString authError(const SFTPLogin& login)
{
    try {
        SSHLogin::authentication(QStringLiteral("ulvo"), login);
    } catch (const FileSystemError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST(SSHLogin, KeyFilesAndTheirSentences)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    const QString ed = keygen(dir, "ed", {"-t", "ed25519", "-N", "pass word"});
    const QString rsa = keygen(dir, "rsa", {"-t", "rsa", "-b", "2048", "-N", "pass word"});
    const QString plain = keygen(dir, "plain", {"-t", "ed25519", "-N", ""});
    const QString pem = keygen(dir, "pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""});
    const QString pkcs8 = keygen(dir, "pkcs8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", ""});
    const QString ecdsa = keygen(dir, "ecdsa", {"-t", "ecdsa", "-N", ""});
    const QString latin = dir.write("latin", "-----BEGIN OPENSSH PRIVATE KEY-----\n\xff\xfe\n");

    using L = SFTPLogin;
    // Accepted keys.
    for (const L& login : {L::keyFile(ed, "pass word"), L::keyFile(rsa, "pass word"), L::keyFile(plain),
             L::keyFile(plain, QString()), L::keyFile(plain, "ignored")}) {
        const auto auth = SSHLogin::authentication(QStringLiteral("ulvo"), login);
        EXPECT_EQ(auth.user, QStringLiteral("ulvo"));
        EXPECT_TRUE(std::holds_alternative<SSHKey>(auth.method));
    }
    const std::pair<L, QString> refused[] = {
        {L::keyFile(ed), needsPassphrase},
        {L::keyFile(rsa, QString()), needsPassphrase},
        {L::keyFile(ed, "wrong"), notUsable},
        {L::keyFile(rsa, "wrong"), notUsable},
        {L::keyFile(pem), notUsable},
        {L::keyFile(pkcs8), notUsable},
        {L::keyFile(ecdsa), notUsable},
        {L::keyFile(ed + ".pub"), notUsable},
        {L::keyFile(dir.file("missing/id_x")), "Velmora can’t read the key file “id_x”."},
        {L::keyFile(latin), "Velmora can’t read the key file “latin”."},
        {L::keyFile(dir.path()), QStringLiteral("Velmora can’t read the key file “%1”.").arg(QDir(dir.path()).dirName())},
    };
    for (const auto& [login, sentence] : refused)
        EXPECT_EQ(authError(login), sentence) << std::get<L::KeyFile>(login.value).path.toStdString();

    // A password passes unchanged, an empty one too.
    const auto password = SSHLogin::authentication(QStringLiteral("ulvo"), L::password(QString()));
    EXPECT_EQ(std::get<QString>(password.method), QString());
}

TEST(SSHLogin, TildeMeansTheHomeFolder)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir home;
    QDir().mkpath(home.file(".ssh"));
    keygen(home, ".ssh/id_ed25519", {"-t", "ed25519", "-N", ""});
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(authError(SFTPLogin::keyFile(QStringLiteral("~/.ssh/id_ed25519"))), QString());
    EXPECT_EQ(authError(SFTPLogin::keyFile(QStringLiteral("~/.ssh/id_missing"))),
        QStringLiteral("Velmora can’t read the key file “id_missing”."));
    qputenv("HOME", saved);
}

// Keyboard-interactive rounds as a password site answers them, one login
// after the other.
TEST(SSHLogin, KeyboardInteractiveAnswersOnlyAPasswordQuestion)
{
    using O = SSHLogin::PromptReply::Outcome;
    using Round = QList<SSHLogin::Prompt>;
    const Round password {{QStringLiteral("Password: "), false}};
    const struct {
        const char* what;
        QList<Round> rounds;
        QList<O> outcomes;
    } logins[] = {
        {"PAM's password question after a round of none", {{}, password}, {O::answer, O::answer}},
        {"asked the same again: the password was wrong", {password, password}, {O::answer, O::refused}},
        {"a second factor after it", {password, {{QStringLiteral("Verification code: "), false}}}, {O::answer, O::needsMore}},
        {"a second factor first", {{{QStringLiteral("Verification code: "), false}}}, {O::needsMore}},
        {"a password shown as it is typed is no password question", {{{QStringLiteral("Password: "), true}}}, {O::needsMore}},
        {"several questions at once", {{password.front(), {QStringLiteral("Token: "), false}}}, {O::needsMore}},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.what);
        std::optional<QString> answered;
        for (qsizetype i = 0; i < login.rounds.size(); ++i) {
            const auto reply = SSHLogin::answer(login.rounds[i], QStringLiteral("secret"), answered);
            EXPECT_EQ(reply.outcome, login.outcomes[i]) << i;
            const QStringList expected = reply.outcome == O::answer && !login.rounds[i].isEmpty()
                ? QStringList {QStringLiteral("secret")}
                : QStringList {};
            EXPECT_EQ(reply.answers, expected) << i;
        }
    }
}
