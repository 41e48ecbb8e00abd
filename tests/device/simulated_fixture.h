/*
 * Puts a simulated instrument on a clock that tests move by hand, so they can check what comes
 * back and exactly when. start() connects and empties the record, send() passes a request to sim,
 * and host.advance() lets answers fall due, which rec stores with their arrival time. framesOf,
 * values, status and joined read that record without emptying it, so clear() is needed between
 * steps whose answers must not mix. State that changes at once can be checked through slot() or
 * sim without moving the clock.
 */
#pragma once
// A simulated instrument on the fake clock with one recording listener.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/simulated_transport.h"
#include "model/preset_image.h"
#include "model/sysex.h"
#include "tests/support/fake_host.h"

namespace tarven::test {

using Bytes = std::vector<std::uint8_t>;

struct Received {
    double t = 0;
    sysex::Frame frame;
};

struct Recorder : Transport::Listener {
    explicit Recorder(FakeHost& h) : host(h) {}
    void connectionChanged(bool connected, const std::string& name) override {
        connections.push_back({host.now(), connected, name});
    }
    // Short messages from the instrument are dropped, so a test can't see them in the record.
    void controlChangeReceived(int, int, int) override {}
    void programChangeReceived(int, int) override {}
    void sysExReceived(const sysex::Frame& frame) override { frames.push_back({host.now(), frame}); }

    struct Connection {
        double t;
        bool on;
        std::string name;
    };
    FakeHost& host;
    std::vector<Connection> connections;
    std::vector<Received> frames;
};

// Three voice groups: 0 with voices {0, 1}, 1 with {2, 3}, 2 with none.
inline PresetImage sampleImage() {
    PresetImage image;
    image.name = "Init";
    // Bytes 3 and 4 are what the flag tests read back as the value 3; byte 5 is the preset's
    // unison, off here.
    image.header = {3, 4, 5, 1, 1, 0, 0, 0};
    const std::vector<std::vector<std::uint8_t>> voices{{0, 1}, {2, 3}, {}};
    for (std::size_t g = 0; g < voices.size(); ++g) {
        VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.voices = voices[g];
        // Differs from the 0.5 and 1.0 that tests write, so an untouched group can be recognised.
        group.setSoundParam(0, 0.25f);
        image.groups.push_back(group);
    }
    return image;
}

class SimulatedFixture : public ::testing::Test {
protected:
    SimulatedFixture() : sim(std::make_unique<SimulatedTransport>(host)), rec(host) {
        sim->listeners.push_back(&rec);
    }

    // With the sample image as init preset, connected, nothing recorded yet.
    void start(bool withImage = true) {
        // Without the image the simulator has no edit buffer, which one test relies on.
        if (withImage) sim->setInitImage(sampleImage().encode());
        sim->rescan();
        host.advance(300);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(sim->isConnected());
        clear();
    }
    void clear() {
        rec.frames.clear();
        rec.connections.clear();
    }
    void send(std::uint8_t command, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 0,
              Bytes payload = {}) {
        sim->sendSysEx(command, a, b, c, payload);
    }
    // Frames of one command, with their arrival relative to `since`.
    std::vector<Received> framesOf(std::uint8_t command, double since = 0) const {
        std::vector<Received> out;
        for (const auto& r : rec.frames)
            if (r.frame.command == command) out.push_back({r.t - since, r.frame});
        return out;
    }
    // Typed notifications of one type as (group, value).
    std::vector<std::pair<int, int>> values(int type) const {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : rec.frames)
            if (r.frame.command == 0x29 && r.frame.a == type)
                out.push_back({r.frame.b, unpack14(r.frame.payload)});
        return out;
    }
    Bytes status(std::uint8_t command) const {
        const auto f = framesOf(command);
        // No 7-bit payload can contain 0xFF, so a missing answer can't be mistaken for a status.
        return f.empty() ? Bytes{0xFF} : f.back().frame.payload;
    }
    // The joined data of the last chunked transfer of a command.
    Bytes joined(std::uint8_t command) const {
        sysex::Assembler assembler;
        for (const auto& r : framesOf(command)) assembler.add(r.frame);
        EXPECT_TRUE(assembler.complete());
        return assembler.join();
    }
    const LibraryEntry& slot(int index) const { return sim->slots[static_cast<std::size_t>(index)]; }

    // Must be declared before sim and rec: both are built from it, and it has to outlive them.
    FakeHost host;
    std::unique_ptr<SimulatedTransport> sim;
    Recorder rec;
};

} // namespace tarven::test
