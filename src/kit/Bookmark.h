#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// A remembered folder of a saved site. It refers to its site by `siteUID` alone,
// so deleting a site does not reach its bookmarks; the site deletion removes them.
// Identity is the store row, as for the catalogue records.
struct Bookmark {
    qint64 id = 0;
    QUuid uid = QUuid::createUuid();
    // Replaced by the caller with the owning site's uid.
    QUuid siteUID = QUuid::createUuid();
    QString path;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    // "/" for the root, else the last path component.
    QString title() const;

    bool isStored() const { return id != 0; }
    bool operator==(const Bookmark& other) const;
};

size_t qHash(const Bookmark& bookmark, size_t seed = 0);
