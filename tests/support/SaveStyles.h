#pragma once

// The ways editors save a file, for the external-editing tests and benchmark.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace saves {

enum class Style {
    // Truncate and write, in several writes.
    inPlace,
    // Write a temporary file beside it and rename that over it.
    renameOver,
    // Rename the file away (a backup), then write a new one.
    renameAwayThenWrite,
    // Rewrite the same number of bytes; the time moves by one nanosecond.
    sameSizeSameSecond,
};

inline const Style all[] = {Style::inPlace, Style::renameOver, Style::renameAwayThenWrite, Style::sameSizeSameSecond};

inline const char* name(Style style)
{
    switch (style) {
    case Style::inPlace:
        return "in place";
    case Style::renameOver:
        return "rename over";
    case Style::renameAwayThenWrite:
        return "rename away, then write";
    case Style::sameSizeSameSecond:
        return "same size, same second";
    }
    return "?";
}

inline bool writeInPieces(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qsizetype half = data.size() / 2;
    bool ok = f.write(data.left(half)) == half;
    ok = f.flush() && ok;
    ok = f.write(data.mid(half)) == data.size() - half && ok;
    return ok;
}

inline bool rename(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Saves data at path in the given style; false when a step failed.
inline bool save(Style style, const QString& path, const QByteArray& data)
{
    const QString folder = QFileInfo(path).path();
    const QString name = QFileInfo(path).fileName();
    switch (style) {
    case Style::inPlace:
        return writeInPieces(path, data);
    case Style::renameOver: {
        const QString temporary = folder + QStringLiteral("/.") + name + QStringLiteral(".swp");
        return writeInPieces(temporary, data) && rename(temporary, path);
    }
    case Style::renameAwayThenWrite:
        return rename(path, path + QLatin1Char('~')) && writeInPieces(path, data);
    case Style::sameSizeSameSecond: {
        struct stat before {};
        if (::stat(QFile::encodeName(path).constData(), &before) != 0 || before.st_size != data.size())
            return false;
        if (!writeInPieces(path, data))
            return false;
        timespec times[2] = {before.st_atim, before.st_mtim};
        if (++times[1].tv_nsec == 1'000'000'000) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
        return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    }
    return false;
}

} // namespace saves
