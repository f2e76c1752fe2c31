#pragma once

#include "net/CurlHandle.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// The handles of one site, each holding at most one control connection,
// within the site's connection budget. Thread-safe: concurrent requests each
// take a handle of their own. The budget has no bound until the server
// refuses a new connection because it limits connections per client; it is
// then the handles that work, and requests beyond it wait for one of them.
// With an opener and a known cost of connecting, a request that finds every
// handle busy waits for one instead of connecting itself: once the waiting
// of all requests adds up to that cost, a connection opens on a thread of the
// pool and goes to the request waiting longest. So a job that ends sooner
// never waits for a connection that would come too late to help it.
// A lowered budget is tried again: once every handle is idle (the work that
// met the refusal has ended) and trialInterval has passed since the last
// refusal or try, one connection beyond the budget may open, and the budget
// grows by one when it serves a request.
class CurlPool {
public:
    // Logs a new handle in and gives it back to the pool, or drops it; never throws.
    using Opener = std::function<void(std::unique_ptr<CurlHandle> handle, std::stop_token stop)>;

    CurlPool();
    ~CurlPool();
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

    // An idle handle whose connection the server has not closed meanwhile (a
    // new one in the place of one it closed); a new one while the budget
    // allows; else the next handle given back or freed, in the order of
    // asking. Throws CancellationError
    // when stopped while it waits, FileSystemError when libcurl has no memory.
    std::unique_ptr<CurlHandle> take(const std::stop_token& stop = {});
    // Keeps the handle for the next request, unless the pool is closed.
    void giveBack(std::unique_ptr<CurlHandle> handle);
    // Ends a handle that must not serve again; its place goes to a waiting request.
    void drop(std::unique_ptr<CurlHandle> handle);
    // The server refused the new connection of this handle (in use, to be
    // dropped): the budget becomes the other handles. False when there are
    // none, so nothing is left to wait for.
    bool refused(CurlHandle& handle);
    // The most handles at once; nothing while the server refused none.
    std::optional<int> budget() const;
    static constexpr std::chrono::seconds trialInterval {5};
    void setOpener(Opener opener);
    // What the newest connection took until its first request could start.
    void noteConnectionTime(std::chrono::nanoseconds time);
    // Ends the connections opening on the pool's threads; `forGood` opens no
    // more (before whatever the opener uses goes away).
    void stopOpening(bool forGood);
    // Ends the idle handles' connections; handles that come back later end too
    // when `forGood`.
    void close(bool forGood);
    qsizetype idle() const;
    // Requests waiting for a handle.
    qsizetype waiting() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Waiter {
        std::unique_ptr<CurlHandle> handle;
        // Granted a place in the budget: the request connects a new handle itself.
        bool mayConnect = false;
        bool trial = false;
    };
    // A new handle in a place of the budget taken already.
    std::unique_ptr<CurlHandle> connectInTakenPlace(bool trial);
    bool budgetHasRoom() const { return !m_budget || m_handlesInBudget < *m_budget + (m_trialDue ? 1 : 0); }
    // Takes a place in the budget; whether it is the one beyond it, on trial.
    bool takePlace();
    // Allows the trial once every handle is idle and the interval has passed.
    void allowTrialWhenDue();
    // Whether a request that finds no idle handle waits for a busy one rather
    // than connect itself: the pool then opens connections ahead for it.
    bool waitsRatherThanConnects() const { return m_opener && m_connectionCost && m_handlesInBudget > 0; }
    // The following, under the lock.
    // Gives free places in the budget to the requests waiting longest.
    void grantFreePlaces();
    // Adds the time every waiting request waited since the last call to m_waitingSum.
    void addUpWaiting();
    // When m_waitingSum reaches the cost of a connection; never while none
    // may open ahead.
    Clock::time_point waitingCoversAConnectionAt() const;
    // Starts a connection on a thread of the pool once the waiting covers it.
    void openAheadOnceWaitingCoversIt();

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::unique_ptr<CurlHandle>> m_idle;
    std::deque<Waiter*> m_waiting;
    // Handles idle, in use or opening ahead that count in the budget.
    int m_handlesInBudget = 0;
    std::optional<int> m_budget;
    // The place beyond the budget is free to try; when a refusal or try was last.
    bool m_trialDue = false;
    Clock::time_point m_lastTry;
    bool m_closed = false;
    Opener m_opener;
    std::optional<std::chrono::nanoseconds> m_connectionCost;
    // The waiting of all requests, added up, that no connection opened ahead
    // has been charged with yet; counted up to m_waitingAddedUntil.
    std::chrono::nanoseconds m_waitingSum {0};
    Clock::time_point m_waitingAddedUntil;
    // Connections opening ahead now, and the threads of the latest ones.
    int m_openingAhead = 0;
    std::vector<std::jthread> m_openingThreads;
};
