/*
 * Cuts text into views that share the caller's characters, so the text must outlive them.
 */
#include "kit/TextLines.h"

namespace TextLines {

bool isBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QList<QStringView> split(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    // Runs one step past the end to close the last piece: "a\n" gives "a" and "".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isBreak(text[i]))
            continue;
        lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    return lines;
}

}
