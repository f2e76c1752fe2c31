#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

// Where passwords and key passphrases live; never in the object store.
// Implementations are safe to use from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores `value` under `account`, replacing what was there; no value deletes
    // the secret. A failed write leaves the previous secret in place. Throws a
    // DescribedError when the store refuses.
    virtual void set(const std::optional<QString>& value, const QString& account) = 0;
    // The stored value; none when there is none or it cannot be read.
    virtual std::optional<QString> get(const QString& account) const = 0;
    // The stored value, none when there is none; throws a DescribedError when
    // there is one that cannot be read (a locked keyring whose unlock was
    // dismissed), so that it is never taken for none.
    virtual std::optional<QString> read(const QString& account) const { return get(account); }
};

// Account names of a site's secrets: "site.<UUID>.password" and
// "site.<UUID>.passphrase", with the UUID in upper-case digits.
namespace SecretAccount {
QString password(const QUuid& siteUID);
QString passphrase(const QUuid& siteUID);
}

// Secrets kept in memory for the life of the process (test runs).
class MemorySecretStore final : public SecretStore {
public:
    void set(const std::optional<QString>& value, const QString& account) override;
    std::optional<QString> get(const QString& account) const override;

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_values;
};
