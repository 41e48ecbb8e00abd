// End to end against the simulated instrument: the whole handshake, preset list and edit buffer, reads
// after the instrument loads a preset, the old-firmware path, and queued library ops on its real timing.
#include "tests/session/session_fixture.h"

#include "device/simulated_transport.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Watches what the instrument answers, beside the session.
struct Answers : Transport::Listener {
    void connectionChanged(bool, const std::string&) override {}
    void controlChangeReceived(int, int, int) override {}
    void programChangeReceived(int, int) override {}
    void sysExReceived(const sysex::Frame& f) override { commands.push_back(f.command); }
    int count(std::uint8_t command) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    std::vector<std::uint8_t> commands;
};

class SimulatedSessionTest : public ::testing::Test {
protected:
    FakeHost host;
    Model model;
    SimulatedTransport sim{host};
    Answers answers;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SessionProbe> probe;

    SimulatedSessionTest() {
        sim.setInitImage(sampleImage("Init", 3).encode());
        sim.listeners.push_back(&answers);
    }
    ~SimulatedSessionTest() override {
        probe.reset();
        session.reset();
        std::erase(sim.listeners, &answers);
    }

    void start(bool wantList) {
        session = std::make_unique<DeviceSession>(model, sim, host, [] {});
        probe = std::make_unique<SessionProbe>(*session);
        probe->libraryWanted() = wantList;
        sim.rescan();
    }
};

TEST_F(SimulatedSessionTest, ConnectsReadsTheEditBufferAndTheList) {
    start(true);
    host.advance(300);
    EXPECT_EQ(model.connection, ConnectionState::Connecting);
    EXPECT_EQ(model.port, "TARVEN (simulated)");
    host.advance(150);
    EXPECT_EQ(model.connection, ConnectionState::Connected);
    ASSERT_TRUE(model.firmware.has_value());
    EXPECT_EQ(model.firmware->build, "2610021200");
    ASSERT_TRUE(model.current.has_value());
    EXPECT_EQ(model.current->name, "The BBD Orchestra");
    EXPECT_TRUE(model.reference.has_value());
    EXPECT_TRUE(model.subscribed);
    EXPECT_EQ(model.serial, "\u2014");
    EXPECT_EQ(model.uuid, "5a1e0000-5e1f-4c0d-9e11-000000000001");
    EXPECT_EQ(model.powerUps, 17);
    EXPECT_EQ(model.totalMinutes, 4321);
    EXPECT_EQ(model.presetChannel, 1);
    EXPECT_EQ(model.groupChannels, (std::array<std::int32_t, 6>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(model.local, 1);
    EXPECT_EQ(model.brightness, 2);
    EXPECT_FALSE(model.mpe);
    EXPECT_EQ(sim.pace.load(), 2);
    EXPECT_FALSE(model.libraryLoaded);

    // The list follows 900 ms after the version.
    host.advance(1000);
    EXPECT_TRUE(model.libraryLoaded);
    ASSERT_EQ(model.library.size(), 216u);
    EXPECT_EQ(model.library[0].name, "The BBD Orchestra");
    EXPECT_EQ(model.library[13].name, "Plook 13");
    EXPECT_TRUE(model.library[37].empty);
    EXPECT_EQ(model.library[215].author, "Tolvar");
    EXPECT_FALSE(model.readingPresetList);
    EXPECT_FALSE(model.libraryError);

    // Keepalives go on and are answered.
    const int modes = answers.count(0x2A);
    host.advance(20000);
    EXPECT_EQ(answers.count(0x2A), modes + 2);
    EXPECT_TRUE(model.subscribed);
}

TEST_F(SimulatedSessionTest, ALoadedPresetIsReadBack) {
    start(false);
    host.advance(1000);
    ASSERT_EQ(model.connection, ConnectionState::Connected);
    // Loaded by bank select and program change: the instrument reports it, the session reads it.
    sim.sendProgramChange(1, 0, 2, 1);
    // Reported 43 ms later (40 ms, then the 3 ms of a notification).
    host.advance(43);
    EXPECT_EQ(model.busy, "loading the preset");
    host.advance(400);
    EXPECT_EQ(model.current->name, "Plook 13");
    EXPECT_TRUE(model.busy.empty());
    EXPECT_EQ(model.connection, ConnectionState::Connected);

    // A program change the instrument sends on its own: the edit buffer is read 400 ms later.
    sim.editBuffer->name = "Panel pick";
    static_cast<Transport::Listener&>(*session).programChangeReceived(4, 0);
    host.advance(399);
    EXPECT_EQ(model.current->name, "Plook 13");
    host.advance(50);
    EXPECT_EQ(model.current->name, "Panel pick");
}

TEST_F(SimulatedSessionTest, OldFirmwareIsReadWithoutTheEditorInterface) {
    sim.firmware = "1.1.0";
    start(true);
    host.advance(2000);
    ASSERT_TRUE(model.firmware.has_value());
    EXPECT_EQ(model.firmware->minor, 1);
    EXPECT_EQ(model.connection, ConnectionState::Connected);
    ASSERT_TRUE(model.current.has_value());
    EXPECT_EQ(model.current->name, "The BBD Orchestra");
    EXPECT_FALSE(model.dirty);
    EXPECT_TRUE(model.libraryLoaded);
    host.advance(30000);
    // No editor mode, no keepalive, no GET_EDIT_BUFFER: the buffer came as slot frames.
    EXPECT_EQ(answers.count(0x2A), 0);
    EXPECT_EQ(answers.count(0x24), 0);
    EXPECT_GT(answers.count(0x11), 0);
    EXPECT_FALSE(model.subscribed);
}

TEST_F(SimulatedSessionTest, WriteQueuedBehindADeleteIsReallyWritten) {
    start(true);
    host.advance(3000);
    ASSERT_TRUE(model.libraryLoaded);

    DeviceSession::Op del;
    del.label = "deleting 1.1.1";
    del.send = [this] { sim.sendSysEx(0x1D, 0, 0, 0, {}); };
    del.answerCommand = 0x1D;
    del.completesOnAnswer = true;
    del.answerTimeoutMs = 3000;
    del.maxRefusals = 3;
    del.slots = {0};
    probe->enqueueTask(std::move(del));

    PresetImage image = sampleImage("Written", 2);
    image.header[2] = 1;
    const auto bytes = image.encode();
    DeviceSession::Op write;
    write.label = "writing \"Written\" into 1.1.2";
    write.send = [this, bytes] { DeviceSession::sendChunked(sim, 0x10, 0, 0, 1, bytes); };
    write.completesOnDone = true;
    write.answerTimeoutMs = 12000;
    write.fixedDurationMs = probe->sendTimeEstimate(bytes);
    write.maxRefusals = 3;
    write.slots = {1};
    probe->enqueueTask(std::move(write));

    host.advance(5000);
    EXPECT_FALSE(probe->busy());
    EXPECT_EQ(model.libraryStatus, "writing \"Written\" into 1.1.2 done");
    EXPECT_TRUE(sim.slots[0].empty);
    EXPECT_EQ(sim.slots[1].name, "Written");
    // The list read after the done frames shows both.
    EXPECT_TRUE(model.library[0].empty);
    EXPECT_EQ(model.library[1].name, "Written");
}

} // namespace
