/*
 * Keeps the tree's position in the settings as a word and switches the tree on and off. Nothing is
 * cached: current() reads the settings each time, so a toggle shows at the next call. Two keys
 * work together, one for the position in force and one for the place to return to.
 */
#include "app/FolderTreePosition.h"

#include "app/UserDefaults.h"
#include "kit/RawValue.h"

#include <QCoreApplication>

namespace {
const QString positionKey = QStringLiteral("folderTree.position");
const QString lastKey = QStringLiteral("folderTree.last");
}

QString FolderTreePositions::rawValue(FolderTreePosition position)
{
    switch (position) {
    case FolderTreePosition::off: return QStringLiteral("off");
    case FolderTreePosition::above: return QStringLiteral("above");
    case FolderTreePosition::below: return QStringLiteral("below");
    case FolderTreePosition::beside: return QStringLiteral("beside");
    }
    return {};
}

std::optional<FolderTreePosition> FolderTreePositions::fromRaw(const QString& raw)
{
    // A position left out of this list would be stored but read back as beside.
    return caseWithRawValue({ FolderTreePosition::off, FolderTreePosition::above, FolderTreePosition::below, FolderTreePosition::beside }, &rawValue, raw);
}

QString FolderTreePositions::title(FolderTreePosition position)
{
    switch (position) {
    case FolderTreePosition::off: return QCoreApplication::translate("FolderTreePosition", "Off");
    case FolderTreePosition::above: return QCoreApplication::translate("FolderTreePosition", "Above");
    case FolderTreePosition::below: return QCoreApplication::translate("FolderTreePosition", "Below");
    case FolderTreePosition::beside: return QCoreApplication::translate("FolderTreePosition", "Beside");
    }
    return {};
}

FolderTreePosition FolderTreePositions::current()
{
    const std::optional<QString> stored = UserDefaults::shared().string(positionKey);
    return stored ? fromRaw(*stored).value_or(FolderTreePosition::beside) : FolderTreePosition::beside;
}

void FolderTreePositions::toggle()
{
    UserDefaults& defaults = UserDefaults::shared();
    // With nothing stored this is beside, so the first toggle hides the tree.
    const FolderTreePosition now = current();
    if (now != FolderTreePosition::off) {
        // From below, this stores "below" as the last place and "off" as the position; the next
        // toggle copies "below" back.
        defaults.setValue(lastKey, rawValue(now));
        defaults.setValue(positionKey, rawValue(FolderTreePosition::off));
    } else {
        // The last word is copied unchecked, since current() turns an unknown one into beside.
        defaults.setValue(positionKey, defaults.string(lastKey).value_or(QStringLiteral("beside")));
    }
}
