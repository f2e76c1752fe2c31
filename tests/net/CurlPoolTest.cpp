// The connection budget of a site's pool of handles, without a server.

#include "net/CurlPool.h"

#include "kit/Cancellation.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Waits until `count` requests wait for a handle.
void untilWaiting(const CurlPool& pool, qsizetype count)
{
    while (pool.waiting() < count)
        std::this_thread::yield();
}

} // namespace

TEST(CurlPool, ARefusedConnectionLeavesTheOthersAsTheBudgetAndRequestsWaitForThemInTurn)
{
    CurlPool pool;
    auto first = pool.take();
    auto second = pool.take();
    auto third = pool.take();
    EXPECT_EQ(pool.budget(), std::nullopt);

    EXPECT_TRUE(pool.refused(*third));
    pool.drop(std::move(third));
    EXPECT_EQ(pool.budget(), 2);

    CurlHandle* const given = first.get();
    auto earlier = std::async(std::launch::async, [&pool] { return pool.take(); });
    untilWaiting(pool, 1);
    auto later = std::async(std::launch::async, [&pool] { return pool.take(); });
    untilWaiting(pool, 2);
    pool.giveBack(std::move(first));
    EXPECT_EQ(earlier.get().get(), given);

    // A dropped handle frees its place for a new one.
    pool.drop(std::move(second));
    EXPECT_NE(later.get(), nullptr);
    EXPECT_EQ(pool.waiting(), 0);
}

TEST(CurlPool, AStopEndsTheWaitAndTheHandleGoesToTheNextRequest)
{
    CurlPool pool;
    auto lone = pool.take();
    // Nothing else to wait for; a later request may try one connection again.
    EXPECT_FALSE(pool.refused(*lone));
    pool.drop(std::move(lone));
    EXPECT_EQ(pool.budget(), 1);
    auto only = pool.take();

    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&pool, &stop] { return pool.take(stop.get_token()); });
    untilWaiting(pool, 1);
    stop.request_stop();
    EXPECT_THROW(stopped.get(), CancellationError);
    EXPECT_EQ(pool.waiting(), 0);

    pool.giveBack(std::move(only));
    EXPECT_EQ(pool.idle(), 1);
}
