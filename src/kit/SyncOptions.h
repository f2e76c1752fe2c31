#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// Which side of a folder pair is the source.
enum class SyncDirection { localToRemote, remoteToLocal, both };

// How two files of the same relative path are compared.
enum class SyncCompare { time, size, timeAndSize };

namespace SyncDirections {
// Every case in declaration order (the order pickers list them in).
QList<SyncDirection> all();
QString rawValue(SyncDirection direction);
std::optional<SyncDirection> fromRaw(const QString& raw);
// Localised each time it is read.
QString title(SyncDirection direction);
}

namespace SyncCompares {
QList<SyncCompare> all();
QString rawValue(SyncCompare compare);
std::optional<SyncCompare> fromRaw(const QString& raw);
QString title(SyncCompare compare);
}

// The set-up of one synchronisation. A plain value.
struct SyncOptions {
    SyncDirection direction = SyncDirection::localToRemote;
    SyncCompare compare = SyncCompare::timeAndSize;
    // In a one-way direction, also delete on the target what the source lacks.
    bool deleteExtra = false;
    // Glob patterns, each matched against every component of a relative path.
    QStringList excludes;

    // Whether any component of the relative path matches any pattern.
    bool isExcluded(const QString& relative) const;

    // The patterns of a comma-separated text: split at ",", trimmed of spaces
    // and tabs, empty pieces dropped; duplicates stay.
    static QStringList patterns(const QString& text);

    bool operator==(const SyncOptions& other) const = default;
};

// Exclude patterns prepared once for many matches (the planner's and the
// scanner's every item). Names and patterns are compared in their composed
// Unicode form, so an accent typed one way matches a name spelled the other.
class SyncExcludes {
public:
    explicit SyncExcludes(const QStringList& patterns);

    bool isEmpty() const { return m_patterns.empty(); }
    // fnmatch with no flags against the one name.
    bool matchesName(QStringView name) const;
    // Against every component of a relative path; empty pieces are skipped.
    bool matchesPath(QStringView relative) const;

private:
    struct Pattern {
        // Patterns without wildcards inside are compared as text; fnmatch
        // gives the same answers for them, only slower.
        enum class Form { exact, prefix, suffix, contains, glob };
        Form form = Form::glob;
        QString text;
        QByteArray utf8;
    };
    std::vector<Pattern> m_patterns;
};
