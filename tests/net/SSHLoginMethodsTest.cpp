// Logins as servers configured otherwise than the test sshd want them:
// keyboard-interactive through PAM, two methods in a row, and servers that
// offer only algorithms the client no longer accepts.
#include "SSHTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using harness::SSHServer;
using harness::testUser;
using P = SSHConnectRequest::Protocol;

namespace {

std::unique_ptr<SSHServer> startServer(SSHServer::Options options)
{
    return SSHServer::start(options);
}

// A PAM service that checks the test password (through pam_exec) and then
// runs `more`, a line of further auth modules.
QString pamService(const QString& more = {})
{
    const QString check = harness::serverRoot() + QStringLiteral("/check-password");
    if (!QFile::exists(check)) {
        writeFile(check,
            QStringLiteral("#!/bin/sh\n[ \"$(tr -d '\\000')\" = '%1' ]\n").arg(testUser().password).toUtf8());
        ::chmod(QFile::encodeName(check).constData(), 0700);
    }
    // pam_permit gives pam_setcred a module that answers.
    return QStringLiteral("auth required pam_exec.so expose_authtok quiet %1\n%2\nauth optional pam_permit.so\n"
                          "account required pam_permit.so\nsession required pam_permit.so\n"
                          "password required pam_deny.so\n")
        .arg(check, more);
}

QString loginSentence(const SSHServer& server, SFTPLogin login)
{
    SSHTestConnection c;
    auto request = c.request(P::sftp, std::move(login));
    request.port = server.port;
    return sentenceOf([&] { EXPECT_EQ(connectSSH(request, {})->homeDirectory(), testUser().home); });
}

const QString loggedIn = QStringLiteral("<no exception>");
const QString refused = QStringLiteral("The server didn’t accept the login for %1@127.0.0.1.");

} // namespace

// PasswordAuthentication no, KbdInteractiveAuthentication yes through PAM:
// the site's password answers PAM's password question. A second question
// after it is more than a password.
TEST(SSHLoginMethods, KeyboardInteractiveGetsThePasswordAndNothingElse)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-pam");
    options.configFirst = QStringLiteral("PasswordAuthentication no\nKbdInteractiveAuthentication yes");
    options.pamService = pamService();
    const auto pam = startServer(options);
    ASSERT_TRUE(pam->error.isEmpty()) << pam->error.toStdString();
    EXPECT_EQ(loginSentence(*pam, SFTPLogin::password(testUser().password)), loggedIn) << pam->log().toStdString();
    EXPECT_EQ(loginSentence(*pam, SFTPLogin::password(QStringLiteral("wrong"))), refused.arg(testUser().name));

    options.name = QStringLiteral("sshd-pam-second");
    options.pamService = pamService(QStringLiteral("auth required pam_stress.so"));
    const auto second = startServer(options);
    ASSERT_TRUE(second->error.isEmpty()) << second->error.toStdString();
    EXPECT_EQ(loginSentence(*second, SFTPLogin::password(testUser().password)),
        QStringLiteral("The server asks for more than a password for the login %1@127.0.0.1 (a second factor or "
                       "further questions), which Velmora can’t answer.")
            .arg(testUser().name));
}

// AuthenticationMethods publickey,password: a key site hears the password is
// wanted too; a password site, which the server offers only key login first.
TEST(SSHLoginMethods, AServerWantingAKeyAndAPasswordSaysSo)
{
    VELMORA_REQUIRE_SSHD();
    SSHServer::Options options;
    options.name = QStringLiteral("sshd-key-and-password");
    options.configFirst = QStringLiteral("AuthenticationMethods publickey,password");
    const auto both = startServer(options);
    ASSERT_TRUE(both->error.isEmpty()) << both->error.toStdString();
    EXPECT_EQ(loginSentence(*both, SFTPLogin::keyFile(both->keyPlainEd25519)),
        QStringLiteral("The server wants both a key and a password for the login %1@127.0.0.1; a site logs in with "
                       "only one of them.")
            .arg(testUser().name));
    EXPECT_EQ(loginSentence(*both, SFTPLogin::password(testUser().password)),
        QStringLiteral("The server accepts only key login for %1@127.0.0.1. Choose a key file in the site’s settings.")
            .arg(testUser().name));
}

// Old routers and NAS units: the sentence names the kind of algorithm that
// has no match and what the server offers; nothing weak is turned on for it.
TEST(SSHLoginMethods, AServerOfferingOnlyRefusedAlgorithmsNamesThem)
{
    VELMORA_REQUIRE_SSHD();
    const struct {
        const char* name;
        const char* config;
        bool rsaHostKey;
        const char* sentence;
    } cases[] = {
        {"sshd-sha1-host-key", "HostKeyAlgorithms ssh-rsa", true,
            "127.0.0.1 offers no host key type that Velmora accepts. It offers: ssh-rsa."},
        {"sshd-cbc", "Ciphers aes128-cbc", false, "127.0.0.1 offers no cipher that Velmora accepts. It offers: aes128-cbc."},
        {"sshd-sha1-kex", "KexAlgorithms diffie-hellman-group14-sha1", false,
            "127.0.0.1 offers no key exchange method that Velmora accepts. It offers: diffie-hellman-group14-sha1."},
        {"sshd-sha1-mac", "Ciphers aes128-ctr\nMACs hmac-sha1", false,
            "127.0.0.1 offers no MAC that Velmora accepts. It offers: hmac-sha1."},
    };
    for (const auto& server : cases) {
        SCOPED_TRACE(server.name);
        SSHServer::Options options;
        options.name = QString::fromLatin1(server.name);
        options.configFirst = QString::fromLatin1(server.config);
        options.rsaHostKey = server.rsaHostKey;
        const auto old = startServer(options);
        ASSERT_TRUE(old->error.isEmpty()) << old->error.toStdString();
        EXPECT_EQ(loginSentence(*old, SFTPLogin::password(testUser().password)), QString::fromUtf8(server.sentence));
    }
}
