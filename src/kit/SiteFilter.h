#pragma once

#include "kit/Site.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace SiteFilter {
// All sites without a tag; with one, the sites carrying it, in the given order.
QList<Site> sites(const QList<Site>& sites, const std::optional<QUuid>& tag);
}
