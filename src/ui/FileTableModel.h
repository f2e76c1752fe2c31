#pragma once

#include "app/PaneModel.h"

#include <QAbstractTableModel>
#include <QFont>

// The rows of one pane's file table: the pane's entries in listing order,
// without the hidden ones unless "showHiddenFiles" is on. It shares the pane's
// listing, whose index finds a row by path and whose unhidden positions are
// the rows without the hidden ones, so nothing here passes over the whole; it
// resets only when the listing or the hidden rule really changes; cells are
// made when the view asks for them.
class FileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, sizeColumn, modifiedColumn, permissionsColumn, columnTotal };
    static constexpr int pathRole = Qt::UserRole + 1;

    explicit FileTableModel(PaneModel* pane, QObject* parent = nullptr);

    PaneModel* pane() const { return m_pane; }
    bool showsHidden() const { return m_showHidden; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const FileEntry& entry(int row) const;
    // The monospaced body font of the permission texts.
    const QFont& permissionsFont() const { return m_mono; }
    // The row showing this path, or -1.
    int rowOf(const QString& path) const;

    // The texts of the cells.
    static QString sizeText(const FileEntry& entry);
    static QString modifiedText(const FileEntry& entry);
    static QString symbol(FileEntry::Kind kind);

private:
    void rebuild();

    PaneModel* m_pane;
    Listing m_listing;
    // Whether the rows are the listing's unhidden positions.
    bool m_filtered = false;
    bool m_showHidden = true;
    QFont m_mono;
};
