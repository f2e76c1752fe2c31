#include "kit/UnicodeText.h"

#include <algorithm>

namespace UnicodeText {

bool isTriviallyComposed(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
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
    const auto [da, db] = std::mismatch(pa, pa + n, pb);
    if (da != pa + n)
        return orderKey(*da) < orderKey(*db) ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace UnicodeText
