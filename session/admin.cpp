// The service page's admin lock: password check, lock-outs, the advanced settings, the serial number and
// the bootloader write.
#include <algorithm>
#include <cmath>

#include "session/admin.h"
#include "session/admin_config.h"
#include "session/crypto.h"

namespace tarven {

AdminCredentials buildAdminCredentials() {
    AdminCredentials c;
    c.configured = build::adminConfigured;
    std::copy(std::begin(build::adminSalt), std::end(build::adminSalt), c.salt.begin());
    std::copy(std::begin(build::adminKey), std::end(build::adminKey), c.key.begin());
    return c;
}

bool checkAdminPassword(const std::string& password, const AdminCredentials& credentials) {
    if (password.empty() || !credentials.configured) return false;
    Digest derived =
        pbkdf2HmacSha256(password, credentials.salt.data(), credentials.salt.size(), adminIterations);
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < derived.size(); ++i) difference |= derived[i] ^ credentials.key[i];
    wipe(derived.data(), derived.size());
    return difference == 0;
}

bool checkAdminPassword(const std::string& password) {
    return checkAdminPassword(password, buildAdminCredentials());
}

std::int32_t adminLockoutMs(std::int32_t failures) {
    const int doublings = std::clamp(failures, 0, 5);
    return std::min(2000 << doublings, 60000);
}

std::vector<std::uint8_t> adminFractionPayload(double value) {
    // NaN counts as below zero.
    const double x = value >= 0 ? std::min(value, 1.0) : 0.0;
    const int w = static_cast<int>(x * 16383.0);
    return {static_cast<std::uint8_t>((w >> 7) & 0x7F), static_cast<std::uint8_t>(w & 0x7F)};
}

std::vector<std::uint8_t> adminLevelPayload(double value, int maximum) {
    // Clamped before the cast, which is undefined for values out of the int range.
    const double x = value >= 0 ? std::min(std::trunc(value), static_cast<double>(maximum)) : 0.0;
    return {static_cast<std::uint8_t>(x)};
}

std::string serialProblem(const std::string& serial) {
    if (serial.empty() || serial.size() > 64) return "the serial must be 1 to 64 characters";
    for (const char ch : serial) {
        const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        const bool digit = ch >= '0' && ch <= '9';
        if (!letter && !digit) return "the serial takes ASCII letters and digits only";
    }
    return {};
}

std::string bootloaderFileName(const std::string& file) {
    std::string name = file;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) name.resize(name.size() - 4);
    return name + "_bootloader.bin";
}

} // namespace tarven
