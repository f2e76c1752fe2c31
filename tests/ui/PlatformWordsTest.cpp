// Velmora runs on the Linux desktop: no text it can show names the other
// platform's machine, file manager, password store or key names. Every string
// literal of the sources and every text of the translations is read, so a
// text added anywhere later is held to this too.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

struct Literal {
    QString text;
    int line = 0;
};

bool isIdentifier(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The string literals of a C++ source, comments and included file names
// skipped, escapes left as written, and literals that follow each other with
// only blanks between them joined, as the compiler joins them.
QList<Literal> stringLiterals(const QString& source)
{
    QList<Literal> found;
    int line = 1;
    qsizetype endOfLast = -1;
    const qsizetype size = source.size();
    auto add = [&](const QString& text, int at, qsizetype end, qsizetype start) {
        bool joined = false;
        if (endOfLast >= 0 && !found.isEmpty()) {
            joined = true;
            for (qsizetype k = endOfLast; k < start && joined; ++k)
                joined = source.at(k).isSpace();
        }
        if (joined)
            found.last().text += text;
        else
            found.append({ text, at });
        endOfLast = end;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = source.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
        } else if (c == QLatin1Char('#') && QStringView(source).mid(i).startsWith(u"#include")) {
            // A file name, not a text.
            while (i < size && source.at(i) != QLatin1Char('\n'))
                ++i;
            --i;
        } else if (c == QLatin1Char('/') && i + 1 < size && source.at(i + 1) == QLatin1Char('/')) {
            while (i < size && source.at(i) != QLatin1Char('\n'))
                ++i;
            --i;
        } else if (c == QLatin1Char('/') && i + 1 < size && source.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? size : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop - 1;
        } else if (c == QLatin1Char('\'') && !(i > 0 && isIdentifier(source.at(i - 1)))) {
            // A character literal (a quote after a digit separates digits).
            ++i;
            while (i < size && source.at(i) != QLatin1Char('\'')) {
                if (source.at(i) == QLatin1Char('\\'))
                    ++i;
                ++i;
            }
        } else if (c == QLatin1Char('"')) {
            const qsizetype start = i;
            const int at = line;
            const bool raw = i > 0 && source.at(i - 1) == QLatin1Char('R');
            QString text;
            if (raw) {
                const qsizetype open = source.indexOf(QLatin1Char('('), i);
                const QString closing = QLatin1Char(')') + source.mid(i + 1, open - i - 1) + QLatin1Char('"');
                const qsizetype end = source.indexOf(closing, open);
                const qsizetype stop = end < 0 ? size : end + closing.size();
                text = source.mid(open + 1, (end < 0 ? size : end) - open - 1);
                line += int(text.count(QLatin1Char('\n')));
                i = stop - 1;
            } else {
                ++i;
                while (i < size && source.at(i) != QLatin1Char('"') && source.at(i) != QLatin1Char('\n')) {
                    if (source.at(i) == QLatin1Char('\\') && i + 1 < size) {
                        text += source.at(i);
                        ++i;
                    }
                    text += source.at(i);
                    ++i;
                }
            }
            add(text, at, i + 1, start);
        }
    }
    return found;
}

QString read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

const QRegularExpression otherPlatform(QStringLiteral("\\bMac\\b|Finder|Keychain"));
// Key names of the other platform: "Command-N", "Option-Command-P", "Shift-Command-S".
const QRegularExpression otherKeys(QStringLiteral("\\b(Command|Option)-\\w"));

} // namespace

TEST(PlatformWords, TheReaderFindsLiteralsAndSkipsComments)
{
    const QString source = QStringLiteral("#include \"app/KeychainStore.h\"\n// a \"Mac\" in a comment\n"
                                          "/* \"Finder\" */ int x = 1'000; char q = '\"';\n"
                                          "auto t = tr(\"Your \" \"Mac\");\n"
                                          "auto r = R\"x(raw \"Keychain\" text)x\";\n");
    const QList<Literal> literals = stringLiterals(source);
    ASSERT_EQ(literals.size(), 2);
    EXPECT_EQ(literals.at(0).text, QStringLiteral("Your Mac"));
    EXPECT_EQ(literals.at(0).line, 4);
    EXPECT_EQ(literals.at(1).text, QStringLiteral("raw \"Keychain\" text"));
    EXPECT_EQ(literals.at(1).line, 5);
}

TEST(PlatformWords, NoTextNamesTheOtherPlatform)
{
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    QStringList offences;
    int files = 0;
    QDirIterator sources(root + QStringLiteral("/src"), { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString path = sources.next();
        const QString relative = QDir(root).relativeFilePath(path);
        ++files;
        // The self-test's and screenshot mode's check names are read by machines and keep their words.
        const bool machineRead = relative.startsWith(QLatin1String("src/diagnostics/"));
        for (const Literal& literal : stringLiterals(read(path))) {
            if (literal.text.contains(otherPlatform) || (!machineRead && literal.text.contains(otherKeys)))
                offences.append(QStringLiteral("%1:%2: \"%3\"").arg(relative).arg(literal.line).arg(literal.text));
        }
    }
    EXPECT_GT(files, 100);

    QDirIterator translations(root + QStringLiteral("/translations"), { QStringLiteral("*.ts") }, QDir::Files);
    while (translations.hasNext()) {
        const QString path = translations.next();
        QXmlStreamReader xml(read(path));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && (xml.name() == QLatin1String("source") || xml.name() == QLatin1String("translation"))) {
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (text.contains(otherPlatform) || text.contains(otherKeys))
                    offences.append(QStringLiteral("%1: \"%2\"").arg(QDir(root).relativeFilePath(path), text));
            }
        }
    }
    EXPECT_TRUE(offences.isEmpty()) << qPrintable(offences.join(QLatin1Char('\n')));
}
