/*
 * Flattens a list of sync actions into rows, one run per group behind a header row, and answers
 * the view from that row table. setPlan builds the table, and data, action and isHeader decode its
 * entries by their sign. Ticks are not stored here but read and written through isTicked and
 * setTicked, so a caller that changes them by another way has to call ticksChanged.
 */
#include "ui/SyncPlanModel.h"

#include "kit/TransferMath.h"

SyncPlanModel::SyncPlanModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

QString SyncPlanModel::headerText(SyncAction::Group group, qsizetype count, qint64 bytes)
{
    return tr("%1 · %2 · %3").arg(SyncAction::title(group)).arg(count).arg(TransferMath::bytes(bytes));
}

QString SyncPlanModel::note(const SyncAction& action)
{
    // A conflict takes precedence, so an action with both flags reads "Both changed".
    if (action.isConflict)
        return tr("Both changed");
    // A download overwrites the local file, so the newer one it replaces is on this computer.
    if (action.replacesNewer)
        return action.kind == SyncAction::Kind::download ? tr("Newer on this computer") : tr("Newer on the server");
    return {};
}

void SyncPlanModel::setPlan(QList<SyncAction> actions)
{
    beginResetModel();
    m_actions = std::move(actions);
    m_rows.clear();
    m_rows.reserve(size_t(m_actions.size()) + 3);
    for (SyncAction::Group group : SyncAction::groups()) {
        qsizetype count = 0;
        qint64 bytes = 0;
        for (int i = 0; i < m_actions.size(); ++i) {
            const SyncAction& a = m_actions.at(i);
            if (a.group() != group)
                continue;
            // The header goes in at the group's first action, so an empty group has none. Group 1
            // is stored as -2 and read back as -1 - (-2) = 1; the extra -1 keeps group 0 apart
            // from action index 0.
            if (count++ == 0)
                m_rows.push_back(-1 - int(group));
            bytes += a.size;
            m_rows.push_back(i);
        }
        if (count > 0)
            m_headers[int(group)] = headerText(group, count, bytes);
    }
    endResetModel();
}

void SyncPlanModel::ticksChanged()
{
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { Qt::CheckStateRole });
}

bool SyncPlanModel::isHeader(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() && m_rows[size_t(row)] < 0;
}

const SyncAction* SyncPlanModel::action(int row) const
{
    if (row < 0 || size_t(row) >= m_rows.size() || m_rows[size_t(row)] < 0)
        return nullptr;
    // Points into m_actions, so it holds only until the next setPlan.
    return &m_actions.at(m_rows[size_t(row)]);
}

int SyncPlanModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SyncPlanModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const int entry = m_rows[size_t(index.row())];
    if (entry < 0) {
        if (role == Qt::DisplayRole)
            return m_headers[-1 - entry];
        if (role == HeaderRole)
            return true;
        return {};
    }
    const SyncAction& a = m_actions.at(entry);
    switch (role) {
    case Qt::DisplayRole:
        return a.isDirectory ? a.relative + QLatin1Char('/') : a.relative;
    case Qt::ToolTipRole:
        return a.relative;
    case Qt::CheckStateRole:
        // Without a callback every action shows as ticked.
        return (isTicked ? isTicked(a) : true) ? Qt::Checked : Qt::Unchecked;
    case HeaderRole:
        return false;
    case SizeRole:
        return a.isDirectory ? QVariant() : QVariant(TransferMath::bytes(a.size));
    case NoteRole:
        return note(a);
    default:
        return {};
    }
}

Qt::ItemFlags SyncPlanModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || isHeader(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool SyncPlanModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // An invalid index has row -1, for which action returns null, as it does for a header.
    const SyncAction* a = action(index.row());
    if (!a || role != Qt::CheckStateRole || !setTicked)
        return false;
    setTicked(*a, value.value<Qt::CheckState>() == Qt::Checked);
    Q_EMIT dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}
