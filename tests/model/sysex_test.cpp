/*
 * Checks the SysEx layer in three steps that build on one another. encode and parse handle a
 * single frame with its ID, device byte, arguments and XOR checksum; pack7 and unpack7 fit 8-bit
 * data into 7-bit bytes; split and Assembler carry longer data as numbered chunks. The helpers
 * build expected bytes without calling the code under test. Random data comes from fixed seeds,
 * and the round trips join the two directions.
 */
#include "model/sysex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "model/build_config.h"

using namespace tarven;
using sysex::Bytes;

namespace {
// Builds a frame from the manufacturer ID on. The start and end bytes of a SysEx message are not
// part of these frames, neither here nor in what encode returns.
Bytes body(std::initializer_list<std::uint8_t> rest) {
    Bytes b;
    for (auto v : tarven::build::manufacturerId) b.push_back(v);
    for (auto v : rest) b.push_back(v);
    return b;
}
// XOR over all preceding bytes, cut to 7 bits so that the result is itself a legal SysEx data
// byte.
std::uint8_t checksum(const Bytes& b) {
    std::uint8_t x = 0;
    for (auto v : b) x ^= v;
    return x & 0x7F;
}
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}
} // namespace

TEST(SysexEncode, LayoutMaskingAndChecksum) {
    // The smallest frame has nine bytes: three for the ID, then the device byte 1, the command,
    // three arguments and the checksum. 0x85 must arrive as 0x05 and 0xFF as 0x7F.
    const Bytes empty = sysex::encode(0x85, 0x01, 0x02, 0xFF, {});
    ASSERT_EQ(empty.size(), 9u);
    EXPECT_EQ(empty, (body({0x01, 0x05, 0x01, 0x02, 0x7F, checksum(body({0x01, 0x05, 0x01, 0x02, 0x7F}))})));

    // 8-bit payload bytes are masked, not packed.
    const Bytes f = sysex::encode(0x10, 0, 0, 0, {0x80, 0x7F, 0xFF});
    ASSERT_EQ(f.size(), 12u);
    // The payload starts at index 8, after the ID, device byte, command and arguments.
    EXPECT_EQ(f[8], 0x00);
    EXPECT_EQ(f[9], 0x7F);
    EXPECT_EQ(f[10], 0x7F);
    EXPECT_EQ(f[11], checksum(Bytes(f.begin(), f.end() - 1)));
}

TEST(SysexParse, RoundTripAndPayloadCopiedUnchanged) {
    const Bytes f = sysex::encode(0x22, 3, 4, 5, {1, 2, 3, 0x7F});
    const auto frame = sysex::parse(f.data(), static_cast<int>(f.size()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, 0x22);
    EXPECT_EQ(frame->a, 3);
    EXPECT_EQ(frame->b, 4);
    EXPECT_EQ(frame->c, 5);
    EXPECT_EQ(frame->payload, (Bytes{1, 2, 3, 0x7F}));

    const Bytes nine = sysex::encode(0x01, 0, 0, 0, {});
    const auto minimal = sysex::parse(nine.data(), 9);
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->payload.empty());

    // The parser does not mask payload bytes: a body with a high bit keeps it.
    Bytes raw = body({0x81, 0x02, 0, 0, 0, 0x90});
    raw.push_back(checksum(raw));
    const auto kept = sysex::parse(raw.data(), static_cast<int>(raw.size()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->command, 0x02);
    EXPECT_EQ(kept->payload, Bytes{0x90});
}

TEST(SysexParse, Rejections) {
    const Bytes good = sysex::encode(0x22, 1, 2, 3, {9, 8});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // One byte short of the nine-byte minimum.
    cases.push_back({"eight bytes", Bytes(good.begin(), good.begin() + 8)});
    for (int i = 0; i < 3; ++i) {
        Bytes b = good;
        b[i] ^= 0x01;
        b.back() ^= 0x01; // keep the checksum right so only the ID is wrong
        cases.push_back({"manufacturer byte", b});
    }
    {
        Bytes b = good;
        b[3] = 0x02;
        // Changing the device byte from 1 to 2 flips two bits, so the checksum needs 0x03 to stay
        // right. The frame is then refused for its device byte alone.
        b.back() ^= 0x03;
        cases.push_back({"device byte", b});
    }
    {
        Bytes b = good;
        b.back() ^= 0x01;
        cases.push_back({"checksum", b});
    }
    for (const auto& c : cases)
        EXPECT_FALSE(sysex::parse(c.bytes.data(), static_cast<int>(c.bytes.size()))) << c.what;
    EXPECT_FALSE(sysex::parse(nullptr, 0));
}

TEST(SysexPack, KnownValuesAndShortInputs) {
    // Each group of up to seven bytes is preceded by one byte collecting their high bits, the
    // first in bit 0. 0x80 thus becomes 0x01 followed by 0x00.
    EXPECT_EQ(sysex::pack7(Bytes{0x80}), (Bytes{0x01, 0x00}));
    EXPECT_EQ(sysex::unpack7(Bytes{0x01, 0x00}), Bytes{0x80});
    EXPECT_EQ(sysex::unpack7(Bytes{0x7F, 1, 2, 3, 4, 5, 6, 7}).size(), 7u);
    // A lone prefix byte has no data after it, so nothing comes out.
    EXPECT_TRUE(sysex::unpack7(Bytes{0x7F}).empty());
    EXPECT_TRUE(sysex::pack7(Bytes{}).empty());
}

TEST(SysexPack, RoundTripAllLengths) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 200; ++n) {
        const Bytes data = randomBytes(rng, n);
        const Bytes packed = sysex::pack7(data);
        // One extra byte per started group of seven: 7 bytes pack to 8, and 8 bytes to 10.
        EXPECT_EQ(packed.size(), n + (n + 6) / 7);
        EXPECT_TRUE(std::all_of(packed.begin(), packed.end(), [](auto v) { return v < 0x80; }));
        EXPECT_EQ(sysex::unpack7(packed), data) << n;
    }
}

TEST(SysexSplit, ChunkSizesAndHeaders) {
    const auto none = sysex::split({});
    ASSERT_EQ(none.size(), 1u);
    // Empty data still takes one chunk, index 0 of 1, so the receiver gets something to complete.
    EXPECT_EQ(none[0], (Bytes{0, 0, 1, 0}));

    const auto seventy = sysex::split(Bytes(70, 0xAA));
    ASSERT_EQ(seventy.size(), 1u);
    // 70 data bytes pack to 80, and the header adds 4. The 71st byte opens a second chunk of 2
    // packed bytes plus 4.
    EXPECT_EQ(seventy[0].size(), 84u);

    const auto seventyOne = sysex::split(Bytes(71, 0xAA));
    ASSERT_EQ(seventyOne.size(), 2u);
    EXPECT_EQ(seventyOne[1].size(), 6u);
    EXPECT_EQ(Bytes(seventyOne[1].begin(), seventyOne[1].begin() + 4), (Bytes{1, 0, 2, 0}));

    // 14-bit index and count fields.
    const auto many = sysex::split(Bytes(70 * 200, 1));
    ASSERT_EQ(many.size(), 200u);
    // The low seven bits come first: 199 is 71 + 1 * 128, and the count 200 is 72 + 1 * 128.
    EXPECT_EQ(Bytes(many[199].begin(), many[199].begin() + 4), (Bytes{199 & 0x7F, 1, 200 & 0x7F, 1}));
}

TEST(SysexSplit, RefusesWhatFourteenBitsCannotCount) {
    // 16,383 chunks of 70 bytes carry 1,146,810 bytes. One byte more is refused with an empty
    // list, which cannot be confused with empty data, as that gives one chunk.
    EXPECT_EQ(sysex::split(Bytes(sysex::maxTransfer, 0)).size(), 16383u);
    EXPECT_TRUE(sysex::split(Bytes(sysex::maxTransfer + 1, 0)).empty());
}

namespace {
sysex::Frame chunkFrame(const Bytes& payload, std::uint8_t a = 1, std::uint8_t b = 2, std::uint8_t c = 3) {
    return sysex::Frame{0x11, a, b, c, payload};
}
Bytes header(int index, int count) {
    return Bytes{static_cast<std::uint8_t>(index & 0x7F), static_cast<std::uint8_t>(index >> 7),
                 static_cast<std::uint8_t>(count & 0x7F), static_cast<std::uint8_t>(count >> 7)};
}
} // namespace

TEST(SysexAssembler, StartsRestartsAndRefuses) {
    sysex::Assembler as;
    EXPECT_FALSE(as.add(chunkFrame({1, 0, 3})));   // too short
    // The return value separates wrong from merely useless chunks: false means malformed or
    // contradictory, true covers those that are ignored.
    EXPECT_TRUE(as.add(chunkFrame(header(1, 3)))); // start missed: ignored
    EXPECT_EQ(as.expected, 0);

    EXPECT_TRUE(as.add(chunkFrame(header(0, 3), 4, 5, 6)));
    EXPECT_EQ(as.expected, 3);
    EXPECT_EQ(as.a, 4);
    // This chunk has the default arguments 1, 2, 3, and the restart takes them over from 4, 5, 6,
    // which is why a is 1 after the reset.
    EXPECT_TRUE(as.add(chunkFrame(header(0, 3))));
    EXPECT_EQ(as.received, 1); // a repeated chunk 0 restarts

    // Refused chunks leave the running transfer as it was, so the right chunk 1 is still accepted
    // afterwards.
    EXPECT_FALSE(as.add(chunkFrame(header(1, 4)))); // other count
    EXPECT_FALSE(as.add(chunkFrame(header(3, 3)))); // index beyond
    EXPECT_EQ(as.received, 1);
    EXPECT_TRUE(as.add(chunkFrame(header(1, 3))));
    EXPECT_TRUE(as.add(chunkFrame(header(1, 3)))); // duplicate ignored
    EXPECT_EQ(as.received, 2);
    EXPECT_FALSE(as.complete());

    as.reset();
    EXPECT_EQ(as.expected, 0);
    EXPECT_EQ(as.a, 1); // arguments survive a reset
    EXPECT_TRUE(as.add(chunkFrame(header(0, 0))));
    EXPECT_TRUE(as.complete()); // a count of 0 is a transfer of one chunk

    // Header bytes are read as the 7-bit fields the wire carries, so a count never passes 16,383.
    sysex::Assembler wide;
    // 0x80 reads as 0, making this chunk 0, and 0xFF reads as 127: 127 + 127 * 128 = 16,383.
    EXPECT_TRUE(wide.add(chunkFrame({0x80, 0x80, 0xFF, 0xFF})));
    EXPECT_EQ(wide.expected, 16383);
    EXPECT_EQ(wide.received, 1);
}

TEST(SysexAssembler, RoundTripInAnyOrderWithDuplicates) {
    std::mt19937 rng(11);
    // The sizes lie around the chunk limit of 70, and 35,000 bytes make 500 chunks, enough to need
    // the upper header bytes.
    for (std::size_t n : {0u, 1u, 69u, 70u, 71u, 1000u, 35000u}) {
        const Bytes data = randomBytes(rng, n);
        const auto chunks = sysex::split(data);
        std::vector<std::size_t> order(chunks.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin() + 1, order.end(), rng); // chunk 0 first: it starts the transfer
        // Repeats are appended after the full set, so they arrive when the transfer is already
        // complete and must not disturb it. Chunk 0 is left out because repeating it would start
        // over.
        for (std::size_t i = 1; i < chunks.size(); i += 3) order.push_back(i);
        sysex::Assembler as;
        for (std::size_t i : order) ASSERT_TRUE(as.add(chunkFrame(chunks[i])));
        ASSERT_TRUE(as.complete()) << n;
        EXPECT_EQ(as.join(), data) << n;
    }
}
