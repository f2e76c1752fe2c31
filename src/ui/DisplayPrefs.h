#pragma once

// Start-up half of the appearance mode; the Appearance page applies changes itself.
namespace DisplayPrefs {
// Applies the stored "appearance.mode", unless APP_SNAPSHOT is present (the
// screenshot mode sets the appearance per page).
void applySavedMode();
}
