/*
 * Keeps sites, folders, tags, bookmarks and sync rules in one SQLite file. Opening creates the
 * file, turns foreign keys on, brings the schema up to date and then hands out the store. Fetches
 * turn rows into plain values and answer a database failure with an empty result; writes run in a
 * Transaction and report failure as StoreError. Transactions nest as savepoints that must end in
 * reverse order, sharing a depth counter and a set of touched record kinds. When the outermost one
 * is released, that set is announced once through the changed signal.
 */
#include "kit/ObjectStore.h"

#include "kit/FileEntry.h"
#include "kit/PrivateData.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

// m_utf8 is built from the member, as the parameter has already been moved from. Members are
// initialized in the order of their declaration, so m_message must be declared before m_utf8.
StoreError::StoreError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

namespace {

// A failed statement, with the database's own text. Fetches read it as no
// records; writes turn it into a StoreError sentence.
struct SqlFailure {
    // Either the database's message or a reason found here without SQL, such as a folder that is
    // not saved, so that both reach the caller by the same route.
    QString text;
};

// The schema, one list of statements per version step; step i brings a store
// from version i to version i + 1. Steps are never edited once released.
const QList<QStringList>& migrations()
{
    // The list index is the version a step starts from, and migrate() reads up to schemaVersion -
    // 1, so a new step goes at the end together with a higher schemaVersion. Deleting a folder
    // sets folder_id to NULL in its sites, while deleting a site or a tag takes its links along.
    // Bookmarks and sync rules name their site by uid in plain text, without a foreign key, so the
    // database does not tie their life to that of the site.
    static const QList<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE site_folder ("
                           " id INTEGER PRIMARY KEY,"
                           " uid TEXT NOT NULL,"
                           " name TEXT NOT NULL DEFAULT '',"
                           " sort_order INTEGER NOT NULL DEFAULT 0,"
                           " is_expanded INTEGER NOT NULL DEFAULT 1)"),
            QStringLiteral("CREATE TABLE site_tag ("
                           " id INTEGER PRIMARY KEY,"
                           " uid TEXT NOT NULL,"
                           " name TEXT NOT NULL DEFAULT '',"
                           " color_id TEXT NOT NULL DEFAULT 'blue',"
                           " created_at INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE TABLE site ("
                           " id INTEGER PRIMARY KEY,"
                           " uid TEXT NOT NULL,"
                           " name TEXT NOT NULL DEFAULT '',"
                           " protocol_id TEXT NOT NULL DEFAULT 'sftp',"
                           " host TEXT NOT NULL DEFAULT '',"
                           " port INTEGER NOT NULL DEFAULT 22,"
                           " user TEXT NOT NULL DEFAULT '',"
                           " auth_id TEXT NOT NULL DEFAULT 'password',"
                           " key_path TEXT NOT NULL DEFAULT '',"
                           " local_folder TEXT NOT NULL DEFAULT '',"
                           " remote_folder TEXT NOT NULL DEFAULT '',"
                           " passive_mode INTEGER NOT NULL DEFAULT 1,"
                           " base_path TEXT NOT NULL DEFAULT '',"
                           " created_at INTEGER NOT NULL DEFAULT 0,"
                           " folder_id INTEGER REFERENCES site_folder(id) ON DELETE SET NULL)"),
            QStringLiteral("CREATE INDEX site_by_folder ON site(folder_id)"),
            QStringLiteral("CREATE TABLE site_tag_link ("
                           " site_id INTEGER NOT NULL REFERENCES site(id) ON DELETE CASCADE,"
                           " tag_id INTEGER NOT NULL REFERENCES site_tag(id) ON DELETE CASCADE,"
                           " position INTEGER NOT NULL DEFAULT 0,"
                           " PRIMARY KEY (site_id, tag_id))"),
            QStringLiteral("CREATE INDEX site_tag_link_by_tag ON site_tag_link(tag_id)"),
            QStringLiteral("CREATE TABLE sync_rule ("
                           " id INTEGER PRIMARY KEY,"
                           " uid TEXT NOT NULL,"
                           " site_uid TEXT NOT NULL,"
                           " local_folder TEXT NOT NULL DEFAULT '',"
                           " remote_folder TEXT NOT NULL DEFAULT '',"
                           " direction_id TEXT NOT NULL DEFAULT 'localToRemote',"
                           " compare_id TEXT NOT NULL DEFAULT 'timeAndSize',"
                           " delete_extra INTEGER NOT NULL DEFAULT 0,"
                           " excludes TEXT NOT NULL DEFAULT '',"
                           " created_at INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE TABLE bookmark ("
                           " id INTEGER PRIMARY KEY,"
                           " uid TEXT NOT NULL,"
                           " site_uid TEXT NOT NULL,"
                           " path TEXT NOT NULL DEFAULT '',"
                           " created_at INTEGER NOT NULL DEFAULT 0)"),
        },
    };
    return steps;
}

// Prefers the message of SQLite itself and falls back to Qt's combined text when the driver gave
// none.
QString sqlText(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

// Used for storing and for looking up alike. The columns compare as text, so another spelling,
// such as one with braces, would match no row.
QVariant uuidValue(const QUuid& uid)
{
    return uid.toString(QUuid::WithoutBraces);
}

// Stores the instant in milliseconds since 1970. The time zone is not kept, and dateOf() gives the
// same instant back in UTC.
QVariant dateValue(const QDateTime& date)
{
    return date.toMSecsSinceEpoch();
}

// Text that is not a UUID gives a null QUuid rather than an error.
QUuid uuidOf(const QVariant& value)
{
    return QUuid::fromString(value.toString());
}

QDateTime dateOf(const QVariant& value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

// Binds as NULL, which means "no folder" in folder_id. A 0 there would be taken as a reference to
// a folder row and fail the foreign key.
QVariant nullInteger()
{
    return QVariant(QMetaType::fromType<qint64>());
}

// Runs one statement with bound values; throws the database's error text.
QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query(db);
    // Must be set before the statement runs. Results can then be walked with next() alone, without
    // Qt caching the rows.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw SqlFailure {sqlText(query.lastError())};
    // Values go to the question marks in order of appearance, so the list must follow the order in
    // the SQL text.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw SqlFailure {sqlText(query.lastError())};
    return query;
}

// Reads five neighbouring columns starting at `column`, in the order of folderColumns; the two
// must change together. The start differs because a site query has its own 14 columns in front,
// while a folder query starts at 0.
SiteFolder folderFrom(const QSqlQuery& q, int column)
{
    SiteFolder folder;
    folder.id = q.value(column).toLongLong();
    folder.uid = uuidOf(q.value(column + 1));
    folder.name = q.value(column + 2).toString();
    folder.order = q.value(column + 3).toLongLong();
    folder.isExpanded = q.value(column + 4).toLongLong() != 0;
    return folder;
}

// The same arrangement for tagColumns: the start is 1 behind the site id in fetchSites() and 0 in
// fetchTags().
SiteTag tagFrom(const QSqlQuery& q, int column)
{
    SiteTag tag;
    tag.id = q.value(column).toLongLong();
    tag.uid = uuidOf(q.value(column + 1));
    tag.name = q.value(column + 2).toString();
    tag.colorID = q.value(column + 3).toString();
    tag.createdAt = dateOf(q.value(column + 4));
    return tag;
}

// The prefixes f and t are table aliases, which a query using these lists has to declare.
const QString folderColumns = QStringLiteral("f.id, f.uid, f.name, f.sort_order, f.is_expanded");
const QString tagColumns = QStringLiteral("t.id, t.uid, t.name, t.color_id, t.created_at");

} // namespace

std::unique_ptr<ObjectStore> ObjectStore::open(const QString& path)
{
    // Qt keeps connections in one table by name, and adding a name again replaces the earlier
    // connection. The counter gives each store in the process its own name, and being atomic it
    // also does so for stores opened on different threads.
    static std::atomic<int> counter {0};
    const QString connection = QStringLiteral("velmora-store-%1").arg(++counter);
    // Made first, so the database and its journals are the user's alone.
    PrivateData::createFile(path);
    // Owned from here on, so an exception below runs the destructor, which closes the database and
    // removes the connection.
    std::unique_ptr<ObjectStore> store(new ObjectStore(path, connection));
    if (!store->m_db.open())
        throw StoreError(sqlText(store->m_db.lastError()));
    try {
        // The first statements read the file header: a file that is not a
        // database fails here rather than on some later write.
        store->pragma(QStringLiteral("PRAGMA foreign_keys = ON"));
        // The order of these three calls matters. SQLite ignores a change of foreign_keys inside a
        // transaction, and migrate() may open one, so the keys are turned on first. The journal
        // mode cannot switch to WAL inside a transaction either, so that waits until the migration
        // is done.
        store->migrate();
        store->pragma(QStringLiteral("PRAGMA journal_mode = WAL"));
    } catch (const SqlFailure& failure) {
        throw StoreError(failure.text);
    }
    return store;
}

ObjectStore::ObjectStore(const QString& path, const QString& connection)
    : m_path(path)
    , m_connection(connection)
    , m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection))
{
    // Just names the file; open() does the opening, where a failure can be reported.
    m_db.setDatabaseName(path);
}

ObjectStore::~ObjectStore()
{
    m_db.close();
    // Drops the store's own handle first, because Qt expects no QSqlDatabase to refer to a
    // connection when it is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

void ObjectStore::pragma(const QString& statement)
{
    run(m_db, statement);
}

// A new file has user_version 0 and so runs through the whole list; a store at the current version
// returns without opening a transaction. Errors leave as SqlFailure, which open() turns into a
// StoreError.
void ObjectStore::migrate()
{
    QSqlQuery query = run(m_db, QStringLiteral("PRAGMA user_version"));
    const int version = query.next() ? query.value(0).toInt() : 0;
    // Ends the read, so that no statement is still active while the schema changes.
    query.finish();
    // An unknown newer schema is refused before anything in it is changed.
    if (version > schemaVersion)
        throw SqlFailure {tr("The store was made by a newer version of Velmora.")};
    if (version == schemaVersion)
        return;
    // The steps and the new version number share one transaction. SQLite rolls back user_version
    // along with the tables, so a failure at any statement leaves the old schema with its old
    // number, and the next opening starts from there.
    const int level = begin();
    try {
        const auto& steps = migrations();
        for (int step = version; step < schemaVersion; ++step) {
            for (const QString& statement : steps.at(step))
                run(m_db, statement);
        }
        // The version is our own constant, never outside input.
        run(m_db, QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        release(level);
    } catch (...) {
        // Also right when release() itself failed in SQL, since the depth is lowered after that
        // statement and still equals this level.
        rollback(level);
        throw;
    }
}

// Transactions are savepoints, so a save inside a larger change joins it.
int ObjectStore::begin()
{
    // The depth is raised once the savepoint exists, so a failed begin leaves the count unchanged.
    // The outermost level is sp1, which starts the real transaction; a save inside it gets sp2.
    const int level = m_depth + 1;
    run(m_db, QStringLiteral("SAVEPOINT sp%1").arg(level));
    m_depth = level;
    return level;
}

void ObjectStore::release(int level)
{
    // Savepoints form a stack, and releasing an outer one would also end those inside it, so
    // levels must be closed innermost first.
    Q_ASSERT(level == m_depth);
    run(m_db, QStringLiteral("RELEASE sp%1").arg(level));
    m_depth = level - 1;
    // Releasing an inner level merely merges it into the outer one, so nothing is announced until
    // sp1 is gone and the data is committed. The set is copied and cleared before the signal, so
    // that a handler which writes to the store starts its own transaction with an empty set.
    if (m_depth == 0 && m_pending) {
        const Records records = m_pending;
        m_pending = {};
        Q_EMIT changed(records);
    }
}

void ObjectStore::rollback(int level)
{
    Q_ASSERT(level == m_depth);
    try {
        // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then takes it off
        // the stack.
        run(m_db, QStringLiteral("ROLLBACK TO sp%1").arg(level));
        run(m_db, QStringLiteral("RELEASE sp%1").arg(level));
    } catch (const SqlFailure&) {
        // Nothing more can be undone; the connection ends the transaction
        // when it closes.
    }
    // The depth is lowered even if SQL failed. The kinds noted so far are dropped at the outermost
    // level alone: after an inner rollback they stay, so the outer commit may also name a kind
    // whose change was undone.
    m_depth = level - 1;
    if (m_depth == 0)
        m_pending = {};
}

// Call inside a transaction and before its commit, because the outermost release is what reads and
// announces the set.
void ObjectStore::touched(Records records)
{
    m_pending |= records;
}

ObjectStore::Transaction::Transaction(ObjectStore& store)
    : m_store(store)
    , m_level(0)
{
    // If begin() fails the object never comes into being and its destructor does not run, so there
    // is no level to roll back.
    try {
        m_level = store.begin();
    } catch (const SqlFailure& failure) {
        throw StoreError(tr("Velmora couldn’t save to its database (%1).").arg(failure.text));
    }
}

ObjectStore::Transaction::~Transaction()
{
    // Leaving the scope without a commit, by exception or by an early return, undoes the work of
    // this level.
    if (!m_done)
        m_store.rollback(m_level);
}

void ObjectStore::Transaction::commit()
{
    try {
        m_store.release(m_level);
    } catch (const SqlFailure& failure) {
        throw StoreError(tr("Velmora couldn’t save to its database (%1).").arg(failure.text));
    }
    // Set after the release has succeeded. If it throws, the flag stays false and the destructor
    // rolls back.
    m_done = true;
}

// ---- fetches

QList<Site> ObjectStore::fetchSites(const QString& where, const QVariantList& values) const
{
    // The condition goes into both queries with the same values, so it may use columns of the
    // alias s alone; the folder alias f does not exist in the second query. Values belong in
    // `values` behind question marks, not in the condition's text.
    QList<Site> sites;
    try {
        QSqlQuery q = run(m_db,
            QStringLiteral("SELECT s.id, s.uid, s.name, s.protocol_id, s.host, s.port, s.user, s.auth_id,"
                           " s.key_path, s.local_folder, s.remote_folder, s.passive_mode, s.base_path,"
                           " s.created_at, %1"
                           " FROM site s LEFT JOIN site_folder f ON f.id = s.folder_id"
                           " WHERE %2 ORDER BY s.created_at, s.id")
                .arg(folderColumns, where),
            values);
        // From row id to position in the list. The tag query comes ordered by site id while the
        // sites are ordered by creation time, so the two cannot be walked side by side.
        QHash<qint64, qsizetype> byID;
        while (q.next()) {
            Site site;
            site.id = q.value(0).toLongLong();
            site.uid = uuidOf(q.value(1));
            site.name = q.value(2).toString();
            site.protocolID = q.value(3).toString();
            site.host = q.value(4).toString();
            site.port = q.value(5).toLongLong();
            site.user = q.value(6).toString();
            site.authID = q.value(7).toString();
            site.keyPath = q.value(8).toString();
            site.localFolder = q.value(9).toString();
            site.remoteFolder = q.value(10).toString();
            site.passiveMode = q.value(11).toLongLong() != 0;
            site.basePath = q.value(12).toString();
            site.createdAt = dateOf(q.value(13));
            // Column 14 is the folder's id. The left join fills it with NULL for a site without a
            // folder, and the site's folder then stays empty.
            if (!q.value(14).isNull())
                site.folder = folderFrom(q, 14);
            byID.insert(site.id, sites.size());
            sites.append(std::move(site));
        }
        q.finish();
        if (sites.isEmpty())
            return sites;
        // One query brings the tags for the whole list instead of one query per site. Within a
        // site they come by position, which is the order in which save() wrote them.
        QSqlQuery tags = run(m_db,
            QStringLiteral("SELECT l.site_id, %1 FROM site_tag_link l"
                           " JOIN site_tag t ON t.id = l.tag_id JOIN site s ON s.id = l.site_id"
                           " WHERE %2 ORDER BY l.site_id, l.position")
                .arg(tagColumns, where),
            values);
        while (tags.next()) {
            const auto found = byID.constFind(tags.value(0).toLongLong());
            if (found != byID.cend())
                sites[*found].tags.append(tagFrom(tags, 1));
        }
    } catch (const SqlFailure&) {
        // A failure in either query drops what was read so far, so callers get no half-filled
        // list. An empty list may thus mean a failed read as well as no match.
        return {};
    }
    return sites;
}

std::optional<qint64> ObjectStore::siteCount() const
{
    try {
        QSqlQuery q = run(m_db, QStringLiteral("SELECT COUNT(*) FROM site"));
        // COUNT(*) yields one row even for an empty table, so 0 is a real count.
        if (q.next())
            return q.value(0).toLongLong();
    } catch (const SqlFailure&) {
        // Told apart from zero by the empty result.
    }
    return std::nullopt;
}

QList<Site> ObjectStore::sites() const
{
    // The condition 1 is true for each row.
    return fetchSites(QStringLiteral("1"), {});
}

QList<Site> ObjectStore::sites(const SiteFolder& folder) const
{
    // Sites without a folder hold NULL, which no comparison with = matches. A folder that has no
    // row yet, with id 0, therefore gives an empty list and not the sites outside folders.
    return fetchSites(QStringLiteral("s.folder_id = ?"), {folder.id});
}

std::optional<Site> ObjectStore::site(const QUuid& uid) const
{
    // The uid column has no unique constraint; if several rows shared a uid, the earliest created
    // would be returned.
    const QList<Site> found = fetchSites(QStringLiteral("s.uid = ?"), {uuidValue(uid)});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

std::optional<Site> ObjectStore::siteWithID(qint64 id) const
{
    const QList<Site> found = fetchSites(QStringLiteral("s.id = ?"), {id});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<SiteFolder> ObjectStore::fetchFolders(const QString& where, const QVariantList& values) const
{
    QList<SiteFolder> folders;
    try {
        QSqlQuery q = run(m_db,
            QStringLiteral("SELECT %1 FROM site_folder f WHERE %2 ORDER BY f.sort_order, f.id").arg(folderColumns, where),
            values);
        while (q.next())
            folders.append(folderFrom(q, 0));
    } catch (const SqlFailure&) {
        return {};
    }
    return folders;
}

QList<SiteFolder> ObjectStore::siteFolders() const
{
    QList<SiteFolder> folders = fetchFolders(QStringLiteral("1"), {});
    // The query has already ordered by sort_order and id. Names are compared here because the
    // order of compareNames is not available in SQL. As the sort is stable, folders with equal
    // order and equal names stay in id order, and the result does not change between calls.
    std::stable_sort(folders.begin(), folders.end(), [](const SiteFolder& a, const SiteFolder& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return compareNames(a.name, b.name) < 0;
    });
    return folders;
}

std::optional<SiteFolder> ObjectStore::siteFolder(const QUuid& uid) const
{
    // Several matches would come by sort_order and id, and the first is taken.
    const QList<SiteFolder> found = fetchFolders(QStringLiteral("f.uid = ?"), {uuidValue(uid)});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<SiteTag> ObjectStore::fetchTags(const QString& where, const QVariantList& values) const
{
    QList<SiteTag> tags;
    try {
        QSqlQuery q = run(m_db,
            QStringLiteral("SELECT %1 FROM site_tag t WHERE %2 ORDER BY t.created_at, t.id").arg(tagColumns, where),
            values);
        while (q.next())
            tags.append(tagFrom(q, 0));
    } catch (const SqlFailure&) {
        return {};
    }
    return tags;
}

QList<SiteTag> ObjectStore::siteTags() const
{
    return fetchTags(QStringLiteral("1"), {});
}

std::optional<SiteTag> ObjectStore::siteTag(const QUuid& uid) const
{
    const QList<SiteTag> found = fetchTags(QStringLiteral("t.uid = ?"), {uuidValue(uid)});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<Bookmark> ObjectStore::bookmarks(const QUuid& siteUID) const
{
    QList<Bookmark> bookmarks;
    try {
        // Looks up by the site's uid rather than its row id, so the site itself need not be in the
        // store. The numbers in the value() calls below follow the order of the selected columns.
        QSqlQuery q = run(m_db,
            QStringLiteral("SELECT id, uid, site_uid, path, created_at FROM bookmark"
                           " WHERE site_uid = ? ORDER BY created_at, id"),
            {uuidValue(siteUID)});
        while (q.next()) {
            Bookmark bookmark;
            bookmark.id = q.value(0).toLongLong();
            bookmark.uid = uuidOf(q.value(1));
            bookmark.siteUID = uuidOf(q.value(2));
            bookmark.path = q.value(3).toString();
            bookmark.createdAt = dateOf(q.value(4));
            bookmarks.append(std::move(bookmark));
        }
    } catch (const SqlFailure&) {
        // As with sites, a failed read looks like an empty list.
        return {};
    }
    return bookmarks;
}

QList<SyncRule> ObjectStore::syncRules(const QUuid& siteUID) const
{
    QList<SyncRule> rules;
    try {
        // Adding a column in the middle shifts the numbers of the value() calls that follow it, so
        // new ones are easiest to add at the end.
        QSqlQuery q = run(m_db,
            QStringLiteral("SELECT id, uid, site_uid, local_folder, remote_folder, direction_id, compare_id,"
                           " delete_extra, excludes, created_at FROM sync_rule"
                           " WHERE site_uid = ? ORDER BY created_at, id"),
            {uuidValue(siteUID)});
        while (q.next()) {
            SyncRule rule;
            rule.id = q.value(0).toLongLong();
            rule.uid = uuidOf(q.value(1));
            rule.siteUID = uuidOf(q.value(2));
            rule.localFolder = q.value(3).toString();
            rule.remoteFolder = q.value(4).toString();
            // The direction and comparison ids are passed on as stored, without a check that they
            // are known.
            rule.directionID = q.value(5).toString();
            rule.compareID = q.value(6).toString();
            rule.deleteExtra = q.value(7).toLongLong() != 0;
            rule.excludes = q.value(8).toString();
            rule.createdAt = dateOf(q.value(9));
            rules.append(std::move(rule));
        }
    } catch (const SqlFailure&) {
        return {};
    }
    return rules;
}

// ---- writes

namespace {

// Inserts when `id` is 0 and returns the new row, else updates that row.
// `columns` and `table` are our own constants; every value is bound.
qint64 write(const QSqlDatabase& db, const char* table, const QStringList& columns, QVariantList values, qint64 id)
{
    const QString name = QString::fromLatin1(table);
    // An empty QString would bind as NULL; the columns hold text.
    for (QVariant& value : values) {
        // Without this a string that was never set, such as an empty user name, would break the
        // NOT NULL constraint of its column.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            value = QStringLiteral("");
    }
    if (id == 0) {
        QStringList marks;
        // One mark per column; columns and values must agree in number and order, since nothing
        // else pairs them.
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q = run(db,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(name, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            values);
        // For an INTEGER PRIMARY KEY the last inserted rowid is the new id.
        return q.lastInsertId().toLongLong();
    }
    QStringList assignments;
    for (const QString& column : columns)
        assignments << column + QStringLiteral(" = ?");
    // The id fills the last question mark, the one in the WHERE clause, so it must come after the
    // column values.
    values << id;
    QSqlQuery q = run(db,
        QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(name, assignments.join(QStringLiteral(", "))),
        values);
    // SQLite counts matched rows even when the new values equal the old. Zero therefore means that
    // the row is gone, and reporting it keeps a save of a deleted record from passing as done.
    if (q.numRowsAffected() == 0)
        throw SqlFailure {ObjectStore::tr("the record no longer exists")};
    return id;
}

template <typename Fn>
void writing(Fn&& fn)
{
    // A Transaction inside fn is destroyed, and so rolled back, before the handler runs. A
    // StoreError thrown by the Transaction itself passes through unchanged and does not get the
    // sentence twice.
    try {
        fn();
    } catch (const SqlFailure& failure) {
        throw StoreError(ObjectStore::tr("Velmora couldn’t save to its database (%1).").arg(failure.text));
    }
}

} // namespace

void ObjectStore::save(Site& site)
{
    // Lives outside the lambda so that the caller's value stays untouched if the write throws.
    qint64 id = 0;
    writing([&] {
        // Checked up front, because an unsaved folder or tag has no row to refer to. Saving a site
        // does not save its folder or tags; the caller has to do that first.
        if (site.folder && !site.folder->isStored())
            throw SqlFailure {tr("its folder is not saved")};
        for (const SiteTag& tag : site.tags) {
            if (!tag.isStored())
                throw SqlFailure {tr("one of its tags is not saved")};
        }
        Transaction transaction(*this);
        // The column names and the values below form two parallel lists of 14, and a new field has
        // to go to the same place in both.
        id = write(m_db, "site",
            {QStringLiteral("uid"), QStringLiteral("name"), QStringLiteral("protocol_id"), QStringLiteral("host"),
                QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("auth_id"), QStringLiteral("key_path"),
                QStringLiteral("local_folder"), QStringLiteral("remote_folder"), QStringLiteral("passive_mode"),
                QStringLiteral("base_path"), QStringLiteral("created_at"), QStringLiteral("folder_id")},
            {uuidValue(site.uid), site.name, site.protocolID, site.host, site.port, site.user, site.authID,
                site.keyPath, site.localFolder, site.remoteFolder, int(site.passiveMode), site.basePath,
                dateValue(site.createdAt), site.folder ? QVariant(site.folder->id) : nullInteger()},
            site.id);
        // Links are rewritten as a whole rather than compared, which covers added, removed and
        // reordered tags alike. For a new site this deletes nothing. It shares the transaction
        // with the inserts, so a failure brings the old links back.
        run(m_db, QStringLiteral("DELETE FROM site_tag_link WHERE site_id = ?"), {id});
        QSet<qint64> linked;
        for (const SiteTag& tag : site.tags) {
            // A repeated tag would violate the primary key of site and tag. Since the position is
            // the number of tags linked so far, the list A, B, A is stored as A at 0 and B at 1,
            // without a gap.
            if (linked.contains(tag.id))
                continue;
            run(m_db, QStringLiteral("INSERT INTO site_tag_link (site_id, tag_id, position) VALUES (?, ?, ?)"),
                {id, tag.id, qint64(linked.size())});
            linked.insert(tag.id);
        }
        // Noted before the commit, which may emit the signal at once.
        touched(Record::site);
        transaction.commit();
    });
    // Only a committed insert gives the value its row.
    site.id = id;
}

// Writes the folder's row alone. Its sites refer to it by id and pick up the new name at their
// next fetch, but Site values already in memory keep the old copy.
void ObjectStore::save(SiteFolder& folder)
{
    qint64 id = 0;
    writing([&] {
        Transaction transaction(*this);
        id = write(m_db, "site_folder",
            {QStringLiteral("uid"), QStringLiteral("name"), QStringLiteral("sort_order"), QStringLiteral("is_expanded")},
            {uuidValue(folder.uid), folder.name, folder.order, int(folder.isExpanded)}, folder.id);
        // Sites carry a copy of their folder.
        touched(Record::siteFolder | Record::site);
        transaction.commit();
    });
    // Reached after the commit, so a folder whose insert failed keeps its id and can be saved
    // again as new.
    folder.id = id;
}

// Works as for folders: the links hold the tag's id and need no change when its name or color
// does.
void ObjectStore::save(SiteTag& tag)
{
    qint64 id = 0;
    writing([&] {
        Transaction transaction(*this);
        id = write(m_db, "site_tag",
            {QStringLiteral("uid"), QStringLiteral("name"), QStringLiteral("color_id"), QStringLiteral("created_at")},
            {uuidValue(tag.uid), tag.name, tag.colorID, dateValue(tag.createdAt)}, tag.id);
        // Sites carry copies of their tags.
        touched(Record::siteTag | Record::site);
        transaction.commit();
    });
    tag.id = id;
}

// The site's uid is stored without a check that such a site exists.
void ObjectStore::save(Bookmark& bookmark)
{
    qint64 id = 0;
    writing([&] {
        Transaction transaction(*this);
        id = write(m_db, "bookmark",
            {QStringLiteral("uid"), QStringLiteral("site_uid"), QStringLiteral("path"), QStringLiteral("created_at")},
            {uuidValue(bookmark.uid), uuidValue(bookmark.siteUID), bookmark.path, dateValue(bookmark.createdAt)},
            bookmark.id);
        touched(Record::bookmark);
        transaction.commit();
    });
    bookmark.id = id;
}

// Like bookmarks, rules are tied to their site by uid alone, and saving one announces no change to
// sites.
void ObjectStore::save(SyncRule& rule)
{
    qint64 id = 0;
    writing([&] {
        Transaction transaction(*this);
        id = write(m_db, "sync_rule",
            {QStringLiteral("uid"), QStringLiteral("site_uid"), QStringLiteral("local_folder"),
                QStringLiteral("remote_folder"), QStringLiteral("direction_id"), QStringLiteral("compare_id"),
                QStringLiteral("delete_extra"), QStringLiteral("excludes"), QStringLiteral("created_at")},
            {uuidValue(rule.uid), uuidValue(rule.siteUID), rule.localFolder, rule.remoteFolder, rule.directionID,
                rule.compareID, int(rule.deleteExtra), rule.excludes, dateValue(rule.createdAt)},
            rule.id);
        touched(Record::syncRule);
        transaction.commit();
    });
    rule.id = id;
}

void ObjectStore::removeRow(const char* table, qint64 id, Records records)
{
    // A record that was never saved has no row, so nothing is deleted and no change is announced.
    if (id == 0)
        return;
    // Unlike an update, deleting a row that is already gone is no error; the kinds are announced
    // all the same.
    writing([&] {
        Transaction transaction(*this);
        // The table name is one of our own constants.
        run(m_db, QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QString::fromLatin1(table)), {id});
        touched(records);
        transaction.commit();
    });
}

void ObjectStore::remove(const Site& site)
{
    // The site's tag links go with it by cascade, while the tags remain. Its bookmarks and sync
    // rules are not deleted here.
    removeRow("site", site.id, Record::site);
}

void ObjectStore::remove(const SiteFolder& folder)
{
    // The sites in the folder stay and lose their folder through ON DELETE SET NULL, so both kinds
    // are announced. This relies on the foreign keys turned on in open().
    removeRow("site_folder", folder.id, Record::siteFolder | Record::site);
}

void ObjectStore::remove(const SiteTag& tag)
{
    // The cascade removes the tag's links, so the sites that carried it change as well.
    removeRow("site_tag", tag.id, Record::siteTag | Record::site);
}

void ObjectStore::remove(const Bookmark& bookmark)
{
    // No table refers to bookmarks, so one kind is enough.
    removeRow("bookmark", bookmark.id, Record::bookmark);
}

void ObjectStore::remove(const SyncRule& rule)
{
    removeRow("sync_rule", rule.id, Record::syncRule);
}
