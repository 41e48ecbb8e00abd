#pragma once
// System-exclusive frame body, 7-in-8 packing and chunked transfers of the instrument's protocol.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarven::sysex {

using Bytes = std::vector<std::uint8_t>;

// Data bytes per chunk, and the most one transfer can carry (14-bit chunk count).
inline constexpr std::size_t chunkData = 70;
inline constexpr std::size_t maxChunks = 16383;
inline constexpr std::size_t maxTransfer = chunkData * maxChunks; // 1,146,810

struct Frame {
    std::uint8_t command = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    Bytes payload;
};

// The frame body between F0 and F7; every byte written is masked to 7 bits.
Bytes encode(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c, const Bytes& payload);
// Checks manufacturer ID, device byte and checksum; empty when any fails.
std::optional<Frame> parse(const std::uint8_t* body, int length);

Bytes pack7(const std::uint8_t* data, std::size_t length);
Bytes unpack7(const std::uint8_t* data, std::size_t length);
inline Bytes pack7(const Bytes& data) {
    return pack7(data.data(), data.size());
}
inline Bytes unpack7(const Bytes& data) {
    return unpack7(data.data(), data.size());
}

// Chunk payloads of a transfer in index order; empty when the data exceeds maxTransfer
// (a 14-bit count cannot describe it and a wrapped count would corrupt the transfer).
std::vector<Bytes> split(const Bytes& data);

struct Assembler {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    std::int32_t expected = 0;
    std::int32_t received = 0;
    std::vector<std::optional<Bytes>> chunks;

    bool add(const Frame& frame);
    bool complete() const { return expected > 0 && received == expected; }
    Bytes join() const;
    void reset();
};

} // namespace tarven::sysex
