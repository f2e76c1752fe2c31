#include "kit/FileEntry.h"

#include "kit/Parallel.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <numeric>

qint64 FileEntry::spanSeconds(Precision precision)
{
    switch (precision) {
    case Precision::second: return 1;
    case Precision::minute: return 60;
    case Precision::day: return 86400;
    }
    return 1;
}

bool FileEntry::covers(const QDateTime& exact) const
{
    if (!modified)
        return false;
    const qint64 offset = modified->msecsTo(exact);
    return offset >= 0 && offset < spanSeconds(modifiedPrecision) * 1000;
}

QString FileEntry::permissionText() const
{
    return permissions ? PermissionText::string(*permissions, kind) : QString();
}

bool FileEntry::operator==(const FileEntry& other) const
{
    return name == other.name && path == other.path && kind == other.kind && size == other.size
        && modified == other.modified && permissions == other.permissions
        && modifiedPrecision == other.modifiedPrecision && addressable == other.addressable
        && modifiedZoneKnown == other.modifiedZoneKnown;
}

void FileEntry::placeIn(const QString& folder)
{
    path = RemotePath::join(folder, name);
    const qsizetype start = path.size() - name.size();
    if (name.isEmpty() || start <= 0 || QStringView(path).sliced(start) != name)
        return;
    // The path's tail, counted on the path's own buffer: it ends where the
    // path does, so it ends in the same terminating null, and a change to
    // either copies it first, as to any shared string.
    QString tail = path;
    QString::DataPointer& data = tail.data_ptr();
    data.setBegin(data.data() + start);
    data.size = name.size();
    name = std::move(tail);
}

size_t qHash(const FileEntry& entry, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, entry.name);
    seed = combine(seed, entry.path);
    seed = combine(seed, int(entry.kind));
    seed = combine(seed, entry.size.value_or(-1));
    seed = combine(seed, entry.modified ? entry.modified->toMSecsSinceEpoch() : qint64(-1));
    seed = combine(seed, entry.permissions ? qint64(*entry.permissions) : qint64(-1));
    seed = combine(seed, int(entry.modifiedPrecision));
    seed = combine(seed, entry.addressable);
    seed = combine(seed, entry.modifiedZoneKnown);
    return seed;
}

QString FileEntry::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::file: return QStringLiteral("file");
    case Kind::directory: return QStringLiteral("directory");
    case Kind::symlink: return QStringLiteral("symlink");
    }
    return {};
}

std::optional<FileEntry::Kind> FileEntry::kindFromRaw(const QString& raw)
{
    if (raw == QLatin1String("file"))
        return Kind::file;
    if (raw == QLatin1String("directory"))
        return Kind::directory;
    if (raw == QLatin1String("symlink"))
        return Kind::symlink;
    return std::nullopt;
}

namespace {

// One collator per thread: collators are not safe to share.
QCollator& nameCollator()
{
    thread_local QCollator collator = [] {
        QLocale locale;
        // The C locale ignores numeric mode; English orders like the system's browser.
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

} // namespace

int compareNames(const QString& a, const QString& b)
{
    return nameCollator().compare(a, b);
}

namespace {

// Folders first, then by key; equal ones keep their listing order.
bool comesFirst(const FileEntry& a, const QCollatorSortKey& keyA, qsizetype indexA, const FileEntry& b,
    const QCollatorSortKey& keyB, qsizetype indexB)
{
    if (a.isDirectory() != b.isDirectory())
        return a.isDirectory();
    const int order = keyA.compare(keyB);
    return order != 0 ? order < 0 : indexA < indexB;
}

// Puts entries[order[k]] at k for every k, moving each entry once.
void permute(QList<FileEntry>& entries, std::vector<qsizetype>& order)
{
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        if (order[size_t(start)] == start)
            continue;
        FileEntry held = std::move(entries[start]);
        qsizetype k = start;
        for (;;) {
            const qsizetype from = order[size_t(k)];
            order[size_t(k)] = k;
            if (from == start) {
                entries[k] = std::move(held);
                break;
            }
            entries[k] = std::move(entries[from]);
            k = from;
        }
    }
}

// Comparing sort keys is far cheaper than collating pairs, but a key costs
// over a hundred bytes. So runs of entries are sorted with keys of their own,
// and the runs merged with a key for each run's head only: a large folder
// sorts in a few bytes an entry. A folder of many runs sorts them on
// threads and merges in slices, one thread each, as keys take far longer to
// make than to compare.
constexpr qsizetype runLength = 8192;
// Entries a thread takes at least.
constexpr qsizetype partLeast = 16384;

// Entries in runs: order[k] is the entry at k, run r spans order[bounds[r]]
// up to order[bounds[r + 1]], each run ordered by comesFirst.
struct Runs {
    const QList<FileEntry>& entries;
    std::vector<qsizetype> order;
    std::vector<qsizetype> bounds;

    qsizetype count() const { return qsizetype(bounds.size()) - 1; }
    bool first(qsizetype a, const QCollatorSortKey& keyA, qsizetype b, const QCollatorSortKey& keyB) const
    {
        return comesFirst(entries[a], keyA, a, entries[b], keyB, b);
    }
};

// Each run's positions from[r] up to to[r] merged into `out`.
void mergeSlice(const Runs& runs, const std::vector<qsizetype>& from, const std::vector<qsizetype>& to,
    std::vector<qsizetype>::iterator out)
{
    QCollator& collator = nameCollator();
    struct Head {
        QCollatorSortKey key;
        qsizetype at;
        qsizetype end;
    };
    std::vector<Head> heads;
    for (qsizetype r = 0; r < runs.count(); ++r)
        if (from[size_t(r)] < to[size_t(r)])
            heads.push_back({collator.sortKey(runs.entries[runs.order[size_t(from[size_t(r)])]].name), from[size_t(r)],
                to[size_t(r)]});
    const auto later = [&](const Head& a, const Head& b) {
        return runs.first(runs.order[size_t(b.at)], b.key, runs.order[size_t(a.at)], a.key);
    };
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        Head& head = heads.back();
        *out++ = runs.order[size_t(head.at)];
        if (++head.at == head.end) {
            heads.pop_back();
            continue;
        }
        head.key = collator.sortKey(runs.entries[runs.order[size_t(head.at)]].name);
        std::push_heap(heads.begin(), heads.end(), later);
    }
}

// The order of all the runs' entries, merged in `parts` slices: the slices
// are cut at entries picked evenly from every run, and each takes what every
// run holds between its two cuts.
std::vector<qsizetype> merged(const Runs& runs, int parts)
{
    const qsizetype n = qsizetype(runs.order.size());
    std::vector<qsizetype> result(static_cast<size_t>(n));
    std::vector<std::vector<qsizetype>> from(static_cast<size_t>(parts) + 1);
    from.front().assign(runs.bounds.begin(), runs.bounds.end() - 1);
    from.back().assign(runs.bounds.begin() + 1, runs.bounds.end());
    if (parts > 1) {
        QCollator& collator = nameCollator();
        const qsizetype step = std::max<qsizetype>(1, n / runs.count() / (2 * parts));
        std::vector<qsizetype> picks;
        for (qsizetype r = 0; r < runs.count(); ++r)
            for (qsizetype k = runs.bounds[size_t(r)]; k < runs.bounds[size_t(r) + 1]; k += step)
                picks.push_back(runs.order[size_t(k)]);
        std::vector<std::pair<QCollatorSortKey, qsizetype>> keyed;
        keyed.reserve(picks.size());
        for (const qsizetype pick : picks)
            keyed.emplace_back(collator.sortKey(runs.entries[pick].name), pick);
        std::sort(keyed.begin(), keyed.end(),
            [&](const auto& a, const auto& b) { return runs.first(a.second, a.first, b.second, b.first); });
        // Keys decide here too, as in the runs, so the slices never overlap.
        Parallel::eachPart(parts - 1, [&](int cut) {
            const std::pair<QCollatorSortKey, qsizetype>& cutPick = keyed[keyed.size() * size_t(cut + 1) / size_t(parts)];
            const QCollatorSortKey& cutKey = cutPick.first;
            const qsizetype at = cutPick.second;
            QCollator& mine = nameCollator();
            const auto before = [&](qsizetype a, qsizetype) {
                return runs.first(a, mine.sortKey(runs.entries[a].name), at, cutKey);
            };
            std::vector<qsizetype>& mineFrom = from[size_t(cut) + 1];
            for (qsizetype r = 0; r < runs.count(); ++r) {
                const auto begin = runs.order.begin() + runs.bounds[size_t(r)];
                const auto end = runs.order.begin() + runs.bounds[size_t(r) + 1];
                mineFrom.push_back(std::lower_bound(begin, end, at, before) - runs.order.begin());
            }
        });
    }
    std::vector<qsizetype> at(static_cast<size_t>(parts) + 1, 0);
    for (int slice = 0; slice < parts; ++slice) {
        at[size_t(slice) + 1] = at[size_t(slice)];
        for (qsizetype r = 0; r < runs.count(); ++r)
            at[size_t(slice) + 1] += from[size_t(slice) + 1][size_t(r)] - from[size_t(slice)][size_t(r)];
    }
    Parallel::eachPart(parts, [&](int slice) {
        mergeSlice(runs, from[size_t(slice)], from[size_t(slice) + 1], result.begin() + at[size_t(slice)]);
    });
    return result;
}

} // namespace

QList<FileEntry> FileEntry::sorted(QList<FileEntry> entries)
{
    const qsizetype n = entries.size();
    if (n < 2)
        return entries;
    const int parts = Parallel::partsFor(n, partLeast);
    // Threads hold as many keys at once as one would.
    const qsizetype run = parts > 1 ? std::max<qsizetype>(1024, runLength / parts) : runLength;
    Runs runs {entries, std::vector<qsizetype>(static_cast<size_t>(n)), {}};
    std::iota(runs.order.begin(), runs.order.end(), 0);
    for (qsizetype start = 0; start < n; start += run)
        runs.bounds.push_back(start);
    runs.bounds.push_back(n);
    // Threads read the entries only through runs.entries, a const reference:
    // a shared list read through a mutable one detaches, and would detach on
    // every thread at once.
    Parallel::eachPart(parts, [&](int part) {
        QCollator& collator = nameCollator();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(std::min(n, run)));
        for (qsizetype r = part; r < runs.count(); r += parts) {
            const qsizetype start = runs.bounds[size_t(r)];
            const qsizetype end = runs.bounds[size_t(r) + 1];
            keys.clear();
            for (qsizetype i = start; i < end; ++i)
                keys.push_back(collator.sortKey(runs.entries[i].name));
            std::sort(runs.order.begin() + start, runs.order.begin() + end, [&](qsizetype a, qsizetype b) {
                return runs.first(a, keys[size_t(a - start)], b, keys[size_t(b - start)]);
            });
        }
    });
    std::vector<qsizetype> order = runs.count() > 1 ? merged(runs, parts) : std::move(runs.order);
    permute(entries, order);
    return entries;
}

QList<FileEntry> FileEntry::mergedRuns(QList<FileEntry> entries, const QList<qsizetype>& runStarts)
{
    const qsizetype n = entries.size();
    Runs runs {entries, std::vector<qsizetype>(static_cast<size_t>(n)), {}};
    std::iota(runs.order.begin(), runs.order.end(), 0);
    for (const qsizetype start : runStarts)
        if (start < n && (runs.bounds.empty() || start > runs.bounds.back()))
            runs.bounds.push_back(start);
    if (runs.bounds.empty() || runs.bounds.front() != 0)
        runs.bounds.insert(runs.bounds.begin(), 0);
    runs.bounds.push_back(n);
    if (runs.count() < 2)
        return entries;
    std::vector<qsizetype> order = merged(runs, Parallel::partsFor(n, partLeast));
    permute(entries, order);
    return entries;
}

namespace RemotePath {

namespace {
QString stripTrailing(QString path)
{
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
} // namespace

QString name(const QString& path)
{
    const QString p = stripTrailing(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return p;
    if (p == QLatin1String("/"))
        return p;
    return p.mid(slash + 1);
}

QString parent(const QString& path)
{
    const QString p = stripTrailing(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString join(const QString& folder, const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || folder.isEmpty())
        return name;
    // Sized once: each entry of a listing keeps its path, and appending
    // piece by piece would leave up to twice the room in every one.
    const bool slash = !folder.endsWith(QLatin1Char('/'));
    QString path;
    path.reserve(folder.size() + (slash ? 1 : 0) + name.size());
    path += folder;
    if (slash)
        path += QLatin1Char('/');
    path += name;
    return path;
}

QString trimmedSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isValidName(const QString& text)
{
    const QString t = trimmedSpaces(text);
    if (t.isEmpty() || t == QLatin1String(".") || t == QLatin1String(".."))
        return false;
    // NUL would cut the name short in every C call that takes it.
    return !t.contains(QLatin1Char('/')) && !t.contains(QChar(0));
}

} // namespace RemotePath

namespace PermissionText {

QString string(quint32 mode, FileEntry::Kind kind)
{
    QString text;
    text.reserve(10);
    switch (kind) {
    case FileEntry::Kind::file: text += QLatin1Char('-'); break;
    case FileEntry::Kind::directory: text += QLatin1Char('d'); break;
    case FileEntry::Kind::symlink: text += QLatin1Char('l'); break;
    }
    static const char letters[3] = {'r', 'w', 'x'};
    for (int k = 0; k < 9; ++k)
        text += (mode & (1u << (8 - k))) ? QLatin1Char(letters[k % 3]) : QLatin1Char('-');
    return text;
}

std::optional<quint32> mode(const QString& text)
{
    if (text.size() < 10)
        return std::nullopt;
    static const char letters[3] = {'r', 'w', 'x'};
    quint32 result = 0;
    for (int k = 0; k < 9; ++k) {
        const QChar c = text.at(k + 1);
        const bool executePosition = k % 3 == 2;
        if (c == QLatin1Char(letters[k % 3])
            || (executePosition && (c == QLatin1Char('s') || c == QLatin1Char('t')))) {
            result |= 1u << (8 - k);
        } else if (c == QLatin1Char('-') || c == QLatin1Char('S') || c == QLatin1Char('T')) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace PermissionText
