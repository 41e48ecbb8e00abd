// End to end without a screen: an Instance on the simulated instrument, driven only by page messages
// and ticks on virtual time, seen only through what the recording shell got.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/end_to_end_fixture.h"

namespace tarven::test {
namespace {

using nlohmann::json;

TEST_F(EndToEnd, TheModelReachesThePageOnceConnected) {
    const json first = call("requestModel");
    EXPECT_EQ(first["connection"], "no port");
    EXPECT_EQ(first["host"], "Standalone (simulated TARVEN)");
    ASSERT_TRUE(runUntil([&] { return connectedAndSynced(); }));
    tick();
    const json m = lastPush();
    EXPECT_EQ(m["connection"], "connected");
    EXPECT_EQ(m["synced"], true);
    EXPECT_EQ(m["port"], SimulatedTransport::simulatedPortName);
    EXPECT_EQ(m["groups"].size(), 6u);
    // Quiet now: no push without a change.
    const auto pushes = shell.pushes().size();
    tick();
    EXPECT_EQ(shell.pushes().size(), pushes);
}

TEST_F(EndToEnd, AGestureChangesTheInstrument) {
    ASSERT_TRUE(runUntil([&] { return connectedAndSynced(); }));
    const ParamDescriptor* wave = paramByKey("wave");
    ASSERT_NE(wave, nullptr);
    const int index = resolveParam(*wave).index;
    ASSERT_TRUE(sim().editBuffer.has_value());
    const float before = sim().editBuffer->groups[0].soundParam(index);

    EXPECT_EQ(
        callText("gesture", json::array({{{"type", "setParam"}, {"id", "wave"}, {"f", 0.8}, {"group", 0}}})),
        "true");
    ASSERT_TRUE(runUntil(
        [&] { return std::abs(sim().editBuffer->groups[0].soundParam(index) - before) > 0.1f; }, 5000));
    EXPECT_NEAR(sim().editBuffer->groups[0].soundParam(index), 0.8f, 0.01f);
    // The page hears of it too.
    ASSERT_TRUE(runUntil(
        [&] {
            const json wavePushed = lastPush()["groups"][0]["params"]["wave"];
            return wavePushed.is_object() && std::abs(wavePushed["f"].get<double>() - 0.8) < 0.01;
        },
        5000));
}

} // namespace
} // namespace tarven::test
