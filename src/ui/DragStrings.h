#pragma once

#include <QStringList>

class QMimeData;

// Drag and drop carries plain strings ("velmora-pane:…", "velmora-site:…").
// Several dragged rows travel as several strings: as plain text one per line
// for other applications, and as an exact list for our own views, so a name
// holding a line feed survives.
namespace DragStrings {
QMimeData* make(const QStringList& strings);
// The exact list when present, else the plain text's lines (empty ones dropped).
QStringList read(const QMimeData* data);
bool mayHold(const QMimeData* data);
}
