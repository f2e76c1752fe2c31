#include "net/SCPListing.h"

#include "kit/LongListing.h"
#include "kit/Shell.h"

#include <QHash>

#include <algorithm>

namespace SCPListing {

namespace {

// Its own probe: a GNU ls that fails on a folder must not look like another ls.
const QLatin1String gnuCheck("LC_ALL=C ls -d --quoting-style=c --time-style=+%s -- / >/dev/null 2>&1");

// A folder's frame for another ls: its path, the names the shell sees in it,
// an empty name, its plain listing (names as the locale lets ls show them)
// and ls's status, each ended by a NUL, which no name or listing holds.
const QLatin1String frameFunction(
    "x() { printf '%s\\000' \"$1\"; for f in \"$1\".* \"$1\"*; do if [ -e \"$f\" ] || [ -L \"$f\" ]; then "
    "printf '%s\\000' \"${f#\"$1\"}\"; fi; done; printf '\\000'; LC_ALL=C.UTF-8 TZ=UTC0 ls -la -- \"$1\"; "
    "printf '\\000%d\\000' \"$?\"; }; ");

// A name as an ls that will not show what is no printable ASCII writes it:
// in the C locale a "?" for each such byte, in a UTF-8 one for each such
// character (BusyBox shows some characters and not others).
QString shownBytes(QByteArrayView name)
{
    QString text(name.size(), QLatin1Char('?'));
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i] >= 0x20 && name[i] < 0x7f)
            text[i] = QLatin1Char(name[i]);
    return text;
}

QList<uint> characters(const QString& text)
{
    return text.toUcs4();
}

QString shownCharacters(const QString& text)
{
    QString shown;
    for (const uint c : characters(text))
        shown += c >= 0x20 && c < 0x7f ? QChar(c) : QLatin1Char('?');
    return shown;
}

// Whether a listed name can be ls's way of writing the name the shell sees.
bool writes(const QString& written, QByteArrayView name)
{
    const QString text = ListingParser::text(name);
    if (written == text || written == shownBytes(name))
        return true;
    const QList<uint> a = characters(written);
    const QList<uint> b = characters(text);
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && a[i] != '?')
            return false;
    return true;
}

bool isDots(QByteArrayView name)
{
    return name == "." || name == "..";
}

} // namespace

QString script(const QStringList& folders, bool recursive)
{
    QString operands;
    for (const QString& folder : folders)
        operands += QLatin1Char(' ') + Shell::quote(folder);
    QString text = QStringLiteral("if ") + gnuCheck + QStringLiteral("; then printf 'g\\000'; LC_ALL=C TZ=UTC0 ls -la")
        + (recursive ? QStringLiteral("R") : QString()) + QStringLiteral(" --time-style=+%s --quoting-style=c --")
        + operands + QStringLiteral("; printf '\\000%d\\000' \"$?\"; else printf 'x\\000'");
    if (!recursive) {
        text.prepend(frameFunction);
        for (const QString& folder : folders)
            text += QStringLiteral("; x ") + Shell::quote(folder);
    }
    return text + QStringLiteral("; fi");
}

std::optional<QList<RawListingItem>> exactItems(QByteArrayView listing, const QList<QByteArray>& names,
    const QDateTime& now)
{
    // Lines come in ls's order, in the C locale byte order of the real names:
    // names that show alike pair up in that order.
    QList<QByteArray> sorted;
    for (const QByteArray& name : names)
        if (!isDots(name))
            sorted.append(name);
    std::sort(sorted.begin(), sorted.end());
    // Each shown name's candidates, and the first that may be unused: the
    // name a line stands for is the first unused one but for names that
    // show alike in another way too, so a search starts there and the work
    // stays proportional to the names.
    struct Candidates {
        QList<qsizetype> names;
        qsizetype next = 0;
    };
    QHash<QString, Candidates> byShown;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const QString bytes = shownBytes(sorted[i]);
        const QString chars = shownCharacters(ListingParser::text(sorted[i]));
        byShown[bytes].names.append(i);
        if (chars != bytes)
            byShown[chars].names.append(i);
    }
    QList<bool> used(sorted.size(), false);

    QList<RawListingItem> items;
    for (RawListingItem& item : LongListing::items(listing, now, LongListing::Origin::ownCommand)) {
        if (item.filename == QLatin1String(".") || item.filename == QLatin1String(".."))
            continue;
        const auto shown = byShown.find(shownCharacters(item.filename));
        if (shown == byShown.end())
            return std::nullopt;
        const QList<qsizetype>& candidates = shown->names;
        while (shown->next < candidates.size() && used[candidates[shown->next]])
            ++shown->next;
        const auto found = std::find_if(candidates.begin() + shown->next, candidates.end(),
            [&](qsizetype i) { return !used[i] && writes(item.filename, sorted[i]); });
        if (found == candidates.end())
            return std::nullopt;
        used[*found] = true;
        bool exact = true;
        item.filename = ListingParser::text(sorted[*found], &exact);
        item.addressable = exact;
        items.append(std::move(item));
    }
    if (items.size() != sorted.size())
        return std::nullopt;
    return items;
}

Reader::Reader(QDateTime now, Each each)
    : m_now(std::move(now))
    , m_each(std::move(each))
{
}

// Takes bytes up to a NUL into `into`; true once the NUL came. A field
// whose line (its last, in a listing) runs past the longest there is ends
// the reading.
bool Reader::field(QByteArrayView& bytes, QByteArray& into)
{
    const qsizetype end = bytes.indexOf('\0');
    const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
    for (qsizetype at = 0;;) {
        const qsizetype lineFeed = piece.indexOf('\n', at);
        m_fieldLine += (lineFeed < 0 ? piece.size() : lineFeed) - at;
        if (m_fieldLine > longestLine) {
            m_state = State::overlong;
            bytes = {};
            return false;
        }
        if (lineFeed < 0)
            break;
        m_fieldLine = 0;
        at = lineFeed + 1;
    }
    into += piece;
    bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
    if (end >= 0)
        m_fieldLine = 0;
    return end >= 0;
}

void Reader::emitSection()
{
    if (m_sectionBegun)
        m_each({m_sectionPath, LongListing::items(QByteArrayView(m_section), m_now, LongListing::Origin::ownCommand)});
    m_section.clear();
    m_sectionBegun = false;
}

void Reader::gnuLine(QByteArrayView line)
{
    // No entry's line starts with a quote: a folder's path does.
    if (line.startsWith('"') && line.endsWith("\":")) {
        const QString header = QString::fromUtf8(line);
        bool exact = true;
        const auto quoted = LongListing::cQuoted(header, &exact);
        if (!quoted || !exact || quoted->second != header.size() - 1) {
            m_state = State::broken;
            return;
        }
        emitSection();
        m_sectionPath = quoted->first;
        m_sectionBegun = true;
    } else if (!line.isEmpty()) {
        m_sectionBegun = true;
        m_section += line;
        m_section += '\n';
    }
}

bool Reader::add(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && m_state != State::broken && m_state != State::done && m_state != State::overlong) {
        switch (m_state) {
        case State::tag:
            if (!field(bytes, m_field))
                break;
            if (m_field == "g")
                m_state = State::gnuText;
            else if (m_field == "x")
                m_state = State::path;
            else
                m_state = State::broken;
            m_wasGnu = m_state == State::gnuText;
            m_field.clear();
            break;
        case State::gnuText: {
            const qsizetype nul = bytes.indexOf('\0');
            QByteArrayView text = nul < 0 ? bytes : bytes.first(nul);
            bytes = nul < 0 ? QByteArrayView() : bytes.sliced(nul + 1);
            for (qsizetype end = text.indexOf('\n'); end >= 0 && m_state != State::broken; end = text.indexOf('\n')) {
                if (m_line.size() + end > longestLine) {
                    m_state = State::overlong;
                    break;
                }
                if (m_line.isEmpty()) {
                    gnuLine(text.first(end));
                } else {
                    m_line += text.first(end);
                    gnuLine(m_line);
                    m_line.clear();
                }
                text = text.sliced(end + 1);
            }
            // Broken or overlong in the lines before.
            if (m_state != State::gnuText)
                break;
            if (m_line.size() + text.size() > longestLine) {
                m_state = State::overlong;
                break;
            }
            m_line += text;
            if (nul >= 0 && m_state != State::broken) {
                if (!m_line.isEmpty())
                    gnuLine(m_line);
                m_line.clear();
                emitSection();
                m_state = State::gnuStatus;
            }
            break;
        }
        case State::gnuStatus:
            if (!field(bytes, m_field))
                break;
            m_gnuStatus = m_field.toInt();
            m_field.clear();
            m_state = State::done;
            break;
        case State::path:
            if (!field(bytes, m_field))
                break;
            m_framePath = QString::fromUtf8(m_field);
            m_field.clear();
            m_state = State::names;
            break;
        case State::names:
            if (!field(bytes, m_field))
                break;
            if (m_field.isEmpty())
                m_state = State::listing;
            else
                m_names.append(m_field);
            m_field.clear();
            break;
        case State::listing:
            if (field(bytes, m_listing))
                m_state = State::status;
            break;
        case State::status: {
            if (!field(bytes, m_field))
                break;
            Folder folder {m_framePath, std::nullopt};
            if (m_field == "0") {
                folder.items = exactItems(m_listing, m_names, m_now);
                folder.inexact = !folder.items;
            }
            m_field.clear();
            m_names.clear();
            m_listing.clear();
            m_state = State::path;
            m_each(std::move(folder));
            break;
        }
        case State::done:
        case State::broken:
        case State::overlong:
            break;
        }
    }
    // Output after GNU ls's status is none of the script's.
    if (m_state == State::done && !bytes.isEmpty())
        m_state = State::broken;
    return m_state != State::broken && m_state != State::overlong;
}

bool Reader::ended() const
{
    // Another ls: every frame whole.
    return m_state == State::done || (m_state == State::path && m_field.isEmpty());
}

bool Reader::finish()
{
    return ended() && (m_state != State::done || m_gnuStatus == 0);
}

}
