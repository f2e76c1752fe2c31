#pragma once

#include <QList>
#include <QString>

#include <optional>

// An application as the desktop's menus know it: a desktop entry.
struct EditorApplication {
    // The desktop-entry id, e.g. "org.gnome.TextEditor.desktop".
    QString id;
    // Its Name, in the language of the process's locale environment.
    QString name;
    // Its desktop file: the application's location.
    QString url;
    // A theme icon name, or the absolute path of an image; "" when none.
    QString icon;
};

// Opening files in the user's editor. Editors are desktop entries looked up
// and started through GIO: found by id in the XDG data folders, started with
// the file as one argument (from Exec, or over D-Bus for a D-Bus-activatable
// entry), never through a shell. Main thread only.
namespace ExternalEditor {

// The installed application with this id: none when no entry has it, when it
// is hidden, when the program its TryExec or Exec names is missing, or when it
// runs in a terminal and the desktop has none.
std::optional<EditorApplication> application(const QString& id);
// Its desktop file: the lookup of the editor choice.
std::optional<QString> lookup(const QString& id);
// The installed applications the desktop's menus show whose desktop entries
// take files of `mimeType` or plain text: the user's default for that type
// first (else the default for plain text), the rest sorted by name. The
// choices of the editor setting.
QList<EditorApplication> editors(const QString& mimeType = QStringLiteral("text/plain"));

// The editor for the stored "externalEditor" id: that one when installed, else
// the default editor, else none (the file's default application).
std::optional<QString> appURL(const std::optional<QString>& stored);
// "System default app" for none; else the application's name, without a
// trailing ".app".
QString name(const std::optional<QString>& url);

// Opens a local file in the editor the settings choose, else in the default
// application for its type (mimeapps.list); an application that runs in a
// terminal starts in the desktop's (x-terminal-emulator). Answers why no
// application started, as a sentence naming it; none when one did.
std::optional<QString> open(const QString& path);

}
