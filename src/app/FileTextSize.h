#pragma once

#include <QString>

#include <optional>

// The text size of the file lists ("appearance.textSize").
enum class FileTextSize { small, medium, large };

namespace FileTextSizes {
QString rawValue(FileTextSize size);
std::optional<FileTextSize> fromRaw(const QString& raw);
QString title(FileTextSize size);
// The stored size; medium when missing or unknown.
FileTextSize stored();
}
