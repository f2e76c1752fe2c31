/*
 * Builds the request values, pairing the arguments of each make with a newly created QUuid. Texts
 * and functions are taken by value and moved into the result, and no action runs here; it is only
 * stored. The braces fill the members in declaration order, so reordering a struct's fields means
 * changing its make as well.
 */
#include "app/Requests.h"

SiteEditorRequest SiteEditorRequest::make(std::optional<QUuid> site)
{
    return { QUuid::createUuid(), site };
}

PropertiesRequest PropertiesRequest::make(FileEntry entry)
{
    return { QUuid::createUuid(), std::move(entry) };
}

SyncRequest SyncRequest::make(QUuid site, QString local, QString remote, std::optional<SyncOptions> preset)
{
    // Both paths are plain strings, so swapping them would still compile and would turn the folder
    // pair round.
    return { QUuid::createUuid(), site, std::move(local), std::move(remote), std::move(preset) };
}

Confirmation Confirmation::make(QString title, QString message, QString actionTitle, bool isDestructive,
    Action action)
{
    return { QUuid::createUuid(), std::move(title), std::move(message), std::move(actionTitle), isDestructive,
        std::move(action) };
}

Notice Notice::make(QString title, QString message, QString folder)
{
    return { QUuid::createUuid(), std::move(title), std::move(message), std::move(folder) };
}

EditorFailure EditorFailure::make(QString title, QString message, std::function<void()> again)
{
    return { QUuid::createUuid(), std::move(title), std::move(message), std::move(again) };
}

NameRequest NameRequest::make(QString title, QString initial, QString actionTitle, Action action)
{
    return { QUuid::createUuid(), std::move(title), std::move(initial), std::move(actionTitle), std::move(action) };
}
