/*
 * Hands libcurl handles to concurrent requests and counts how many may exist at once. A request
 * gets an idle handle, a place in the budget to connect a new one, or else queues as a Waiter on
 * its own stack, which giveBack and grantFreePlaces serve from the front. The time spent queueing
 * is added up, and once it covers the known cost of a connection, a pool thread opens one more
 * handle. One mutex guards the shared state; handles are created and said goodbye to with it
 * released.
 */
#include "net/CurlPool.h"

#include "kit/Cancellation.h"

#include <algorithm>

CurlPool::CurlPool() = default;

CurlPool::~CurlPool()
{
    stopOpening(true);
}

std::unique_ptr<CurlHandle> CurlPool::take(const std::stop_token& stop)
{
    std::unique_lock lock(m_mutex);
    if (m_waiting.empty()) {
        if (!m_idle.empty()) {
            // The handle given back last goes out first. If it has to be replaced, its place stays
            // counted and only the trial mark is carried over.
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            if (!handle->keptConnectionEnded())
                return handle;
            // libcurl would send the request on it and fail: a new handle
            // takes its place, before anything is sent.
            const bool trial = handle->m_onTrial;
            lock.unlock();
            // Shutting the sockets down first keeps the destructor from waiting for an answer to
            // its goodbye.
            handle->abandon();
            handle.reset();
            return connectInTakenPlace(trial);
        }
        if (budgetHasRoom() && !waitsRatherThanConnects()) {
            const bool trial = takePlace();
            lock.unlock();
            return connectInTakenPlace(trial);
        }
    }
    // The time so far belongs to the old number of waiters, so it is added up before the queue
    // grows.
    addUpWaiting();
    Waiter waiter;
    m_waiting.push_back(&waiter);
    const auto served = [&waiter] { return waiter.handle || waiter.mayConnect; };
    while (!served() && !stop.stop_requested()) {
        const auto due = waitingCoversAConnectionAt();
        if (due == Clock::time_point::max()) {
            m_changed.wait(lock, stop, served);
        } else if (!m_changed.wait_until(lock, stop, due, served) && !stop.stop_requested()) {
            addUpWaiting();
            openAheadOnceWaitingCoversIt();
        }
    }
    addUpWaiting();
    // A handle already passed over is returned even after a stop; otherwise it would be lost
    // together with its place.
    if (waiter.handle)
        return std::move(waiter.handle);
    // Whoever serves a waiter also takes it off the queue. An unserved one is still in it and must
    // go, since the queue points into this stack frame.
    if (!waiter.mayConnect)
        std::erase(m_waiting, &waiter);
    if (stop.stop_requested()) {
        if (waiter.mayConnect) {
            --m_handlesInBudget;
            grantFreePlaces();
        }
        throw CancellationError();
    }
    lock.unlock();
    return connectInTakenPlace(waiter.trial);
}

// Call without the lock, which the failure path takes to free the place again.
std::unique_ptr<CurlHandle> CurlPool::connectInTakenPlace(bool trial)
{
    try {
        auto handle = std::make_unique<CurlHandle>();
        handle->m_onTrial = trial;
        return handle;
    } catch (...) {
        std::lock_guard lock(m_mutex);
        --m_handlesInBudget;
        grantFreePlaces();
        throw;
    }
}

void CurlPool::grantFreePlaces()
{
    addUpWaiting();
    // Each grant raises the count, so both conditions can change per round: with an opener, a
    // known cost and no handles, the first waiter connects and the rest wait for a handle.
    while (!m_waiting.empty() && budgetHasRoom() && !waitsRatherThanConnects()) {
        m_waiting.front()->trial = takePlace();
        m_waiting.front()->mayConnect = true;
        m_waiting.pop_front();
    }
    m_changed.notify_all();
}

void CurlPool::addUpWaiting()
{
    const auto now = Clock::now();
    // Two requests waiting 30 ms add 60 ms; with nobody waiting only the clock moves on.
    if (!m_waiting.empty())
        m_waitingSum += (now - m_waitingAddedUntil) * qsizetype(m_waiting.size());
    m_waitingAddedUntil = now;
}

CurlPool::Clock::time_point CurlPool::waitingCoversAConnectionAt() const
{
    if (!waitsRatherThanConnects() || !budgetHasRoom() || m_openingAhead >= qsizetype(m_waiting.size()))
        return Clock::time_point::max();
    // With a cost of 300 ms, 100 ms added up and two waiters, the remaining 200 ms pass in 100 ms.
    const auto left = std::max(*m_connectionCost - m_waitingSum, std::chrono::nanoseconds(0));
    return m_waitingAddedUntil + left / qsizetype(m_waiting.size());
}

void CurlPool::openAheadOnceWaitingCoversIt()
{
    if (!waitsRatherThanConnects() || !budgetHasRoom() || m_openingAhead >= qsizetype(m_waiting.size())
        || m_waitingSum < *m_connectionCost)
        return;
    // Waiting beyond the cost stays in the sum and counts towards the next connection.
    m_waitingSum -= *m_connectionCost;
    const bool trial = takePlace();
    // The threads of earlier openings have all ended.
    if (m_openingAhead++ == 0)
        m_openingThreads.clear();
    // The thread calls its own copy of the opener, so m_opener can be replaced or cleared
    // meanwhile.
    m_openingThreads.emplace_back([this, opener = m_opener, trial](std::stop_token stop) {
        std::unique_ptr<CurlHandle> handle;
        try {
            handle = std::make_unique<CurlHandle>();
            handle->m_onTrial = trial;
        } catch (...) {
            // libcurl had no memory: the place is free again.
            std::lock_guard lock(m_mutex);
            --m_handlesInBudget;
            grantFreePlaces();
        }
        if (handle)
            opener(std::move(handle), std::move(stop));
        std::lock_guard lock(m_mutex);
        --m_openingAhead;
        m_changed.notify_all();
    });
}

void CurlPool::setOpener(Opener opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
    m_changed.notify_all();
}

void CurlPool::noteConnectionTime(std::chrono::nanoseconds time)
{
    std::lock_guard lock(m_mutex);
    m_connectionCost = time;
    m_changed.notify_all();
}

void CurlPool::stopOpening(bool forGood)
{
    std::vector<std::jthread> threads;
    Opener kept;
    {
        std::lock_guard lock(m_mutex);
        if (!forGood)
            kept = m_opener;
        // Without an opener requests no longer wait for connections opened ahead, so
        // grantFreePlaces below can let them connect themselves.
        m_opener = nullptr;
        threads.swap(m_openingThreads);
        grantFreePlaces();
    }
    // Each stops and ends here, outside the lock its end takes.
    threads.clear();
    if (kept)
        setOpener(std::move(kept));
}

void CurlPool::giveBack(std::unique_ptr<CurlHandle> handle)
{
    // Nothing of the finished request may be called back while it waits.
    handle->reset();
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        drop(std::move(handle));
        return;
    }
    // Its connection served a request: the server takes one more.
    if (handle->m_onTrial && handle->firstSocket() != CURL_SOCKET_BAD) {
        handle->m_onTrial = false;
        if (m_budget)
            ++*m_budget;
    }
    if (m_waiting.empty()) {
        m_idle.push_back(std::move(handle));
        allowTrialWhenDue();
        return;
    }
    addUpWaiting();
    m_waiting.front()->handle = std::move(handle);
    m_waiting.pop_front();
    m_changed.notify_all();
}

void CurlPool::drop(std::unique_ptr<CurlHandle> handle)
{
    {
        std::lock_guard lock(m_mutex);
        // A refused handle gave up its place in refused() already and must not be counted down
        // twice.
        if (handle->m_inBudget)
            --m_handlesInBudget;
        grantFreePlaces();
        allowTrialWhenDue();
    }
    // The handle says goodbye to its server here, outside the lock.
}

// If the fourth of four handles is refused, the budget becomes 3. A refused trial beyond 3 leaves
// it at 3, and a refused only handle gives 1 and returns false.
bool CurlPool::refused(CurlHandle& handle)
{
    std::lock_guard lock(m_mutex);
    if (handle.m_inBudget) {
        handle.m_inBudget = false;
        --m_handlesInBudget;
    }
    // With none left a later request tries one connection again.
    m_budget = std::max(1, std::min(m_budget.value_or(m_handlesInBudget), m_handlesInBudget));
    handle.m_onTrial = false;
    m_trialDue = false;
    m_lastTry = Clock::now();
    return m_handlesInBudget > 0;
}

bool CurlPool::takePlace()
{
    // Callers have checked budgetHasRoom, so a count above the budget can only be the trial place:
    // with a budget of 3, the fourth.
    ++m_handlesInBudget;
    if (!m_budget || m_handlesInBudget <= *m_budget)
        return false;
    m_trialDue = false;
    m_lastTry = Clock::now();
    return true;
}

void CurlPool::allowTrialWhenDue()
{
    // Checked only when a handle comes back or is dropped; no timer runs for it.
    if (m_budget && !m_trialDue && m_waiting.empty() && qsizetype(m_idle.size()) == m_handlesInBudget
        && Clock::now() - m_lastTry >= trialInterval)
        m_trialDue = true;
}

std::optional<int> CurlPool::budget() const
{
    std::lock_guard lock(m_mutex);
    return m_budget;
}

void CurlPool::close(bool forGood)
{
    std::vector<std::unique_ptr<CurlHandle>> released;
    {
        std::lock_guard lock(m_mutex);
        released.swap(m_idle);
        // Handles in use stay counted until they are dropped.
        m_handlesInBudget -= int(released.size());
        m_closed = m_closed || forGood;
        grantFreePlaces();
    }
    // Each handle says goodbye to its server here, outside the lock.
}

qsizetype CurlPool::idle() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_idle.size());
}

qsizetype CurlPool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_waiting.size());
}
