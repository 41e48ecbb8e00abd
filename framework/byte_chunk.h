#pragma once
// A growing block of bytes for plug-in state; numbers go in little-endian whatever the machine.
#include <cstdint>
#include <string>
#include <vector>

namespace iplug {

class IByteChunk {
public:
    IByteChunk() = default;
    explicit IByteChunk(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

    int Size() const { return static_cast<int>(bytes.size()); }
    std::uint8_t* GetData() { return bytes.data(); }
    const std::uint8_t* GetData() const { return bytes.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes; }
    void Clear() { bytes.clear(); }

    // New size; a negative or too large size changes nothing and gives -1. New bytes are zero.
    int Resize(int newSize);
    // Appends; the new size, or -1 (nothing appended) when it would pass the size limit.
    int PutBytes(const void* data, int size);
    int PutU32(std::uint32_t v);
    int PutF64(double v);
    int PutStr(const std::string& text) { return PutBytes(text.data(), static_cast<int>(text.size())); }

    // Reads at startPos; the position after what was read, or -1 (nothing read) when the chunk
    // holds too little there.
    int GetBytes(void* out, int size, int startPos) const;
    int GetU32(std::uint32_t& v, int startPos) const;
    int GetF64(double& v, int startPos) const;

    static constexpr int kMaxSize = 0x7FFFFFF0;

private:
    std::vector<std::uint8_t> bytes;
};

} // namespace iplug
