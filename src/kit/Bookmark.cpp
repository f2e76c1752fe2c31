/*
 * Derives a bookmark's title from its path, while equality and hash both take only id and uid,
 * through RecordIdentity.
 */
#include "kit/Bookmark.h"

#include "kit/FileEntry.h"
#include "kit/Site.h"

QString Bookmark::title() const
{
    if (path == QLatin1String("/"))
        return path;
    return RemotePath::name(path);
}

bool Bookmark::operator==(const Bookmark& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

size_t qHash(const Bookmark& bookmark, size_t seed)
{
    return RecordIdentity::hash(bookmark.id, bookmark.uid, seed);
}
