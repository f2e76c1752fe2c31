#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Lines of the small text files and replies read here, cut at every Unicode
// line break (LF, VT, FF, CR, NEL, LS, PS), so no break hides inside a line.
namespace TextLines {

bool isBreak(QChar c);
// Every piece between breaks, empty ones included, in order.
QList<QStringView> split(QStringView text);

}
