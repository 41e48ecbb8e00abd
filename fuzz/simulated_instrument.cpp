// Drives the simulated instrument with arbitrary requests, short messages and clock steps; every
// answer it delivers must be a frame a real link could carry.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/simulated_transport.h"
#include "fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ClockHost = tarven::fuzz::ClockHost;

// Only the system-exclusive callback checks anything, because its frames become MIDI data bytes,
// which have the top bit clear. The other callbacks are there to complete the interface.
struct Checker : tarven::Transport::Listener {
    void connectionChanged(bool, const std::string&) override {}
    void controlChangeReceived(int, int, int) override {}
    void programChangeReceived(int, int) override {}
    void sysExReceived(const tarven::sysex::Frame& f) override {
        // OR-ing the four fields tests them together: one field with a bit above bit 6 lifts the
        // result past 0x7F, as 0x80 | 0x01 gives 0x81.
        if ((f.command | f.a | f.b | f.c) > 0x7F) std::abort();
        for (auto v : f.payload)
            if (v > 0x7F) std::abort();
    }
};

using Reader = tarven::fuzz::Reader;

// The groups get header[8] values 0, 90 and 180. The last is above 0x7F, so the image holds a
// value that cannot travel as a plain data byte.
Bytes sampleImage() {
    tarven::PresetImage image;
    for (int g = 0; g < 3; ++g) {
        tarven::VoiceGroup group;
        group.header[0] = static_cast<std::uint8_t>(g);
        group.header[8] = static_cast<std::uint8_t>(g * 90);
        group.voices = {static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g * 40)};
        image.groups.push_back(group);
    }
    return image.encode();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and constant afterwards, so one input cannot change what the next
    // one starts from.
    static const Bytes init = sampleImage();
    ClockHost host;
    Checker checker;
    {
        // The inner block destroys the simulator while the host and the listener still exist. The
        // last clock step after the block depends on that.
        tarven::SimulatedTransport sim(host);
        sim.listeners.push_back(&checker);
        Reader in{data, size};
        if (in.byte() & 1) sim.setInitImage(init);
        sim.rescan();
        host.advance(300);
        while (in.more()) {
            // The low three bits pick the action and the higher bits stay free as flags: 0x06
            // rescans, 0x86 sends a system reset.
            const std::uint8_t op = in.byte();
            switch (op % 8) {
            case 0:
            case 1: {
                const std::uint8_t command = in.byte(), a = in.byte(), b = in.byte(), c = in.byte();
                sim.sendSysEx(command, a, b, c, in.bytes(in.byte() % 24));
                break;
            }
            case 2: {
                const std::uint8_t command = in.byte(), a = in.byte(), b = in.byte(), c = in.byte();
                std::vector<Bytes> payloads;
                // Read before the branch is chosen, so it takes an input byte even when the split
                // sample image is sent instead.
                const int n = in.byte() % 4;
                if (in.byte() & 1) {
                    payloads = tarven::sysex::split(init);
                } else {
                    for (int i = 0; i < n; ++i) payloads.push_back(in.bytes(in.byte() % 40));
                }
                sim.sendPaced(command, a, b, c, payloads);
                break;
            }
            case 3: {
                // The signed cast lets negative channels through (0xFF becomes -1), and the value
                // below runs from -38400 to 38100, far outside what a control change can hold.
                const int channel = static_cast<std::int8_t>(in.byte());
                const int controller = in.byte();
                const int value = static_cast<std::int8_t>(in.byte()) * 300;
                sim.sendControlChange(channel, controller, value);
                break;
            }
            case 4:
                sim.sendProgramChange(in.byte(), static_cast<std::int8_t>(in.byte()), in.byte(), in.byte());
                break;
            case 5:
                // Steps run from 0 to 5100, so time may also stand still between two requests.
                host.advance(in.byte() * 20.0);
                break;
            case 6:
                if (op & 0x80)
                    sim.sendSystemReset();
                else
                    sim.rescan();
                break;
            default:
                sim.sendNote(1, in.byte(), in.byte(), op & 0x10);
                break;
            }
        }
        // A long step while the listener is still attached, so that late answers are checked too.
        host.advance(20000);
    }
    // Whatever is still armed belongs to a destroyed simulator and must do nothing.
    host.advance(20000);
    return 0;
}
