/*
 * Reads long-listing text into raw items. The bytes are cut into lines, each non-empty line is
 * decoded and walked column by column with a cursor, and whatever follows the date is the name.
 * The date token decides the form: a month name leads to day and time or year, anything else must
 * be a number of seconds. A line that does not fit yields nothing, which for our own command also
 * tells that the previous entry's name was cut by a line feed. The number readers check the
 * characters themselves before Qt converts them, so spaces and other notations are refused.
 */
#include "kit/LongListing.h"

#include "kit/FileEntry.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LongListing {

// Compares with ASCII digits, since QChar::isDigit would also accept the digits of other scripts.
bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

namespace {

const QLatin1Char space(' ');

// Reads space-separated tokens; only U+0020 separates (a tab is part of a token).
class Cursor {
public:
    // The cursor refers to the line without copying it, so the line must outlive it.
    explicit Cursor(const QString& line)
        : m_line(line)
    {
    }

    // Skips any run of spaces before a token but stops right after it, leaving the following space
    // unread. After "a" in "a  b", rest() is therefore still "  b", which item() needs to keep
    // spaces at the start of a name.
    std::optional<QString> next()
    {
        qsizetype i = m_pos;
        while (i < m_line.size() && m_line.at(i) == space)
            ++i;
        if (i >= m_line.size()) {
            m_pos = i;
            return std::nullopt;
        }
        qsizetype end = i;
        while (end < m_line.size() && m_line.at(end) != space)
            ++end;
        m_pos = end;
        return m_line.mid(i, end - i);
    }

    QString rest() const { return m_line.mid(m_pos); }

private:
    const QString& m_line;
    qsizetype m_pos = 0;
};

// An optional sign and decimal digits, within 64 bits.
std::optional<qint64> signedInteger(QStringView text)
{
    // The sign is cut off just for the check; the conversion reads the whole text so that a minus
    // counts.
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')))
        digits = digits.mid(1);
    if (!allDigits(digits))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A minus sign is refused, and so is a value beyond 64 bits.
std::optional<quint64> unsignedInteger(QStringView text)
{
    QStringView digits = text;
    if (!digits.isEmpty() && digits.front() == QLatin1Char('+'))
        digits = digits.mid(1);
    if (!allDigits(digits))
        return std::nullopt;
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A finite decimal number: sign, digits, fraction, exponent.
std::optional<double> decimalNumber(QStringView text)
{
    // Walks the grammar by hand so that "inf", "nan" and hexadecimal are refused, then lets Qt
    // convert the same text. ".5" and "5." both pass the walk, as one digit on either side of the
    // point is enough.
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isDigit = [&](qsizetype k) { return k < n && text.at(k) >= QLatin1Char('0') && text.at(k) <= QLatin1Char('9'); };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    int mantissaDigits = 0;
    while (isDigit(i)) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ++i;
        // An exponent needs a digit, so "1e" and "1e+" are refused.
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            ++i;
    }
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    // Catches numbers that are well formed but too large for a double, such as 1e999.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Matches the English abbreviations with exact case; another token is then tried as a number by
// item().
std::optional<int> monthNumber(const QString& token)
{
    static const char* const names[12] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int k = 0; k < 12; ++k)
        if (token == QLatin1String(names[k]))
            return k + 1;
    return std::nullopt;
}

std::optional<QDateTime> makeDate(qint64 year, int month, qint64 day, int hour, int minute)
{
    // The range check comes before the casts, so that a huge year or day cannot wrap into a valid
    // int. Days that a month lacks, such as 31 April, are left to QDate.
    if (year < -9999 || year > 9999 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    const QDate date(int(year), month, int(day));
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute), Qt::UTC);
}

// Places a date with a time of day in the current UTC year, or in the year before if that lies
// more than a day ahead. Read on 10 January 2025, "Dec 30 12:00" would be 30 December 2025, past
// the limit of 11 January, so it becomes 30 December 2024.
std::optional<QDateTime> date(int month, qint64 day, const QString& timeOrYear, const QDateTime& now)
{
    if (timeOrYear.contains(QLatin1Char(':'))) {
        QList<qint64> numbers;
        for (const QString& piece : timeOrYear.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (const auto value = signedInteger(piece))
                numbers.append(*value);
        // "12:34:56" gives three numbers and so no date.
        if (numbers.size() != 2)
            return std::nullopt;
        if (numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59)
            return std::nullopt;
        const int hour = int(numbers[0]);
        const int minute = int(numbers[1]);
        const qint64 year = now.toUTC().date().year();
        const QDateTime latest = now.addSecs(86400);
        // A date that does not exist in this year (29 February) can only be last year's.
        std::optional<QDateTime> result = makeDate(year, month, day, hour, minute);
        if (!result || *result > latest)
            result = makeDate(year - 1, month, day, hour, minute);
        // Still nothing when neither year has the day, as for 29 February read in 2026.
        return result;
    }
    if (timeOrYear.isEmpty())
        return std::nullopt;
    const auto year = signedInteger(timeOrYear);
    if (!year)
        return std::nullopt;
    return makeDate(*year, month, day, 0, 0);
}

} // namespace

// The returned length counts both quotes, so it is the index of the first character after the
// name. For "a\303\251" in quotes the bytes are 0x61, 0xC3 and 0xA9 and the length is 11. Bytes
// are gathered first and decoded together at the closing quote, because one UTF-8 character can be
// spread over several octal escapes. Text without a closing quote gives nothing.
std::optional<std::pair<QString, qsizetype>> cQuoted(QStringView text, bool* exact)
{
    if (!text.startsWith(QLatin1Char('"')))
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            return std::pair {ListingParser::text(bytes, exact), i + 1};
        if (c != QLatin1Char('\\')) {
            bytes += text.mid(i, 1).toUtf8();
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i == text.size())
            return std::nullopt;
        const char e = text[i].toLatin1();
        if (e >= '0' && e <= '7') {
            int value = 0;
            qsizetype digits = 0;
            // Takes at most three octal digits: "\1019" is 65, the letter A, followed by a plain
            // 9.
            for (; digits < 3 && i + digits < text.size(); ++digits) {
                const QChar d = text[i + digits];
                if (d < QLatin1Char('0') || d > QLatin1Char('7'))
                    break;
                value = value * 8 + (d.unicode() - '0');
            }
            // Stops on the last digit, as the loop's own increment moves past it.
            i += digits - 1;
            bytes += char(value & 0xFF);
            continue;
        }
        static const std::pair<char, char> named[] = {
            {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'v', '\v'}};
        const auto found = std::find_if(std::begin(named), std::end(named), [e](const auto& n) { return n.first == e; });
        // "\\", "\"", "\?" and any other: the character itself.
        bytes += found != std::end(named) ? QByteArray(1, found->second) : text.mid(i, 1).toUtf8();
    }
    return std::nullopt;
}

std::optional<RawListingItem> item(const QString& line, const QDateTime& now, Origin origin)
{
    Cursor cursor(line);

    const auto permissions = cursor.next();
    // One type letter and nine permission letters are the minimum, which already turns away a
    // "total 12" line. A longer token is left for the mode check.
    if (!permissions || permissions->size() < 10)
        return std::nullopt;
    const QChar type = permissions->at(0);
    if (!QStringView(u"-dlcbps").contains(type) || !PermissionText::mode(*permissions))
        return std::nullopt;

    // Link count, owner and group are not used but must be there for the later columns to line up.
    if (!cursor.next() || !cursor.next() || !cursor.next())
        return std::nullopt;

    auto sizeToken = cursor.next();
    if (!sizeToken)
        return std::nullopt;
    // Device lines show two numbers here, as in "8, 0"; the second is taken too, so that the next
    // token is the date.
    if (sizeToken->endsWith(QLatin1Char(',')))
        sizeToken = cursor.next().value_or(QString());

    const auto dateToken = cursor.next();
    if (!dateToken)
        return std::nullopt;

    std::optional<QDateTime> modified;
    FileEntry::Precision precision = FileEntry::Precision::second;
    // Remembers the date form, because the quoted name comes just with dates in seconds.
    bool inSeconds = false;
    if (const auto month = monthNumber(*dateToken)) {
        const auto dayToken = cursor.next();
        if (!dayToken)
            return std::nullopt;
        const auto day = signedInteger(*dayToken);
        if (!day)
            return std::nullopt;
        const auto timeOrYear = cursor.next();
        if (!timeOrYear)
            return std::nullopt;
        // A date that cannot be placed leaves modified empty, but the line is still accepted.
        modified = date(*month, *day, *timeOrYear, now);
        // ls leaves out the seconds, and the time of day of dates far from now.
        if (modified)
            precision = timeOrYear->contains(QLatin1Char(':')) ? FileEntry::Precision::minute : FileEntry::Precision::day;
    } else {
        const auto seconds = decimalNumber(*dateToken);
        if (!seconds)
            return std::nullopt;
        inSeconds = true;
        // Keeps milliseconds: 1700000000.5678 becomes 1700000000568. The size is checked before
        // the cast, since converting a double that does not fit qint64 is undefined.
        const double msecs = std::round(*seconds * 1000.0);
        // Beyond what a date can hold the line stays, without a date.
        if (std::fabs(msecs) < 1e17) {
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
            if (when.isValid())
                modified = when;
        }
    }

    QString name = cursor.rest();
    if (name.isEmpty())
        return std::nullopt;
    // Removes the one separating space; further spaces belong to the name.
    name.remove(0, 1);
    bool exact = true;
    if (inSeconds && origin == Origin::ownCommand) {
        const auto quoted = cQuoted(name, &exact);
        if (!quoted)
            return std::nullopt;
        // After the closing quote the line must end, or for a link go on with its target. An arrow
        // inside the quotes stays part of the name.
        const QStringView after = QStringView(name).mid(quoted->second);
        if (!after.isEmpty() && !(type == QLatin1Char('l') && after.startsWith(QLatin1String(" -> "))))
            return std::nullopt;
        name = quoted->first;
    } else if (type == QLatin1Char('l')) {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            name.truncate(arrow);
    }
    // Reached with an empty name by a pair of quotes around nothing or by a link line that begins
    // with the arrow.
    if (name.isEmpty())
        return std::nullopt;

    RawListingItem result;
    result.filename = name;
    result.longname = line;
    // A size that is not a number leaves the field empty rather than refusing the line.
    if (!sizeToken->isEmpty())
        result.size = unsignedInteger(*sizeToken);
    result.modified = modified;
    result.modifiedPrecision = precision;
    result.addressable = exact;
    return result;
}

QList<RawListingItem> items(QByteArrayView bytes, const QDateTime& now, Origin origin)
{
    QList<RawListingItem> result;
    bool first = true;
    bool afterEntry = false;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        // The last line counts even without a line feed.
        QByteArrayView line = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        bool exact = true;
        auto parsed = item(ListingParser::text(line, &exact), now, origin);
        if (parsed) {
            // A line that fell back keeps the name exact when the name held no replaced byte.
            if (!exact && parsed->filename.contains(QChar(QChar::ReplacementCharacter)))
                parsed->addressable = false;
            result.append(std::move(*parsed));
        } else if (origin == Origin::ownCommand && afterEntry && !first) {
            // A line feed inside the name before: that entry is not its whole name.
            result.removeLast();
        }
        // Makes a name with several line feeds cost one entry: its first leftover line removes the
        // entry and clears this flag, so the next leftover line removes nothing more. A blank line
        // is skipped above and changes neither flag.
        afterEntry = parsed.has_value();
        first = false;
    }
    return result;
}

QList<RawListingItem> items(const QString& text, const QDateTime& now, Origin origin)
{
    // The temporary byte array lives until the call returns, which is as long as the view needs
    // it.
    return items(QByteArrayView(text.toUtf8()), now, origin);
}

} // namespace LongListing
