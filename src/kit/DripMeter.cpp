#include "kit/DripMeter.h"

DripMeter::DripMeter(std::chrono::milliseconds limit, Clock::time_point start)
    : m_limit(limit)
{
    restart(start);
}

void DripMeter::restart(Clock::time_point now)
{
    m_start = now;
    m_samples.assign(1, {now, m_total});
    m_dripSince.reset();
}

void DripMeter::note(qint64 total, Clock::time_point now)
{
    if (total == m_total)
        return;
    m_total = total;
    m_lastMoved = now;
    // Within a thirty-second of the limit the bytes join the sample before:
    // what came counts that much early at most.
    if (now - m_samples.back().at >= m_limit / 32)
        m_samples.push_back({now, total});
    else
        m_samples.back().total = total;
    while (m_samples.size() > 1 && m_samples[1].at <= now - m_limit)
        m_samples.pop_front();
}

qint64 DripMeter::totalBy(Clock::time_point at) const
{
    if (m_lastMoved && *m_lastMoved <= at)
        return m_total;
    qint64 total = m_samples.front().total;
    for (const Sample& sample : m_samples) {
        if (sample.at > at)
            break;
        total = sample.total;
    }
    return total;
}

qint64 DripMeter::recent(Clock::time_point now) const
{
    // What came since the newest sample at least a limit old is at least
    // what came in the limit.
    return m_total - totalBy(now - m_limit);
}

std::optional<qint64> DripMeter::below(Clock::time_point now) const
{
    if (now - m_start < m_limit || !m_lastMoved || now - *m_lastMoved >= m_limit / 2)
        return std::nullopt;
    if (totalBy(now - m_limit / 2) == totalBy(now - m_limit))
        return std::nullopt;
    const qint64 bytes = recent(now);
    if (bytes >= floorPerSecond * m_limit.count() / 1000)
        return std::nullopt;
    return bytes;
}

std::optional<qint64> DripMeter::drip(Clock::time_point now)
{
    const auto grace = m_limit / 16;
    const std::optional<qint64> bytes = below(now);
    // What went unseen between looks may have been no drip.
    if (!bytes || (m_lastLook && now - *m_lastLook > m_limit / 4))
        m_dripSince.reset();
    m_lastLook = now;
    if (!bytes)
        return std::nullopt;
    if (!m_dripSince)
        m_dripSince = now;
    return now - *m_dripSince >= grace ? bytes : std::nullopt;
}
