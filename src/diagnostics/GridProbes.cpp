/*
 * Holds the layout frames that views report, keyed by kind and name, and writes them out as
 * pretty-printed JSON. A second map under the same keys records who reported each frame last, and
 * removal requires that id. Both maps change together before the signal goes out, so listeners see
 * them agree. For writing, the frames are checked, sorted and put into text member by member.
 */
#include "diagnostics/GridProbes.h"

#include "diagnostics/GridOverlay.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// As Qt's JSON writer formats numbers: whole values up to 2^53 as integers
// (100000, not 1e+05), anything else in the shortest form that reads back.
QByteArray number(double value)
{
    constexpr double exactIntegers = 9007199254740992.0;
    // The range is tested before the cast, since converting a double that qint64 cannot hold is
    // undefined. Negative zero also passes here and comes out as 0.
    if (std::trunc(value) == value && std::fabs(value) <= exactIntegers)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Works on UTF-8 bytes: whatever needs escaping is ASCII, so the bytes of longer characters pass
// through unchanged.
QByteArray string(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out + '"';
}

// One object of the pretty-printed file; members are given in key order.
class Members {
public:
    // Depth 2 indents the members by 6 spaces and the closing brace by 4.
    explicit Members(int depth)
        : m_indent(QByteArray(2 * (depth + 1), ' '))
        , m_close(QByteArray(2 * depth, ' '))
    {
    }

    void add(const char* key, const QByteArray& value)
    {
        m_lines.append(m_indent + string(QString::fromLatin1(key)) + ": " + value);
    }

    QByteArray object() const
    {
        return m_lines.isEmpty() ? QByteArray("{}") : "{\n" + m_lines.join(",\n") + "\n" + m_close + "}";
    }

private:
    QByteArray m_indent;
    QByteArray m_close;
    QByteArrayList m_lines;
};

// JSON has no form for NaN or infinity, so one such value makes layoutFile return nothing.
bool allFinite(const GridProbes::Probe& probe)
{
    return std::isfinite(probe.inset) && std::isfinite(probe.x) && std::isfinite(probe.y)
        && std::isfinite(probe.width) && std::isfinite(probe.height);
}

} // namespace

GridProbes& GridProbes::shared()
{
    // Allocated on first use and not destroyed at exit, so widgets torn down late can still reach
    // it.
    static GridProbes* registry = new GridProbes;
    return *registry;
}

bool GridProbes::enabled()
{
    static const bool on = enabledIn(QProcessEnvironment::systemEnvironment());
    return on;
}

bool GridProbes::enabledIn(const QProcessEnvironment& environment)
{
    // APP_SNAPSHOT counts whatever its value, even an empty one, while the grid variable must
    // match exactly.
    return environment.contains(QStringLiteral("APP_SNAPSHOT")) || GridOverlay::enabledIn(environment);
}

QString GridProbes::rawValue(Kind kind)
{
    return kind == Kind::area ? QStringLiteral("area") : QStringLiteral("probe");
}

// The prefix lets an area and a probe share a name: `toolbar` gives `area:toolbar` and
// `probe:toolbar`.
QString GridProbes::key(Kind kind, const QString& name)
{
    return rawValue(kind) + QLatin1Char(':') + name;
}

std::optional<QUuid> GridProbes::owner(Kind kind, const QString& name) const
{
    const auto found = m_owners.find(key(kind, name));
    if (found == m_owners.end())
        return std::nullopt;
    return found->second;
}

// The latest report wins: another owner using the same kind and name takes the entry over, and the
// former one can no longer remove it.
void GridProbes::update(const Probe& probe, const QUuid& owner)
{
    const QString at = key(probe.kind, probe.name);
    m_probes[at] = probe;
    m_owners[at] = owner;
    Q_EMIT probesChanged();
}

void GridProbes::remove(Kind kind, const QString& name, const QUuid& owner)
{
    const QString at = key(kind, name);
    const auto found = m_owners.find(at);
    // A late withdrawal is ignored: if a replacement view has reported under this key before the
    // old one hides, its entry stays.
    if (found == m_owners.end() || found->second != owner)
        return;
    m_owners.erase(found);
    m_probes.erase(at);
    Q_EMIT probesChanged();
}

void GridProbes::write(const QString& path, QSizeF window) const
{
    QList<Probe> list;
    for (const auto& [key, probe] : m_probes)
        list.append(probe);
    // Built before the file is opened, so values that cannot be written leave an existing file
    // untouched.
    const std::optional<QByteArray> bytes = layoutFile(list, window);
    if (!bytes)
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(*bytes);
}

std::optional<QByteArray> GridProbes::layoutFile(const QList<Probe>& probes, QSizeF window)
{
    if (!std::isfinite(window.width()) || !std::isfinite(window.height())
        || !std::all_of(probes.cbegin(), probes.cend(), allFinite))
        return std::nullopt;
    std::vector<const Probe*> sorted;
    for (const Probe& probe : probes)
        sorted.push_back(&probe);
    // By code point, not by UTF-16 unit: the two differ above U+FFFF.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Probe* a, const Probe* b) {
        // U+1F600 begins with the unit 0xD83D and would sort before U+FF5E by units; here it comes
        // after.
        const QList<uint> left = a->area.toUcs4();
        const QList<uint> right = b->area.toUcs4();
        if (left != right)
            return left < right;
        // Within an area the order is top to bottom, then left to right; full ties keep the order
        // of the list.
        if (a->y != b->y)
            return a->y < b->y;
        return a->x < b->x;
    });

    QByteArrayList objects;
    for (const Probe* each : sorted) {
        const Probe& probe = *each;
        Members members(2);
        members.add("area", string(probe.area));
        // Without an edge the member is left out rather than written as null.
        if (probe.edge)
            members.add("edge", string(*probe.edge));
        members.add("height", number(probe.height));
        members.add("inset", number(probe.inset));
        members.add("kind", string(rawValue(probe.kind)));
        members.add("name", string(probe.name));
        members.add("width", number(probe.width));
        members.add("x", number(probe.x));
        members.add("y", number(probe.y));
        // The four spaces line the opening brace up with the closing one that depth 2 gives.
        objects.append("    " + members.object());
    }
    Members size(1);
    size.add("height", number(window.height()));
    size.add("width", number(window.width()));

    Members file(0);
    file.add("probes", objects.isEmpty() ? QByteArray("[]") : "[\n" + objects.join(",\n") + "\n  ]");
    file.add("window", size.object());
    return file.object() + '\n';
}
