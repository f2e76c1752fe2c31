/*
 * Catalogue records get their identity, their reading of stored text and their tag order here.
 * Equality and hashing both defer to RecordIdentity, so they agree on whether the row or the uid
 * counts. Stored text that is not recognised falls back to a default without being changed.
 */
#include "kit/Site.h"

#include <algorithm>

bool SiteFolder::operator==(const SiteFolder& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

TagColor SiteTag::color() const
{
    return TagColor::fromRawValue(colorID).value_or(TagColor::gray);
}

bool SiteTag::operator==(const SiteTag& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

SiteProtocol Site::siteProtocol() const
{
    return SiteProtocol::fromRawValue(protocolID).value_or(SiteProtocol::sftp);
}

SiteAuth Site::auth() const
{
    return authID == QLatin1String("key") ? SiteAuth::key : SiteAuth::password;
}

QString Site::title() const
{
    if (!name.isEmpty())
        return name;
    return user + QLatin1Char('@') + host;
}

QList<SiteTag> Site::sortedTags() const
{
    QList<SiteTag> sorted = tags;
    // Works on a copy, so the site's own tag order stays.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SiteTag& a, const SiteTag& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        // Plain UTF-16 order: upper-case letters before lower-case ones.
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    return sorted;
}

bool Site::hasTag(const QUuid& tagUID) const
{
    // Compares uid rather than using ==, which goes by row once either tag is stored.
    return std::any_of(tags.begin(), tags.end(), [&](const SiteTag& tag) { return tag.uid == tagUID; });
}

bool Site::operator==(const Site& other) const
{
    return RecordIdentity::same(id, uid, other.id, other.uid);
}

size_t qHash(const SiteFolder& folder, size_t seed)
{
    return RecordIdentity::hash(folder.id, folder.uid, seed);
}

size_t qHash(const SiteTag& tag, size_t seed)
{
    return RecordIdentity::hash(tag.id, tag.uid, seed);
}

size_t qHash(const Site& site, size_t seed)
{
    // The hash moves from uid to row when a record is first saved, so one already in a hash
    // container must be inserted anew.
    return RecordIdentity::hash(site.id, site.uid, seed);
}
