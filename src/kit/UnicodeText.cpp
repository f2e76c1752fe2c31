#include "kit/UnicodeText.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cstring>

namespace UnicodeText {

bool isTriviallyComposed(QStringView text)
{
    // No early exit: the plain loop vectorises, and names are short.
    const char16_t* units = text.utf16();
    char16_t highest = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        highest = std::max(highest, units[i]);
    return highest < 0x300;
}

QString composed(const QString& text)
{
    if (isTriviallyComposed(text))
        return text;
    return text.normalized(QString::NormalizationForm_C);
}

namespace {

// Surrogates move above U+E000–U+FFFF, which gives code point order.
char16_t orderKey(char16_t unit)
{
    if (unit < 0xD800)
        return unit;
    return unit >= 0xE000 ? char16_t(unit - 0x800) : char16_t(unit + 0x2000);
}

} // namespace

int compareCodePoints(QStringView a, QStringView b)
{
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Four units at a time until they differ (paths share long prefixes).
    for (; i + 4 <= n; i += 4) {
        quint64 wa, wb;
        std::memcpy(&wa, pa + i, 8);
        std::memcpy(&wb, pb + i, 8);
        if (wa != wb) {
            i += qCountTrailingZeroBits(wa ^ wb) / 16;
            return orderKey(pa[i]) < orderKey(pb[i]) ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (pa[i] != pb[i])
            return orderKey(pa[i]) < orderKey(pb[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace UnicodeText
