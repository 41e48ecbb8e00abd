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

// The instrument's edit buffer value of a sound-parameter row in voice group 0.
float soundParamOf(const SimulatedTransport& sim, const char* key) {
    return sim.editBuffer->groups[0].soundParam(resolveParam(*paramByKey(key)).index);
}

int rowOf(const char* key) {
    return static_cast<int>(paramByKey(key) - paramTable.data());
}

TEST_F(EndToEnd, HostChangesOfOneTickAllReachTheInstrument) {
    ASSERT_TRUE(runUntil([&] { return connectedAndSynced(); }));
    instance->syncParams();
    // Rows in table order: the first one's gesture must not undo the second one's change.
    shell.hostSets(*instance, rowOf("wave"), 0.8);
    shell.hostSets(*instance, rowOf("exciterLevel"), 0.3);
    tick();
    ASSERT_TRUE(runUntil(
        [&] {
            return std::abs(soundParamOf(sim(), "wave") - 0.8f) < 0.01f &&
                   std::abs(soundParamOf(sim(), "exciterLevel") - 0.3f) < 0.01f;
        },
        5000))
        << soundParamOf(sim(), "wave") << " " << soundParamOf(sim(), "exciterLevel");
    EXPECT_NEAR(shell.getParam(rowOf("wave")), 0.8, 0.01);
    EXPECT_NEAR(shell.getParam(rowOf("exciterLevel")), 0.3, 0.01);
}

// The simulated instrument with its panel reachable from the test.
struct PanelSimulator : SimulatedTransport {
    using SimulatedTransport::notifyControlChange;
    using SimulatedTransport::SimulatedTransport;
};

class HostAndPanel : public InstanceFixture {
protected:
    void SetUp() override {
        make("", {}, [this](Host& host, Poster) {
            auto made = std::make_unique<PanelSimulator>(host);
            made->setInitImage(sixGroupImage().encode());
            sim = made.get();
            return made;
        });
        ASSERT_TRUE(call("requestModel").is_object());
        ASSERT_TRUE(runUntil([&] {
            return model().connection == ConnectionState::Connected && model().synced && model().busy.empty();
        }));
        instance->syncParams();
    }
    PanelSimulator* sim = nullptr;
};

TEST_F(HostAndPanel, AHostChangeInATickWithANotificationReachesTheInstrument) {
    shell.hostSets(*instance, rowOf("wave"), 0.8);
    // The panel moves another control; its notice is handled first in the same tick.
    instance->post(
        [this] { sim->notifyControlChange(1, static_cast<int>(paramByKey("noiseRate")->cc), 100); });
    tick();
    EXPECT_EQ(model().paramValue(0, *paramByKey("noiseRate")), 100);
    ASSERT_TRUE(runUntil([&] { return std::abs(soundParamOf(*sim, "wave") - 0.8f) < 0.01f; }, 5000))
        << soundParamOf(*sim, "wave");
    EXPECT_NEAR(shell.getParam(rowOf("wave")), 0.8, 0.01);
    EXPECT_EQ(instance->hostParamValue(rowOf("noiseRate")), 100);
}

} // namespace
} // namespace tarven::test
