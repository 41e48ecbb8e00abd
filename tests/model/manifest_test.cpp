/*
 * Builds manifests in memory and checks how they are parsed, then checks the payload that carries
 * a slot's texts and category, and the two text helpers. The parser tests start from
 * blankManifest, a valid header over zeroed entries, and overwrite chosen bytes directly or
 * through entryAt and put. The payload tests compare with plain bytes run through sysex::pack7, or
 * unpack the result to look inside.
 */
#include <gtest/gtest.h>

#include "model/manifest.h"
#include "model/sysex.h"

using namespace tarven;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The header is four magic bytes and a 32-bit version, low byte first. A size other than
// manifestSize makes short or overlong input; it must be at least 5 for the writes below.
Bytes blankManifest(std::size_t size = manifestSize) {
    Bytes m(size, 0);
    m[0] = 'P';
    m[1] = 'R';
    m[2] = 'O';
    m[3] = 'M';
    m[4] = 1;
    return m;
}

void put(Bytes& m, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
}

std::size_t entryAt(std::size_t slot) {
    return 8 + slot * manifestEntrySize;
}

} // namespace

TEST(Manifest, BlankManifestHas216EmptySlots) {
    std::string error;
    const auto entries = parseManifest(blankManifest(), error);
    ASSERT_TRUE(entries) << error;
    ASSERT_EQ(entries->size(), 216u);
    for (const LibraryEntry& e : *entries) EXPECT_TRUE(e.empty);
    // The slot index splits in base 6: 215 = 5 * 36 + 5 * 6 + 5, and 43 = 1 * 36 + 1 * 6 + 1.
    EXPECT_EQ((*entries)[215].bank, 5);
    EXPECT_EQ((*entries)[215].sub, 5);
    EXPECT_EQ((*entries)[215].preset, 5);
    EXPECT_EQ((*entries)[43].bank, 1);
    EXPECT_EQ((*entries)[43].sub, 1);
    EXPECT_EQ((*entries)[43].preset, 1);
}

TEST(Manifest, EntriesReadFromTheirFields) {
    Bytes m = blankManifest(manifestSize + 10); // bytes beyond the table are ignored
    // Slot 100 is 2 * 36 + 4 * 6 + 4, hence bank 2, sub 4 and preset 4 below.
    const std::size_t a = entryAt(100);
    m[a] = 5; // the entry's own slot bytes do not count
    m[a + 1] = 5;
    m[a + 2] = 5;
    put(m, a + 3, std::string("AB\0C", 4));
    m[a + 35] = 7;
    put(m, a + 36, std::string(96, 'd'));
    put(m, a + 132, "me");
    // A category or an author alone is enough to make a slot count as filled.
    m[entryAt(3) + 35] = 1;
    put(m, entryAt(4) + 132, "x");

    std::string error;
    const auto entries = parseManifest(m, error);
    ASSERT_TRUE(entries) << error;
    const LibraryEntry& e = (*entries)[100];
    EXPECT_EQ(e.bank, 2);
    EXPECT_EQ(e.sub, 4);
    EXPECT_EQ(e.preset, 4);
    EXPECT_EQ(e.name, std::string("AB\0C", 4));
    EXPECT_EQ(e.category, 7);
    EXPECT_EQ(e.description, std::string(96, 'd'));
    EXPECT_EQ(e.author, "me");
    EXPECT_FALSE(e.empty);
    EXPECT_FALSE((*entries)[3].empty);
    EXPECT_FALSE((*entries)[4].empty);
    EXPECT_TRUE((*entries)[5].empty);
}

TEST(Manifest, ChecksSizeThenMagicThenVersion) {
    Bytes shortBadMagic = blankManifest(manifestSize - 1);
    shortBadMagic[0] = 'X';
    Bytes badMagicAndVersion = blankManifest();
    badMagicAndVersion[3] = 'N';
    badMagicAndVersion[4] = 2;
    Bytes version2 = blankManifest();
    version2[4] = 2;
    Bytes versionHigh = blankManifest();
    versionHigh[4] = versionHigh[5] = versionHigh[6] = versionHigh[7] = 0xFF;
    // Byte 5 is worth 256, so a check of byte 4 alone would read this version as 0.
    Bytes version256 = blankManifest();
    version256[4] = 0;
    version256[5] = 1;

    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "manifest too short (0 bytes)"},
        {shortBadMagic, "manifest too short (35431 bytes)"},
        {badMagicAndVersion, "bad manifest magic"},
        {version2, "unsupported manifest version 2"},
        {version256, "unsupported manifest version 256"},
        {versionHigh, "unsupported manifest version 4294967295"},
    };
    for (const auto& [data, text] : cases) {
        std::string error;
        EXPECT_FALSE(parseManifest(data, error)) << text;
        EXPECT_EQ(error, text);
    }
}

// The first byte is a mask of the fields present: 1 name, 2 category, 4 description, 8 author.
// Three text lengths follow, then the fields in that order. An empty string still sets its bit, as
// in 0x0D with three zero lengths, which keeps a cleared text apart from one left out.
TEST(SlotMeta, PayloadLayout) {
    using S = std::optional<std::string>;
    struct Case {
        S name;
        std::optional<int> category;
        S description;
        S author;
        Bytes plain;
    };
    const Case cases[] = {
        {"abc", {}, {}, {}, {0x01, 3, 0, 0, 'a', 'b', 'c'}},
        {{}, 12, {}, {}, {0x02, 0, 0, 0, 0x0C}},
        {"", {}, "", "", {0x0D, 0, 0, 0}},
        {"n", 127, "d", "au", {0x0F, 1, 1, 2, 'n', 127, 'd', 'a', 'u'}},
    };
    for (const Case& c : cases) {
        const Bytes packed = slotMetaPayload(c.name, c.category, c.description, c.author);
        EXPECT_EQ(packed, sysex::pack7(c.plain));
        for (std::uint8_t b : packed) EXPECT_LT(b, 0x80);
    }

    // Long texts are cut to 32 and 64 bytes. The author has 15 + 2 = 17 bytes and comes out as 15,
    // since its two-byte character is dropped whole.
    const Bytes full = sysex::unpack7(
        slotMetaPayload(std::string(40, 'n'), 0, std::string(70, 'd'), std::string(15, 'a') + "\xC3\xA9"));
    ASSERT_EQ(full.size(), 4u + 32 + 1 + 64 + 15);
    EXPECT_EQ(Bytes(full.begin(), full.begin() + 4), (Bytes{0x0F, 32, 64, 15}));
    EXPECT_EQ(full[4 + 32], 0);
    EXPECT_EQ(full.back(), 'a');
}

TEST(Utf8, TruncateNeverSplitsASequence) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string face = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts bytes: 31 letters plus a two-byte character make 33, so a limit of 32 falls
    // back to 31 while 33 keeps the whole text.
    const Case cases[] = {
        {std::string(31, 'a') + "\xC3\xA9", 32, std::string(31, 'a')},
        {std::string(31, 'a') + "\xC3\xA9", 33, std::string(31, 'a') + "\xC3\xA9"},
        {face + "abc", 3, ""},
        {face + "abc", 4, face},
        {"a" + euro + "b", 3, "a"},
        {"a" + euro + "b", 4, "a" + euro},
        {"ab" + euro, 4, "ab"},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"", 5, ""},
        // Nothing to measure from: left as cut.
        {"\x80\x80\x80\x80", 2, "\x80\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncateUtf8(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(Utf8, TrimmedFieldKeepsInteriorZeros) {
    const Bytes field{'A', 'B', 0, 'C', 0, 0};
    EXPECT_EQ(trimmedField(field.data(), field.size()), std::string("AB\0C", 4));
    const Bytes zeros(4, 0);
    EXPECT_EQ(trimmedField(zeros.data(), zeros.size()), "");
    EXPECT_EQ(trimmedField(field.data(), 2), "AB");
}
