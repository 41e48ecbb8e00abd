/*
 * Converts bytes to Base64 text and back, using one alphabet for encoding and a reverse table
 * built from it at compile time for decoding.
 */
#include "model/base64.h"

#include <array>

namespace tarven {
namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit value, or to -1 if it is not in the alphabet, which is how the
// decoder knows what to skip.
constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr auto reverse = makeReverse();
} // namespace

std::string base64Encode(const std::vector<std::uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t left = data.size() - i;
        // Missing bytes count as zero bits and their characters become '='. The single byte 0x4D
        // gives the values 19 and 16, so the text is "TQ==".
        std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
        if (left > 1) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (left > 2) n |= data[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(left > 1 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back(left > 2 ? alphabet[n & 63] : '=');
    }
    return out;
}

std::vector<std::uint8_t> base64Decode(const std::string& text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == '=' || ch == '\0') break;
        const int v = reverse[static_cast<unsigned char>(ch)];
        if (v < 0) continue;
        // Old bits run off the top of the accumulator harmlessly, as fewer than eight are still
        // wanted. Bits left at the end are dropped: "TQ" holds 12 bits and yields one byte.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace tarven
