/*
 * Checks how account names are built from a site's uid, and that the in-memory store replaces,
 * deletes and shares values correctly.
 */
#include "kit/SecretStore.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(SecretAccount, NamesUseTheUpperCaseUuid)
{
    // QUuid prints lower case, so the names must convert it; a null uid still yields a name.
    EXPECT_EQ(SecretAccount::password(QUuid()), QStringLiteral("site.00000000-0000-0000-0000-000000000000.password"));
    const QUuid uid = QUuid::fromString(QStringLiteral("6f1c2a4e-9b3d-4e5f-a1b2-c3d4e5f6a7b8"));
    EXPECT_EQ(SecretAccount::password(uid), QStringLiteral("site.6F1C2A4E-9B3D-4E5F-A1B2-C3D4E5F6A7B8.password"));
    EXPECT_EQ(SecretAccount::passphrase(uid), QStringLiteral("site.6F1C2A4E-9B3D-4E5F-A1B2-C3D4E5F6A7B8.passphrase"));
}

TEST(MemorySecretStore, SetReplaceDeleteAndEmptyValues)
{
    MemorySecretStore store;
    const QString account = QStringLiteral("site.X.password");
    // Setting no value means delete, and deleting an absent account does nothing.
    store.set(std::nullopt, account);
    EXPECT_FALSE(store.get(account));

    store.set(QStringLiteral("one"), account);
    store.set(QStringLiteral("two"), account);
    EXPECT_EQ(store.get(account), QStringLiteral("two"));

    // An empty secret is a stored value, distinct from having none.
    store.set(QString(), account);
    ASSERT_TRUE(store.get(account));
    EXPECT_TRUE(store.get(account)->isEmpty());

    store.set(std::nullopt, account);
    EXPECT_FALSE(store.get(account));
}

TEST(MemorySecretStore, IsSafeToShareBetweenThreads)
{
    MemorySecretStore store;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&store, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread has its own ten accounts, so the final values are predictable while
                // the store itself is contended.
                const QString account = QStringLiteral("a%1.%2").arg(t).arg(i % 10);
                store.set(QString::number(i), account);
                store.get(account);
                // Every third pass deletes what it just wrote. 499 % 3 is 1, so the last value
                // survives.
                if (i % 3 == 0)
                    store.set(std::nullopt, account);
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    // i = 499 is the last write of every thread to its account 9, and is kept.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store.get(QStringLiteral("a%1.9").arg(t)), QStringLiteral("499"));
}
