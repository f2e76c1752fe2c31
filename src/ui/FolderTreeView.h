#pragma once

#include "app/PaneModel.h"

#include <QAbstractListModel>
#include <QListView>

#include <stop_token>

class AppModel;

// The visible rows of a pane's folder tree, worked out from the pane's tree
// state without listing anything.
class FolderTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { pathRole = Qt::UserRole + 1, depthRole, canOpenRole, expandedRole };

    explicit FolderTreeModel(PaneModel* pane, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QList<TreeRow>& rows() const { return m_rows; }
    int rowOf(const QString& path) const;

private:
    void rebuild();

    PaneModel* m_pane;
    QList<TreeRow> m_rows;
    bool m_showHidden = true;
};

// The folder tree beside, above or below a pane's file table: one row per
// known folder from "/" down, a chevron that expands or collapses a folder,
// the current folder highlighted, and a click on a row opening that folder.
class FolderTreeView : public QListView {
    Q_OBJECT
public:
    FolderTreeView(AppModel* model, PaneSide side, QWidget* parent = nullptr);
    ~FolderTreeView() override;

    PaneSide side() const { return m_side; }
    FolderTreeModel* treeModel() const { return m_rows; }
    // The chevron's rectangle in a row, in viewport coordinates.
    QRect chevronRect(const QModelIndex& index) const;
    // How far each level steps in: less in a narrow tree with deep folders.
    int indent() const;
    // What choosing a row does: makes the pane active and opens the folder.
    void choose(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCurrentFolder();
    void fitIndent();
    void showName(const QModelIndex& index);
    void reveal();

    AppModel* m_model;
    PaneSide m_side;
    FolderTreeModel* m_rows;
    bool m_syncing = false;
    std::stop_source m_reveal;
    bool m_revealed = false;
    // The current folder is kept in view until the user scrolls the tree.
    bool m_followCurrent = true;
};
