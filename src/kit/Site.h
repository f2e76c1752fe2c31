#pragma once

#include "kit/SiteProtocol.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The catalogue records are plain values. `id` is the store's row (0 until the
// record is first saved) and is the record's identity: two values are equal when
// they stand for the same stored record, whatever their fields hold. `uid` is the
// stable key that other records, the secret store and the application keep.

// A folder of the site sidebar.
struct SiteFolder {
    qint64 id = 0;
    QUuid uid = QUuid::createUuid();
    QString name;
    qint64 order = 0;
    bool isExpanded = true;

    bool isStored() const { return id != 0; }
    bool operator==(const SiteFolder& other) const;
};

// A coloured tag.
struct SiteTag {
    qint64 id = 0;
    QUuid uid = QUuid::createUuid();
    QString name;
    QString colorID = QStringLiteral("blue");
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    // Unknown stored text reads as gray and is left as it is.
    TagColor color() const;
    void setColor(TagColor color) { colorID = color.rawValue(); }

    bool isStored() const { return id != 0; }
    bool operator==(const SiteTag& other) const;
};

// One saved server. Secrets are never part of it.
struct Site {
    qint64 id = 0;
    QUuid uid = QUuid::createUuid();
    QString name;
    QString protocolID = QStringLiteral("sftp");
    QString host;
    qint64 port = 22;
    QString user;
    QString authID = QStringLiteral("password");
    QString keyPath;
    QString localFolder;
    QString remoteFolder;
    bool passiveMode = true;
    QString basePath;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // The sidebar folder holding the site; none is the top level.
    std::optional<SiteFolder> folder;
    QList<SiteTag> tags;

    // Unknown stored text reads as sftp and is left as it is.
    SiteProtocol siteProtocol() const;
    void setSiteProtocol(SiteProtocol value) { protocolID = value.rawValue(); }
    // Only "key" exactly reads as key login.
    SiteAuth auth() const;
    void setAuth(SiteAuth value) { authID = value.rawValue(); }

    // The name, or "user@host" when the name is empty; nothing trimmed.
    QString title() const;
    // Tags by creation time, then by name in plain string order; stable.
    QList<SiteTag> sortedTags() const;
    bool hasTag(const QUuid& tagUID) const;

    bool isStored() const { return id != 0; }
    bool operator==(const Site& other) const;
};

size_t qHash(const SiteFolder& folder, size_t seed = 0);
size_t qHash(const SiteTag& tag, size_t seed = 0);
size_t qHash(const Site& site, size_t seed = 0);

namespace RecordIdentity {
// Stored records are the same when their rows are; a record not stored yet is
// only the same as another unstored value of itself (same uid).
inline bool same(qint64 id, const QUuid& uid, qint64 otherID, const QUuid& otherUID)
{
    return (id != 0 || otherID != 0) ? id == otherID : uid == otherUID;
}
inline size_t hash(qint64 id, const QUuid& uid, size_t seed)
{
    return id != 0 ? ::qHash(id, seed) : ::qHash(uid, seed);
}
}
