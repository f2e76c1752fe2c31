#pragma once

// Debian's Dropbear for the SCP tests: the test user logs in with its
// password, and commands run in its login shell (bash) with the server's
// environment, nss_wrapper included.

#include "net/support/ServerHarness.h"

#include <QString>

#include <memory>

namespace harness {

class DropbearServer {
public:
    int port = 0;
    QString root;
    QString error;

    // A server on 127.0.0.1; check error before use.
    static std::unique_ptr<DropbearServer> start(const QString& name = QStringLiteral("dropbear"));
    ~DropbearServer();
    QString log() const { return m_process.log(); }

private:
    DropbearServer() = default;
    ServerProcess m_process;
};

}

#define VELMORA_REQUIRE_DROPBEAR()                                                                    \
    VELMORA_REQUIRE_SERVERS(QStringLiteral("dropbear"), QStringLiteral("dropbearkey"),                \
        QStringLiteral("unshare"))
