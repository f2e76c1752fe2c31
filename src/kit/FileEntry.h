#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One directory entry. Identity (id) is the path; equality takes every field.
struct FileEntry {
    enum class Kind { file, directory, symlink };
    // How finely a listing gave `modified`: a time without seconds stands for
    // every moment of its minute, a date without a time for its whole day
    // (`modified` holds the start of either).
    enum class Precision : quint8 { second, minute, day };

    QString name;
    QString path;
    Kind kind = Kind::file;
    std::optional<qint64> size;
    std::optional<QDateTime> modified;
    std::optional<quint32> permissions;
    Precision modifiedPrecision = Precision::second;
    // False when Velmora can't send the name back as the server wrote it
    // (bytes that are not UTF-8, or a character the protocol can't carry):
    // the item can be shown but not reached.
    bool addressable = true;
    // False when `modified` is a server's wall-clock time in a zone not found
    // out yet, read as UTC: the true moment lies up to 14 hours before it or
    // 12 after (ServerZone).
    bool modifiedZoneKnown = true;

    const QString& id() const { return path; }
    // Sets `path` to `name` in `folder`; `name` then shares the path's
    // characters, so a listing keeps one string an entry, not two.
    void placeIn(const QString& folder);
    bool isDirectory() const { return kind == Kind::directory; }
    // How many seconds a time given at this precision stands for.
    static qint64 spanSeconds(Precision precision);
    // Whether an exact time lies in the second, minute or day `modified`
    // stands for. One outside comes from a look that reads another zone, or
    // from a file changed since the listing.
    bool covers(const QDateTime& exact) const;
    QString permissionText() const;

    bool operator==(const FileEntry& other) const;

    // Folders first, then files and links together by natural, case-insensitive
    // name order; stable.
    static QList<FileEntry> sorted(QList<FileEntry> entries);
    // Runs of entries, each already as sorted() orders it and beginning at
    // its offset in `runStarts` (ascending), in the order sorted() gives the
    // whole; equal ones keep the order of the runs.
    static QList<FileEntry> mergedRuns(QList<FileEntry> entries, const QList<qsizetype>& runStarts);

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);
};

size_t qHash(const FileEntry& entry, size_t seed = 0);

// Natural name order of the system's file browser: case-insensitive, digit runs
// by value. Thread-safe.
int compareNames(const QString& a, const QString& b);

// Helpers on "/"-separated paths.
namespace RemotePath {
QString name(const QString& path);
QString parent(const QString& path);
QString join(const QString& folder, const QString& name);
bool isValidName(const QString& text);
// Spaces and tabs (Unicode space separators and the horizontal tab) trimmed from both ends.
QString trimmedSpaces(const QString& text);
}

// The ten-character permission text of Unix long listings and its inverse.
namespace PermissionText {
QString string(quint32 mode, FileEntry::Kind kind);
std::optional<quint32> mode(const QString& text);
}
