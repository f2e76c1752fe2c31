#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desktop services the model uses: the clipboard, the file manager and the editor.
struct Workspace {
    // Replaces the clipboard's contents with plain text.
    std::function<void(const QString& text)> copyText;
    // Shows the file manager with these local items selected.
    std::function<void(const QStringList& paths)> reveal;
    // Opens a local folder in the file manager.
    std::function<void(const QString& path)> openFolder;
    // Opens a local file in the external editor; answers why none started,
    // none when one did.
    std::function<std::optional<QString>(const QString& path)> openInEditor;

    static Workspace system();
};
