#pragma once

// vsftpd on 127.0.0.1 for the FTP and FTPS tests, on the shared harness: a free
// port, the harness's test user (chrooted into a data folder of its own) and a
// TLS certificate of the caller's choice.

#include "net/support/ServerHarness.h"

#include <QString>
#include <QStringList>

namespace harness {

class Vsftpd {
public:
    enum class Mode { plain, explicitTLS, implicitTLS };

    // Starts a server named `name` (its folder under serverRoot()); TLS modes use
    // the given PEM files, or the harness's self-signed certificate.
    // `extraConfig` lines replace the defaults of the same settings.
    bool start(const QString& name, Mode mode, const QString& certificatePath = {}, const QString& keyPath = {},
        int port = 0, const QString& extraConfig = {});
    // For the next start: the data folder is, for the server alone, a disk of
    // this many bytes (0: the usual disk).
    void setDiskSize(qint64 bytes) { m_diskBytes = bytes; }
    // For the next start: the server's TZ (with use_localtime=YES it lists
    // and answers MDTM in that zone's time).
    void setTimeZone(const QString& zone) { m_timeZone = zone; }
    // For the next start: listens on this IPv4 address inside that network
    // namespace; start() then waits for it as the calling thread reaches it.
    void setNetwork(const QString& address, const QString& networkNamespace)
    {
        m_address = address;
        m_namespace = networkNamespace;
    }
    void stop() { m_process.stop(); }
    void signalAll(int signal) { m_process.signalAll(signal); }

    int port() const { return m_port; }
    // The user's root folder as the server shows it ("/" there).
    QString dataRoot() const { return m_dataRoot; }
    QString error() const { return m_error; }
    // The commands the server was sent so far, as sent, in order.
    QStringList commands() const;

private:
    bool startOnce(Mode mode, const QString& certificatePath, const QString& keyPath, const QString& extraConfig);

    ServerProcess m_process;
    int m_port = 0;
    qint64 m_diskBytes = 0;
    QString m_timeZone;
    QString m_address;
    QString m_namespace;
    QString m_folder;
    QString m_dataRoot;
    QString m_error;
};

}
