/*
 * Narrows a site list to one tag, or returns it whole when no tag is given.
 */
#include "kit/SiteFilter.h"

namespace SiteFilter {

QList<Site> sites(const QList<Site>& sites, const std::optional<QUuid>& tag)
{
    if (!tag)
        return sites;
    QList<Site> kept;
    for (const Site& site : sites) {
        if (site.hasTag(*tag))
            kept.append(site);
    }
    return kept;
}

} // namespace SiteFilter
