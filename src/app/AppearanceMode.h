#pragma once

#include <QString>

#include <optional>

// Light, dark or the desktop's appearance ("appearance.mode").
enum class AppearanceMode { system, light, dark };

namespace AppearanceModes {
QString rawValue(AppearanceMode mode);
std::optional<AppearanceMode> fromRaw(const QString& raw);
QString title(AppearanceMode mode);
// The stored mode; system when missing or unknown.
AppearanceMode stored();
}
