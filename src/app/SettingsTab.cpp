#include "app/SettingsTab.h"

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
    for (SettingsTab tab : { SettingsTab::general, SettingsTab::servers, SettingsTab::appearance }) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}
