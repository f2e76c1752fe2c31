#pragma once

#include <QString>

#include <functional>
#include <optional>

// Which application edits files: the chosen one, else the built-in default
// editor, else none (the system's default application for the file). Editors
// are named by desktop-entry id; an application's location is its desktop file.
namespace EditorChoice {

inline constexpr char defaultEditorBundleID[] = "org.gnome.TextEditor.desktop";

// From a desktop-entry id to the application's desktop file, none when not installed.
using Lookup = std::function<std::optional<QString>(const QString& id)>;

// The stored id when set and installed, else the default editor's, else none.
// Asks `lookup` at most twice, the stored id first.
std::optional<QString> appURL(const std::optional<QString>& stored, const Lookup& lookup);

}
