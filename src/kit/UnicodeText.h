#pragma once

#include <QString>
#include <QStringView>

// Names as Unicode text rather than as UTF-16 code units: the composed form
// that makes canonically equal spellings one, and the order of code points.
namespace UnicodeText {

// Nothing below U+0300 composes, so such text is its own composed form.
bool isTriviallyComposed(QStringView text);
// The composed (NFC) form; shares the text itself when nothing can compose.
QString composed(const QString& text);
// Negative, zero or positive as a comes before, with or after b in code point
// order (UTF-16 code unit order puts U+10000 and above before U+E000).
int compareCodePoints(QStringView a, QStringView b);

}
