#pragma once
// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 (one 32-byte block), on the system's libcrypto.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarven {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(const std::vector<std::uint8_t>& bytes);
// A key longer than the 64-byte block is hashed first, as HMAC requires.
Digest hmacSha256(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message);
// The password's bytes are the HMAC key; iterations below 1 count as 1.
Digest pbkdf2HmacSha256(const std::string& password, const std::uint8_t* salt, std::size_t saltLength,
                        int iterations);

// Overwrites the bytes in a way the compiler may not drop, for secrets that must not linger.
void wipe(void* data, std::size_t length);
void wipe(std::string& text);

} // namespace tarven
