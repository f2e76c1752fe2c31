#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

// What reading one secret found.
struct SecretReading {
    enum class Outcome {
        // `value` holds it.
        secret,
        // The store answered that nothing is stored there.
        none,
        // One is stored that cannot be read (a locked keyring whose unlock was
        // dismissed): never to be taken for none.
        unreadable,
        // The store did not answer (the keyring is gone, or there is none):
        // nothing is known of what it holds.
        unreachable,
    };
    Outcome outcome = Outcome::none;
    QString value;

    bool operator==(const SecretReading&) const = default;
};

// Where passwords and key passphrases live; never in the object store.
// Implementations are safe to use from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores `value` under `account`, replacing what was there; no value deletes
    // the secret. A failed write leaves the previous secret in place. Throws a
    // DescribedError when the store refuses or there is none.
    virtual void set(const std::optional<QString>& value, const QString& account) = 0;
    // The stored value; none when there is none or it cannot be read.
    virtual std::optional<QString> get(const QString& account) const = 0;
    virtual SecretReading read(const QString& account) const;
    // Whether there is a store to keep secrets in at all (a keyring on this desktop).
    virtual bool isAvailable() const { return true; }
    // Whether what it keeps is still there after the application quits.
    virtual bool keepsAcrossRuns() const { return true; }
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
    bool keepsAcrossRuns() const override { return false; }

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_values;
};
