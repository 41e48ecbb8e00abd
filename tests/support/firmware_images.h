#pragma once
// Firmware images that pass the installer's check: noise behind a vector table whose stack pointer
// lies in RAM and whose reset vector is odd and inside the region the image is written to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarven::test {

inline constexpr std::uint32_t applicationBase = 0x08020000;
inline constexpr std::uint32_t bootloaderBase = 0x08000000;

inline std::vector<std::uint8_t> firmwareImage(std::size_t size = 4096, bool bootloader = false) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    const std::uint32_t reset = (bootloader ? bootloaderBase : applicationBase) + 0x1C1;
    const std::uint8_t table[8] = {0x00,
                                   0x00,
                                   0x02,
                                   0x20,
                                   static_cast<std::uint8_t>(reset),
                                   static_cast<std::uint8_t>(reset >> 8),
                                   static_cast<std::uint8_t>(reset >> 16),
                                   static_cast<std::uint8_t>(reset >> 24)};
    std::copy(table, table + std::min<std::size_t>(8, size), bytes.begin());
    return bytes;
}

} // namespace tarven::test
