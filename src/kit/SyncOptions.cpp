/*
 * Turns sync directions and comparisons into raw strings and titles, and decides which paths the
 * exclude patterns leave out. Pattern text is split by patterns(), prepared by the SyncExcludes
 * constructor, then tested through matchesPath() and matchesName(). Patterns and names must both
 * be in composed Unicode before they are compared. One matching component is enough to exclude a
 * path.
 */
#include "kit/SyncOptions.h"

#include "kit/FileEntry.h"
#include "kit/UnicodeText.h"

#include <QCoreApplication>

#include <fnmatch.h>

namespace SyncDirections {

QList<SyncDirection> all()
{
    return { SyncDirection::localToRemote, SyncDirection::remoteToLocal, SyncDirection::both };
}

QString rawValue(SyncDirection direction)
{
    switch (direction) {
    case SyncDirection::localToRemote: return QStringLiteral("localToRemote");
    case SyncDirection::remoteToLocal: return QStringLiteral("remoteToLocal");
    case SyncDirection::both: return QStringLiteral("both");
    }
    return {};
}

std::optional<SyncDirection> fromRaw(const QString& raw)
{
    // Searching all() keeps the strings in rawValue() alone; a direction missing from all() could
    // not be read back.
    for (SyncDirection direction : all()) {
        if (rawValue(direction) == raw)
            return direction;
    }
    return std::nullopt;
}

QString title(SyncDirection direction)
{
    switch (direction) {
    case SyncDirection::localToRemote: return QCoreApplication::translate("SyncOptions", "Local → Remote");
    case SyncDirection::remoteToLocal: return QCoreApplication::translate("SyncOptions", "Remote → Local");
    case SyncDirection::both: return QCoreApplication::translate("SyncOptions", "Both");
    }
    return {};
}

} // namespace SyncDirections

namespace SyncCompares {

QList<SyncCompare> all()
{
    return { SyncCompare::time, SyncCompare::size, SyncCompare::timeAndSize };
}

QString rawValue(SyncCompare compare)
{
    switch (compare) {
    case SyncCompare::time: return QStringLiteral("time");
    case SyncCompare::size: return QStringLiteral("size");
    case SyncCompare::timeAndSize: return QStringLiteral("timeAndSize");
    }
    return {};
}

std::optional<SyncCompare> fromRaw(const QString& raw)
{
    for (SyncCompare compare : all()) {
        if (rawValue(compare) == raw)
            return compare;
    }
    return std::nullopt;
}

QString title(SyncCompare compare)
{
    switch (compare) {
    case SyncCompare::time: return QCoreApplication::translate("SyncOptions", "Modification Time");
    case SyncCompare::size: return QCoreApplication::translate("SyncOptions", "Size");
    case SyncCompare::timeAndSize: return QCoreApplication::translate("SyncOptions", "Time and Size");
    }
    return {};
}

} // namespace SyncCompares

bool SyncOptions::isExcluded(const QString& relative) const
{
    if (excludes.isEmpty())
        return false;
    // Prepares the patterns again on each call; for many paths, build one SyncExcludes and keep
    // it.
    return SyncExcludes(excludes).matchesPath(relative);
}

QStringList SyncOptions::patterns(const QString& text)
{
    // "*.tmp, ,.git" gives "*.tmp" and ".git". A comma cannot be part of a pattern, as there is no
    // escape for it.
    QStringList result;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = RemotePath::trimmedSpaces(piece);
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

namespace {

// The backslash counts because fnmatch takes it as an escape: in "a\*" the last star is literal,
// so the pattern must stay a glob.
bool hasWildcards(QStringView text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

} // namespace

SyncExcludes::SyncExcludes(const QStringList& patterns)
{
    m_patterns.reserve(size_t(patterns.size()));
    for (const QString& raw : patterns) {
        Pattern pattern;
        const QString text = UnicodeText::composed(raw);
        const QStringView view(text);
        const bool leading = text.startsWith(QLatin1Char('*'));
        // A lone "*" counts as leading only; counted twice, it would give the slice below a length
        // of -1. It becomes a suffix of no characters, which fits every name.
        const bool trailing = text.size() > 1 && text.endsWith(QLatin1Char('*'));
        const QStringView inner = view.sliced(leading ? 1 : 0, text.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
        // What remains between the outer stars picks the form: "*.tmp" becomes the suffix ".tmp",
        // "build*" a prefix and "*cache*" a contains test, while "a*b" stays a glob and is kept
        // whole.
        if (hasWildcards(inner)) {
            pattern.form = Pattern::Form::glob;
            pattern.utf8 = text.toUtf8();
        } else {
            pattern.form = leading && trailing ? Pattern::Form::contains
                : leading                      ? Pattern::Form::suffix
                : trailing                     ? Pattern::Form::prefix
                                               : Pattern::Form::exact;
            pattern.text = inner.toString();
        }
        m_patterns.push_back(std::move(pattern));
    }
}

bool SyncExcludes::matchesName(QStringView name) const
{
    if (m_patterns.empty())
        return false;
    // Declared outside the block because name becomes a view into it and is read by the whole
    // loop.
    QString composedName;
    if (!UnicodeText::isTriviallyComposed(name)) {
        composedName = UnicodeText::composed(name.toString());
        name = composedName;
    }
    QByteArray utf8;
    for (const Pattern& pattern : m_patterns) {
        switch (pattern.form) {
        case Pattern::Form::exact:
            if (name == pattern.text)
                return true;
            break;
        case Pattern::Form::prefix:
            if (name.startsWith(pattern.text))
                return true;
            break;
        case Pattern::Form::suffix:
            if (name.endsWith(pattern.text))
                return true;
            break;
        case Pattern::Form::contains:
            if (name.contains(pattern.text))
                return true;
            break;
        case Pattern::Form::glob:
            // Converted when the first glob is reached and reused for later ones, so lists without
            // globs skip the conversion.
            if (utf8.isNull())
                utf8 = name.toUtf8();
            if (::fnmatch(pattern.utf8.constData(), utf8.constData(), 0) == 0)
                return true;
            break;
        }
    }
    return false;
}

// A match on a folder name covers what lies below it: ".git" excludes "src/.git/config".
bool SyncExcludes::matchesPath(QStringView relative) const
{
    if (m_patterns.empty())
        return false;
    qsizetype start = 0;
    while (start <= relative.size()) {
        // For "a//b" start runs 0, 2, 3: "a" is tested, the empty piece at 2 is skipped, "b" ends
        // at the size 4, and start 5 ends the loop.
        qsizetype end = relative.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = relative.size();
        if (end > start && matchesName(relative.sliced(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}
