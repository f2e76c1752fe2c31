#pragma once

#include "kit/TransferRecord.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QWidget>

#include <utility>

class AppModel;
class EmptyState;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;
class TransferQueue;

// The queue's rows for the list. It keeps its own copy of the records and,
// on the queue's change notices (coalesced to one per event turn), updates
// only the rows that changed and appends new ones; it resets only when rows
// were removed or reordered.
class QueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit QueueModel(TransferQueue* queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const TransferRecord& record(int row) const { return m_records.at(row); }
    const QList<TransferRecord>& records() const { return m_records; }
    int rowOf(const QUuid& id) const { return m_rows.value(id, -1); }
    // Takes the queue's current rows now.
    void refresh();

private:
    void scheduleRefresh();

    TransferQueue* m_queue;
    QList<TransferRecord> m_records;
    QHash<QUuid, int> m_rows;
    bool m_refreshPending = false;
};

// The list of queue rows: selection bound to the model's queue selection,
// row buttons, and the Pause / Resume / Cancel Transfer context menu. It
// scrolls a row at a time and shows only whole rows: a row that would show in
// part below the others leaves its room empty.
class QueueList : public QListView {
    Q_OBJECT
public:
    QueueList(AppModel* model, QueueModel* rows, QWidget* parent = nullptr);

    // The context menu for these record ids (the clicked rows; empty over no row).
    QMenu* makeMenu(const QSet<QUuid>& ids, QWidget* parent);
    // The rectangle of a row's button, in viewport coordinates; empty when the row has no such button.
    QRect buttonRect(int row, int button) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void updateGeometries() override;

private:
    void trimToWholeRows();
    // The row and button under a point, or -1s.
    std::pair<int, int> buttonAt(const QPoint& point) const;
    void hover(int row, int button, bool pressed);
    void showModelSelection();
    void takeViewSelection();
    void openErrorLabels();
    // Red failure texts turn to the highlighted text colour on a highlighted row.
    void tintErrorLabels();
    // Brings rows of records not seen before into view, unless the user is scrolling.
    void showNewRecords();
    bool userIsScrolling() const;

    AppModel* m_model;
    QueueModel* m_rows;
    bool m_syncing = false;
    QSet<QUuid> m_seen;
    QElapsedTimer m_userScrolled;
    // The height below the whole rows that the list leaves empty.
    int m_trim = 0;
};

// The strip under the panes: a header with the count summary and "Clear
// Finished", over the list of transfers or the "No Transfers" notice.
class QueuePanel : public QWidget {
    Q_OBJECT
public:
    explicit QueuePanel(AppModel* model, QWidget* parent = nullptr);

    // "3 to go, 1 paused, 2 failed"; parts with a zero count are left out.
    static QString summary(const QList<TransferRecord>& records);

    QueueModel* rows() const { return m_rows; }
    QueueList* list() const { return m_list; }
    EmptyState* emptyState() const { return m_empty; }
    QLabel* summaryLabel() const { return m_summary; }
    QToolButton* clearButton() const { return m_clear; }
    // The height at which every row of the queue shows without scrolling, at
    // the list's present width.
    int heightForEveryRow() const;

private:
    void refreshHeader();

    AppModel* m_model;
    QueueModel* m_rows;
    QueueList* m_list;
    EmptyState* m_empty;
    QStackedWidget* m_body;
    QLabel* m_summary;
    QToolButton* m_clear;
};
