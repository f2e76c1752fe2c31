#include "kit/FileEntry.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <numeric>

QString FileEntry::permissionText() const
{
    return permissions ? PermissionText::string(*permissions, kind) : QString();
}

bool FileEntry::operator==(const FileEntry& other) const
{
    return name == other.name && path == other.path && kind == other.kind && size == other.size
        && modified == other.modified && permissions == other.permissions
        && modifiedPrecision == other.modifiedPrecision && addressable == other.addressable;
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

QList<FileEntry> FileEntry::sorted(QList<FileEntry> entries)
{
    const qsizetype n = entries.size();
    if (n < 2)
        return entries;
    // Sort keys once per entry: comparing keys is far cheaper than collating pairs.
    QCollator& collator = nameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(n));
    for (const FileEntry& e : entries)
        keys.push_back(collator.sortKey(e.name));
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool da = entries[a].isDirectory();
        const bool db = entries[b].isDirectory();
        if (da != db)
            return da;
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
    QList<FileEntry> result;
    result.reserve(n);
    for (qsizetype i : order)
        result.append(std::move(entries[i]));
    return result;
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
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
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
