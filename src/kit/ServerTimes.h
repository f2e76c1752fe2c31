#pragma once

#include "kit/FileEntry.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// What one server showed of its files' times that stays true while the files
// list as they did, kept across connections and starts: the exact times it
// answered for files as they were listed, the time it gave files uploaded
// without theirs, and the files downloaded while their times could not be
// given to the copy. Each kind holds at most `limit` files; beyond that the
// files looked up longest ago go. Thread-safe.
class ServerTimes {
public:
    static constexpr qsizetype limit = 100'000;

    // An exact time the server answered for a file listed with this time
    // (UTC), precision and size.
    struct Answer {
        QDateTime listed;
        FileEntry::Precision precision = FileEntry::Precision::second;
        std::optional<qint64> size;
        QDateTime exact;
    };
    // A file uploaded with this time and size that the server then listed
    // with a time of its own.
    struct Upload {
        QDateTime local;
        qint64 size = 0;
        QDateTime server;
    };
    // A file listed with this time (UTC, or the server's face value in a
    // zone not known), precision and size, whose latest download left a
    // copy of that size at `localPath` with this time of its own.
    struct Copy {
        QDateTime listed;
        FileEntry::Precision precision = FileEntry::Precision::second;
        bool listedZoneKnown = true;
        qint64 size = 0;
        QString localPath;
        QDateTime local;
    };

    // For the server these words name (its protocol, host, port, user and
    // base path, as the caller says them).
    explicit ServerTimes(QStringList server = {});

    const QStringList& server() const { return m_server; }

    std::optional<Answer> answer(const QString& path);
    void keepAnswer(const QString& path, const Answer& answer);
    void forgetAnswer(const QString& path);
    std::optional<Upload> upload(const QString& path);
    void keepUpload(const QString& path, const Upload& upload);
    std::optional<Copy> copy(const QString& path);
    void keepCopy(const QString& path, const Copy& copy);
    // What a write to the file leaves true of it: no answer, no copy.
    void forget(const QString& path);
    // The listed times of the copies kept in a zone not known, in UTC now
    // that the zone is known to be `offset` seconds east of it, as listings
    // give them from now on.
    void placeCopies(int offset);

    // What the file keeps for this server; empty where the file is missing,
    // unreadable or made for another server.
    static std::shared_ptr<ServerTimes> read(const QString& path, const QStringList& server);
    // Replaces the file atomically (0600) where anything changed since it was
    // read or last written; false when that failed.
    bool write(const QString& path);

private:
    template <typename Value>
    struct Table {
        struct Item {
            Value value;
            quint64 used = 0;
        };
        QHash<QString, Item> items;
    };
    template <typename Value>
    std::optional<Value> find(Table<Value>& table, const QString& path);
    template <typename Value>
    void keep(Table<Value>& table, const QString& path, const Value& value);

    const QStringList m_server;
    std::mutex m_writeMutex;
    std::mutex m_mutex;
    Table<Answer> m_answers;
    Table<Upload> m_uploads;
    Table<Copy> m_copies;
    // A copy's listed time may be in a zone not known.
    bool m_copiesUnplaced = false;
    quint64 m_clock = 0;
    quint64 m_changes = 0;
    quint64 m_written = 0;
};
