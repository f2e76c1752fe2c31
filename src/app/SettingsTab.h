#pragma once

#include <QString>

#include <optional>

// The tabs of the settings window.
enum class SettingsTab { general, servers, appearance };

namespace SettingsTabs {
QString rawValue(SettingsTab tab);
std::optional<SettingsTab> fromRaw(const QString& raw);
}
