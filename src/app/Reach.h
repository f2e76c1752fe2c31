#pragma once

#include "kit/FileEntry.h"

#include <QList>
#include <QString>

#include <optional>

class AppModel;

// Entries a listing shows but no request can name (FileEntry::addressable):
// their path is only what their name decodes to, and may be the path of
// another item, so nothing is ever done to it.
namespace Reach {

// The first entry here that cannot be reached, in order.
std::optional<FileEntry> firstUnreachable(const QList<FileEntry>& entries);
// Why it cannot be reached, as one sentence.
QString why(const FileEntry& entry);
// The refusal of any operation on it, naming it.
QString refusal(const FileEntry& entry);
// Shows the refusal for the first entry that cannot be reached, if any, as
// the model's error; answers whether it did.
bool refuse(AppModel& model, const QList<FileEntry>& entries);

}
