/*
 * Converts settings tabs to text and back, with both directions sharing the texts in rawValue.
 */
#include "app/SettingsTab.h"

#include "kit/RawValue.h"

QString SettingsTabs::rawValue(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("general");
    case SettingsTab::servers: return QStringLiteral("servers");
    case SettingsTab::appearance: return QStringLiteral("appearance");
    }
    return {};
}

std::optional<SettingsTab> SettingsTabs::fromRaw(const QString& raw)
{
    // Only the tabs listed here can be found, so a new tab must be added here as well as to the
    // switch.
    return caseWithRawValue({ SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }, &rawValue, raw);
}
