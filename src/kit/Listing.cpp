#include "kit/Listing.h"

#include "kit/Worker.h"

#include <QHashFunctions>

#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Below this many entries freeing on the spot costs less than a worker's hand-off.
constexpr qsizetype discardedAwayFrom = 10000;

bool isHidden(const FileEntry& entry)
{
    return entry.name.startsWith(QLatin1Char('.'));
}

} // namespace

struct Listing::Data {
    QList<FileEntry> entries;
    // Open addressing by path: a slot holds a position + 1, 0 when empty. Twice
    // as many slots as entries keep the probes short at 4 bytes a slot, where
    // a QHash would take some 40 bytes an entry. The process's random seed
    // keeps names a server chose from all landing on one slot.
    std::vector<quint32> slots;
    size_t seed = QHashSeed::globalSeed();
    QList<int> unhidden;

    size_t firstSlot(const QString& path) const
    {
        const size_t hash = qHash(path, seed);
        return size_t((quint64(quint32(hash ^ (hash >> 32))) * slots.size()) >> 32);
    }
    size_t after(size_t slot) const { return slot + 1 == slots.size() ? 0 : slot + 1; }
};

const std::shared_ptr<const Listing::Data>& Listing::none()
{
    static const std::shared_ptr<const Data> empty = std::make_shared<Data>();
    return empty;
}

Listing::Listing()
    : d(none())
{
}

Listing::Listing(Listing&& other) noexcept
    : d(std::exchange(other.d, none()))
{
}

Listing& Listing::operator=(Listing&& other) noexcept
{
    d = std::exchange(other.d, none());
    return *this;
}

Listing::Listing(QList<FileEntry> list)
{
    auto data = std::make_shared<Data>();
    data->entries = std::move(list);
    // Read through a const reference only: a list still shared with the caller
    // would copy itself whole on the first mutable access.
    const QList<FileEntry>& entries = data->entries;
    const qsizetype n = entries.size();
    if (n > 0) {
        data->slots.assign(size_t(2 * n + 1), 0);
        for (qsizetype i = 0; i < n; ++i) {
            size_t slot = data->firstSlot(entries.at(i).path);
            while (data->slots[slot] != 0)
                slot = data->after(slot);
            data->slots[slot] = quint32(i + 1);
        }
    }
    qsizetype shown = 0;
    for (const FileEntry& entry : entries)
        shown += isHidden(entry) ? 0 : 1;
    data->unhidden.reserve(shown);
    for (qsizetype i = 0; i < n; ++i) {
        if (!isHidden(entries.at(i)))
            data->unhidden.append(int(i));
    }
    d = std::move(data);
}

const QList<FileEntry>& Listing::entries() const
{
    return d->entries;
}

qsizetype Listing::positionOf(const QString& path) const
{
    if (d->slots.empty())
        return -1;
    for (size_t slot = d->firstSlot(path); d->slots[slot] != 0; slot = d->after(slot)) {
        const qsizetype at = qsizetype(d->slots[slot]) - 1;
        if (d->entries.at(at).path == path)
            return at;
    }
    return -1;
}

QList<qsizetype> Listing::positionsOf(const QString& path) const
{
    QList<qsizetype> found;
    if (d->slots.empty())
        return found;
    // One path's positions went in ascending along the same run of slots.
    for (size_t slot = d->firstSlot(path); d->slots[slot] != 0; slot = d->after(slot)) {
        const qsizetype at = qsizetype(d->slots[slot]) - 1;
        if (d->entries.at(at).path == path)
            found.append(at);
    }
    return found;
}

const QList<int>& Listing::unhidden() const
{
    return d->unhidden;
}

namespace {

// Frees what `held` holds on a worker thread, then hands the freed heap back.
template <typename Held>
void freeAway(Held held)
{
    workerPool().start([held = std::move(held)]() mutable {
        held = Held();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

} // namespace

void Listing::discard(Listing listing)
{
    // Another holder frees it later; dropping a share here costs nothing.
    if (listing.size() >= discardedAwayFrom && listing.d.use_count() == 1)
        freeAway(std::move(listing));
}

void Listing::discard(QList<FileEntry> entries)
{
    if (entries.size() >= discardedAwayFrom && entries.isDetached())
        freeAway(std::move(entries));
}
