/*
 * Builds the account names under which a site's secrets are filed, and keeps secrets in memory
 * behind a lock.
 */
#include "kit/SecretStore.h"

namespace SecretAccount {

namespace {
QString account(const QUuid& siteUID, QLatin1String kind)
{
    // Lookups compare names exactly, so a change of letter case or layout here would lose secrets
    // already stored.
    return QStringLiteral("site.") + siteUID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + kind;
}
}

QString password(const QUuid& siteUID)
{
    return account(siteUID, QLatin1String("password"));
}

QString passphrase(const QUuid& siteUID)
{
    return account(siteUID, QLatin1String("passphrase"));
}

} // namespace SecretAccount

SecretReading SecretStore::read(const QString& account) const
{
    if (std::optional<QString> value = get(account))
        return {SecretReading::Outcome::secret, std::move(*value)};
    return {};
}

void MemorySecretStore::set(const std::optional<QString>& value, const QString& account)
{
    std::lock_guard lock(m_lock);
    // An empty string is still a value and is stored; only nullopt removes the entry.
    if (value)
        m_values.insert(account, *value);
    else
        m_values.remove(account);
}

std::optional<QString> MemorySecretStore::get(const QString& account) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_values.constFind(account);
    if (found == m_values.cend())
        return std::nullopt;
    // The copy is made before the lock is released, so a concurrent set() cannot invalidate the
    // iterator first.
    return *found;
}
