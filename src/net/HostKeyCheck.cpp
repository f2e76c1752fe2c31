/*
 * Has the known-hosts file judge a server's key and turns a refusal into an exception, noting it
 * first under a mutex so that rejected() can be asked from another thread.
 */
#include "net/HostKeyCheck.h"

#include "kit/FileSystemError.h"

HostKeyCheck::HostKeyCheck(QString host, int port, std::shared_ptr<KnownHostsFile> knownHosts, KnownHostsFile::Ask ask)
    : m_host(std::move(host))
    , m_port(port)
    , m_knownHosts(std::move(knownHosts))
    , m_ask(std::move(ask))
{
}

void HostKeyCheck::operator()(const QString& publicKey)
{
    // Without a known-hosts file every key is refused.
    const bool trusted = m_knownHosts && m_knownHosts->verify(m_host, m_port, publicKey, m_ask);
    if (trusted)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_rejected = true;
    }
    throw FileSystemError(tr("Host key not trusted."));
}

bool HostKeyCheck::rejected() const
{
    std::lock_guard lock(m_mutex);
    return m_rejected;
}
