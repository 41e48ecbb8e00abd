// Drives a device session on the simulated instrument with arbitrary page gestures (raw JSON texts and
// gestures built of known types and fields with any values) and clock steps: nothing may crash or
// overflow, and the model must stay in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/simulated_transport.h"
#include "fuzz/fuzz_support.h"
#include "session/device_session.h"

namespace {

using json = nlohmann::json;

using ClockHost = tarven::fuzz::ClockHost;

using Reader = tarven::fuzz::Reader;

// Turns the input into a list of steps for a DeviceSession wired to a SimulatedTransport, both
// running on one ClockHost. The first byte picks the simulated firmware; after that each step byte
// chooses raw JSON text, a gesture assembled from the three tables below, or a clock advance.
// Assembled gestures get two of the four choices. Timers run only inside advance, so gestures with
// no clock step between them arrive before any pending work has run. The model's ranges are
// checked once, after a long final advance.
const char* const types[] = {
    "setParam",     "setMod",         "undo",         "undoGroup", "detach",       "init",        "reload",
    "assignVoice",  "setGlobal",      "setFlags",     "panelKey",  "setMode",      "selectGroup", "unison",
    "groupUnison",  "loadSlot",       "selectSource", "voiceKey",  "setVoiceKey",  "diagnostics", "sync",
    "sendToDevice", "discardSession", "write",        "copyGroup", "pasteGroup",   "rescan",      "note",
    "wheel",        "bend",           "factoryReset", "hostMidi",  "libraryCancel"};
// "type" is not among these, so a random field cannot replace the gesture type already set.
const char* const keys[] = {"id",   "f",      "v",      "group",    "s",      "d",     "depth",   "pos",
                            "on",   "ms",     "button", "detached", "all",    "voice", "value",   "values",
                            "ccIn", "ccOut",  "link",   "key",      "mode",   "index", "add",     "bank",
                            "sub",  "preset", "source", "field",    "action", "note",  "velocity"};
// Used as the value of any field, whether or not the word suits it.
const char* const words[] = {"wave", "extIn",         "lfoSelect",     "notePriority",
                             "hold", "presetChannel", "groupChannels", "ledBrightness",
                             "mpe",  "note",          "velocity",      "modwheel"};

// One byte picks the kind and the bytes after it supply the content: 0x0B gives 11 % 8 = 3, a
// small integer, and a following 0xFF makes it -1. The remainder 7 gives null.
json value(Reader& in) {
    switch (in.byte() % 8) {
    case 0:
        // Takes eight bytes, so the number can lie far outside the range of an int.
        return static_cast<std::int64_t>(in.raw<std::int64_t>());
    case 1:
        return in.raw<std::uint64_t>();
    case 2:
        return in.raw<double>(); // NaN and infinities included
    case 3:
        return static_cast<int>(static_cast<std::int8_t>(in.byte()));
    case 4:
        return (in.byte() & 1) != 0;
    case 5:
        return words[in.byte() % std::size(words)];
    case 6: {
        json a = json::array();
        for (int n = in.byte() % 8; n > 0; --n)
            a.push_back(static_cast<int>(static_cast<std::int8_t>(in.byte())));
        return a;
    }
    default:
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ClockHost host;
    tarven::Model model;
    Reader in{data, size};
    {
        // The session and the instrument live in this block while the host lives outside it, so
        // timers they leave behind can still fire after both are destroyed.
        tarven::SimulatedTransport sim(host);
        if (in.byte() & 1) sim.firmware = "1.1.0";
        tarven::DeviceSession session(model, sim, host, [] {});
        sim.rescan();
        // Runs the timers that fall due within two virtual seconds of the rescan, before the first
        // gesture.
        host.advance(2000);
        int steps = 0;
        while (in.more() && ++steps < 200) {
            const std::uint8_t op = in.byte();
            switch (op % 4) {
            case 0: {
                // With exceptions turned off, a bad text gives a discarded value, which is not
                // passed on. Valid JSON that is not an object still reaches the session.
                const json g = json::parse(in.text(in.byte()), nullptr, false);
                if (!g.is_discarded()) session.handleGesture(g);
                break;
            }
            case 1:
            case 2: {
                json g = json::object();
                g["type"] = types[in.byte() % std::size(types)];
                // Up to four fields. An assignment evaluates its right side first, so the value's
                // bytes come before the key byte in the input. A key drawn twice keeps the later
                // value.
                for (int n = in.byte() % 5; n > 0; --n) g[keys[in.byte() % std::size(keys)]] = value(in);
                session.handleGesture(g);
                break;
            }
            default:
                // Up to 255 * 25 = 6375 ms in one step.
                host.advance(in.byte() * 25.0);
                break;
            }
        }
        host.advance(200000);
        if (model.undo < 0 || model.undo > 50) std::abort();
        if (model.uiSelected.empty() || *model.uiSelected.begin() < 0 || *model.uiSelected.rbegin() > 5)
            std::abort();
        for (auto bits : model.voiceBits)
            if (bits < 0 || bits > 63) std::abort();
        if (model.presetChannel < 1 || model.presetChannel > 16) std::abort();
    }
    // Everything the session and the instrument armed finds them gone.
    host.advance(600000);
    return 0;
}
