/*
 * Implements the append and read side of a chunk whose positions are plain ints. The put calls
 * extend the end and give the new size; the get calls give the position after the value, so reads
 * chain by passing each result on as the next startPos. Numbers of both widths go through PutBytes
 * and GetBytes, which hold the range checks.
 */
#include "framework/byte_chunk.h"

#include <cstring>

namespace iplug {

int IByteChunk::Resize(int newSize) {
    if (newSize < 0 || newSize > kMaxSize) return -1;
    bytes.resize(static_cast<std::size_t>(newSize));
    return newSize;
}

int IByteChunk::PutBytes(const void* data, int size) {
    // Comparing size with the room left, instead of adding it to Size(), keeps the test free of
    // int overflow.
    if (size < 0 || size > kMaxSize - Size() || (size > 0 && !data)) return -1;
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return Size();
}

int IByteChunk::PutU32(std::uint32_t v) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return PutBytes(b, 4);
}

int IByteChunk::PutF64(double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    if (PutU32(static_cast<std::uint32_t>(u)) < 0) return -1;
    return PutU32(static_cast<std::uint32_t>(u >> 32));
}

int IByteChunk::GetBytes(void* out, int size, int startPos) const {
    if (size < 0 || startPos < 0 || startPos > Size() || size > Size() - startPos) return -1;
    if (size > 0) std::memcpy(out, bytes.data() + startPos, static_cast<std::size_t>(size));
    return startPos + size;
}

int IByteChunk::GetU32(std::uint32_t& v, int startPos) const {
    std::uint8_t b[4];
    const int pos = GetBytes(b, 4, startPos);
    if (pos < 0) return -1;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return pos;
}

int IByteChunk::GetF64(double& v, int startPos) const {
    std::uint32_t lo = 0, hi = 0;
    int pos = GetU32(lo, startPos);
    if (pos >= 0) pos = GetU32(hi, pos);
    if (pos < 0) return -1;
    const std::uint64_t u = lo | (static_cast<std::uint64_t>(hi) << 32);
    std::memcpy(&v, &u, sizeof v);
    return pos;
}

} // namespace iplug
