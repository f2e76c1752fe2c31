#pragma once

#include "app/AppearanceMode.h"
#include "app/Theme.h"

#include <QColor>
#include <QPalette>

class QStyle;

// The application's look: always the Fusion style with a light or a dark
// palette of our own, tinted by the chosen accent theme. Main thread only.
namespace Appearance {

// Keeps the desktop's palette, switches to Fusion and applies the system
// mode with the current accent theme; from then on the palette follows the
// theme store. Call once, before any window exists.
void start();
// Switches every window to `mode` at once. System is dark when the desktop's
// palette was dark at start; it is not followed later.
void apply(AppearanceMode mode);

// Our two palettes with the system accent, every role in every group set.
QPalette lightPalette();
QPalette darkPalette();
// `palette` with the theme's accent in Highlight, Link and LinkVisited and
// its ink in HighlightedText. The system theme keeps the desktop's colours.
QPalette themed(QPalette palette, const Theme& theme);

// The desktop's palette from before ours, and whether it is dark.
QPalette desktopPalette();
bool isDark(const QPalette& palette);
// The desktop's selection colour, which the system theme uses.
QColor systemAccent();
// A new instance of the application's style: Fusion with the check box
// frame below. start() installs one.
QStyle* makeStyle();
// The frame of a check box: at least 3:1 against the window, the fields and
// the form boxes in either appearance.
QColor checkBoxFrame(const QPalette& palette);

}
