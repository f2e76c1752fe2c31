#pragma once

#include "kit/FileEntry.h"
#include "kit/FileSystem.h"
#include "kit/Listing.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

// The two panes; the raw texts appear in drag-and-drop strings.
enum class PaneSide { local, remote };

namespace PaneSides {
QString rawValue(PaneSide side);
// Exactly "local" or "remote"; anything else is nothing.
std::optional<PaneSide> fromRaw(const QString& raw);
PaneSide other(PaneSide side);
}

// One visible row of the folder tree, identified by its path.
struct TreeRow {
    QString path;
    qint64 depth = 0;
    // False only when the folder is known to have no subfolders.
    bool canOpen = true;

    bool operator==(const TreeRow&) const = default;
};

// The model of one file pane: the folder shown, its listing, the selection,
// the connection status and the lazily listed folder tree. Main thread only.
class PaneModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QList<FileEntry> entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(QSet<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(Status status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QSet<QString> treeExpanded READ treeExpanded WRITE setTreeExpanded NOTIFY treeExpandedChanged)
    Q_PROPERTY(TreeChildren treeChildren READ treeChildren WRITE setTreeChildren NOTIFY treeChildrenChanged)
    Q_PROPERTY(qint64 treeGeneration READ treeGeneration WRITE setTreeGeneration NOTIFY treeGenerationChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    // The pane's connection status; equal when the same case and the same text.
    // A disconnected pane's text says why the connection was lost, if it was.
    struct Status {
        enum class Kind { failed, disconnected, connecting, ready };
        Kind kind = Kind::disconnected;
        QString message;

        static Status failed(QString message) { return { Kind::failed, std::move(message) }; }
        static Status disconnected(QString why = {}) { return { Kind::disconnected, std::move(why) }; }
        static Status connecting() { return { Kind::connecting, {} }; }
        static Status ready() { return { Kind::ready, {} }; }

        bool isReady() const { return kind == Kind::ready; }
        bool operator==(const Status& other) const = default;
    };

    using TreeChildren = QHash<QString, QStringList>;

    PaneModel(PaneSide side, FileBrowsingPtr fileSystem, QObject* parent = nullptr);

    PaneSide side() const { return m_side; }

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    const QList<FileEntry>& entries() const { return m_listing.entries(); }
    void setEntries(const QList<FileEntry>& entries);
    // The entries with their index by path; a load makes it on the worker.
    const Listing& listing() const { return m_listing; }
    const QSet<QString>& selection() const { return m_selection; }
    void setSelection(const QSet<QString>& selection);
    const Status& status() const { return m_status; }
    void setStatus(const Status& status);
    // Notifies on every assignment: file systems have no equality. Stops the
    // listings still running on the one before.
    const FileBrowsingPtr& fileSystem() const { return m_fileSystem; }
    void setFileSystem(FileBrowsingPtr fileSystem);

    const QSet<QString>& treeExpanded() const { return m_treeExpanded; }
    void setTreeExpanded(const QSet<QString>& expanded);
    const TreeChildren& treeChildren() const { return m_treeChildren; }
    void setTreeChildren(const TreeChildren& children);
    qint64 treeGeneration() const { return m_treeGeneration; }
    void setTreeGeneration(qint64 generation);

    bool isReady() const { return m_status.isReady(); }

    // Lists `path` and shows it, selecting the item named `select` when given.
    // Without a file system it does nothing. A listing failure propagates and
    // changes nothing. A later load, or a new file system for the pane
    // (disconnect, another connection), stops the listing and drops whatever
    // it returns: the newest load decides the folder.
    QCoro::Task<void> load(QString path, std::optional<QString> select = std::nullopt);
    // Lists the current folder again, keeping the selected paths still listed.
    // Never fails; a load started meanwhile wins over it. It does not count as
    // a newer load itself, so a folder being opened still opens.
    QCoro::Task<void> reload();
    // A listing of the current load, or of a refresh beside it, is under way.
    bool isLoading() const { return m_loading; }
    // Stops the listings under way: the pane keeps what it shows, and the
    // loads end without a failure.
    void stopLoading();
    // The selected entries in listing order.
    QList<FileEntry> selectedEntries() const;
    // The listed entries at these paths, in listing order.
    QList<FileEntry> entriesAt(const QSet<QString>& paths) const;

    // Folder tree.
    // Subfolder paths of a listing: folders only (no links, none that cannot
    // be reached), in natural name order, stable.
    static QStringList folders(const QList<FileEntry>& entries);
    QList<TreeRow> treeRows(bool showHidden) const;
    void toggleTree(const QString& path);
    // Lists one folder's subfolders and records them unless the tree was reset
    // meanwhile or the listing was cancelled.
    QCoro::Task<void> loadTreeChildren(QString path, std::stop_token stop = {});
    // Expands the folders leading to the current folder, listing those whose
    // children are unknown. A stop ends the walk and stores nothing for the
    // listing it interrupted.
    QCoro::Task<void> revealInTree(std::stop_token stop = {});
    // Lists every expanded folder again and rebuilds the child map, then reveals.
    QCoro::Task<void> refreshTree();
    void resetTree();

Q_SIGNALS:
    void pathChanged();
    void entriesChanged();
    void selectionChanged();
    void statusChanged();
    void fileSystemChanged();
    void treeExpandedChanged();
    void treeChildrenChanged();
    void treeGenerationChanged();
    void loadingChanged();

private:
    // Subfolders of one folder; an empty list when it cannot be listed,
    // nothing when the listing was cancelled.
    QCoro::Task<std::optional<QStringList>> listFolders(QString path, std::stop_token stop);
    // load() for the ticket of the load it belongs to; shows nothing once a
    // later load has taken a ticket. A refresh also shows nothing once the pane
    // has moved to another folder.
    QCoro::Task<void> show(QString path, std::optional<QString> select, quint64 ticket, bool refresh,
        std::stop_token stop);
    // Stops the listings of the loads so far; later ones get a fresh stop.
    void stopLoads();
    // Counts the listings under way of the load with this ticket; those of
    // earlier loads no longer count.
    void countListing(quint64 ticket, int change);
    void setTreeChildrenOf(const QString& path, const QStringList& children);
    // Shows another listing and lets go of the one before away from the main thread.
    void setListing(Listing listing);

    const PaneSide m_side;
    // Tickets of the loads started so far; the last one is the current load.
    quint64 m_loads = 0;
    // Stops the current load's listing and the refreshes started beside it.
    std::stop_source m_loadStop;
    // The load whose listings are counted, and how many of them are under way.
    quint64 m_listingTicket = 0;
    int m_listings = 0;
    bool m_loading = false;
    QString m_path;
    Listing m_listing;
    QSet<QString> m_selection;
    Status m_status;
    FileBrowsingPtr m_fileSystem;
    QSet<QString> m_treeExpanded;
    TreeChildren m_treeChildren;
    qint64 m_treeGeneration = 0;
};
