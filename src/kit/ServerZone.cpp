/*
 * An offset from UTC is worked out by bounding it with an observed time and looking for the single
 * quarter hour inside the bounds. learn() and setOffset() store it, and toUTC() and fromUTC()
 * apply it or return nothing while it is unknown.
 */
#include "kit/ServerZone.h"


namespace {

constexpr qint64 quarterHour = 900;

// Floor division, so offsets west of UTC round the same way as east.
qint64 floorDiv(qint64 a, qint64 b)
{
    // Division truncates toward zero: -1000 / 900 gives -1 with a remainder, corrected to -2.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

std::optional<int> ServerZone::offset() const
{
    std::lock_guard lock(m_mutex);
    return m_offset;
}

void ServerZone::setOffset(int seconds)
{
    std::lock_guard lock(m_mutex);
    m_offset = seconds;
}

std::optional<int> ServerZone::quarterHourWithin(qint64 low, qint64 high)
{
    if (low > high)
        return std::nullopt;
    // Negating twice turns the floor into a ceiling, so `first` is the lowest quarter hour not
    // below low. It exceeds `last` when none fits and is less when several do.
    const qint64 first = -floorDiv(-low, quarterHour);
    const qint64 last = floorDiv(high, quarterHour);
    if (first != last)
        return std::nullopt;
    const qint64 offset = first * quarterHour;
    if (offset < -mostBehind.count() || offset > mostAhead.count())
        return std::nullopt;
    return int(offset);
}

bool ServerZone::learn(const QDateTime& shown, FileEntry::Precision precision, const QDateTime& earliest,
    const QDateTime& latest)
{
    if (!shown.isValid() || !earliest.isValid() || !latest.isValid())
        return offset().has_value();
    // The face value is the moment in the server's zone, cut to its precision:
    // moment + offset lies in [shown, shown + span).
    const qint64 face = shown.toSecsSinceEpoch();
    // Shown 14:00 with a span of 60 seconds, for a moment of exactly 12:00:30 UTC: low is 6990 and
    // high 7409, and only 7200 fits.
    const qint64 low = face - latest.toSecsSinceEpoch() - clockSlack.count();
    const qint64 high = face + FileEntry::spanSeconds(precision) - 1 - earliest.toSecsSinceEpoch() + clockSlack.count();
    const std::optional<int> found = quarterHourWithin(low, high);
    std::lock_guard lock(m_mutex);
    // The first offset found stays; only setOffset() replaces it.
    if (found && !m_offset)
        m_offset = found;
    return m_offset.has_value();
}

std::optional<QDateTime> ServerZone::toUTC(const QDateTime& shown) const
{
    const std::optional<int> known = offset();
    if (!known)
        return std::nullopt;
    return shown.addSecs(-*known);
}

std::optional<QDateTime> ServerZone::fromUTC(const QDateTime& utc) const
{
    const std::optional<int> known = offset();
    if (!known)
        return std::nullopt;
    return utc.addSecs(*known);
}
