#pragma once

// The model's two settings, read from the user defaults at every access.
namespace Preferences {
// "parallelTransfers": a stored integer clamped to 1...8; 2 when missing or not an integer.
int parallelTransfers();
// "askBeforeReplacing": true when missing or not a Boolean.
bool askBeforeReplacing();
}
