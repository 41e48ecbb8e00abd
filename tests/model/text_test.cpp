/*
 * Checks the model's text helpers: base64 in both directions, trimming, and the reading and
 * writing of firmware versions. Fixed examples pin exact results, and a seeded round trip covers
 * lengths from 0 to 63, so each padding case occurs. The version texts run through one table, in
 * which a refused text carries zeros that are not compared. The tests share no state and need no
 * order.
 */
#include <gtest/gtest.h>

#include <random>

#include "model/base64.h"
#include "model/version.h"

using namespace tarven;
using Bytes = std::vector<std::uint8_t>;

TEST(Base64, KnownValues) {
    EXPECT_EQ(base64Encode({}), "");
    // One byte gives two digits: 111111 is 63, '/', and the remaining 11 filled up to 110000 is
    // 48, 'w'.
    EXPECT_EQ(base64Encode({0xFF}), "/w==");
    EXPECT_EQ(base64Encode({0x00, 0x01}), "AAE=");
    EXPECT_EQ(base64Encode({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
    EXPECT_EQ(base64Decode("AAE="), (Bytes{0x00, 0x01}));
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_EQ(base64Decode("Zm9v=YmFy"), (Bytes{'f', 'o', 'o'}));
    // The explicit length 9 keeps the zero byte and what follows it; from the bare literal the
    // string would end after Zm9v.
    EXPECT_EQ(base64Decode(std::string("Zm9v\0YmFy", 9)), (Bytes{'f', 'o', 'o'}));
    // '-' and '_' are skipped, not read as the URL-safe digits 62 and 63, which leaves Zm9v.
    EXPECT_EQ(base64Decode("Z-m_9v"), (Bytes{'f', 'o', 'o'}));
    EXPECT_TRUE(base64Decode("Z").empty());
}

TEST(Base64, RoundTrip) {
    std::mt19937 rng(3);
    for (std::size_t n = 0; n < 64; ++n) {
        Bytes b(n);
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
        const std::string t = base64Encode(b);
        EXPECT_EQ(t.size() % 4, 0u);
        EXPECT_EQ(base64Decode(t), b);
    }
}

TEST(Trim, StripsOnlyTheFourSpaces) {
    EXPECT_EQ(trim("  \t\r\n"), "");
    EXPECT_EQ(trim("\n a b \r"), "a b");
    EXPECT_EQ(trim("\va\v"), "\va\v");
}

TEST(FirmwareVersion, Parse) {
    struct Case {
        std::string text;
        bool ok;
        int major, minor, patch;
        std::string build;
    };
    // Blanks and a sign may stand before a number but no blank before a dot: "1. 2. +3" reads as
    // 1.2.3, while "1 .2.3" is refused.
    const std::vector<Case> cases = {
        {"v1.2.0 (build: 42)", true, 1, 2, 0, "42"},
        {"  2.0.3  ", true, 2, 0, 3, ""},
        {"V1.2.0", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3 build: 7", true, 1, 2, 3, "7"},
        {"1.2.3 (build: 1234567890)", true, 1, 2, 3, "1234567890"},
        {"1. 2. +3", true, 1, 2, 3, ""},
        {"-1.2.3xyz", true, -1, 2, 3, ""},
        {"1 .2.3", false, 0, 0, 0, ""},
        {"1.2.3build:", true, 1, 2, 3, ""},
        {"1.2.3 (build:  9 ) trailing", true, 1, 2, 3, "9"},
        {"2147483647.0.0", true, 2147483647, 0, 0, ""},
        {"-2147483648.0.0", true, -2147483648, 0, 0, ""},
        // Out-of-range numbers make the text unreadable.
        {"2147483648.0.0", false, 0, 0, 0, ""},
        {"1.99999999999999999999999.0", false, 0, 0, 0, ""},
        {"1.2.-2147483649", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"v", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto v = FirmwareVersion::parse(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (!v) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
    }
}

TEST(FirmwareVersion, TextAndGeneration) {
    EXPECT_EQ((FirmwareVersion{1, 2, 0, "42"}.toString()), "v1.2.0 (build 42)");
    EXPECT_EQ((FirmwareVersion{1, 2, 0, ""}.toString()), "v1.2.0");
    // The patch number does not count: 1.1.9 is still not newer than 1.1, but 1.2.0 is.
    for (auto [v, newer] : std::vector<std::pair<FirmwareVersion, bool>>{
             {{1, 1, 9, ""}, false}, {{0, 9, 0, ""}, false}, {{1, 2, 0, ""}, true}, {{2, 0, 0, ""}, true}})
        EXPECT_EQ(v.newerThan1_1(), newer) << v.toString();
}
