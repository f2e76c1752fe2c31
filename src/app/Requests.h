#pragma once

#include "kit/FileEntry.h"
#include "kit/SyncOptions.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// Requests for sheets and alerts. Each carries a fresh random id, so a request
// equal in content to the previous one is still presented again.

// The two items of a replace-or-skip question, as their listings gave them:
// the one being copied and the one already at the target; none where not known.
struct ConflictFiles {
    std::optional<FileEntry> copying;
    std::optional<FileEntry> existing;

    bool operator==(const ConflictFiles&) const = default;
};

// A site's password asked for at connect, where none could be read: kept for
// that connection only, never written. `reason` says why it is asked.
struct PasswordQuestion {
    QString site;
    QString reason;

    bool operator==(const PasswordQuestion&) const = default;
};

// Open the site editor; no site means a new one.
struct SiteEditorRequest {
    QUuid id;
    std::optional<QUuid> site;

    static SiteEditorRequest make(std::optional<QUuid> site);
};

// Open the properties sheet for an entry of the remote pane.
struct PropertiesRequest {
    QUuid id;
    FileEntry entry;

    static PropertiesRequest make(FileEntry entry);
};

// Open the synchronise sheet on a folder pair of the connected site; with a
// preset the sheet compares at once with those options.
struct SyncRequest {
    QUuid id;
    QUuid site;
    QString local;
    QString remote;
    std::optional<SyncOptions> preset;

    static SyncRequest make(QUuid site, QString local, QString remote, std::optional<SyncOptions> preset = std::nullopt);
};

// A question with one action; the action runs when the user accepts and
// reports its own failures.
struct Confirmation {
    using Action = std::function<QCoro::Task<void>()>;

    QUuid id;
    QString title;
    QString message;
    QString actionTitle;
    bool isDestructive = false;
    Action action;

    static Confirmation make(QString title, QString message, QString actionTitle, bool isDestructive,
        Action action);
};

// Something to know, with Show in File Manager on a folder beside OK.
struct Notice {
    QUuid id;
    QString title;
    QString message;
    QString folder;

    static Notice make(QString title, QString message, QString folder);
};

// An editor that did not start for a file, saying why; Choose Editor… picks
// another and runs `again`, which opens the file once more.
struct EditorFailure {
    QUuid id;
    QString title;
    QString message;
    std::function<void()> again;

    static EditorFailure make(QString title, QString message, std::function<void()> again);
};

// A question for a name; the action receives the trimmed text and may fail
// (the failure's text is shown).
struct NameRequest {
    using Action = std::function<QCoro::Task<void>(QString)>;

    QUuid id;
    QString title;
    QString initial;
    QString actionTitle;
    Action action;

    static NameRequest make(QString title, QString initial, QString actionTitle, Action action);
};
