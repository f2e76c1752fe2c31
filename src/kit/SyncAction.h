#pragma once

#include <QList>
#include <QString>

#include <optional>

// One planned step of a synchronisation: a copy of one file or the deletion
// of one item (a folder with everything in it). A plain value.
struct SyncAction {
    enum class Kind {
        // Local to remote.
        upload,
        // Remote to local.
        download,
        deleteLocal,
        deleteRemote,
    };
    // The sections of the sync sheet, in this order.
    enum class Group { upload, download, deletion };

    Kind kind = Kind::upload;
    // The item's path below both folders of the pair: components joined by
    // "/", no leading or trailing "/". Where the two sides spell a name
    // differently (composed and decomposed accents) this is the local spelling.
    QString relative;
    // True only for the deletion of a folder.
    bool isDirectory = false;
    // Bytes of the entry acted on (the source of a copy, the deleted item); 0
    // when unknown and for folders.
    qint64 size = 0;
    // A copy in both directions whose newer side could not be told (an
    // upload), or a one-way copy that only a time in a zone not known calls
    // for: the user decides it.
    bool isConflict = false;
    // A one-way copy onto a file whose listed time is the later one (an
    // upload over a file newer on the server): the user sees it marked.
    bool replacesNewer = false;

    // How each side spells the path, where the planner knows it; they take no
    // part in the identity or equality. Empty means `relative`.
    QString localSpelling;
    QString remoteSpelling;

    // The path below the local and below the remote folder.
    const QString& localRelative() const { return localSpelling.isEmpty() ? relative : localSpelling; }
    const QString& remoteRelative() const { return remoteSpelling.isEmpty() ? relative : remoteSpelling; }

    // "<kind raw value>:<relative>", e.g. "deleteRemote:old/notes.txt".
    QString id() const;
    Group group() const;

    bool operator==(const SyncAction& other) const;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);

    // Every group in section order; raw values "Upload", "Download", "Delete".
    static QList<Group> groups();
    static QString rawValue(Group group);
    // Localised each time it is read.
    static QString title(Group group);
};
