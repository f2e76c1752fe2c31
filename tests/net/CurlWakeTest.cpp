// A stop from another thread wakes the thread that runs libcurl's loop,
// wherever in libcurl it waits.

#include "net/CurlWake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <thread>
#include <memory>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// A pipe nothing is written to until the test lets a stuck wait go.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void release() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }
};

constexpr auto bound = std::chrono::seconds(20);
constexpr int neverMs = 120'000;

} // namespace

// libcurl's own poll inside curl_multi_perform is not curl_multi_poll: only
// the signal reaches it, and it may be entered after the stop's first signal
// was spent elsewhere. Of two polls in a row, the second starts after the
// first signal was taken for certain.
TEST(CurlWake, ASignalReachesEveryPollTheLoopEntersAfterTheStop)
{
    Multi multi(curl_multi_init());
    CurlWake wake(multi.get());
    Pipe never;
    std::atomic<bool> entered {false};
    auto loop = std::async(std::launch::async, [&] {
        wake.enter();
        entered = true;
        int interrupted = 0;
        for (int i = 0; i < 2; ++i) {
            pollfd readable {never.ends[0], POLLIN, 0};
            if (::poll(&readable, 1, neverMs) < 0 && errno == EINTR)
                ++interrupted;
        }
        wake.leave();
        return interrupted;
    });
    while (!entered)
        std::this_thread::yield();
    wake.wake();
    const bool woke = loop.wait_for(bound) == std::future_status::ready;
    if (!woke)
        never.release();
    EXPECT_TRUE(woke);
    EXPECT_EQ(loop.get(), 2);
}

// A loop thread that blocks the signal (as some libraries' threads do) still
// wakes from curl_multi_poll, through libcurl's own wake-up.
TEST(CurlWake, ALoopThreadThatBlocksTheSignalWakesFromCurlsPoll)
{
    Multi multi(curl_multi_init());
    CurlWake wake(multi.get());
    std::atomic<bool> entered {false};
    auto loop = std::async(std::launch::async, [&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGURG);
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
        wake.enter();
        entered = true;
        const CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, neverMs, nullptr);
        wake.leave();
        // What the blocked signal left pending goes to the ignoring handler.
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return code;
    });
    while (!entered)
        std::this_thread::yield();
    wake.wake();
    const bool woke = loop.wait_for(bound) == std::future_status::ready;
    if (!woke)
        curl_multi_wakeup(multi.get());
    EXPECT_TRUE(woke);
    EXPECT_EQ(loop.get(), CURLM_OK);
}
