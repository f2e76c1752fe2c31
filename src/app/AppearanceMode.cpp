/*
 * Gives each appearance mode the raw string kept under "appearance.mode" and a translated title,
 * and reads the stored mode back through the same raw strings.
 */
#include "app/AppearanceMode.h"

#include "app/UserDefaults.h"
#include "kit/RawValue.h"

#include <QCoreApplication>

QString AppearanceModes::rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system: return QStringLiteral("system");
    case AppearanceMode::light: return QStringLiteral("light");
    case AppearanceMode::dark: return QStringLiteral("dark");
    }
    // Reached only by a value outside the enum; with no default label, the compiler can warn of a
    // mode that has no case.
    return {};
}

std::optional<AppearanceMode> AppearanceModes::fromRaw(const QString& raw)
{
    // A mode left out of this list could not be read back: stored() would give system for it.
    return caseWithRawValue({ AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark }, &rawValue, raw);
}

QString AppearanceModes::title(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system: return QCoreApplication::translate("AppearanceMode", "System");
    case AppearanceMode::light: return QCoreApplication::translate("AppearanceMode", "Light");
    case AppearanceMode::dark: return QCoreApplication::translate("AppearanceMode", "Dark");
    }
    return {};
}

AppearanceMode AppearanceModes::stored()
{
    const std::optional<QString> raw = UserDefaults::shared().string(QStringLiteral("appearance.mode"));
    return raw ? fromRaw(*raw).value_or(AppearanceMode::system) : AppearanceMode::system;
}
