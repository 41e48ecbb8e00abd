// RtMidiTransport without a MIDI system: port choice, the inbox and its drain, the sender thread.
// The transport talks to a JACK server name that no server uses, so it never finds a port.
#include "device/rtmidi_transport.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "model/sysex.h"
#include "tests/device/rtmidi_support.h"

using namespace tarven;
using Access = RtMidiTransportAccess;

namespace {

using test::Jobs;
using test::wire;
using Log = test::ListenerLog;

class RtMidiTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string server = "tarven-absent-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        ::setenv(midiApiVariable, "jack", 1);
        transport = std::make_unique<RtMidiTransport>(jobs.poster());
        log = std::make_unique<Log>(*transport);
    }
    void TearDown() override {
        log.reset();
        transport.reset();
    }
    Jobs jobs;
    std::unique_ptr<RtMidiTransport> transport;
    std::unique_ptr<Log> log;
};

} // namespace

TEST(RtMidiPortChoice, FindsTheInstrumentAndSkipsOurOwnClient) {
    struct Case {
        std::vector<std::string> names;
        int expected;
    };
    const std::vector<Case> cases = {
        {{}, -1},
        {{"Midi Through:Midi Through Port-0 14:0", "TARVEN:TARVEN MIDI 1 24:0"}, 1},
        {{"USB Audio (tArVeN rev B):port 0"}, 0},
        {{"TARVEN:first", "TARVEN-01:second"}, 0},
        {{"Midi Through:Port-0", "Some Synth:out"}, -1},
        // ALSA lists our client by name, JACK renames repeats with "-NN".
        {{"TARVEN Configurator:TARVEN in 128:0", "TARVEN:TARVEN MIDI 1 24:0"}, 1},
        {{"TARVEN Configurator-03:TARVEN out", "TARVEN Configurator-01:TARVEN in"}, -1},
        {{"TARVEN Configurator-3:TARVEN out", "TARVEN Configurator-12:x"}, -1},
        // Only an exact client name, or one with a numeric suffix, is ours.
        {{"TARVEN Configurator Pro:out"}, 0},
        {{"TARVEN Configurator-x:out"}, 0},
        {{"TARVEN Configurator-:out"}, 0},
        {{"XTARVEN Configurator:out"}, 0},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const auto& n : c.names) text += "[" + n + "]";
        EXPECT_EQ(pickInstrumentPort(c.names), c.expected) << text;
    }
}

// The library throws when its API has no MIDI system behind it (here: ALSA without a sequencer).
TEST(RtMidiWithoutMidiSystem, TheTransportIsBuiltAndStaysIdle) {
    if (RtMidi::getCompiledApiByName("alsa") == RtMidi::UNSPECIFIED) GTEST_SKIP() << "no ALSA in the library";
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    ::setenv(midiApiVariable, "alsa", 1);
    Jobs jobs;
    std::unique_ptr<RtMidiTransport> transport;
    ASSERT_NO_THROW(transport = std::make_unique<RtMidiTransport>(jobs.poster()));
    ::unsetenv(midiApiVariable);
    {
        Log log(*transport);
        EXPECT_FALSE(Access::hasProbes(*transport));
        transport->rescan();
        EXPECT_FALSE(transport->isConnected());
        EXPECT_EQ(transport->portName(), "");
        transport->sendSysEx(0x19, 0, 0, 0, {});
        transport->sendPaced(0x10, 0, 0, 0, {{1}, {2}});
        transport->rescan();
        EXPECT_TRUE(log.lines.empty());
    }
    transport.reset();
    EXPECT_EQ(jobs.size(), 0u);
}

TEST_F(RtMidiTransportTest, WithoutAnyPortStaysDisconnectedAndSendsNothing) {
    // No server answers: nothing to list ports with until one does.
    EXPECT_FALSE(Access::hasProbes(*transport));
    transport->rescan();
    transport->rescan();
    EXPECT_FALSE(transport->isConnected());
    EXPECT_EQ(transport->portName(), "");
    const unsigned char raw[3] = {0x90, 60, 100};
    transport->sendRaw(raw, 3);
    transport->sendControlChange(1, 7, 100);
    transport->sendProgramChange(1, 0, 1, 2);
    transport->sendNote(1, 60, 0, true);
    transport->sendPitchBend(1, 99999);
    transport->sendSystemReset();
    transport->sendSysEx(0x19, 0, 0, 0, {1, 2, 3});
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(jobs.size(), 0u);
}

TEST_F(RtMidiTransportTest, DrainTurnsMessagesIntoListenerCallsInArrivalOrder) {
    const sysex::Bytes body = sysex::encode(0x29, 11, 127, 0, {0x00, 0x01});
    sysex::Bytes broken = body;
    broken.back() ^= 0x01;
    const std::vector<std::vector<unsigned char>> messages = {
        {0xB3, 0x07, 0x64}, // control change, channel 4
        {},                 // empty: skipped
        {0xB0, 0x07},       // control change too short
        {0xC5, 0x09},       // program change, channel 6
        {0xC0},             // program change too short
        {0x90, 0x40, 0x40}, // note on: not for the listeners
        {0xE0, 0x00, 0x40}, // pitch bend
        {0xF8},             // clock
        wire(body),         // a frame
        wire(body, false),  // a frame without its closing F7
        {0xF0},             // only the start byte
        {0xF0, 0xF7},       // an empty body
        wire(broken),       // wrong checksum
        {0xBF, 0x85, 0x90}, // data bytes arrive unmasked
        {0xCF, 0xFF},
    };
    for (const auto& m : messages) Access::received(*transport, m);
    EXPECT_EQ(jobs.runAll(), 1u);
    const std::vector<std::string> expected = {"cc 4 7 100", "pc 6 9",        "frame 41 2",
                                               "frame 41 2", "cc 16 133 144", "pc 16 255"};
    EXPECT_EQ(log->lines, expected);
    ASSERT_EQ(log->frames.size(), 2u);
    for (const auto& f : log->frames) {
        EXPECT_EQ(f.a, 11);
        EXPECT_EQ(f.b, 127);
        EXPECT_EQ(f.payload, (sysex::Bytes{0x00, 0x01}));
    }
}

TEST_F(RtMidiTransportTest, OneDrainJobPerBurst) {
    for (int i = 0; i < 50; ++i) Access::received(*transport, {0xB0, 1, static_cast<unsigned char>(i)});
    EXPECT_EQ(jobs.size(), 1u);
    jobs.runAll();
    EXPECT_EQ(log->lines.size(), 50u);
    EXPECT_EQ(log->lines.back(), "cc 1 1 49");
    // The next burst gets a job of its own.
    Access::received(*transport, {0xB0, 2, 0});
    Access::received(*transport, {0xB0, 2, 1});
    EXPECT_EQ(jobs.runAll(), 1u);
    EXPECT_EQ(log->lines.size(), 52u);
}

TEST_F(RtMidiTransportTest, DrainJobQueuedAtDestructionDoesNothing) {
    Access::received(*transport, {0xB0, 1, 2});
    ASSERT_EQ(jobs.size(), 1u);
    log.reset();
    transport.reset();
    EXPECT_EQ(jobs.runAll(), 1u);
}

TEST_F(RtMidiTransportTest, InboxIsBoundedWhileTheUiThreadLags) {
    std::vector<unsigned char> huge(RtMidiTransport::inboxLimit + 1, 0x00);
    huge[0] = 0xF0;
    Access::received(*transport, huge);
    EXPECT_EQ(jobs.size(), 0u);
    std::vector<unsigned char> half(RtMidiTransport::inboxLimit / 2, 0x00);
    half[0] = 0xF0;
    Access::received(*transport, half);
    Access::received(*transport, half);
    Access::received(*transport, {0xB0, 1, 1}); // over the limit now: dropped
    jobs.runAll();
    EXPECT_TRUE(log->lines.empty());
    // Draining frees the room again.
    Access::received(*transport, {0xB0, 1, 2});
    jobs.runAll();
    EXPECT_EQ(log->lines, (std::vector<std::string>{"cc 1 1 2"}));
}

TEST_F(RtMidiTransportTest, MessagesFromAnotherThreadArriveOnceAndInOrder) {
    constexpr int count = 5000;
    std::thread midi([this] {
        for (int i = 0; i < count; ++i)
            Access::received(
                *transport, {0xB0, static_cast<unsigned char>(i >> 7), static_cast<unsigned char>(i & 0x7F)});
    });
    std::vector<int> seen;
    struct Collect : Log {
        std::vector<int>& seen;
        Collect(Transport& t, std::vector<int>& seen) : Log(t), seen(seen) {}
        void controlChangeReceived(int, int controller, int value) override {
            seen.push_back(controller << 7 | value);
        }
    } collect(*transport, seen);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<int>(seen.size()) < count && std::chrono::steady_clock::now() < deadline) {
        if (jobs.runAll() == 0) std::this_thread::yield();
    }
    midi.join();
    jobs.runAll();
    ASSERT_EQ(static_cast<int>(seen.size()), count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST_F(RtMidiTransportTest, DisconnectDiscardsPacedFramesAndDestructionCutsThePaceShort) {
    transport->setPace(1000000);
    transport->sendPaced(0x10, 0, 0, 0, sysex::split(sysex::Bytes(700, 0x55)));
    // The sender takes the first frame, then waits out the pace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Access::pending(*transport) != 9 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Access::pending(*transport), 9u);
    Access::closePorts(*transport);
    EXPECT_EQ(Access::pending(*transport), 0u);
    transport->sendPaced(0x10, 0, 0, 0, {{1}, {2}});
    const auto start = std::chrono::steady_clock::now();
    log.reset();
    transport.reset();
    // Waiting out a pace of 1000 s would hang here; this bound is only against hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
}
