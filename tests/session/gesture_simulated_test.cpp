// Gestures end to end on the simulated instrument: edits reach its edit buffer and come back when it
// is read, undo restores them there, a write lands in its slot, and a factory reset runs through the
// instrument's restart.
#include <nlohmann/json.hpp>

#include "device/simulated_transport.h"
#include "tests/session/session_fixture.h"

using namespace tarven;
using namespace tarven::test;
using json = nlohmann::json;

namespace {

// Runs a DeviceSession against a simulated instrument and a fake clock, feeding it page gestures
// as JSON and comparing two copies of the sound: the instrument's in sim.editBuffer and the
// session's in model.current. start() has to come first in a test, because it creates the session
// and brings it to Connected. The traffic of a gesture runs when host.advance() moves the clock,
// so checks on the instrument come after an advance.
class SimulatedGestures : public ::testing::Test {
protected:
    FakeHost host;
    Model model;
    SimulatedTransport sim{host};
    std::unique_ptr<DeviceSession> session;

    SimulatedGestures() { sim.setInitImage(sampleImage("Init", 3).encode()); }
    // The session was handed model, sim and host, so it has to go before them. Member order gives
    // the same result; the explicit reset keeps it if the members are reordered.
    ~SimulatedGestures() override { session.reset(); }

    void start(bool wantList = false) {
        session = std::make_unique<DeviceSession>(model, sim, host, [] {});
        // Set before the rescan, so the wish for the preset list is in place when the connection
        // comes up.
        SessionProbe(*session).libraryWanted() = wantList;
        sim.rescan();
        host.advance(2000);
        ASSERT_EQ(model.connection, ConnectionState::Connected);
    }
    void gesture(const char* text) { session->handleGesture(json::parse(text)); }

    const VoiceGroup& simGroup(int g) const { return sim.editBuffer->groups.at(static_cast<std::size_t>(g)); }
    const VoiceGroup& modelGroup(int g) const {
        return model.current->groups.at(static_cast<std::size_t>(g));
    }
};

TEST_F(SimulatedGestures, EditsReachTheInstrumentAndUndoRestoresThem) {
    start();
    const float wave = simGroup(0).soundParam(0);
    const float depth = simGroup(0).modDepth(4, 2);
    const int selected = model.editTargets().front();
    ASSERT_EQ(selected, 0);

    gesture(R"({"type":"setParam","id":"wave","f":0.8})");
    // The gesture puts 2 under "s" and 4 under "d", while modDepth and modSign take the 4 first.
    // With "pos" false the sign turns negative and the depth itself stays positive.
    gesture(R"({"type":"setMod","s":2,"d":4,"depth":0.6,"pos":false})");
    gesture(R"({"type":"setParam","id":"lfoSelect","v":2})");
    host.advance(20);
    EXPECT_NEAR(simGroup(0).soundParam(0), 0.8f, 1e-3);
    EXPECT_NEAR(simGroup(0).modDepth(4, 2), 0.6f, 1e-3);
    EXPECT_LT(simGroup(0).modSign(4, 2), 0.0f);
    EXPECT_EQ(paramValue(simGroup(0), *paramByKey("lfoSelect")), 2);

    // Read back, the instrument's edit buffer is what the model shows.
    gesture(R"({"type":"sync"})");
    host.advance(500);
    EXPECT_TRUE(model.busy.empty());
    EXPECT_NEAR(modelGroup(0).soundParam(0), 0.8f, 1e-3);
    EXPECT_NEAR(modelGroup(0).modDepth(4, 2), 0.6f, 1e-3);
    // Three edits make three undo steps; the sync neither adds one nor clears them.
    EXPECT_EQ(model.undo, 3);

    for (int i = 0; i < 3; ++i) gesture(R"({"type":"undo"})");
    host.advance(20);
    EXPECT_NEAR(simGroup(0).soundParam(0), wave, 1e-3);
    EXPECT_NEAR(simGroup(0).modDepth(4, 2), depth, 1e-3);
    // The first lfoSelect value was not saved above, so the instrument is held against the model
    // instead.
    EXPECT_EQ(paramValue(simGroup(0), *paramByKey("lfoSelect")),
              paramValue(modelGroup(0), *paramByKey("lfoSelect")));
    gesture(R"({"type":"sync"})");
    host.advance(500);
    EXPECT_NEAR(modelGroup(0).soundParam(0), wave, 1e-3);
    EXPECT_EQ(model.undo, 0);
}

TEST_F(SimulatedGestures, FlagsAndVoicesReachTheInstrument) {
    start();
    gesture(R"({"type":"setFlags","ccIn":false,"link":true})");
    host.advance(50);
    EXPECT_EQ(sim.editBuffer->header[3], 0);
    EXPECT_TRUE(sim.editBuffer->link);
    EXPECT_TRUE(model.link);
    EXPECT_TRUE(model.current->link);
    EXPECT_EQ(model.current->header[3], 0);

    gesture(R"({"type":"setMode","mode":1})");
    gesture(R"({"type":"unison","on":true})");
    host.advance(50);
    EXPECT_EQ(sim.mode, 1);
    EXPECT_EQ(sim.editBuffer->header[5], 1);
    EXPECT_EQ(model.mode, 1);
    EXPECT_TRUE(model.unison);
}

TEST_F(SimulatedGestures, WriteStoresTheSoundInTheSlot) {
    start(true);
    host.advance(1000);
    ASSERT_TRUE(model.libraryLoaded);
    gesture(R"({"type":"setParam","id":"wave","f":0.3})");
    // Set in the model directly rather than by a gesture, so finding this name in the slot shows
    // that the write carries the model's sound.
    model.current->name = "Written here";
    ASSERT_TRUE(model.dirty);

    gesture(R"({"type":"write","bank":2,"sub":1,"preset":4})");
    host.advance(5000);
    EXPECT_EQ(model.libraryStatus, "refreshing the preset list done");
    EXPECT_FALSE(model.libraryError);
    // 72 + 6 + 4 makes slot 82; slot texts count from one, hence 3.2.5 below.
    const int slot = 2 * 36 + 1 * 6 + 4;
    EXPECT_EQ(sim.slots[slot].name, "Written here");
    EXPECT_EQ(model.library[slot].name, "Written here");
    EXPECT_FALSE(model.dirty);
    ASSERT_TRUE(model.reference.has_value());
    EXPECT_EQ(model.reference->slotText(), "3.2.5");
    // The written slot was loaded and read back.
    EXPECT_EQ(model.current->slotText(), "3.2.5");
    EXPECT_NEAR(modelGroup(0).soundParam(0), 0.3f, 1e-3);
}

TEST_F(SimulatedGestures, FactoryResetRunsThroughTheRestart) {
    start(true);
    host.advance(1000);
    // Changed behind the session's back, so the reset has something to wipe out.
    sim.slots[5].name = "Mine";

    gesture(R"({"type":"factoryReset"})");
    EXPECT_TRUE(model.factoryResetting);
    EXPECT_EQ(model.libraryStatus, "factory reset: TARVEN restores its presets and settings…");
    host.advance(400);
    EXPECT_EQ(model.libraryStatus, "factory reset done, TARVEN is restarting");
    host.advance(500);
    // 900 ms after the gesture the port is gone, yet the flag stays up: the reset counts as
    // running until the instrument is back.
    EXPECT_EQ(model.connection, ConnectionState::NoPort);
    EXPECT_TRUE(model.factoryResetting);
    host.advance(3000);
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(model.libraryStatus,
              "factory reset complete: TARVEN is back with its original presets and settings");
    EXPECT_FALSE(model.libraryError);
    host.advance(2000);
    EXPECT_EQ(model.connection, ConnectionState::Connected);
    EXPECT_NE(model.library[5].name, "Mine");

    // The give-up stays quiet once the instrument is back.
    host.advance(180000);
    EXPECT_FALSE(model.libraryError);
    EXPECT_FALSE(model.factoryResetting);
}

} // namespace
