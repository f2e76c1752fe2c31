/*
 * Holds the times of at most one site in a State that the main thread's methods share with work on
 * the pool. open closes what was open, reads the new site's file on the pool and publishes the
 * result only if no later open or close took a ticket meanwhile; until then of returns null. save
 * and close write through the same State, and its mutex keeps file work in turn.
 */
#include "app/SiteTimes.h"

#include "kit/Worker.h"

#include <QFile>
#include <QSet>

#include <mutex>

struct SiteTimes::State {
    explicit State(QString files)
        : folder(std::move(files))
    {
    }

    // The files, from the pool's threads.
    const QString folder;
    std::mutex filesMutex;
    // Uids are only added, so a forgotten site stays unwritten for as long as this State lives.
    QSet<QUuid> forgotten;

    // The main thread's.
    std::optional<QUuid> site;
    std::shared_ptr<ServerTimes> times;
    // Every open and close takes a new one, so a read that a later one overtook is dropped.
    quint64 ticket = 0;

    QString path(const QUuid& uid) const { return folder + QLatin1Char('/') + uid.toString(QUuid::WithoutBraces); }

    std::shared_ptr<ServerTimes> read(const QUuid& uid, const QStringList& server)
    {
        std::lock_guard lock(filesMutex);
        return ServerTimes::read(path(uid), server);
    }

    void write(const QUuid& uid, ServerTimes& kept)
    {
        std::lock_guard lock(filesMutex);
        // A failed write loses only what the next connection learns again.
        if (!forgotten.contains(uid))
            kept.write(path(uid));
    }

    void forget(const QUuid& uid)
    {
        std::lock_guard lock(filesMutex);
        // Marked and removed under one lock: a write queued earlier but run later finds the uid
        // here and can't bring the file back.
        forgotten.insert(uid);
        QFile::remove(path(uid));
    }
};

QCoro::Task<void> SiteTimes::write(std::shared_ptr<State> state, QUuid site, std::shared_ptr<ServerTimes> times)
{
    auto work = [state, site, times] { state->write(site, *times); };
    co_await onWorker(std::move(work));
}

SiteTimes::SiteTimes(QString folder)
    : m_state(std::make_shared<State>(std::move(folder)))
{
}

SiteTimes::~SiteTimes()
{
    // Runs on this thread, not the pool, and waits for the mutex if pool work holds it.
    if (m_state->site && m_state->times)
        m_state->write(*m_state->site, *m_state->times);
}

QStringList SiteTimes::serverOf(const Site& site)
{
    // The password isn't part of this, so changing it alone keeps the times usable.
    return {site.siteProtocol().rawValue(), site.host, QString::number(site.port), site.user, site.basePath};
}

QCoro::Task<void> SiteTimes::open(Site site)
{
    const std::shared_ptr<State> state = m_state;
    co_await close();
    // Taken after close, which takes one too. If opening A gets ticket 2 and B is opened during
    // A's read, B's close takes 3 and B takes 4, so A's result is dropped.
    const quint64 ticket = ++state->ticket;
    auto work = [state, uid = site.uid, server = serverOf(site)] { return state->read(uid, server); };
    std::shared_ptr<ServerTimes> times = co_await onWorker(std::move(work));
    if (state->ticket != ticket)
        co_return;
    state->site = site.uid;
    state->times = std::move(times);
}

std::shared_ptr<ServerTimes> SiteTimes::of(const QUuid& site) const
{
    return m_state->site == site ? m_state->times : nullptr;
}

QCoro::Task<void> SiteTimes::save(QUuid site)
{
    if (const std::shared_ptr<ServerTimes> times = of(site))
        co_await write(m_state, site, times);
}

QCoro::Task<void> SiteTimes::close()
{
    const std::shared_ptr<State> state = m_state;
    ++state->ticket;
    // Emptied before the wait, so of returns null at once and a second close has nothing left to
    // write.
    const std::optional<QUuid> site = std::exchange(state->site, std::nullopt);
    const std::shared_ptr<ServerTimes> times = std::exchange(state->times, nullptr);
    if (site && times)
        co_await write(state, *site, times);
}

QCoro::Task<void> SiteTimes::forget(QUuid site)
{
    const std::shared_ptr<State> state = m_state;
    // Let go without writing, unlike close, as the file is about to be removed.
    if (state->site == site) {
        ++state->ticket;
        state->site.reset();
        state->times.reset();
    }
    auto work = [state, site] { state->forget(site); };
    co_await onWorker(std::move(work));
}
