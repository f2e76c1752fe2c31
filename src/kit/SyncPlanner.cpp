#include "kit/SyncPlanner.h"

#include "kit/ServerZone.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>
#include <vector>

namespace {

enum class Newer { local, remote, unknown };

// How long a listed time stands for: a time without seconds is any moment of
// its minute, a date without a time any moment of its day.
qint64 spanMsecs(FileEntry::Precision precision)
{
    switch (precision) {
    case FileEntry::Precision::second: return 0;
    case FileEntry::Precision::minute: return 60'000;
    case FileEntry::Precision::day: return 86'400'000;
    }
    return 0;
}

struct Times {
    bool differ = false;
    Newer newer = Newer::unknown;
    // They matched, with a side's time known only to the minute or the day.
    bool coarse = false;
    // A side's time is in a zone not known, and only a zone could tell them
    // apart (they differ at face value) or together.
    bool doubtful = false;
};

// The moments a listed time may stand for, in milliseconds.
struct Span {
    qint64 start = 0;
    qint64 end = 0;
};

Span span(const FileEntry& entry, bool anyZone)
{
    const qint64 at = entry.modified->toMSecsSinceEpoch();
    Span result { at, at + spanMsecs(entry.modifiedPrecision) };
    if (anyZone && !entry.modifiedZoneKnown) {
        result.start -= qint64(ServerZone::mostAhead.count()) * 1000;
        result.end += qint64(ServerZone::mostBehind.count()) * 1000;
    }
    return result;
}

Times compareSpans(const Span& local, const Span& remote)
{
    const auto tolerance = qint64(SyncPlanner::timeTolerance * 1000.0);
    Times times;
    if (remote.start - local.end > tolerance) {
        times.differ = true;
        times.newer = Newer::remote;
    } else if (local.start - remote.end > tolerance) {
        times.differ = true;
        times.newer = Newer::local;
    } else {
        times.coarse = local.end != local.start || remote.end != remote.start;
    }
    return times;
}

Times compareTimes(const FileEntry& local, const FileEntry& remote)
{
    if (!local.modified || !remote.modified)
        return {};
    Times times = compareSpans(span(local, true), span(remote, true));
    if (!times.differ && (!local.modifiedZoneKnown || !remote.modifiedZoneKnown))
        times.doubtful = compareSpans(span(local, false), span(remote, false)).differ;
    return times;
}

struct Difference {
    Newer newer = Newer::unknown;
    // Only a time in a zone not known calls for the copy.
    bool doubtful = false;
};

// Nothing when the two files do not differ.
std::optional<Difference> difference(const FileEntry& local, const FileEntry& remote, const SyncOptions& options)
{
    const bool sameSize = local.size == remote.size;
    const Times times = compareTimes(local, remote);
    switch (options.compare) {
    case SyncCompare::time:
        if (times.differ)
            return Difference { times.newer };
        return times.doubtful ? std::optional(Difference { Newer::unknown, true }) : std::nullopt;
    case SyncCompare::size:
        return sameSize ? std::nullopt : std::optional(Difference { times.newer });
    case SyncCompare::timeAndSize:
        if (times.differ)
            return Difference { times.newer };
        if (!sameSize)
            return Difference { Newer::unknown };
        return times.doubtful ? std::optional(Difference { Newer::unknown, true }) : std::nullopt;
    }
    return std::nullopt;
}

// Whether exact times could change the decision about two files whose times
// matched only at a listing's coarse precision.
bool timesDecide(const FileEntry& local, const FileEntry& remote, const SyncOptions& options)
{
    if (!compareTimes(local, remote).coarse)
        return false;
    const bool sameSize = local.size == remote.size;
    if (options.compare == SyncCompare::time || (options.compare == SyncCompare::timeAndSize && sameSize))
        return true;
    // Files of other sizes are copied anyway; the times choose only the side
    // of a copy in both directions.
    return !sameSize && options.direction == SyncDirection::both;
}

// One relative path of the union, keyed by its composed form.
struct Item {
    QStringView key;
    const QString* localKey = nullptr;
    const FileEntry* local = nullptr;
    const QString* remoteKey = nullptr;
    const FileEntry* remote = nullptr;
};

struct ViewHash {
    size_t operator()(QStringView view) const noexcept { return qHash(view); }
};
using ViewSet = std::unordered_set<QStringView, ViewHash>;

class Planner {
public:
    Planner(const SyncTree& local, const SyncTree& remote, const SyncOptions& options, QStringList* unsettled)
        : m_options(options)
        , m_excludes(options.excludes)
        , m_unsettled(unsettled)
    {
        const qsizetype count = local.entries.size() + remote.entries.size();
        m_items.reserve(size_t(count));
        m_index.reserve(count);
        // The keys side by side: sorting reads them in random order, and
        // scattered over the heap every read is a cache miss.
        size_t units = 0;
        for (const QHash<QString, FileEntry>* tree : { &local.entries, &remote.entries }) {
            for (auto it = tree->keyBegin(); it != tree->keyEnd(); ++it)
                units += size_t(it->size());
        }
        m_arena.reserve(units);
        add(local.entries, &Item::localKey, &Item::local);
        add(remote.entries, &Item::remoteKey, &Item::remote);
        m_linkKeys.reserve(size_t(local.links.size() + remote.links.size()));
        for (const QSet<QString>* links : { &local.links, &remote.links }) {
            for (const QString& link : *links)
                m_linkKeys.push_back(UnicodeText::composed(link));
        }
        for (const QString& key : m_linkKeys)
            m_links.insert(key);
    }

    QList<SyncAction> run()
    {
        // The keys themselves in the array keep the comparisons off the items.
        struct Key {
            QStringView key;
            size_t item;
        };
        std::vector<Key> order;
        order.reserve(m_items.size());
        for (size_t i = 0; i < m_items.size(); ++i)
            order.push_back(Key { m_items[i].key, i });
        std::sort(order.begin(), order.end(),
            [](const Key& a, const Key& b) { return UnicodeText::compareCodePoints(a.key, b.key) < 0; });

        QList<SyncAction> actions;
        for (const Key& key : order) {
            const Item& item = m_items[key.item];
            if (m_excludes.matchesPath(item.key) || isInsideLeftAlone(item.key))
                continue;
            if (std::optional<SyncAction> action = decide(item))
                actions.append(std::move(*action));
        }
        return actions;
    }

private:
    void add(const QHash<QString, FileEntry>& tree, const QString* Item::*keyField, const FileEntry* Item::*entryField)
    {
        // The texts of the keys lie all over the heap: ask for the next few early.
        constexpr int ahead = 8;
        auto next = tree.cbegin();
        for (int i = 0; i < ahead && next != tree.cend(); ++i, ++next)
            __builtin_prefetch(next.key().constData());
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (next != tree.cend()) {
                __builtin_prefetch(next.key().constData());
                ++next;
            }
            Item& item = itemFor(it.key());
            item.*keyField = &it.key();
            item.*entryField = &it.value();
        }
    }

    Item& itemFor(const QString& spelling)
    {
        QStringView key;
        const size_t start = m_arena.size();
        if (UnicodeText::isTriviallyComposed(spelling)) {
            const char16_t* units = QStringView(spelling).utf16();
            m_arena.insert(m_arena.end(), units, units + spelling.size());
            key = QStringView(m_arena.data() + start, spelling.size());
        } else {
            // Rare; composing may lengthen the text, so it keeps a string of its own.
            m_composed.push_back(UnicodeText::composed(spelling));
            if (m_composed.back() != spelling)
                m_spellingsDiffer = true;
            key = m_composed.back();
        }
        auto found = m_index.constFind(key);
        if (found != m_index.cend()) {
            m_arena.resize(start);
            return m_items[*found];
        }
        m_index.insert(key, m_items.size());
        m_items.push_back(Item { key });
        return m_items.back();
    }

    // A link itself, or anything below a link or a folder planned for deletion.
    bool isInsideLeftAlone(QStringView key) const
    {
        if (m_deleted.empty() && m_links.empty())
            return false;
        if (m_links.count(key))
            return true;
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash >= 0;
             slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            const QStringView ancestor = key.first(slash);
            if (m_deleted.count(ancestor) || m_links.count(ancestor))
                return true;
        }
        return false;
    }

    std::optional<SyncAction> decide(const Item& item)
    {
        const FileEntry* local = item.local;
        const FileEntry* remote = item.remote;
        const bool oneWayDelete = m_options.deleteExtra && m_options.direction != SyncDirection::both;
        if (!local) {
            if (m_options.direction == SyncDirection::localToRemote) {
                if (!oneWayDelete)
                    return std::nullopt;
                return deletion(item, SyncAction::Kind::deleteRemote, *remote);
            }
            if (remote->isDirectory())
                return std::nullopt;
            return copy(item, SyncAction::Kind::download, *remote, false);
        }
        if (!remote) {
            if (m_options.direction == SyncDirection::remoteToLocal) {
                if (!oneWayDelete)
                    return std::nullopt;
                return deletion(item, SyncAction::Kind::deleteLocal, *local);
            }
            if (local->isDirectory())
                return std::nullopt;
            return copy(item, SyncAction::Kind::upload, *local, false);
        }
        if (local->isDirectory() || remote->isDirectory())
            return std::nullopt;
        if (m_unsettled && (remote->modifiedPrecision != FileEntry::Precision::second || !remote->modifiedZoneKnown)
            && timesDecide(*local, *remote, m_options))
            m_unsettled->append(*item.remoteKey);
        const std::optional<Difference> found = difference(*local, *remote, m_options);
        if (!found)
            return std::nullopt;
        switch (m_options.direction) {
        case SyncDirection::localToRemote: {
            SyncAction action = copy(item, SyncAction::Kind::upload, *local, found->doubtful);
            action.replacesNewer = found->newer == Newer::remote;
            return action;
        }
        case SyncDirection::remoteToLocal: {
            SyncAction action = copy(item, SyncAction::Kind::download, *remote, found->doubtful);
            action.replacesNewer = found->newer == Newer::local;
            return action;
        }
        case SyncDirection::both:
            if (found->newer == Newer::remote)
                return copy(item, SyncAction::Kind::download, *remote, false);
            return copy(item, SyncAction::Kind::upload, *local, found->newer == Newer::unknown);
        }
        return std::nullopt;
    }

    SyncAction make(const Item& item, SyncAction::Kind kind, const FileEntry& entry) const
    {
        SyncAction action;
        action.kind = kind;
        action.relative = item.localKey ? *item.localKey : *item.remoteKey;
        action.isDirectory = entry.isDirectory();
        action.size = action.isDirectory ? 0 : entry.size.value_or(0);
        const QString remoteSpelling = item.remoteKey ? *item.remoteKey : spelling(item, false);
        if (remoteSpelling != action.relative)
            action.remoteSpelling = remoteSpelling;
        if (!item.localKey) {
            const QString localSpelling = spelling(item, true);
            if (localSpelling != action.relative)
                action.localSpelling = localSpelling;
        }
        return action;
    }

    SyncAction copy(const Item& item, SyncAction::Kind kind, const FileEntry& source, bool isConflict) const
    {
        SyncAction action = make(item, kind, source);
        action.isConflict = isConflict;
        return action;
    }

    SyncAction deletion(const Item& item, SyncAction::Kind kind, const FileEntry& entry)
    {
        if (entry.isDirectory())
            m_deleted.insert(item.key);
        return make(item, kind, entry);
    }

    // How one side spells an item it does not hold: its folders as that side
    // spells them (where it holds them), the name as the other side does. The
    // other side's spelling of the folders says nothing about this side's.
    QString spelling(const Item& item, bool localSide) const
    {
        const QString& other = localSide ? *item.remoteKey : *item.localKey;
        if (!m_spellingsDiffer)
            return other;
        const qsizetype slash = item.key.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return other;
        const auto parent = m_index.constFind(item.key.first(slash));
        if (parent == m_index.cend())
            return other;
        const Item& folder = m_items[*parent];
        const QString* own = localSide ? folder.localKey : folder.remoteKey;
        const QString folderSpelling = own ? *own : spelling(folder, localSide);
        const qsizetype otherSlash = other.lastIndexOf(QLatin1Char('/'));
        if (QStringView(other).first(otherSlash) == folderSpelling)
            return other;
        return folderSpelling + other.sliced(otherSlash);
    }

    const SyncOptions& m_options;
    const SyncExcludes m_excludes;
    QStringList* m_unsettled;
    std::vector<char16_t> m_arena;
    std::deque<QString> m_composed;
    std::vector<Item> m_items;
    QHash<QStringView, size_t> m_index;
    std::vector<QString> m_linkKeys;
    ViewSet m_links;
    ViewSet m_deleted;
    // Whether any key needed composing; until then every spelling is its key.
    bool m_spellingsDiffer = false;
};

} // namespace

namespace SyncPlanner {

QList<SyncAction> plan(const SyncTree& local, const SyncTree& remote, const SyncOptions& options, QStringList* unsettled)
{
    return Planner(local, remote, options, unsettled).run();
}

QList<SyncAction> plan(const QHash<QString, FileEntry>& local, const QHash<QString, FileEntry>& remote,
    const SyncOptions& options)
{
    return plan(SyncTree { local, {} }, SyncTree { remote, {} }, options);
}

} // namespace SyncPlanner
