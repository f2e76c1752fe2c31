#pragma once

#include "app/PaneModel.h"

#include <QSet>
#include <QTableView>

#include <array>
#include <functional>

class AppModel;
class EmptyState;
class FileTableModel;
class QMenu;

// The table of one pane: lists the pane's folder, keeps the pane's selection,
// opens a folder on double-click or Return, switches panes on Tab, offers the
// file commands in its context menu and copies between the panes by drag and
// drop. Dragged rows travel as "velmora-pane:<side>:<path>" strings.
class FileTable : public QTableView {
    Q_OBJECT
public:
    FileTable(AppModel* model, PaneSide side, QWidget* parent = nullptr);

    PaneSide side() const { return m_side; }
    PaneModel* pane() const;
    FileTableModel* tableModel() const { return m_rows; }
    EmptyState* emptyState() const { return m_empty; }

    // Where Tab sends the keyboard focus: the window moves it to that side's table.
    std::function<void(PaneSide)> moveFocus;

    // The pane drag string of a row of `side`.
    static QString dragString(PaneSide side, const QString& path);
    // Takes dropped strings: the other pane's rows are copied into this pane's
    // folder (after the model's confirmation). False when nothing was taken.
    bool drop(const QStringList& strings);
    // Double-click or Return: opens the one entry of `paths`.
    void primaryAction(const QSet<QString>& paths);
    // The context menu for the rows it was opened on (empty over no row).
    QMenu* makeMenu(const QSet<QString>& paths, QWidget* parent);

    // Room for the name column at its least width, where its cells elide,
    // and for the size and date whole; the permissions step aside.
    QSize minimumSizeHint() const override;
    // Room for every column with its cells and title whole.
    QSize sizeHint() const override;
    // Where the keyboard focus frame goes: around the whole current row, while
    // the table has the focus; empty otherwise.
    QRect focusFrameRect() const;

protected:
    bool event(QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString acceptedPrefix() const;
    bool mayDrop(const QMimeData* data) const;
    void applyStyle();
    void fitColumns();
    void showPaneSelection();
    void takeViewSelection();
    void noteSelection();
    void updateEmptyState();

    AppModel* m_model;
    PaneSide m_side;
    FileTableModel* m_rows;
    EmptyState* m_empty;
    bool m_syncing = false;
    bool m_fitting = false;
    // The narrowest each column gets with its cells and title whole.
    std::array<int, 4> m_whole { 120, 48, 88, 80 };
    std::array<int, 4> m_ideal { 200, 64, 112, 88 };
    // The selection last seen at the end of an event turn; a pane's reload
    // that clears and restores the same selection is no change.
    QSet<QString> m_seenSelection;
    bool m_selectionCheckPending = false;
    QString m_shownPath;
};
