#pragma once

#include <QString>

#include <optional>

// Where the panes show their folder tree ("folderTree.position").
enum class FolderTreePosition { off, above, below, beside };

namespace FolderTreePositions {
QString rawValue(FolderTreePosition position);
std::optional<FolderTreePosition> fromRaw(const QString& raw);
QString title(FolderTreePosition position);
// The stored position, read at every use; beside when missing or unknown.
FolderTreePosition current();
// Hides the tree remembering its place in "folderTree.last", or puts it back there.
void toggle();
}
