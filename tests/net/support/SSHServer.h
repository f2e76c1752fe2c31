#pragma once

// An OpenSSH sshd on 127.0.0.1 for the SFTP and SCP tests, started once per
// test process from tests/net/config/sshd_config.in, with the test user, host
// keys and client keys made at start.

#include "net/support/ServerHarness.h"

#include <QString>

namespace harness {

struct SSHServer {
    int port = 0;
    QString root;          // keys, config and logs
    QString hostKeyEd25519; // "ssh-ed25519 AAAA…" (public)
    // Client keys, OpenSSH format, protected by keyPassphrase and authorised.
    QString keyEd25519;
    QString keyRSA;
    QString keyPassphrase;
    // Not authorised.
    QString keyUnknown;
    // Authorised, but a type the client refuses.
    QString keyECDSA;
    QString keyPlainEd25519; // authorised, no passphrase
    QString error;

    // The running server, started on first use; stopped when the process ends.
    static const SSHServer& shared();
    // A fresh folder in the test user's home, owned by the user.
    static QString freshFolder(const QString& name);
    QString log() const;
};

}

// Skips (or, in CI, fails) when sshd cannot run here, and fails when it did not start.
#define VELMORA_REQUIRE_SSHD()                                                                          \
    VELMORA_REQUIRE_SERVERS(QStringLiteral("/usr/sbin/sshd"), QStringLiteral("ssh-keygen"),            \
        QStringLiteral("unshare"));                                                                     \
    ASSERT_TRUE(harness::SSHServer::shared().error.isEmpty()) << harness::SSHServer::shared().error.toStdString()
