/*
 * Handles the "&" that marks a mnemonic in Qt titles: doubling it in plain text, finding the
 * marked letter, and choosing a free one. add relies on of to collect the letters already taken.
 */
#include "ui/Mnemonics.h"

QString Mnemonics::escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QChar Mnemonics::of(const QString& title)
{
    for (qsizetype i = 0; i + 1 < title.size(); ++i) {
        if (title.at(i) != QLatin1Char('&'))
            continue;
        if (title.at(i + 1) != QLatin1Char('&'))
            return title.at(i + 1).toLower();
        // Steps over the second half of "&&", so that it isn't taken for a marker of the letter
        // after it.
        ++i;
    }
    return {};
}

QString Mnemonics::add(const QString& text, const QStringList& taken)
{
    QString used;
    for (const QString& title : taken) {
        const QChar letter = of(title);
        if (!letter.isNull())
            used.append(letter);
    }
    auto free = [&](qsizetype i) { return text.at(i).isLetter() && !used.contains(text.at(i).toLower()); };
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
        const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
        if (wordStart && free(i))
            chosen = i;
    }
    // Without a free word beginning, any free letter will do; failing that too, the text gets no
    // mnemonic.
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
        if (free(i))
            chosen = i;
    }
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i == chosen)
            result.append(QLatin1Char('&'));
        result.append(text.at(i));
        if (text.at(i) == QLatin1Char('&'))
            result.append(QLatin1Char('&'));
    }
    return result;
}
