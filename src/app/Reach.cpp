/*
 * Finds the first entry whose addressable flag is false and words the reason for the user. refuse
 * joins the two: it searches the list, puts the text from refusal in the model's error message and
 * tells its caller whether it did. Both texts choose their reason from the entry's name alone.
 */
#include "app/Reach.h"

#include "app/AppModel.h"

#include <QCoreApplication>

#include <algorithm>

namespace Reach {

namespace {

// FTP names a name with a control character unreachable; every other such
// name held bytes that are not UTF-8.
bool holdsControl(const QString& name)
{
    // A tab (0x09) counts, a space (0x20) does not.
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

} // namespace

std::optional<FileEntry> firstUnreachable(const QList<FileEntry>& entries)
{
    const auto it = std::find_if(entries.cbegin(), entries.cend(), [](const FileEntry& e) { return !e.addressable; });
    if (it == entries.cend())
        return std::nullopt;
    return *it;
}

QString why(const FileEntry& entry)
{
    // The addressable flag isn't checked here, so a reachable entry would be given a reason too;
    // pass only entries known to be unreachable.
    return holdsControl(entry.name)
        ? QCoreApplication::translate("Reach", "FTP can’t carry this name, because it holds a control character such as a tab.")
        : QCoreApplication::translate("Reach", "This name isn’t in UTF-8, so Velmora can’t reach the item.");
}

QString refusal(const FileEntry& entry)
{
    return holdsControl(entry.name)
        ? QCoreApplication::translate("Reach",
              "Velmora can’t use “%1”: FTP can’t carry its name, because it holds a control character such as a tab.")
              .arg(entry.name)
        : QCoreApplication::translate("Reach", "Velmora can’t use “%1”: its name isn’t in UTF-8, so the server can’t be told which item it is.")
              .arg(entry.name);
}

bool refuse(AppModel& model, const QList<FileEntry>& entries)
{
    const std::optional<FileEntry> unreachable = firstUnreachable(entries);
    // When everything can be reached, an error message already set is left alone.
    if (unreachable)
        model.setErrorMessage(refusal(*unreachable));
    return unreachable.has_value();
}

} // namespace Reach
