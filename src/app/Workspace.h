#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The desktop services the model uses: the clipboard and the file manager.
struct Workspace {
    // Replaces the clipboard's contents with plain text.
    std::function<void(const QString& text)> copyText;
    // Shows the file manager with these local items selected.
    std::function<void(const QStringList& paths)> reveal;
    // Opens a local folder in the file manager.
    std::function<void(const QString& path)> openFolder;

    static Workspace system();
};
