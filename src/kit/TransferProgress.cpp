/*
 * Keeps a transfer's counters, note and per-key records behind one mutex. Every method locks for
 * itself, so single calls are atomic but a sequence of them is not. Running sums of finished and
 * partial sizes are updated together with their maps, which lets atDestination answer without
 * walking them.
 */
#include "kit/TransferProgress.h"

#include "kit/TransferMath.h"

#include <algorithm>

void TransferProgress::setTotal(qint64 total)
{
    std::lock_guard lock(m_mutex);
    m_counters.total = total;
}

void TransferProgress::adjustTotal(qint64 delta)
{
    std::lock_guard lock(m_mutex);
    // A negative delta can lower the total to 0 at most.
    m_counters.total = std::max<qint64>(0, TransferMath::saturatingSum(m_counters.total, delta));
}

void TransferProgress::add(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_counters.done = TransferMath::saturatingSum(m_counters.done, bytes);
    m_counters.sent = TransferMath::saturatingSum(m_counters.sent, bytes);
}

// Raises done but not sent, unlike add, so skipped bytes advance the progress without counting as
// sent.
void TransferProgress::skip(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_counters.done = TransferMath::saturatingSum(m_counters.done, bytes);
}

TransferProgress::Snapshot TransferProgress::snapshot() const
{
    std::lock_guard lock(m_mutex);
    Snapshot shown = m_counters;
    // Only the returned copy is raised: with total 100 and done 120 it shows 120 of 120, while the
    // stored total stays 100.
    shown.total = std::max(shown.total, shown.done);
    return shown;
}

void TransferProgress::restart()
{
    std::lock_guard lock(m_mutex);
    // Finished, started, partial and unsettled records are kept, so a restarted run can still ask
    // what earlier ones achieved.
    m_counters = Snapshot();
    m_note.clear();
}

void TransferProgress::setNote(const QString& note)
{
    std::lock_guard lock(m_mutex);
    m_note = note;
}

QString TransferProgress::note() const
{
    std::lock_guard lock(m_mutex);
    return m_note;
}

bool TransferProgress::isFinished(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_finished.contains(key);
}

qsizetype TransferProgress::finishedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_finished.size();
}

std::optional<qint64> TransferProgress::finishedSize(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_finished.constFind(key);
    if (it == m_finished.constEnd())
        return std::nullopt;
    return *it;
}

bool TransferProgress::isStarted(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_started.contains(key);
}

void TransferProgress::markStarted(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_started.insert(key);
}

void TransferProgress::markFinished(const QString& key, qint64 size)
{
    std::lock_guard lock(m_mutex);
    // Takes back the size recorded before, or 0 for a new key, so marking a key with 100 and then
    // 150 adds 150 in all, not 250.
    m_finishedBytes -= m_finished.value(key, 0);
    m_finished.insert(key, size);
    m_finishedBytes += size;
}

std::optional<TransferProgress::PartialCopy> TransferProgress::partialCopy(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_partial.constFind(key);
    if (it == m_partial.constEnd())
        return std::nullopt;
    return *it;
}

void TransferProgress::setPartialCopy(const QString& key, const std::optional<PartialCopy>& copy)
{
    std::lock_guard lock(m_mutex);
    // The old size must come off before the entry is replaced or removed, since afterwards it can
    // no longer be read.
    m_partialBytes -= m_partial.value(key).size;
    if (copy) {
        m_partial.insert(key, *copy);
        m_partialBytes += copy->size;
    } else {
        m_partial.remove(key);
    }
}

qint64 TransferProgress::atDestination() const
{
    std::lock_guard lock(m_mutex);
    return TransferMath::saturatingSum(m_finishedBytes, m_partialBytes);
}

void TransferProgress::setUnsettled(const QString& key, const std::optional<PartialCopy>& before)
{
    std::lock_guard lock(m_mutex);
    m_unsettled.insert(key, Unsettled {before});
}

std::optional<TransferProgress::Unsettled> TransferProgress::takeUnsettled(const QString& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_unsettled.find(key);
    if (it == m_unsettled.end())
        return std::nullopt;
    // Copied out before the erase invalidates the iterator. Reading and removing under one lock
    // hands each record to a single caller; a record whose `before` is empty still differs from no
    // record.
    Unsettled taken = *it;
    m_unsettled.erase(it);
    return taken;
}
