#pragma once
// The admin password check of the service page, and the pieces of its gestures that stand alone.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarven {

// What a password is checked against: the PBKDF2-HMAC-SHA-256 key of the admin password and its salt.
struct AdminCredentials {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> key{};
    bool configured = false; // false: no password opens the lock
};

inline constexpr int adminIterations = 200000;

// The salt and key this build was provisioned with.
AdminCredentials buildAdminCredentials();

// An empty password fails without a derivation. The key comparison takes the same time wherever the
// first difference lies.
bool checkAdminPassword(const std::string& password, const AdminCredentials& credentials);
bool checkAdminPassword(const std::string& password);

// Length of the lock-out after the failures-th wrong password in a row (counted from 0).
std::int32_t adminLockoutMs(std::int32_t failures);

// The 14-bit payload of an advanced fraction (high 7 bits first), or the one-byte level 0..maximum.
std::vector<std::uint8_t> adminFractionPayload(double value);
std::vector<std::uint8_t> adminLevelPayload(double value, int maximum);

// Why a serial number cannot be written, or empty when it can.
std::string serialProblem(const std::string& serial);

// The bootloader image that belongs to a firmware file: "fw.bin" gives "fw_bootloader.bin".
std::string bootloaderFileName(const std::string& file);

} // namespace tarven
