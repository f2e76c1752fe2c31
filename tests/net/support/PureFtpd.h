#pragma once

#include "net/support/ServerHarness.h"

#include <QString>

// Pure-FTPd on 127.0.0.1, as hosting providers run it: virtual users from its
// own password database, every user in a chroot, no anonymous login. Debian's
// package conflicts with vsftpd, so the daemon runs from its .deb unpacked
// into the harness folder; its one virtual user is the harness's test user.
namespace harness {

class PureFtpd {
public:
    enum class Mode { plain, explicitTLS };

    // The daemon unpacked from the .deb that scripts/install-deps.sh fetches
    // (VELMORA_PUREFTPD_DEBS names another folder); "" with the reason in
    // `why` when it cannot be had.
    static QString program(QString* why = nullptr);

    // Starts a server named `name` serving the test user's home, explicit TLS
    // with the harness's self-signed certificate. `extraArguments` go after
    // the usual ones ("-I", "1": an idle session ends after a minute).
    bool start(const QString& name, Mode mode, const QStringList& extraArguments = {});
    void stop() { m_process.stop(); }
    int port() const { return m_port; }
    QString error() const { return m_error; }

private:
    ServerProcess m_process;
    int m_port = 0;
    QString m_error;
};

}
