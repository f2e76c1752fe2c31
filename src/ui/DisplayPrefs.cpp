/*
 * Puts the stored appearance mode into effect at start-up.
 */
#include "ui/DisplayPrefs.h"

#include "app/AppearanceMode.h"
#include "ui/Appearance.h"

#include <QtGlobal>

void DisplayPrefs::applySavedMode()
{
    // Presence alone counts, whatever value the variable has.
    if (qEnvironmentVariableIsSet("APP_SNAPSHOT"))
        return;
    Appearance::apply(AppearanceModes::stored());
}
