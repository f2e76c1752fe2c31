/*
 * Shell command lines are assembled here from quoted pieces, and SCP file lines are written and
 * parsed. The file commands pass their path through path(), which relies on quote().
 * loginCommand() instead spells a whole script as escaped words, which a fixed sh program decodes.
 */
#include "kit/Shell.h"

#include <cstring>

namespace Shell {

QString quote(const QString& text)
{
    QString escaped = text;
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString path(const QString& path)
{
    return quote(path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path);
}

QString tailFrom(const QString& filePath, qint64 offset)
{
    // tail counts bytes from 1, so offset 0 becomes +1, the whole file.
    return QStringLiteral("tail -c +") + QString::number(offset + 1) + QLatin1Char(' ') + path(filePath);
}

QString readRange(const QString& filePath, qint64 offset, qint64 length)
{
    return tailFrom(filePath, offset) + QStringLiteral(" | head -c ") + QString::number(length);
}

QString appendBytes(const QString& filePath, qint64 count)
{
    return QStringLiteral("head -c ") + QString::number(count) + QStringLiteral(" >> ") + path(filePath);
}

namespace {

bool plain(uchar c)
{
    // strchr() also finds the string's closing zero, so without the c != 0 test a zero byte would
    // pass as plain.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && std::strchr("_./,:+=-", c) != nullptr);
}

// " 0" and three octal digits.
constexpr qsizetype escapedLength = 5;

} // namespace

// "ls -l" becomes the words 0154s and 0040-l, which the program joins into \0154s\0040-l for
// printf %b. Escapes have all three digits, so a plain digit that follows is not read as part of
// one.
QString loginCommand(const QString& script)
{
    // $1 is one backslash, which no word can spell alike in every shell but
    // a doubled one outside quotes.
    static const QString start = QStringLiteral(
        "sh -c 'b=$1;shift;IFS=$b;f=\"$b$*\";unset IFS b;set --;eval \"$(printf %b \"$f\")\"' sh \\\\");
    const QByteArray bytes = script.toUtf8();
    QString command = start;
    command.reserve(start.size() + loginCommandLength(script));
    for (const char byte : bytes) {
        const auto c = uchar(byte);
        // Every word starts with an escape, so none starts with a mark a shell
        // reads at a word's start (zsh's =, a leading -).
        if (plain(c) && command.size() > start.size())
            command += QLatin1Char(char(c));
        else
            command += QStringLiteral(" 0%1").arg(uint(c), 3, 8, QLatin1Char('0'));
    }
    return command;
}

qsizetype loginCommandLength(const QString& piece)
{
    qsizetype length = 0;
    // Counted in UTF-8 bytes, as loginCommand() writes them: an é is two bytes and takes 10
    // characters.
    for (const char byte : piece.toUtf8())
        length += plain(uchar(byte)) ? 1 : escapedLength;
    return length;
}

} // namespace Shell

namespace SCPMessage {

QString fileLine(quint32 mode, qint64 size, const QString& name)
{
    QString safeName = name;
    // A line feed would end the control line early.
    safeName.replace(QLatin1Char('\n'), QLatin1Char('?'));
    // The name goes in last, so a "%1" inside it is not taken for a place to fill.
    return QStringLiteral("C%1 %2 %3\n")
        .arg(mode & 07777u, 4, 8, QLatin1Char('0'))
        .arg(size)
        .arg(safeName);
}

namespace {
bool onlyDigits(QStringView text, char highest)
{
    if (text.isEmpty())
        return false;
    // Keeps out signs and spaces, which Qt's number parsing would accept.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char(highest))
            return false;
    return true;
}
} // namespace

std::optional<FileLine> parseFileLine(const QString& line)
{
    if (!line.startsWith(QLatin1Char('C')))
        return std::nullopt;
    const QStringView rest = QStringView(line).mid(1);
    const qsizetype first = rest.indexOf(QLatin1Char(' '));
    if (first < 0)
        return std::nullopt;
    // Only the first two spaces divide the line, so "C0644 5 a b" gives the name "a b".
    const qsizetype second = rest.indexOf(QLatin1Char(' '), first + 1);
    if (second < 0)
        return std::nullopt;
    const QStringView mode = rest.left(first);
    const QStringView size = rest.mid(first + 1, second - first - 1);
    if (!onlyDigits(mode, '7') || !onlyDigits(size, '9'))
        return std::nullopt;
    bool modeOk = false;
    bool sizeOk = false;
    FileLine result;
    result.mode = mode.toUInt(&modeOk, 8);
    result.size = size.toLongLong(&sizeOk, 10);
    // Digits alone can still overflow the type.
    if (!modeOk || !sizeOk)
        return std::nullopt;
    result.name = rest.mid(second + 1).toString();
    return result;
}

} // namespace SCPMessage
