/*
 * Checks the fake host's clock and timers, which stand still until a test moves time or asks for
 * due work. advance() stops at each due time on its way, so a callback sees its own time, while
 * tick() jumps first and then runs what has come due. Timers due together run in the order they
 * were set.
 */
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tarven::test::FakeHost;

TEST(FakeHost, TimersRunInDueThenIdOrderAtTheirOwnTime) {
    FakeHost host;
    std::vector<std::string> order;
    host.setTimeout(20, [&] { order.push_back("b20@" + std::to_string(host.now())); });
    host.setTimeout(10, [&] { order.push_back("a10@" + std::to_string(host.now())); });
    host.setTimeout(20, [&] { order.push_back("c20@" + std::to_string(host.now())); });
    host.advance(19);
    ASSERT_EQ(order.size(), 1u);
    host.advance(1);
    ASSERT_EQ(order.size(), 3u);
    // now() is a double, so the expected text is built from 10.0 to get the same decimals.
    EXPECT_EQ(order[0], "a10@" + std::to_string(10.0));
    EXPECT_EQ(order[1], "b20@" + std::to_string(20.0));
    EXPECT_EQ(order[2], "c20@" + std::to_string(20.0));
    EXPECT_DOUBLE_EQ(host.now(), 20);
}

TEST(FakeHost, NeverRunsInsideSetTimeoutAndZeroDelayWaitsForTheNextRun) {
    FakeHost host;
    int runs = 0;
    host.setTimeout(0, [&] { ++runs; });
    // A negative delay counts as due now, like zero.
    host.setTimeout(-5, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    host.runDue();
    EXPECT_EQ(runs, 2);
    EXPECT_DOUBLE_EQ(host.now(), 0);
}

TEST(FakeHost, TimersArmedOrClearedWhileRunning) {
    FakeHost host;
    std::vector<int> order;
    int second = 0;
    host.setTimeout(5, [&] {
        order.push_back(1);
        // Both timers are due at 5, yet the cleared one must not run, even within the same pass.
        host.clearTimeout(second);
        host.setTimeout(3, [&] { order.push_back(3); }); // due at 8, inside the same advance
        host.setTimeout(100, [&] { order.push_back(4); });
    });
    second = host.setTimeout(5, [&] { order.push_back(2); });
    host.clearTimeout(12345); // unknown ids are ignored
    host.advance(10);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(host.pendingTimers(), 1u);
    // Set while the clock stood at 5, so due at 105, not 110.
    EXPECT_DOUBLE_EQ(host.nextDue(), 105);
    EXPECT_TRUE(host.runUntilIdle());
    EXPECT_EQ(order.back(), 4);
    EXPECT_DOUBLE_EQ(host.now(), 105);
}

TEST(FakeHost, TickJumpsThenRunsWhatIsDue) {
    FakeHost host;
    double seen = -1;
    host.setTimeout(7, [&] { seen = host.now(); });
    host.tick();
    // A tick moves 5, so the timer due at 7 is not reached yet.
    EXPECT_LT(seen, 0);
    host.tick();
    EXPECT_DOUBLE_EQ(seen, 10); // the core sees the timer at its next tick, not at its due time
    EXPECT_EQ(host.usb(), nullptr);
    // The request is only recorded; an answer would fail the test.
    host.fetch("https://example.invalid/x", [](bool, std::vector<std::uint8_t>, std::string) { FAIL(); });
    EXPECT_EQ(host.fetches.size(), 1u);
    host.log("X: y");
    EXPECT_EQ(host.logs.back(), "X: y");
}
