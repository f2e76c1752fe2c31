/*
 * Names a job after its source, converts its direction to and from text, and hashes it.
 */
#include "kit/TransferJob.h"

#include "kit/FileEntry.h"

#include <QHash>

QString TransferJob::name() const
{
    return RemotePath::name(source);
}

// These words must stay the ones directionFromRaw accepts, which matches them exactly, case
// included.
QString TransferJob::rawValue(TransferDirection direction)
{
    switch (direction) {
    case TransferDirection::upload: return QStringLiteral("upload");
    case TransferDirection::download: return QStringLiteral("download");
    }
    return {};
}

std::optional<TransferDirection> TransferJob::directionFromRaw(const QString& raw)
{
    if (raw == QLatin1String("upload"))
        return TransferDirection::upload;
    if (raw == QLatin1String("download"))
        return TransferDirection::download;
    return std::nullopt;
}

size_t qHash(const TransferJob& job, size_t seed)
{
    // Covers the same six fields the defaulted operator== compares, so equal jobs hash alike.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(job.direction));
    seed = combine(seed, job.source);
    seed = combine(seed, job.destination);
    seed = combine(seed, job.isDirectory);
    seed = combine(seed, job.deleteSource);
    seed = combine(seed, job.canResume);
    return seed;
}
