#include "kit/DripMeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Clock = DripMeter::Clock;

// Feeds a minute-limit meter a second at a time for `seconds`, the bytes of
// each second as `pace` says, and answers its verdict at each second's end.
struct Pace {
    const char* what;
    std::function<qint64(int second)> pace;
    int seconds;
    // The first second that ends in a drip; none: never in the run.
    std::optional<int> caughtAt;
};

} // namespace

TEST(DripMeter, CatchesWhatStaysBelowTheFloorForAMinuteAndNothingElse)
{
    const Pace runs[] = {
        {"a byte every 5 s", [](int s) { return s % 5 == 0 ? 1 : 0; }, 180, 64},
        {"a modem-grade line of 20 KB/s", [](int) { return 20 * 1024; }, 300, std::nullopt},
        {"just above the floor", [](int) { return 1100; }, 300, std::nullopt},
        {"fast, then a byte every 5 s", [](int s) { return s < 30 ? 1024 * 1024 : s % 5 == 0; }, 180, 93},
        // Silence is the no-progress limit's to judge.
        {"nothing at all", [](int) { return 0; }, 180, std::nullopt},
        {"fast, then silent", [](int s) { return s < 10 ? 1024 * 1024 : 0; }, 180, std::nullopt},
        // A slow link's last bytes, then a server that thinks before its answer.
        {"20 KB/s, then 50 s of thinking", [](int s) { return s < 100 ? 20 * 1024 : 0; }, 150, std::nullopt},
        // The same, whose answer after 58 s ends the request.
        {"20 KB/s, then an answer after 58 s", [](int s) { return s < 100 ? 20 * 1024 : s == 158 ? 200 : 0; }, 159,
            std::nullopt},
        // A long quiet, then a burst of small answers: no drip.
        {"quiet, small answers, quiet", [](int s) { return s >= 100 && s < 103 ? 100 : 0; }, 200, std::nullopt},
        // Bursts that lift any short stretch above the floor.
        {"10 KB every 50 s", [](int s) { return s % 50 == 0 ? 10 * 1024 : 0; }, 300, 105},
        // A quiet longer than half the limit between bytes still drips.
        {"a byte every 45 s", [](int s) { return s % 45 == 0 ? 1 : 0; }, 300, 95},
    };
    for (const Pace& run : runs) {
        SCOPED_TRACE(run.what);
        const Clock::time_point start {};
        DripMeter meter(60s, start);
        qint64 total = 0;
        std::optional<int> caught;
        std::optional<qint64> bytes;
        for (int s = 0; s < run.seconds && !caught; ++s) {
            total += run.pace(s);
            meter.note(total, start + std::chrono::seconds(s) + 500ms);
            bytes = meter.drip(start + std::chrono::seconds(s + 1));
            if (bytes)
                caught = s + 1;
        }
        EXPECT_EQ(caught, run.caughtAt);
        if (caught) {
            EXPECT_LT(*bytes, 60 * DripMeter::floorPerSecond);
        }
    }
}

// A drip counts once it held for a sixteenth of the limit, and its verdict
// names what came in the last limit, give or take the spacing of the
// meter's samples.
TEST(DripMeter, NamesTheBytesOfTheLastLimitAndCountsAgainAfterARestart)
{
    const Clock::time_point start {};
    DripMeter meter(60s, start);
    qint64 total = 0;
    for (int s = 0; s < 120; ++s)
        meter.note(total += 10, start + std::chrono::seconds(s));
    EXPECT_FALSE(meter.drip(start + 120s));
    EXPECT_FALSE(meter.drip(start + 122s));
    const std::optional<qint64> bytes = meter.drip(start + 124s);
    ASSERT_TRUE(bytes);
    EXPECT_NEAR(double(*bytes), 560.0, 30.0);
    EXPECT_EQ(meter.recent(start + 124s), *bytes);
    // Looks too far apart start the count of the grace again.
    EXPECT_FALSE(meter.drip(start + 140s));

    // A fresh request on the same counter is judged on its own minute.
    meter.restart(start + 140s);
    meter.note(total += 10, start + 150s);
    EXPECT_FALSE(meter.drip(start + 170s));
    meter.note(total += 10, start + 190s);
    EXPECT_FALSE(meter.drip(start + 201s));
    EXPECT_FALSE(meter.drip(start + 204s));
    EXPECT_EQ(meter.drip(start + 205s), 20);
}
