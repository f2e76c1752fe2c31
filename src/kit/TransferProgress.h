#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// The counters and file keys a running job shares with the queue. One per
// queue row, kept across every run of its job; safe from any thread. Each call
// takes the lock once and never calls out while holding it.
class TransferProgress {
public:
    struct Snapshot {
        qint64 total = 0;
        qint64 done = 0;
        qint64 sent = 0;
        bool operator==(const Snapshot&) const = default;
    };

    // What a destination looked like when this job left a partial copy there.
    struct PartialCopy {
        qint64 size = 0;
        std::optional<QDateTime> modified;
        bool operator==(const PartialCopy&) const = default;
    };

    void setTotal(qint64 total);
    // Corrects the total by what a file really holds against what was stated
    // for it: up before its extra bytes are added, down once it ended short.
    void adjustTotal(qint64 delta);
    // Moved bytes: done and sent together.
    void add(qint64 bytes);
    // Bytes that needed no transfer: done only.
    void skip(qint64 bytes);
    // Done never exceeds the total, even where stated sizes summed past the
    // largest count.
    Snapshot snapshot() const;
    // Counters to 0 and no note at the start of a run; the file keys stay.
    void restart();

    // What the run says beside its counters, for the queue row to show (a
    // file that goes whole where it was to continue); empty for nothing.
    void setNote(const QString& note);
    QString note() const;

    bool isFinished(const QString& key) const;
    // How many keys are finished, in all runs.
    qsizetype finishedCount() const;
    // The bytes a finished key's file turned out to hold.
    std::optional<qint64> finishedSize(const QString& key) const;
    bool isStarted(const QString& key) const;
    void markStarted(const QString& key);
    void markFinished(const QString& key, qint64 size);

    // The partial copy this job itself wrote for a key, so a later run
    // continues only its own bytes, never someone else's.
    std::optional<PartialCopy> partialCopy(const QString& key) const;
    void setPartialCopy(const QString& key, const std::optional<PartialCopy>& copy);
    // What this job knows it left at its destinations: the files it
    // finished and its partial copies.
    qint64 atDestination() const;
    // A look at the destination after an interruption that went unanswered
    // leaves how the destination stood when that run began (`before`; none
    // when nothing stood there), so the next run can look again.
    struct Unsettled {
        std::optional<PartialCopy> before;
    };
    void setUnsettled(const QString& key, const std::optional<PartialCopy>& before);
    // The key's unsettled look, forgotten here.
    std::optional<Unsettled> takeUnsettled(const QString& key);

private:
    mutable std::mutex m_mutex;
    Snapshot m_counters;
    QSet<QString> m_started;
    QHash<QString, qint64> m_finished;
    QHash<QString, PartialCopy> m_partial;
    // The sums of the sizes in m_finished and m_partial.
    qint64 m_finishedBytes = 0;
    qint64 m_partialBytes = 0;
    QHash<QString, Unsettled> m_unsettled;
    QString m_note;
};
