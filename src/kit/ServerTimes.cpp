/*
 * Three path-keyed tables for one server are looked up and stored here, and carried to and from a
 * binary file. find() and keep() stamp the entry they touch from one rising counter, and that
 * stamp decides which entries are pruned and the order they are saved in. write() copies the
 * tables under m_mutex and serialises the copies after releasing it; read() makes new stamps from
 * the order in the file. Each stream operator and its readValue() must name the same fields in the
 * same order and widths.
 */
#include "kit/ServerTimes.h"

#include "kit/PrivateData.h"

#include <QDataStream>
#include <QFile>

#include <algorithm>
#include <vector>

namespace {

constexpr quint32 magic = 0x564d5354; // "VMST"
// Format 1 has no copies; it is still read.
constexpr quint32 format = 2;
// Pinned, so a file written under one Qt release decodes the same under another.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

QDataStream& operator<<(QDataStream& out, const ServerTimes::Answer& a)
{
    // An absent size goes out as false and 0, so every record has the same fields and readValue()
    // needs no branch while reading.
    return out << a.listed.toMSecsSinceEpoch() << quint8(a.precision) << a.size.has_value() << a.size.value_or(0)
               << a.exact.toMSecsSinceEpoch();
}

QDataStream& operator<<(QDataStream& out, const ServerTimes::Upload& u)
{
    return out << u.local.toMSecsSinceEpoch() << u.size << u.server.toMSecsSinceEpoch();
}

QDataStream& operator<<(QDataStream& out, const ServerTimes::Copy& c)
{
    return out << c.listed.toMSecsSinceEpoch() << quint8(c.precision) << c.listedZoneKnown << c.size << c.localPath
               << c.local.toMSecsSinceEpoch();
}

QDateTime utc(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

bool readValue(QDataStream& in, ServerTimes::Answer& a)
{
    qint64 listed = 0, size = 0, exact = 0;
    quint8 precision = 0;
    bool sized = false;
    in >> listed >> precision >> sized >> size >> exact;
    // Checked before the cast to the enum. A false here makes read() drop the whole file, not just
    // this record.
    if (precision > quint8(FileEntry::Precision::day))
        return false;
    a = {utc(listed), FileEntry::Precision(precision), sized ? std::optional(size) : std::nullopt, utc(exact)};
    // A failed stream keeps its status, so one check after the last field covers them all.
    return in.status() == QDataStream::Ok;
}

bool readValue(QDataStream& in, ServerTimes::Upload& u)
{
    qint64 local = 0, size = 0, server = 0;
    in >> local >> size >> server;
    u = {utc(local), size, utc(server)};
    return in.status() == QDataStream::Ok;
}

bool readValue(QDataStream& in, ServerTimes::Copy& c)
{
    qint64 listed = 0, size = 0, local = 0;
    quint8 precision = 0;
    bool zoneKnown = true;
    QString localPath;
    in >> listed >> precision >> zoneKnown >> size >> localPath >> local;
    if (precision > quint8(FileEntry::Precision::day))
        return false;
    c = {utc(listed), FileEntry::Precision(precision), zoneKnown, size, localPath, utc(local)};
    return in.status() == QDataStream::Ok;
}

// The table's newest `limit` entries, oldest first.
template <typename Item>
std::vector<std::pair<QString, Item>> newest(const QHash<QString, Item>& items)
{
    std::vector<std::pair<QString, Item>> sorted;
    sorted.reserve(items.size());
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        sorted.emplace_back(it.key(), it.value());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    // Between prunings a table may hold up to 112,500 entries (limit + limit / 8), while read()
    // refuses a count above limit, so the excess has to go before saving.
    if (qsizetype(sorted.size()) > ServerTimes::limit)
        sorted.erase(sorted.begin(), sorted.end() - ServerTimes::limit);
    return sorted;
}

} // namespace

ServerTimes::ServerTimes(QStringList server)
    : m_server(std::move(server))
{
}

template <typename Value>
std::optional<Value> ServerTimes::find(Table<Value>& table, const QString& path)
{
    std::lock_guard lock(m_mutex);
    const auto found = table.items.find(path);
    if (found == table.items.end())
        return std::nullopt;
    // A look renews the stamp but leaves m_changes alone: looking alone never causes a write, and
    // the new order is saved with the next real change.
    found->used = ++m_clock;
    return found->value;
}

template <typename Value>
void ServerTimes::keep(Table<Value>& table, const QString& path, const Value& value)
{
    std::lock_guard lock(m_mutex);
    table.items.insert(path, {value, ++m_clock});
    ++m_changes;
    // Pruned in steps, so a long run of new files sorts rarely.
    if (table.items.size() <= limit + limit / 8)
        return;
    std::vector<quint64> used;
    used.reserve(table.items.size());
    for (const auto& item : std::as_const(table.items))
        used.push_back(item.used);
    // With 112,501 entries the cut is at index 12,501, so the stamps from there up are the newest
    // 100,000. Stamps are unique, as each comes from ++m_clock, so exactly `limit` entries stay.
    const auto cut = used.begin() + (used.size() - limit);
    std::nth_element(used.begin(), cut, used.end());
    table.items.removeIf([oldestKept = *cut](const auto& item) { return item.value().used < oldestKept; });
}

std::optional<ServerTimes::Answer> ServerTimes::answer(const QString& path)
{
    return find(m_answers, path);
}

void ServerTimes::keepAnswer(const QString& path, const Answer& answer)
{
    keep(m_answers, path, answer);
}

void ServerTimes::forgetAnswer(const QString& path)
{
    std::lock_guard lock(m_mutex);
    if (m_answers.items.remove(path))
        ++m_changes;
}

std::optional<ServerTimes::Upload> ServerTimes::upload(const QString& path)
{
    return find(m_uploads, path);
}

void ServerTimes::keepUpload(const QString& path, const Upload& upload)
{
    keep(m_uploads, path, upload);
}

std::optional<ServerTimes::Copy> ServerTimes::copy(const QString& path)
{
    return find(m_copies, path);
}

void ServerTimes::keepCopy(const QString& path, const Copy& copy)
{
    keep(m_copies, path, copy);
    // keep() has released m_mutex by now; holding it around that call would deadlock. The flag
    // goes up after the insert, so a placeCopies() running in between costs at most one more scan
    // later.
    if (!copy.listedZoneKnown) {
        std::lock_guard lock(m_mutex);
        m_copiesUnplaced = true;
    }
}

void ServerTimes::forget(const QString& path)
{
    std::lock_guard lock(m_mutex);
    // Both removals run before the test, since || on the calls themselves would skip the second.
    // The upload entry stays.
    const bool answered = m_answers.items.remove(path);
    const bool copied = m_copies.items.remove(path);
    if (answered || copied)
        ++m_changes;
}

void ServerTimes::placeCopies(int offset)
{
    std::lock_guard lock(m_mutex);
    if (!m_copiesUnplaced)
        return;
    m_copiesUnplaced = false;
    for (auto& item : m_copies.items) {
        if (item.value.listedZoneKnown)
            continue;
        // The face value was held as if it were UTC: with an offset of 7200, 14:00 becomes 12:00.
        // The item's flag then keeps a later call from shifting it again.
        item.value.listed = item.value.listed.addSecs(-offset);
        item.value.listedZoneKnown = true;
        ++m_changes;
    }
}

std::shared_ptr<ServerTimes> ServerTimes::read(const QString& path, const QStringList& server)
{
    // Handed back on every failure, so tables half filled in `times` never reach the caller.
    auto fresh = std::make_shared<ServerTimes>(server);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fresh;
    QDataStream in(&file);
    in.setVersion(streamVersion);
    quint32 fileMagic = 0, fileFormat = 0;
    QStringList fileServer;
    in >> fileMagic >> fileFormat >> fileServer;
    if (in.status() != QDataStream::Ok || fileMagic != magic || fileFormat < 1 || fileFormat > format
        || fileServer != server)
        return fresh;
    auto times = std::make_shared<ServerTimes>(server);
    // Read oldest first, so the order of their looks goes on.
    const auto readTable = [&](auto& table) {
        quint32 count = 0;
        in >> count;
        // Tested before the loop, so a damaged count cannot drive a huge number of inserts.
        if (in.status() != QDataStream::Ok || count > quint32(limit))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            typename std::remove_reference_t<decltype(table)>::Item item;
            in >> key;
            if (!readValue(in, item.value))
                return false;
            // The clock runs on through all tables. m_changes stays 0 like m_written, so a write()
            // straight after reading does nothing.
            item.used = ++times->m_clock;
            table.items.insert(key, item);
        }
        return true;
    };
    // The order must match write(). Format 1 ends after the uploads, which leaves the copies
    // empty.
    if (!readTable(times->m_answers) || !readTable(times->m_uploads) || (fileFormat > 1 && !readTable(times->m_copies)))
        return fresh;
    for (const auto& item : std::as_const(times->m_copies.items))
        times->m_copiesUnplaced = times->m_copiesUnplaced || !item.value.listedZoneKnown;
    return times;
}

bool ServerTimes::write(const QString& path)
{
    // Held to the end, so two writers cannot replace the file out of order. It is taken before
    // m_mutex, never after.
    std::lock_guard writing(m_writeMutex);
    QHash<QString, Table<Answer>::Item> answers;
    QHash<QString, Table<Upload>::Item> uploads;
    QHash<QString, Table<Copy>::Item> copies;
    quint64 changes = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_changes == m_written)
            return true;
        // QHash is implicitly shared, so copying under the lock is cheap; a table changed later
        // detaches from its copy.
        answers = m_answers.items;
        uploads = m_uploads.items;
        copies = m_copies.items;
        changes = m_changes;
    }
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(streamVersion);
        out << magic << format << m_server;
        const auto writeTable = [&](const auto& items) {
            const auto sorted = newest(items);
            out << quint32(sorted.size());
            for (const auto& [key, item] : sorted)
                out << key << item.value;
        };
        writeTable(answers);
        writeTable(uploads);
        writeTable(copies);
    }
    if (!PrivateData::write(path, bytes))
        return false;
    std::lock_guard lock(m_mutex);
    // The count from the time of the copy, not the present one: if keep() raised m_changes from 5
    // to 6 meanwhile, 5 is noted and the next write() saves the rest. A failed write leaves
    // m_written as it was, so the next call tries again.
    m_written = changes;
    return true;
}
