/*
 * Interrupts a libcurl loop from another thread: the loop's thread marks its stay with enter() and
 * leave(), and wake() in between calls curl_multi_wakeup once and starts a timer that keeps
 * signalling that thread. One mutex guards the mark, the thread id and the timer.
 */
#include "net/CurlWake.h"

#include <csignal>
#include <unistd.h>

namespace {

constexpr int wakeSignal = SIGURG;

// Empty but needed: an ignored signal interrupts no poll, one with a handler does.
void ignoreWake(int) { }

void installWakeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        ::sigaction(wakeSignal, nullptr, &current);
        // Ignored by default; a handler someone else set interrupts the poll as well.
        if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
            return;
        struct sigaction wake {};
        wake.sa_handler = ignoreWake;
        sigemptyset(&wake.sa_mask);
        ::sigaction(wakeSignal, &wake, nullptr);
    });
}

} // namespace

CurlWake::CurlWake(CURLM* multi)
    : m_multi(multi)
{
    installWakeSignal();
}

CurlWake::~CurlWake()
{
    leave();
}

void CurlWake::enter()
{
    std::lock_guard lock(m_mutex);
    m_inside = true;
    m_thread = ::gettid();
}

void CurlWake::leave()
{
    std::lock_guard lock(m_mutex);
    m_inside = false;
    // Under the lock wake() takes, so no timer is started or left running once the loop is
    // outside.
    if (m_repeat)
        ::timer_delete(*m_repeat);
    m_repeat.reset();
}

void CurlWake::wake()
{
    std::lock_guard lock(m_mutex);
    if (!m_inside || m_repeat)
        return;
    curl_multi_wakeup(m_multi);
    sigevent toLoop {};
    toLoop.sigev_notify = SIGEV_THREAD_ID;
    toLoop.sigev_signo = wakeSignal;
    toLoop._sigev_un._tid = m_thread;
    timer_t timer {};
    if (::timer_create(CLOCK_MONOTONIC, &toLoop, &timer) != 0) {
        // Without a timer one signal still wakes a poll already entered.
        ::tgkill(::getpid(), m_thread, wakeSignal);
        return;
    }
    // First after 1 ns, then every 50 ms; a first value of 0 would leave the timer disarmed.
    const itimerspec now {{0, repeatNs}, {0, 1}};
    ::timer_settime(timer, 0, &now, nullptr);
    m_repeat = timer;
}
