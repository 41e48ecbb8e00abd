// Arbitrary bytes as frame bodies, and the frames that parse fed to one assembler.
#include <cstddef>
#include <cstdint>

#include "model/sysex.h"

using namespace tarven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sysex::Assembler assembler;
    if (auto frame = sysex::parse(data, static_cast<int>(size))) {
        // Re-encoding a parsed frame must parse back to the same masked fields.
        const auto again = sysex::encode(frame->command, frame->a, frame->b, frame->c, frame->payload);
        if (!sysex::parse(again.data(), static_cast<int>(again.size()))) __builtin_trap();
        assembler.add(*frame);
    }
    // The raw bytes as one chunk payload too, so the assembler sees every shape.
    sysex::Frame raw{0x11, 0, 0, 0, sysex::Bytes(data, data + size)};
    if (assembler.add(raw) && assembler.complete()) {
        (void)assembler.join();
        assembler.reset();
    }
    if (assembler.expected > static_cast<std::int32_t>(sysex::maxChunks)) __builtin_trap();
    const auto unpacked = sysex::unpack7(data, size);
    if (sysex::unpack7(sysex::pack7(unpacked)) != unpacked) __builtin_trap();
    return 0;
}
