// Arbitrary bytes as frame bodies, and the frames that parse fed to an assembler made for this input
// (so that a saved input replays on its own). Input: the whole as one body, then bodies each led by
// a length byte.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "model/sysex.h"

using namespace tarven;

namespace {

// Re-encoding a parsed frame must parse back to the same fields.
void checkRoundTrip(const sysex::Frame& frame) {
    const auto again = sysex::encode(frame.command, frame.a, frame.b, frame.c, frame.payload);
    const auto back = sysex::parse(again.data(), static_cast<int>(again.size()));
    if (!back || back->command != frame.command || back->a != frame.a || back->b != frame.b ||
        back->c != frame.c || back->payload != frame.payload)
        __builtin_trap();
}

void feed(sysex::Assembler& assembler, const std::uint8_t* data, std::size_t size) {
    if (auto frame = sysex::parse(data, static_cast<int>(size))) {
        checkRoundTrip(*frame);
        assembler.add(*frame);
    }
    // The raw bytes as one chunk payload too, so the assembler sees every shape.
    sysex::Frame raw{0x11, 0, 0, 0, sysex::Bytes(data, data + size)};
    if (assembler.add(raw) && assembler.complete()) {
        (void)assembler.join();
        assembler.reset();
    }
    if (assembler.expected > static_cast<std::int32_t>(sysex::maxChunks)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sysex::Assembler assembler;
    feed(assembler, data, size);
    fuzz::Reader in{data, size};
    while (in.more()) {
        const auto body = in.bytes(in.byte());
        feed(assembler, body.data(), body.size());
    }
    const auto unpacked = sysex::unpack7(data, size);
    if (sysex::unpack7(sysex::pack7(unpacked)) != unpacked) __builtin_trap();
    return 0;
}
