// Messages from the instrument's MIDI input, as the library's thread hands them to the transport,
// then drained into listener calls. Input: messages, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device/rtmidi_transport.h"
#include "tests/device/rtmidi_support.h"

namespace {

struct Harness {
    tarven::test::Jobs jobs;
    std::unique_ptr<tarven::RtMidiTransport> transport;
    std::unique_ptr<tarven::test::ListenerLog> log;
    Harness() {
        // No MIDI system: the transport must never find a port while it is fuzzed.
        ::setenv("JACK_DEFAULT_SERVER", "tarven-fuzz-absent", 1);
        ::setenv(tarven::midiApiVariable, "jack", 1);
        transport = std::make_unique<tarven::RtMidiTransport>(jobs.poster());
        log = std::make_unique<tarven::test::ListenerLog>(*transport);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t length = data[pos++];
        const std::size_t take = length < size - pos ? length : size - pos;
        tarven::RtMidiTransportAccess::received(*h.transport,
                                                std::vector<unsigned char>(data + pos, data + pos + take));
        pos += take;
    }
    h.jobs.runAll();
    h.log->lines.clear();
    h.log->frames.clear();
    return 0;
}
