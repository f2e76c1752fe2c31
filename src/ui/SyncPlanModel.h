#pragma once

#include "kit/SyncAction.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>
#include <vector>

// A plan as one flat list: for each group with actions (uploads, downloads,
// deletions) a header row "title · count · bytes", then the group's actions in
// plan order, each with a tick. The ticks live with the caller, which answers
// and changes them through two functions. Main thread only.
class SyncPlanModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // True for a header row.
        HeaderRole = Qt::UserRole + 1,
        // The byte text of an action (none for a folder).
        SizeRole,
        // What the row's caption says of it ("Both changed", "Newer on the
        // server"); empty for none.
        NoteRole,
    };

    explicit SyncPlanModel(QObject* parent = nullptr);

    std::function<bool(const SyncAction&)> isTicked;
    std::function<void(const SyncAction&, bool)> setTicked;

    void setPlan(QList<SyncAction> actions);
    // Every tick may have changed.
    void ticksChanged();

    const QList<SyncAction>& actions() const { return m_actions; }
    bool isHeader(int row) const;
    // The action of a row; none for a header.
    const SyncAction* action(int row) const;

    // "<title> · <count> · <bytes>"; the count and the bytes take every action
    // of the group, ticked or not.
    static QString headerText(SyncAction::Group group, qsizetype count, qint64 bytes);
    static QString note(const SyncAction& action);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    QList<SyncAction> m_actions;
    // Each row: an index into m_actions, or -1 - group for a header.
    std::vector<int> m_rows;
    QString m_headers[3];
};
