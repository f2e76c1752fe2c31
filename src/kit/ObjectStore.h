#pragma once

#include "kit/Bookmark.h"
#include "kit/FileSystemError.h"
#include "kit/Site.h"
#include "kit/SyncRule.h"

#include <QObject>
#include <QSqlDatabase>
#include <QVariantList>

#include <memory>
#include <optional>

// A failure of the object store, with the sentence the user sees.
class StoreError : public DescribedError {
public:
    explicit StoreError(QString message);
    QString description() const override { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The one SQLite store of sites, site folders, tags, bookmarks and sync rules.
// Main thread only: it owns its connection. Fetches never fail (a failed fetch
// reads as no records); saves and removals throw StoreError. Every committed
// change is announced through changed(), so views refetch what they show.
class ObjectStore : public QObject {
    Q_OBJECT
public:
    enum class Record {
        site = 0x1,
        siteFolder = 0x2,
        siteTag = 0x4,
        bookmark = 0x8,
        syncRule = 0x10,
    };
    Q_DECLARE_FLAGS(Records, Record)
    Q_FLAG(Records)

    // The schema version this build writes.
    static constexpr int schemaVersion = 1;

    // Opens the store file (created when missing), brings its schema up to date
    // and turns on foreign keys and the write-ahead log. Throws StoreError with
    // the database's own text when the file cannot be used as a store.
    static std::unique_ptr<ObjectStore> open(const QString& path);
    ~ObjectStore() override;

    QString path() const { return m_path; }

    // Sites, oldest first, with their folder and tags.
    QList<Site> sites() const;
    // How many sites are stored; nothing when the store cannot say, unlike
    // the fetches, for callers that must not take a failure for "none".
    std::optional<qint64> siteCount() const;
    QList<Site> sites(const SiteFolder& folder) const;
    std::optional<Site> site(const QUuid& uid) const;
    // The stored state of the record with this row, if it still exists.
    std::optional<Site> siteWithID(qint64 id) const;

    // Folders by order, then by name in the file browser's order.
    QList<SiteFolder> siteFolders() const;
    std::optional<SiteFolder> siteFolder(const QUuid& uid) const;

    // Tags, oldest first.
    QList<SiteTag> siteTags() const;
    std::optional<SiteTag> siteTag(const QUuid& uid) const;

    // The bookmarks and sync rules of one site, oldest first.
    QList<Bookmark> bookmarks(const QUuid& siteUID) const;
    QList<SyncRule> syncRules(const QUuid& siteUID) const;

    // Inserts a record that is not stored yet (and sets its id), or updates the
    // stored one. A site's folder and tags must be stored records; its tag list
    // replaces the stored one.
    void save(Site& site);
    void save(SiteFolder& folder);
    void save(SiteTag& tag);
    void save(Bookmark& bookmark);
    void save(SyncRule& rule);

    // Deleting a folder moves its sites to the top level; deleting a tag or a
    // site removes it from the other's lists. Bookmarks, sync rules and secrets
    // of a site are not touched.
    void remove(const Site& site);
    void remove(const SiteFolder& folder);
    void remove(const SiteTag& tag);
    void remove(const Bookmark& bookmark);
    void remove(const SyncRule& rule);

    // Groups writes into one all-or-nothing change; nests. Without commit() the
    // writes are undone when it goes out of scope. Listeners hear of the
    // change once, when the outermost transaction commits.
    class Transaction {
    public:
        explicit Transaction(ObjectStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        ObjectStore& m_store;
        int m_level;
        bool m_done = false;
    };

Q_SIGNALS:
    void changed(ObjectStore::Records records);

private:
    ObjectStore(const QString& path, const QString& connection);
    void migrate();
    void pragma(const QString& statement);

    int begin();
    void release(int level);
    void rollback(int level);
    void touched(Records records);

    QList<Site> fetchSites(const QString& where, const QVariantList& values) const;
    QList<SiteFolder> fetchFolders(const QString& where, const QVariantList& values) const;
    QList<SiteTag> fetchTags(const QString& where, const QVariantList& values) const;
    void removeRow(const char* table, qint64 id, Records records);

    QString m_path;
    QString m_connection;
    QSqlDatabase m_db;
    int m_depth = 0;
    Records m_pending;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ObjectStore::Records)
