#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QCoreApplication;

// The interface language: the desktop's, German or English. The choice is
// kept under "AppleLanguages" and takes effect at the next start.
enum class AppLanguage { system, de, en };

namespace AppLanguages {

QString rawValue(AppLanguage language);
std::optional<AppLanguage> fromRaw(const QString& raw);
// "System" is translated; the language names read the same in every language.
QString title(AppLanguage language);

// The stored choice: the first entry of "AppleLanguages" matched by prefix
// (case-sensitive) against "de" and "en"; system for anything else.
AppLanguage stored();
// The same rule on a value as the settings file gives it back: a list, or a
// plain string for a list of one.
AppLanguage fromStored(const QVariant& value);
// System removes the key; German and English store a list of one.
void save(AppLanguage language);

// German when chosen, or for system when the first German or English entry
// of the desktop's languages is German; English otherwise.
AppLanguage interfaceLanguage(AppLanguage chosen, const QStringList& uiLanguages);

// Installs the German translations of our texts and of Qt's own when the
// interface language is German, and makes the default locale one of the
// interface language unless it already is. Call before the model and any
// window exist.
void installTranslators(QCoreApplication* app);

// Receives the program and its arguments to start once the application has quit.
using Relaunch = std::function<void(const QString& program, const QStringList& arguments)>;
// Hands the running program and its arguments to `relaunch`, then quits the
// way Quit does. Must run while the application object exists.
void restart(const Relaunch& relaunch, const std::function<void()>& quit);

}
