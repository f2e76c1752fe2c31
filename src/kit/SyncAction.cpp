/*
 * Gives a planned sync step its identity, section and equality, and turns kinds and groups into
 * text. The raw strings are fixed, and a kind can be read back from its own; titles go through
 * translation instead. A new kind has to be added to the switches and to the list in
 * kindFromRaw().
 */
#include "kit/SyncAction.h"

#include <QCoreApplication>

// The size and the flags stay out, so a step planned again with another size keeps its id.
QString SyncAction::id() const
{
    return rawValue(kind) + QLatin1Char(':') + relative;
}

SyncAction::Group SyncAction::group() const
{
    switch (kind) {
    case Kind::upload: return Group::upload;
    case Kind::download: return Group::download;
    case Kind::deleteLocal:
    case Kind::deleteRemote: return Group::deletion;
    }
    return Group::deletion;
}

bool SyncAction::operator==(const SyncAction& other) const
{
    // Written out because a defaulted comparison would include the two spellings; a new field
    // counts only once it is added here.
    return kind == other.kind && relative == other.relative && isDirectory == other.isDirectory
        && size == other.size && isConflict == other.isConflict && replacesNewer == other.replacesNewer;
}

QString SyncAction::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::upload: return QStringLiteral("upload");
    case Kind::download: return QStringLiteral("download");
    case Kind::deleteLocal: return QStringLiteral("deleteLocal");
    case Kind::deleteRemote: return QStringLiteral("deleteRemote");
    }
    return {};
}

std::optional<SyncAction::Kind> SyncAction::kindFromRaw(const QString& raw)
{
    for (Kind kind : { Kind::upload, Kind::download, Kind::deleteLocal, Kind::deleteRemote }) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QList<SyncAction::Group> SyncAction::groups()
{
    return { Group::upload, Group::download, Group::deletion };
}

QString SyncAction::rawValue(Group group)
{
    switch (group) {
    case Group::upload: return QStringLiteral("Upload");
    case Group::download: return QStringLiteral("Download");
    case Group::deletion: return QStringLiteral("Delete");
    }
    return {};
}

QString SyncAction::title(Group group)
{
    switch (group) {
    case Group::upload: return QCoreApplication::translate("SyncAction", "Upload");
    case Group::download: return QCoreApplication::translate("SyncAction", "Download");
    case Group::deletion: return QCoreApplication::translate("SyncAction", "Delete");
    }
    return {};
}
