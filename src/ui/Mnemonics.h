#pragma once

#include <QString>
#include <QStringList>

// Keyboard mnemonics (Alt+letter) for buttons whose titles arrive finished.
namespace Mnemonics {

// `text` with a mnemonic on the first letter that none of `taken` (titles that
// already carry theirs) uses, word beginnings first; an ampersand of the text
// itself stays a visible ampersand.
QString add(const QString& text, const QStringList& taken = {});

// A user's name (a site, folder, tag or bookmark) as a menu or button shows it:
// every "&" doubled, so "R&D" shows as it is and marks no mnemonic.
QString escaped(QString text);

// The letter a title's mnemonic marks, lower-case; none when it has none.
QChar of(const QString& title);

}
