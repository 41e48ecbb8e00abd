// The admin password check and the rules of the admin gestures that stand on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/admin.h"

using namespace tarven;

namespace {

// "open sesame" under the salt 00 01 ... 0f.
AdminCredentials testCredentials() {
    AdminCredentials c;
    for (std::size_t i = 0; i < c.salt.size(); ++i) c.salt[i] = static_cast<std::uint8_t>(i);
    const char* hex = "d0425ae12bbfe7119f198f61b5003fb2da5bb5b8285416529f78a205cb2737db";
    // Each key byte takes the two hex digits at 2 * i; the length 2 keeps stoi from running on
    // into the digits of the next byte.
    for (std::size_t i = 0; i < c.key.size(); ++i)
        c.key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    c.configured = true;
    return c;
}

TEST(AdminPassword, OnlyTheProvisionedPasswordOpens) {
    const auto c = testCredentials();
    EXPECT_TRUE(checkAdminPassword("open sesame", c));
    EXPECT_FALSE(checkAdminPassword("open sesamE", c));
    EXPECT_FALSE(checkAdminPassword("open sesame ", c));
    EXPECT_FALSE(checkAdminPassword("", c));

    // A difference in the last key byte is found as surely as one in the first.
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}}) {
        // A fresh copy each time, so that exactly one bit differs from the good key.
        auto other = c;
        other.key[at] ^= 0x01;
        EXPECT_FALSE(checkAdminPassword("open sesame", other)) << at;
    }
    // Salt and key still match the password here, so the refusal can come only from the configured
    // flag.
    auto unprovisioned = c;
    unprovisioned.configured = false;
    EXPECT_FALSE(checkAdminPassword("open sesame", unprovisioned));
}

TEST(AdminPassword, LockoutsDoubleUpToAMinute) {
    // Doubling from 2000 would give 64000 at n = 5, which the cap brings down to 60000.
    const std::vector<std::int32_t> expected = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (std::size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ(adminLockoutMs(static_cast<std::int32_t>(n)), expected[n]) << n;
    // Doubling this often would overflow any integer, so the cap has to hold for huge counts too.
    EXPECT_EQ(adminLockoutMs(1000000), 60000);
}

TEST(AdminSettings, Encodings) {
    using Bytes = std::vector<std::uint8_t>;
    // The fraction is scaled to 14 bits and sent as two 7-bit halves, high one first: 0.5 * 16383
    // is 8191.5, cut to 8191 = 63 * 128 + 127. Values outside 0 to 1 are clamped.
    EXPECT_EQ(adminFractionPayload(0.5), (Bytes{63, 127}));
    EXPECT_EQ(adminFractionPayload(1.2), (Bytes{127, 127}));
    EXPECT_EQ(adminFractionPayload(1.0), (Bytes{127, 127}));
    EXPECT_EQ(adminFractionPayload(-0.1), (Bytes{0, 0}));
    EXPECT_EQ(adminFractionPayload(0.0), (Bytes{0, 0}));
    EXPECT_EQ(adminFractionPayload(1e300), (Bytes{127, 127}));
    // Levels are cut to a whole number, not rounded, and held between 0 and the second argument:
    // 3.99 gives 3 and 7.9 gives 4. The values of 1e300 do not fit an integer, yet must end at the
    // limits.
    EXPECT_EQ(adminLevelPayload(7.9, 4), (Bytes{4}));
    EXPECT_EQ(adminLevelPayload(3.99, 4), (Bytes{3}));
    EXPECT_EQ(adminLevelPayload(0.99, 1), (Bytes{0}));
    EXPECT_EQ(adminLevelPayload(-3, 1), (Bytes{0}));
    EXPECT_EQ(adminLevelPayload(1e300, 4), (Bytes{4}));
    EXPECT_EQ(adminLevelPayload(-1e300, 4), (Bytes{0}));
}

TEST(AdminSettings, SerialValidation) {
    const std::string length = "the serial must be 1 to 64 characters";
    const std::string chars = "the serial takes ASCII letters and digits only";
    struct Case {
        std::string serial;
        std::string problem;
    };
    // The split literals stop the \x and \0 escapes from swallowing the digits after them. The
    // length 5 keeps the zero byte inside the serial, where it must be refused like any other
    // character.
    const Case cases[] = {
        {"TRV0001abc", ""},
        {std::string(64, 'Z'), ""},
        {std::string(65, 'Z'), length},
        {"", length},
        {"AB-12", chars},
        {"AB 12", chars},
        {"\xc3\x84"
         "B12",
         chars}, // a non-ASCII letter
        {std::string("AB\0"
                     "12",
                     5),
         chars},
    };
    for (const auto& c : cases) EXPECT_EQ(serialProblem(c.serial), c.problem) << c.serial;
}

TEST(AdminSettings, BootloaderFileName) {
    struct Case {
        const char* file;
        const char* name;
    };
    // A lower-case .bin ending gives way to the suffix if a name stands before it; otherwise the
    // suffix follows the whole text, as with "fw.BIN" and ".bin".
    const Case cases[] = {
        {"fw_v2_0_3.bin", "fw_v2_0_3_bootloader.bin"},
        {"fw.bin", "fw_bootloader.bin"},
        {"fw.BIN", "fw.BIN_bootloader.bin"},
        {".bin", ".bin_bootloader.bin"},
        {"x.bin", "x_bootloader.bin"},
        {"fw", "fw_bootloader.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(bootloaderFileName(c.file), c.name) << c.file;
}

} // namespace
