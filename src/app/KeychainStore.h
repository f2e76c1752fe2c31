#pragma once

#include "kit/SecretStore.h"

#include <QCoreApplication>
#include <QString>

// Secrets as items of the desktop's Secret Service (libsecret, synchronous),
// one item per account under the store's service, labelled "Velmora site".
// Stateless: every call goes to the service, and a call the service did not
// answer is made once more on a new connection, so a keyring started again
// is used without a restart.
class KeychainStore final : public SecretStore {
    Q_DECLARE_TR_FUNCTIONS(KeychainStore)
public:
    // `collection` is a collection object path or alias; empty for the
    // user's default collection.
    explicit KeychainStore(QString service, QString collection = {});

    const QString& service() const { return m_service; }

    // Writing replaces an item in one step, so a refused write keeps the old
    // secret; throws FileSystemError "The keyring refused the password
    // (<code>).", or says that no keyring is available on this desktop.
    void set(const std::optional<QString>& value, const QString& account) override;
    // None for no item, a refused read, or data that is not UTF-8.
    std::optional<QString> get(const QString& account) const override;
    // Unreadable for a refused read, an item left locked, or data that is not
    // UTF-8; none for no item; unreachable when no Secret Service answered.
    SecretReading read(const QString& account) const override;
    // A Secret Service runs on the session bus, or the bus can start one.
    bool isAvailable() const override;

private:
    QString m_service;
    QString m_collection;
};
