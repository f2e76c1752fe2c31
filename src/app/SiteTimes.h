#pragma once

#include "kit/ServerTimes.h"
#include "kit/Site.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

// What each site's server showed of its times (ServerTimes), kept across
// connections and starts in a file of its own per site: it is learnt again
// where lost, so it lives in the cache, apart from the catalogue. The
// connected site's is open while it is connected: read at connect, written
// after each sync and when the site disconnects. Times kept for a server the
// site no longer names (another protocol, host, port, user or base path) are
// not used. Main thread only; the files are read and written on the worker
// pool, one at a time.
class SiteTimes {
public:
    explicit SiteTimes(QString folder);
    // Writes what is open, blocking: the model is going.
    ~SiteTimes();
    SiteTimes(const SiteTimes&) = delete;
    SiteTimes& operator=(const SiteTimes&) = delete;

    // Opens the site's times as its file keeps them for the server the site
    // names now; fresh ones where there are none.
    QCoro::Task<void> open(Site site);
    // The open times, when they are this site's.
    std::shared_ptr<ServerTimes> of(const QUuid& site) const;
    // Writes the site's times where they are open and changed.
    QCoro::Task<void> save(QUuid site);
    // Writes the open times and lets them go.
    QCoro::Task<void> close();
    // Removes the site's file; nothing is written for it afterwards.
    QCoro::Task<void> forget(QUuid site);

    // What names a site's server for its times.
    static QStringList serverOf(const Site& site);

private:
    // Shared with the calls still waiting for the pool, which may outlive this.
    struct State;
    static QCoro::Task<void> write(std::shared_ptr<State> state, QUuid site, std::shared_ptr<ServerTimes> times);
    std::shared_ptr<State> m_state;
};
