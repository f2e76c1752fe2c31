#pragma once

#include "kit/KnownHostsFile.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <mutex>

// Checks the host key of one connection attempt against the known-hosts file,
// asking the user about an unknown or changed key. Remembers a refusal, so the
// connect failure can be worded as the user's decision.
class HostKeyCheck {
    Q_DECLARE_TR_FUNCTIONS(HostKeyCheck)
public:
    HostKeyCheck(QString host, int port, std::shared_ptr<KnownHostsFile> knownHosts, KnownHostsFile::Ask ask);

    // The server's key as "<type> <base64>". Throws FileSystemError "Host key
    // not trusted." when the user refuses it (or nothing can be asked).
    void operator()(const QString& publicKey);

    bool rejected() const;

private:
    QString m_host;
    int m_port;
    std::shared_ptr<KnownHostsFile> m_knownHosts;
    KnownHostsFile::Ask m_ask;
    mutable std::mutex m_mutex;
    bool m_rejected = false;
};
