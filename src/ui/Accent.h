#pragma once

#include <QColor>

class QWidget;

// The accent colour of the window: the active pane's frame, the connected
// site's icon, tinted symbols. Until accent themes arrive it is the palette's
// selection colour, which is what the system theme uses.
namespace Accent {
QColor color(const QWidget* widget);
}
