#pragma once

#include "kit/FileEntry.h"
#include "kit/ServerZone.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// The files Velmora itself wrote on one server, with when, by this
// computer's clock, their modification time was set: an upload's last write,
// or the time given to the file afterwards. The server's own listing or
// answer about such a file tells the zone it shows times in, without writing
// anything for the purpose. Thread-safe; bounded.
class ServerWrites {
public:
    struct Write {
        qint64 size = 0;
        // The file's modification time is a moment in [earliest, latest].
        QDateTime earliest;
        QDateTime latest;
    };

    // What a write that is about to change the file leaves known of it: nothing.
    void forget(const QString& path);
    void wrote(const QString& path, qint64 size, const QDateTime& earliest, const QDateTime& latest);
    // The file, written here, was given this modification time.
    void dated(const QString& path, const QDateTime& time);
    std::optional<Write> of(const QString& path) const;
    // Once the zones are known nothing here is needed.
    void clear();

    // Teaches `zone` from listed entries of files written here that still
    // hold what was written; answers whether the zone is known now.
    bool teach(ServerZone& zone, const QList<FileEntry>& entries) const;

    // Writes beyond this many are not kept.
    static constexpr qsizetype most = 1000;

private:
    mutable std::mutex m_mutex;
    QHash<QString, Write> m_writes;
};
