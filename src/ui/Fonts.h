#pragma once

#include <QFont>
#include <QList>

// Fonts of the window beyond the application's own.
namespace Fonts {

// The caption size of `font`: the small secondary texts under and beside controls.
QFont caption(const QFont& font);

// A monospaced font at this size: the desktop's fixed font when its glyphs
// really are one width, else the first installed family whose are. Judged by
// glyph advances, not by the font's fixed-pitch flag, which some monospaced
// families (Noto Sans Mono) do not set.
QFont monospace(qreal pointSize);

// Whether "i", "M" and the other glyphs of listing texts take one width.
bool rendersMonospaced(const QFont& font);

// The first of `candidates` that renders monospaced; the first one when none does.
QFont firstMonospaced(const QList<QFont>& candidates);

}
