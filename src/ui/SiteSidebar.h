#pragma once

#include "kit/Site.h"

#include <QListView>
#include <QStandardItemModel>
#include <QWidget>

#include <optional>

class AppModel;
class EmptyState;
class QMenu;
class QToolButton;

// The sidebar's rows, flattened: the "Sites" heading, each folder followed by
// its sites while it is open, the sites at the top level, then the "Tags"
// heading with the tag filter rows. Rebuilt from the store and the model
// whenever either changes (at most once per event turn).
class SiteSidebarModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum class Kind { section, folder, site, filter };
    enum Role {
        kindRole = Qt::UserRole + 1,
        uidRole,
        subtitleRole,
        connectedRole,
        depthRole,
        expandedRole,
        dotsRole,
        activeRole,
    };

    explicit SiteSidebarModel(AppModel* model, QObject* parent = nullptr);

    void rebuild();
    static Kind kind(const QModelIndex& index);
    static std::optional<QUuid> uid(const QModelIndex& index);
    QModelIndex siteIndex(const QUuid& site) const;
    QModelIndex folderIndex(const QUuid& folder) const;
    QModelIndex filterIndex(const std::optional<QUuid>& tag) const;

Q_SIGNALS:
    void rebuilt();

private:
    void scheduleRebuild();

    AppModel* m_model;
    bool m_rebuildPending = false;
};

// The list of the sidebar: selection bound to the selected site, double-click
// to connect, context menus, dragging sites and dropping them on folders.
class SiteList : public QListView {
    Q_OBJECT
public:
    SiteList(AppModel* model, SiteSidebarModel* rows, QWidget* parent = nullptr);

    // The menu for a right click on this row (invalid: empty space).
    QMenu* makeMenu(const QModelIndex& index, QWidget* parent);
    // Moves the sites named by "velmora-site:<uid>" strings into the folder
    // (none: the top level). False when no string named a site uid.
    bool drop(const QStringList& strings, const std::optional<QUuid>& folder);
    // What clicking a filter row does.
    void chooseFilter(const std::optional<QUuid>& tag);

    static QString dragString(const QUuid& site);

protected:
    // The keyboard moves from site to site, over headings and folders.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // Return on a site connects to it, as a double click does.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<QUuid> dropFolder(const QPoint& point) const;
    void setDropTarget(const QModelIndex& index);
    void showSelectedSite();
    void takeViewSelection();
    void selectAtStart();

    AppModel* m_model;
    SiteSidebarModel* m_rows;
    bool m_syncing = false;
};

// The first column of the window: the site catalogue with its folders and
// tag filter, the "No Sites" notice and the Add menu at the bottom.
class SiteSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SiteSidebar(AppModel* model, QWidget* parent = nullptr);

    SiteSidebarModel* rows() const { return m_rows; }
    SiteList* list() const { return m_list; }
    EmptyState* emptyState() const { return m_empty; }
    QToolButton* addButton() const { return m_add; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateEmptyState();

    AppModel* m_model;
    SiteSidebarModel* m_rows;
    SiteList* m_list;
    EmptyState* m_empty;
    QToolButton* m_add;
};
