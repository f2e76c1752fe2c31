/*
 * Holds what one pane shows and fills it by listing folders on a worker, then publishing the
 * result through change signals. load stops earlier listings, takes a new ticket from m_loads and
 * runs show, which drops its result if the ticket, file system or pane has changed by the time the
 * worker is done. reload runs show under the current ticket and then restores the selection. The
 * folder tree is a cache of children by path, fed by show and by its own listings;
 * m_treeGeneration tells those that a reset has made their result stale.
 */
#include "app/PaneModel.h"

#include "app/Observed.h"
#include "app/Tasks.h"
#include "kit/Cancellation.h"
#include "kit/Worker.h"

#include <QPointer>

#include <algorithm>
#include <utility>

QString PaneSides::rawValue(PaneSide side)
{
    return side == PaneSide::local ? QStringLiteral("local") : QStringLiteral("remote");
}

std::optional<PaneSide> PaneSides::fromRaw(const QString& raw)
{
    if (raw == QLatin1String("local"))
        return PaneSide::local;
    if (raw == QLatin1String("remote"))
        return PaneSide::remote;
    return std::nullopt;
}

PaneSide PaneSides::other(PaneSide side)
{
    return side == PaneSide::local ? PaneSide::remote : PaneSide::local;
}

// The root starts expanded with no children known, so treeRows gives it as a single expandable row
// until a listing fills it in.
PaneModel::PaneModel(PaneSide side, FileBrowsingPtr fileSystem, QObject* parent)
    : QObject(parent)
    , m_side(side)
    , m_status(fileSystem ? Status::ready() : Status::disconnected())
    , m_fileSystem(std::move(fileSystem))
    , m_treeExpanded { QStringLiteral("/") }
{
}

void PaneModel::setPath(const QString& path)
{
    setObserved(this, m_path, path, &PaneModel::pathChanged);
}

void PaneModel::setEntries(const QList<FileEntry>& entries)
{
    if (entries != m_listing.entries())
        setListing(Listing(entries));
}

// Only shared data is compared, not the entries, which would be slow for a large folder. show
// relies on this: an unchanged refresh hands back the listing already shown, and no signal goes
// out.
void PaneModel::setListing(Listing listing)
{
    if (listing.sharesWith(m_listing))
        return;
    Listing old = std::exchange(m_listing, std::move(listing));
    Q_EMIT entriesChanged();
    Listing::discard(std::move(old));
}

void PaneModel::setSelection(const QSet<QString>& selection)
{
    setObserved(this, m_selection, selection, &PaneModel::selectionChanged);
}

void PaneModel::setStatus(const Status& status)
{
    setObserved(this, m_status, status, &PaneModel::statusChanged);
}

void PaneModel::setFileSystem(FileBrowsingPtr fileSystem)
{
    // Loads are stopped before the pointer changes, so those of the former file system are told to
    // end. Path, listing, status and tree stay as they are; a new connection's tree needs
    // resetTree as well.
    stopLoads();
    m_fileSystem = std::move(fileSystem);
    Q_EMIT fileSystemChanged();
}

void PaneModel::setTreeExpanded(const QSet<QString>& expanded)
{
    setObserved(this, m_treeExpanded, expanded, &PaneModel::treeExpandedChanged);
}

void PaneModel::setTreeChildren(const TreeChildren& children)
{
    setObserved(this, m_treeChildren, children, &PaneModel::treeChildrenChanged);
}

void PaneModel::setTreeGeneration(qint64 generation)
{
    setObserved(this, m_treeGeneration, generation, &PaneModel::treeGenerationChanged);
}

// Changes one folder in place and signals without comparing, unlike setTreeChildren.
void PaneModel::setTreeChildrenOf(const QString& path, const QStringList& children)
{
    m_treeChildren.insert(path, children);
    Q_EMIT treeChildrenChanged();
}

QCoro::Task<void> PaneModel::load(QString path, std::optional<QString> select)
{
    if (!m_fileSystem)
        co_return;
    stopLoads();
    co_await show(std::move(path), std::move(select), ++m_loads, false, m_loadStop.get_token());
}

void PaneModel::stopLoads()
{
    m_loadStop.request_stop();
    // A stop source that has been stopped stays so; later loads need a fresh one, while the old
    // listings keep their stopped tokens.
    m_loadStop = std::stop_source();
    // Whatever a stopped listing still does, it shows nothing.
    m_listingTicket = 0;
    countListing(0, 0);
}

void PaneModel::stopLoading()
{
    stopLoads();
}

// Counts the listings running under one ticket, since a reload can overlap the load whose ticket
// it shares. If load 4 and a reload both run, the count is 2, and loading ends when both have
// finished. A first listing under a new ticket starts the count from 0, and a late finish from
// ticket 3 is ignored.
void PaneModel::countListing(quint64 ticket, int change)
{
    if (ticket != m_listingTicket) {
        if (change < 0)
            return;
        m_listingTicket = ticket;
        m_listings = 0;
    }
    m_listings = std::max(0, m_listings + change);
    setObserved(this, m_loading, m_listingTicket != 0 && m_listingTicket == m_loads && m_listings > 0,
        &PaneModel::loadingChanged);
}

QCoro::Task<void> PaneModel::show(
    QString path, std::optional<QString> select, quint64 ticket, bool refresh, std::stop_token stop)
{
    FileBrowsingPtr fs = m_fileSystem;
    if (!fs)
        co_return;
    QPointer<PaneModel> self(this);
    // Everything that passes over the whole listing happens here, off the main thread.
    struct Arrival {
        Listing listing;
        QStringList folders;
    };
    // The work holds copies and no this, so it can outlive the pane without touching it.
    auto work = [fs, path, stop, shown = m_listing]() mutable {
        const Listing previous = std::move(shown);
        QList<FileEntry> items = fs->list(path, stop);
        // The folders are taken before the items are moved into the listing below.
        Arrival arrival { {}, folders(items) };
        // A refresh that finds the folder as it was keeps the listing shown.
        if (items == previous.entries()) {
            arrival.listing = previous;
            Listing::discard(std::move(items));
        } else {
            arrival.listing = Listing(std::move(items));
        }
        return arrival;
    };
    Arrival arrival;
    countListing(ticket, 1);
    try {
        arrival = co_await onWorker(std::move(work));
    } catch (...) {
        // Matches the count added before the wait; without it the pane would stay marked as
        // loading after a failure.
        if (self)
            countListing(ticket, -1);
        // Stopped for a newer load or file system: however the listing ended,
        // it is as stale as one that returned late.
        if (stop.stop_requested())
            co_return;
        throw;
    }
    if (self)
        countListing(ticket, -1);
    // The pane went away, now shows another connection, or the user has since
    // opened another folder: this listing is stale.
    if (!self || m_fileSystem != fs || m_loads != ticket || (refresh && m_path != path)) {
        Listing::discard(std::move(arrival.listing));
        co_return;
    }
    // Handlers of pathChanged run while the previous folder's entries are still in place. The
    // selection comes last, when the entries it names are there.
    setPath(path);
    setListing(std::move(arrival.listing));
    setTreeChildrenOf(path, arrival.folders);
    if (select)
        setSelection({ RemotePath::join(path, *select) });
    else
        setSelection({});
}

QCoro::Task<void> PaneModel::reload()
{
    // Copied first because show clears the selection when it succeeds.
    const QSet<QString> kept = m_selection;
    // The ticket is read, not raised: a refresh must not make a running load stale, while a later
    // load does make the refresh stale.
    const quint64 ticket = m_loads;
    const QString path = m_path;
    QPointer<PaneModel> self(this);
    try {
        co_await show(path, std::nullopt, ticket, true, m_loadStop.get_token());
    } catch (...) {
        // A folder that no longer lists keeps what the pane shows; opening it again says why.
    }
    // A load that started meanwhile, or the folder it opened, owns the selection.
    if (!self || m_loads != ticket || m_path != path)
        co_return;
    // Selected paths that are gone from the listing drop out: with /a/x and /a/y selected and y
    // deleted, /a/x stays selected.
    QSet<QString> still;
    for (const QString& path : kept) {
        if (m_listing.positionOf(path) >= 0)
            still.insert(path);
    }
    setSelection(still);
}

QList<FileEntry> PaneModel::selectedEntries() const
{
    return entriesAt(m_selection);
}

QList<FileEntry> PaneModel::entriesAt(const QSet<QString>& paths) const
{
    QList<qsizetype> positions;
    for (const QString& path : paths)
        positions.append(m_listing.positionsOf(path));
    // A set has no order of its own; sorting the positions returns the entries in listing order.
    std::sort(positions.begin(), positions.end());
    QList<FileEntry> result;
    result.reserve(positions.size());
    for (const qsizetype at : std::as_const(positions))
        result.append(m_listing.entries().at(at));
    return result;
}

QStringList PaneModel::folders(const QList<FileEntry>& entries)
{
    // Sorting pointers avoids moving whole entries. They point into the caller's list, which must
    // stay unchanged until the paths are copied out. Names that compare equal keep their listing
    // order.
    QList<const FileEntry*> dirs;
    for (const FileEntry& entry : entries) {
        // A folder no request can name would list another in its place.
        if (entry.kind == FileEntry::Kind::directory && entry.addressable)
            dirs.append(&entry);
    }
    std::stable_sort(dirs.begin(), dirs.end(),
        [](const FileEntry* a, const FileEntry* b) { return compareNames(a->name, b->name) < 0; });
    QStringList paths;
    paths.reserve(dirs.size());
    for (const FileEntry* entry : dirs)
        paths.append(entry->path);
    return paths;
}

QList<TreeRow> PaneModel::treeRows(bool showHidden) const
{
    QList<TreeRow> rows;
    // Depth-first with an explicit stack, children pushed in reverse.
    struct Pending {
        QString path;
        qint64 depth;
    };
    QList<Pending> stack { { QStringLiteral("/"), 0 } };
    while (!stack.isEmpty()) {
        const Pending item = stack.takeLast();
        const auto known = m_treeChildren.constFind(item.path);
        const bool hasKnown = known != m_treeChildren.constEnd();
        // A folder whose children are not known yet counts as expandable, so the user can open it
        // and have it listed.
        rows.append({ item.path, item.depth, !hasKnown || !known->isEmpty() });
        if (!hasKnown || !m_treeExpanded.contains(item.path))
            continue;
        // The last child goes on the stack first, so the first is taken next. With /a and /b under
        // the root and /a/c under an expanded /a, the rows are /, /a, /a/c, /b at depths 0, 1, 2,
        // 1.
        for (qsizetype i = known->size() - 1; i >= 0; --i) {
            const QString& child = known->at(i);
            if (!showHidden && RemotePath::name(child).startsWith(QLatin1Char('.')))
                continue;
            stack.append({ child, item.depth + 1 });
        }
    }
    return rows;
}

void PaneModel::toggleTree(const QString& path)
{
    if (m_treeExpanded.contains(path)) {
        QSet<QString> expanded = m_treeExpanded;
        expanded.remove(path);
        setTreeExpanded(expanded);
        return;
    }
    // The setter compares with the current set, so the change is made on a copy; edited in place,
    // it would look unchanged and send no signal.
    QSet<QString> expanded = m_treeExpanded;
    expanded.insert(path);
    setTreeExpanded(expanded);
    // Collapsing keeps the children, so opening the folder again needs no new listing.
    if (!m_treeChildren.contains(path))
        startDetached(loadTreeChildren(path));
}

// None means the listing was stopped and nothing should be stored; an empty list also stands for a
// failure or no file system. A tree folder that cannot be read thus becomes known and empty, and
// is not expandable.
QCoro::Task<std::optional<QStringList>> PaneModel::listFolders(QString path, std::stop_token stop)
{
    FileBrowsingPtr fs = m_fileSystem;
    if (!fs)
        co_return QStringList();
    try {
        // The listing ends on the worker: a folder of a million entries would
        // hold the main thread while it is read through and freed.
        auto work = [fs, path, stop] { return folders(fs->list(path, stop)); };
        co_return co_await onWorker(std::move(work));
    } catch (const CancellationError&) {
        co_return std::nullopt;
    } catch (...) {
        if (stop.stop_requested())
            co_return std::nullopt;
        co_return QStringList();
    }
}

QCoro::Task<void> PaneModel::loadTreeChildren(QString path, std::stop_token stop)
{
    const qint64 generation = m_treeGeneration;
    QPointer<PaneModel> self(this);
    const std::optional<QStringList> found = co_await listFolders(path, stop);
    if (!self || !found || m_treeGeneration != generation)
        co_return;
    setTreeChildrenOf(path, *found);
}

// Opens the ancestors of the shown folder, not the folder itself: for /a/b/c these are /, /a and
// /a/b, from the root down. The leading slash is required because the loop below ends on reaching
// the root.
QCoro::Task<void> PaneModel::revealInTree(std::stop_token stop)
{
    if (!isReady() || !m_path.startsWith(QLatin1Char('/')))
        co_return;
    QStringList chain;
    for (QString current = m_path; current != QLatin1String("/");) {
        current = RemotePath::parent(current);
        chain.prepend(current);
    }
    const qint64 generation = m_treeGeneration;
    QPointer<PaneModel> self(this);
    for (const QString& ancestor : std::as_const(chain)) {
        if (stop.stop_requested())
            co_return;
        // Read again in each round, as the user may have toggled folders during the wait.
        QSet<QString> expanded = m_treeExpanded;
        expanded.insert(ancestor);
        setTreeExpanded(expanded);
        if (!m_treeChildren.contains(ancestor)) {
            co_await loadTreeChildren(ancestor, stop);
            // A reset means another connection's tree: this walk no longer applies.
            if (!self || m_treeGeneration != generation)
                co_return;
        }
    }
}

// Lists the expanded folders one after another into a separate map and swaps it in at the end, so
// the tree changes once. Collapsed folders fall out of the cache and are listed anew when next
// opened.
QCoro::Task<void> PaneModel::refreshTree()
{
    const qint64 generation = m_treeGeneration;
    QPointer<PaneModel> self(this);
    // A copy, since the expanded set can change during the waits.
    QStringList expanded(m_treeExpanded.begin(), m_treeExpanded.end());
    std::sort(expanded.begin(), expanded.end());
    TreeChildren fresh;
    for (const QString& folder : std::as_const(expanded)) {
        const std::optional<QStringList> found = co_await listFolders(folder, {});
        if (!self)
            co_return;
        fresh.insert(folder, found.value_or(QStringList()));
    }
    if (m_treeGeneration != generation)
        co_return;
    // The shown folder keeps the children the tree has now, which show may have stored while this
    // was waiting; if none are known, it stays unknown.
    const auto current = m_treeChildren.constFind(m_path);
    if (current != m_treeChildren.constEnd())
        fresh.insert(m_path, *current);
    else
        fresh.remove(m_path);
    setTreeChildren(fresh);
    // Fetches ancestors of the shown folder that the new map lacks.
    co_await revealInTree();
}

void PaneModel::resetTree()
{
    setTreeExpanded({ QStringLiteral("/") });
    setTreeChildren({});
    // Tree listings still running compare this number when they return and drop their result.
    setTreeGeneration(m_treeGeneration + 1);
}
