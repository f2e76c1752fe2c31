#pragma once

#include "kit/FileEntry.h"

#include <QList>
#include <QString>

#include <memory>

// A folder's entries in listing order with what finding one by its path and
// leaving out the hidden ones take, made once where the listing is made: a
// worker's thread for a folder of a million entries, so the main thread never
// passes over the whole. Copies share one immutable whole that any thread may
// read.
class Listing {
public:
    Listing();
    explicit Listing(QList<FileEntry> entries);
    Listing(const Listing&) = default;
    Listing& operator=(const Listing&) = default;
    // One moved from is an empty listing.
    Listing(Listing&& other) noexcept;
    Listing& operator=(Listing&& other) noexcept;

    const QList<FileEntry>& entries() const;
    qsizetype size() const { return entries().size(); }
    bool isEmpty() const { return entries().isEmpty(); }

    // The first position of an entry at `path`, or -1.
    qsizetype positionOf(const QString& path) const;
    // Every position of an entry at `path` (a listing may name one path
    // twice), ascending.
    QList<qsizetype> positionsOf(const QString& path) const;
    // The positions of the entries whose names do not start with a dot, ascending.
    const QList<int>& unhidden() const;

    bool sharesWith(const Listing& other) const { return d == other.d; }

    // Lets go of a listing. A large one goes to a worker thread, which frees
    // it and gives the freed heap back to the system: a million frees would
    // hold the main thread for half a second, and glibc keeps the pages of
    // what other threads allocated.
    static void discard(Listing listing);
    static void discard(QList<FileEntry> entries);

private:
    struct Data;
    static const std::shared_ptr<const Data>& none();

    std::shared_ptr<const Data> d;
};
