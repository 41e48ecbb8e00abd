// Drives a device session with arbitrary frames, short messages, link changes, queued ops and clock
// steps, as a misbehaving instrument would: nothing may crash, and the model must stay in range.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "session/device_session.h"
#include "tests/support/session_probe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ClockHost = tarven::fuzz::ClockHost;

// Puts a DeviceSession on a link that discards whatever is sent, while the input plays the
// instrument's side. FuzzLink opens up the transport's notify calls, so each step can deliver a
// frame, a control or program change or a link change; other steps advance the clock or queue an
// operation through SessionProbe. Nothing ties an answer to a request, so replies can come
// unasked, late or not at all. The session is destroyed before the last advance, which runs the
// timers it left on the host.
struct FuzzLink : tarven::Transport {
    void rescan() override {}
    bool isConnected() override { return connected; }
    std::string portName() override { return connected ? "TARVEN fuzz" : ""; }
    void sendControlChange(int, int, int) override {}
    void sendProgramChange(int, int, int, int) override {}
    void sendNote(int, int, int, bool) override {}
    void sendRaw(const unsigned char*, int) override {}
    void sendPitchBend(int, int) override {}
    void sendSysEx(unsigned char, unsigned char, unsigned char, unsigned char, const Bytes&) override {}
    void sendPaced(unsigned char, unsigned char, unsigned char, unsigned char,
                   const std::vector<Bytes>&) override {}
    void sendSystemReset() override {}
    void setLink(bool on) {
        // Set before the notification, so a listener that asks isConnected or portName during the
        // call gets the new state.
        connected = on;
        notifyConnectionChanged(on, portName());
    }
    using Transport::notifyControlChange;
    using Transport::notifyProgramChange;
    using Transport::notifySysEx;
    bool connected = false;
};

using Reader = tarven::fuzz::Reader;

// Commands the instrument sends; the fuzzer picks among them more often than among all 128.
constexpr std::uint8_t answers[] = {0x11, 0x13, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                                    0x1D, 0x20, 0x21, 0x23, 0x24, 0x25, 0x27, 0x29, 0x2A, 0x2E,
                                    0x60, 0x61, 0x62, 0x66, 0x67, 0x6B, 0x6C, 0x6E, 0x6F, 0x7A};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ClockHost host;
    FuzzLink link;
    tarven::Model model;
    {
        tarven::DeviceSession session(model, link, host, [] {});
        tarven::test::SessionProbe probe(session);
        // Done once the session exists, so that it is there to react to the connection.
        link.setLink(true);
        Reader in{data, size};
        int steps = 0;
        while (in.more() && ++steps < 400) {
            const std::uint8_t op = in.byte();
            switch (op % 9) {
            case 0:
            case 1:
            case 2: {
                // The lower half of the values picks from the table and the upper half gives any
                // 7-bit command: 31 gives 31 % 30 = 1, which is 0x13, and 200 gives 0x48.
                const std::uint8_t pick = in.byte();
                tarven::sysex::Frame f;
                f.command =
                    pick < 128 ? answers[pick % sizeof answers] : static_cast<std::uint8_t>(pick & 0x7F);
                // SysEx data bytes have seven bits, so the arguments and the payload are masked to
                // that range.
                f.a = in.byte() & 0x7F;
                f.b = in.byte() & 0x7F;
                f.c = in.byte() & 0x7F;
                // The length byte asks for up to 255 bytes; the payload is shorter when the input
                // ends first.
                f.payload = in.bytes(in.byte());
                for (auto& v : f.payload) v &= 0x7F;
                link.notifySysEx(f);
                break;
            }
            case 3:
                // Channels 0 and 17 lie just outside the MIDI range of 1 to 16.
                link.notifyControlChange(in.byte() % 18, in.byte() & 0x7F, in.byte() & 0x7F);
                break;
            case 4:
                link.notifyProgramChange(1 + in.byte() % 16, in.byte() & 0x7F);
                break;
            case 5:
                // Up to 255 * 40 = 10200 ms, twice the longest answer timeout an operation below
                // can get.
                host.advance(in.byte() * 40.0);
                break;
            case 6:
                // A link that is down comes up without using a byte. One that is up goes down on
                // an even byte, and on an odd byte reports a connection it already has.
                link.setLink(!link.connected || (in.byte() & 1));
                break;
            case 7: {
                // Each of the eight bits switches one property, so completion rules that
                // contradict each other or are missing altogether occur too.
                const std::uint8_t flags = in.byte();
                tarven::DeviceSession::Op o;
                o.label = "op";
                o.send = [] {};
                o.answerCommand = answers[in.byte() % sizeof answers];
                o.completesOnAnswer = flags & 1;
                o.completesOnDone = flags & 2;
                o.taskStep = flags & 4;
                o.continueOnFailure = flags & 8;
                o.refreshListAfter = flags & 16;
                o.completesOnListRead = flags & 32;
                o.answerTimeoutMs = in.byte() * 20;
                // The extra byte is read only when its flag is set; otherwise the duration is 0.
                // The start delay works the same way.
                o.fixedDurationMs = (flags & 64) ? in.byte() * 10 : 0;
                o.startDelayMs = (flags & 128) ? in.byte() * 10 : 0;
                o.timeoutRetries = in.byte() % 4;
                o.maxRefusals = in.byte() % 4;
                // Half of the operations get a fallback, which puts a default-made operation at
                // the front of the queue.
                if (in.byte() & 1)
                    o.fallback = [&probe] { probe.queue().push_front(tarven::DeviceSession::Op{}); };
                // 216 is 6 * 6 * 6, so the slot number stays within 0 to 215.
                o.slots = {in.byte() % 216};
                probe.libraryWanted() = true;
                probe.enqueue(std::move(o));
                break;
            }
            default: {
                // A version text built from the input, so that both firmware classes are reached.
                const Bytes text = in.bytes(in.byte() % 40);
                // Unlike the frames above, this payload is not masked, so bytes over 0x7F reach
                // the session as text.
                link.notifySysEx(tarven::sysex::Frame{0x14, 0, 0, 0, text});
                break;
            }
            }
        }
        // Two virtual minutes let timeouts and retries still pending play out before the model is
        // checked.
        host.advance(120000);
        // The library is either empty or complete; a partly filled list is an error.
        if (model.library.size() != 0 && model.library.size() != 216) std::abort();
        if (model.presetChannel < 1 || model.presetChannel > 16) std::abort();
        for (int c : model.groupChannels)
            if (c < 1 || c > 16) std::abort();
    }
    // Everything the session armed finds it gone.
    host.advance(600000);
    return 0;
}
