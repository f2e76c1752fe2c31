#include "kit/KnownHostsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

KnownHostsFile::KnownHostsFile(QString path)
    : m_path(std::move(path))
{
}

KnownHosts KnownHostsFile::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return KnownHosts(text);
}

KnownHosts KnownHostsFile::load() const
{
    std::lock_guard lock(m_mutex);
    return read();
}

bool KnownHostsFile::verify(const QString& host, int port, const QString& key, const Ask& ask)
{
    if (!KnownHosts::isUsableHost(host))
        return false;
    const QString id = KnownHosts::hostID(host, port);
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        const KnownHosts stored = read();
        const auto it = stored.keys.constFind(id);
        if (it != stored.keys.cend()) {
            if (*it == KnownHosts::normalized(key))
                return true;
            changed = true;
        }
    }

    const HostKeyQuestion question {host, port, KnownHosts::keyType(key),
        KnownHosts::fingerprint(key).value_or(QStringLiteral("unknown")), changed};
    if (!ask || !ask(question))
        return false;

    std::lock_guard lock(m_mutex);
    KnownHosts current = read();
    current.trust(host, port, key);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A failed save is not reported: the answer stands for this connection.
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(current.text().toUtf8());
        file.commit();
    }
    return true;
}
