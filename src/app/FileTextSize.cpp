/*
 * Converts the text size to its stored word and its translated title, and reads it back from the
 * settings; fromRaw is handed rawValue, so each word is spelled in one place.
 */
#include "app/FileTextSize.h"

#include "app/UserDefaults.h"
#include "kit/RawValue.h"

#include <QCoreApplication>

QString FileTextSizes::rawValue(FileTextSize size)
{
    switch (size) {
    case FileTextSize::small: return QStringLiteral("small");
    case FileTextSize::medium: return QStringLiteral("medium");
    case FileTextSize::large: return QStringLiteral("large");
    }
    return {};
}

std::optional<FileTextSize> FileTextSizes::fromRaw(const QString& raw)
{
    // A new size must join this list as well as both switches, or its stored word is not
    // recognised and stored() answers medium.
    return caseWithRawValue({ FileTextSize::small, FileTextSize::medium, FileTextSize::large }, &rawValue, raw);
}

QString FileTextSizes::title(FileTextSize size)
{
    switch (size) {
    case FileTextSize::small: return QCoreApplication::translate("FileTextSize", "Small");
    case FileTextSize::medium: return QCoreApplication::translate("FileTextSize", "Medium");
    case FileTextSize::large: return QCoreApplication::translate("FileTextSize", "Large");
    }
    return {};
}

FileTextSize FileTextSizes::stored()
{
    const std::optional<QString> raw = UserDefaults::shared().string(QStringLiteral("appearance.textSize"));
    return raw ? fromRaw(*raw).value_or(FileTextSize::medium) : FileTextSize::medium;
}
