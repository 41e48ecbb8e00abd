/*
 * Checks the preset format at three nested levels: a deflated image, the container of typed
 * sections inside it, and the payload with its voice group blocks. Helpers assemble containers
 * byte by byte, so that the reader is tested on input the writer would not produce, and other
 * tests send whole images through writer and reader and compare them. Offsets are spelled out as
 * numbers, which pins the layout itself and not just agreement between the two sides. The
 * remaining tests cover the group accessors, the size limits, the sound comparison and the
 * fixed-width text fields.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/preset_image.h"

using namespace tarven;
using Bytes = std::vector<std::uint8_t>;

namespace {

// What a reader produces from a container without voice-key records.
PresetImage plainImage() {
    PresetImage image;
    // These are the values the parser fills in when there are no records. A fresh PresetImage
    // holds 0 in the second row, so it would not compare equal after a round trip.
    image.voiceKeys = {{{60, 60, 60, 60, 60, 60}, {127, 127, 127, 127, 127, 127}, {}, {}}};
    return image;
}

// The seed makes the sound bytes differ between groups, so a mixed-up order shows in a comparison.
// The pattern wraps at 256.
VoiceGroup makeGroup(std::uint8_t number, std::uint8_t seed) {
    VoiceGroup g;
    for (std::size_t i = 0; i < g.header.size(); ++i) g.header[i] = static_cast<std::uint8_t>(number + i);
    g.header[0] = number;
    for (std::uint8_t v = 0; v < 5; ++v) g.voices.push_back(static_cast<std::uint8_t>(number * 5 + v));
    for (std::size_t i = 0; i < SoundBlock::size; ++i)
        g.sound.bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    // These calls must follow the fill, which would overwrite them. Parameter 31 and source 8 are
    // the highest indexes of the modulation table.
    g.setSoundParam(3, 0.25f);
    g.setMod(31, 8, 0.5f, -1.0f, true);
    return g;
}

PresetImage richImage() {
    PresetImage image;
    image.header = {2, 3, 4, 0, 1, 1, 9, 5};
    image.name = "Glass Harp";
    image.description = "Bowed glass, long release";
    image.author = "Test";
    image.category = 17;
    for (std::uint8_t g = 0; g < 6; ++g)
        image.groups.push_back(makeGroup(g, static_cast<std::uint8_t>(g * 31)));
    // The flags record, which carries link, is written only together with four key records, so a
    // smaller count would lose hasFlags and link on the round trip.
    image.voiceKeyCount = 4;
    image.voiceKeys = {
        {{60, 62, 64, 65, 67, 69}, {100, 101, 102, 103, 104, 105}, {1, 2, 3, 4, 5, 6}, {9, 8, 7, 6, 5, 4}}};
    image.hasFlags = true;
    image.link = true;
    image.tail = {0xAA, 0x00, 0xBB};
    // The second section is empty on purpose: a length of zero has to survive as well.
    image.sections = {{2, {1, 2, 3}}, {7, {}}};
    return image;
}

// Four magic bytes, the container version and the number of sections that follow.
Bytes header(std::uint8_t count) {
    return {'T', 'V', 'P', 'R', 1, count};
}

// A section is its type, a 16-bit length with the low byte first, and the data. The length holds
// at most 65535, so longer data must not be passed in.
void addSection(Bytes& out, std::uint8_t type, const Bytes& data) {
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
}

Bytes wrap(const Bytes& payload) {
    Bytes out = header(1);
    addSection(out, 1, payload);
    return out;
}

// The payload section of a container the writer produced.
Bytes payloadOf(const PresetImage& image) {
    // The writer puts the payload first: its type is at byte 6, its length at 7 and 8, and its
    // data from 9 on. The image must be one the writer accepts, since a refused one gives an empty
    // container with nothing to index.
    const Bytes c = image.toContainer();
    const std::size_t length = c[7] | c[8] << 8;
    return Bytes(c.begin() + 9, c.begin() + 9 + static_cast<std::ptrdiff_t>(length));
}

// Turns success into the text "parsed", so one string comparison covers both outcomes.
std::string parseError(const Bytes& container) {
    std::string error;
    const auto image = PresetImage::parse(container, error);
    return image ? "parsed" : error;
}

// Reads a float straight from the bytes, low byte first, without the group's own accessors, so
// that a wrong offset in a setter and getter pair cannot cancel out.
float floatAt(const VoiceGroup& g, std::size_t offset) {
    // The top byte is widened first, because shifting it by 24 as an int could reach the sign bit.
    const std::uint32_t bits = g.sound.bytes[offset] | g.sound.bytes[offset + 1] << 8 |
                               g.sound.bytes[offset + 2] << 16 |
                               std::uint32_t(g.sound.bytes[offset + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

TEST(PresetImage, DefaultsAndSlotText) {
    PresetImage image;
    EXPECT_EQ(image.header, (std::array<std::uint8_t, 8>{0, 0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(image.voiceKeyCount, 0);
    EXPECT_EQ(image.voiceKeys[1][0], 0);
    // Stored slot numbers count from zero and the text from one, so 0, 2, 5 reads as 1.3.6.
    EXPECT_EQ(image.slotText(), "1.1.1");
    image.header[0] = 0;
    image.header[1] = 2;
    image.header[2] = 5;
    EXPECT_EQ(image.slotText(), "1.3.6");
}

TEST(PresetImage, MinimalContainerIs179BytesAndParsesBack) {
    const PresetImage image = plainImage();
    const Bytes c = image.toContainer();
    // 6 header bytes, 3 bytes of section header and a payload of 170. The last payload byte is the
    // group count, here 0.
    ASSERT_EQ(c.size(), 179u);
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 9), (Bytes{'T', 'V', 'P', 'R', 1, 1, 1, 170, 0}));
    std::string error;
    const auto back = PresetImage::parse(c, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, image);
}

TEST(PresetImage, RichImageRoundTripsThroughContainerAndImage) {
    const PresetImage image = richImage();
    std::string error;
    const auto parsed = PresetImage::parse(image.toContainer(), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(*parsed, image);

    const Bytes encoded = image.encode();
    ASSERT_FALSE(encoded.empty());
    // encode adds deflate around the container and decode takes it off, so this covers the path
    // that the container test above leaves out.
    const auto decoded = PresetImage::decode(encoded.data(), static_cast<int>(encoded.size()), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, image);
    EXPECT_FLOAT_EQ(decoded->groups[5].soundParam(3), 0.25f);
    EXPECT_TRUE(decoded->groups[5].modEnabled(31, 8));
}

TEST(PresetImage, GroupBlockLayout) {
    const VoiceGroup g = makeGroup(2, 0);
    const Bytes block = g.toBlock();
    // The fixed 3883 bytes are 3 of magic and version, 9 of group header, 1 voice count, 2 of
    // sound length and the 3868 of the sound block.
    ASSERT_EQ(block.size(), g.voices.size() + 3883);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), (Bytes{'V', 'G', 1}));
    EXPECT_EQ(block[3], 2);
    EXPECT_EQ(block[12], 5);
    // The voices start at byte 13 and the sound length follows them, so its place moves with their
    // number. 0x0F1C, low byte first, is 3868.
    EXPECT_EQ(block[13 + 5], 0x1C);
    EXPECT_EQ(block[14 + 5], 0x0F);
    EXPECT_TRUE(std::equal(g.sound.bytes.begin(), g.sound.bytes.end(), block.begin() + 20));
}

TEST(PresetImage, SectionBeforePayloadIsKeptAndWrittenAfterIt) {
    Bytes c = header(2);
    addSection(c, 2, {0xDE, 0xAD});
    addSection(c, 1, payloadOf(plainImage()));
    c.push_back(0x55); // after the last counted section: ignored
    std::string error;
    const auto image = PresetImage::parse(c, error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->sections.size(), 1u);
    EXPECT_EQ(image->sections[0], (ContainerSection{2, {0xDE, 0xAD}}));

    const Bytes out = image->toContainer();
    // The payload counts as a section too, and type 1 in byte 6 shows that it has moved to the
    // front.
    EXPECT_EQ(out[5], 2);
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(Bytes(out.end() - 5, out.end()), (Bytes{2, 2, 0, 0xDE, 0xAD}));
    // The order of sections in the file is not part of the image, so the rewritten container still
    // parses to an equal one.
    EXPECT_EQ(PresetImage::parse(out, error), image);
}

TEST(PresetImage, SecondPayloadSectionIsKept) {
    Bytes c = header(2);
    const Bytes payload = payloadOf(plainImage());
    addSection(c, 1, payload);
    // Only the first section of type 1 is read as the payload. This one would not parse as such,
    // but it is stored untouched like an unknown type.
    addSection(c, 1, {7});
    std::string error;
    const auto image = PresetImage::parse(c, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->sections, (std::vector<ContainerSection>{{1, {7}}}));
}

TEST(PresetImage, VoiceKeyAndFlagsRecords) {
    PresetImage base = plainImage();
    Bytes payload = payloadOf(base);

    // Payload ending after the groups: defaults, no records written back.
    {
        std::string error;
        const auto image = PresetImage::parse(wrap(payload), error);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->voiceKeyCount, 0);
        EXPECT_EQ(image->voiceKeys[0][5], 60);
        EXPECT_EQ(image->voiceKeys[1][0], 127);
        EXPECT_FALSE(image->hasFlags);
        // The image holds default keys by now, but the count of 0 decides what is written, so the
        // payload stays at 170 bytes.
        EXPECT_EQ(payloadOf(*image).size(), 170u);
    }
    // Three records and a flags record: the flags are not recognised and start the tail.
    {
        Bytes p = payload;
        // A record is its length, 6, followed by six bytes.
        for (std::uint8_t k = 0; k < 3; ++k) p.insert(p.end(), {6, k, k, k, k, k, k});
        p.insert(p.end(), {1, 1});
        std::string error;
        const auto image = PresetImage::parse(wrap(p), error);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->voiceKeyCount, 3);
        EXPECT_EQ(image->voiceKeys[2][0], 2);
        EXPECT_EQ(image->voiceKeys[3][0], 0);
        EXPECT_FALSE(image->hasFlags);
        EXPECT_FALSE(image->link);
        EXPECT_EQ(image->tail, (Bytes{1, 1}));
        // Even with the flags taken as tail, writing gives back the same bytes, so nothing is lost
        // for a reader that knows more.
        EXPECT_EQ(payloadOf(*image), p);
    }
    // Four records, flags with extra bits, then a tail; a record cut short is tail too.
    {
        Bytes p = payload;
        for (std::uint8_t k = 0; k < 4; ++k) p.insert(p.end(), {6, 1, 2, 3, 4, 5, k});
        // The flags record has length 1 and the value 0xFF. The 6 after it announces six bytes but
        // one follows, and with four records already read it is tail in either case.
        p.insert(p.end(), {1, 0xFF, 6, 1});
        std::string error;
        const auto image = PresetImage::parse(wrap(p), error);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->voiceKeyCount, 4);
        EXPECT_EQ(image->voiceKeys[3][5], 3);
        EXPECT_TRUE(image->hasFlags);
        EXPECT_TRUE(image->link);
        EXPECT_EQ(image->tail, (Bytes{6, 1}));
    }
    {
        Bytes p = payload;
        p.insert(p.end(), {6, 1, 2, 3});
        std::string error;
        const auto image = PresetImage::parse(wrap(p), error);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->voiceKeyCount, 0);
        EXPECT_EQ(image->tail, (Bytes{6, 1, 2, 3}));
    }
    // hasFlags without all four records writes nothing.
    base.hasFlags = true;
    base.voiceKeyCount = 2;
    // Two records of 7 bytes each; the flags add nothing.
    EXPECT_EQ(payloadOf(base).size(), 170u + 14u);
}

TEST(PresetImage, TextFieldsAreCutToTheirWidths) {
    PresetImage image = plainImage();
    image.name = std::string(40, 'n');
    // 96 characters fill the field to the end, leaving no room for a closing zero, and must come
    // back whole.
    image.description = std::string(96, 'd');
    image.author = "five5";
    std::string error;
    const auto back = PresetImage::parse(image.toContainer(), error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, std::string(32, 'n'));
    EXPECT_EQ(back->description, std::string(96, 'd'));
    EXPECT_EQ(back->author, "five5");
}

TEST(PresetImage, ParseErrors) {
    PresetImage two = plainImage();
    two.groups = {makeGroup(0, 1), makeGroup(1, 2)};
    const Bytes good = payloadOf(two);
    // The group list starts at 170, where a 2-byte length precedes each block. Adding those 2
    // bytes and the first block's length leads to the second length field.
    const std::size_t second = 170 + 2 + good[170] + (good[171] << 8); // offset of the second length field

    // Changes one byte of a valid two-group payload, so that byte alone can cause the error.
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes p = good;
        p[at] = v;
        return wrap(p);
    };
    auto withGroup = [&](const Bytes& block) {
        Bytes p(good.begin(), good.begin() + 170);
        // The copied start still says two groups. With one block following, the count has to be 1,
        // or the list would end too early and hide the error under test.
        p[169] = 1;
        p.push_back(static_cast<std::uint8_t>(block.size() & 0xFF));
        p.push_back(static_cast<std::uint8_t>(block.size() >> 8));
        p.insert(p.end(), block.begin(), block.end());
        return wrap(p);
    };
    Bytes block = makeGroup(0, 0).toBlock(); // five voices
    Bytes shortVoices = block;
    shortVoices.resize(20);
    // Claims 20 voices from byte 13 on, while the block ends after 20 bytes in total.
    shortVoices[12] = 20;
    Bytes badLength = block;
    // With five voices the sound length sits at bytes 18 and 19.
    badLength[18] = 100;
    badLength[19] = 0;
    Bytes shortSound = block;
    // One sound byte is missing, but withGroup writes the shorter block length, so the error
    // arises inside the block and not in the group list.
    shortSound.pop_back();
    Bytes wrongMagic = block;
    wrongMagic[1] = 'X';
    Bytes onlyType2 = header(1);
    // The data is a valid payload, yet the section type alone decides whether it is read as one.
    addSection(onlyType2, 2, good);
    Bytes header2 = wrap(good);
    header2[4] = 2;
    Bytes overEnd = header(2);
    addSection(overEnd, 1, good);
    // The header announces two sections, but the second breaks off within its 3-byte section
    // header.
    overEnd.insert(overEnd.end(), {2, 0});
    Bytes lengthOverEnd = header(1);
    // Claims 65535 bytes of data and supplies one.
    lengthOverEnd.insert(lengthOverEnd.end(), {1, 0xFF, 0xFF, 0});
    // 171 bytes leave one of the two length bytes, and 172 below leave both but no block behind
    // them.
    Bytes truncatedList(good.begin(), good.begin() + 171);
    truncatedList[169] = 1;
    Bytes truncatedGroup(good.begin(), good.begin() + 172);
    truncatedGroup[169] = 1;

    // Group numbers in the messages count from one. A block cut to 14 bytes reports bad magic
    // although its first bytes are right, because it is too short to be a block at all.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "not an TVPR container"},
        {{'T', 'V', 'P', 'R', 1}, "not an TVPR container"},
        {{'T', 'V', 'P', 'X', 1, 0}, "not an TVPR container"},
        {header2, "container version 2 unsupported"},
        {overEnd, "malformed container"},
        {lengthOverEnd, "malformed container length"},
        {header(0), "no preset payload"},
        {onlyType2, "no preset payload"},
        {wrap(Bytes(good.begin(), good.begin() + 169)), "no preset payload"},
        {wrap(truncatedList), "truncated voice group list"},
        {wrap(truncatedGroup), "truncated voice group"},
        {withGroup(wrongMagic), "voice group 1: bad magic"},
        {withGroup(Bytes(block.begin(), block.begin() + 14)), "voice group 1: bad magic"},
        {patched(second + 2 + 2, 2), "voice group block version 2 unsupported"},
        {patched(second + 2 + 1, 'X'), "voice group 2: bad magic"},
        {withGroup(shortVoices), "voice group 1: truncated"},
        {withGroup(badLength), "sound block length 100, expected 3868"},
        {withGroup(shortSound), "voice group 1: truncated sound block"},
    };
    for (const auto& [container, text] : cases) EXPECT_EQ(parseError(container), text) << text;

    EXPECT_EQ(parseError(wrap(good)), "parsed");
    // A longer block is accepted and its extra bytes skipped.
    Bytes longer = block;
    longer.insert(longer.end(), {1, 2, 3});
    std::string error;
    const auto image = PresetImage::parse(withGroup(longer), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->groups[0], makeGroup(0, 0));
    // The group list moves on by the stored block length, so the extra bytes neither disturb what
    // follows nor end up in the tail.
    EXPECT_TRUE(image->tail.empty());
}

TEST(PresetImage, DecodeFailures) {
    std::string error;
    EXPECT_FALSE(PresetImage::decode(nullptr, 0, error));
    EXPECT_EQ(error, "image does not inflate");
    // The low bits of the first byte select a block type that deflate reserves, so the stream
    // fails at once.
    const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF};
    // Without this the message of the previous call would satisfy the check below.
    error.clear();
    EXPECT_FALSE(PresetImage::decode(garbage.data(), 4, error));
    EXPECT_EQ(error, "image does not inflate");
    // Inflates, but to something that is not a container.
    const Bytes text = rawDeflate({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_FALSE(PresetImage::decode(text.data(), static_cast<int>(text.size()), error));
    EXPECT_EQ(error, "not an TVPR container");
}

TEST(PresetImage, InflateIsCapped) {
    const Bytes zeros(2 * 1024 * 1024, 0);
    const Bytes bomb = rawDeflate(zeros);
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), 20000u);
    const int n = static_cast<int>(bomb.size());
    // A cap equal to the output size is still enough. One byte less gives an empty result, not the
    // part that fits.
    EXPECT_EQ(rawInflate(bomb.data(), n, zeros.size()), zeros);
    EXPECT_TRUE(rawInflate(bomb.data(), n, zeros.size() - 1).empty());
    std::string error;
    // decode applies its own cap, which is below these 2 MiB, and reports the same message as for
    // a broken stream.
    EXPECT_FALSE(PresetImage::decode(bomb.data(), n, error));
    EXPECT_EQ(error, "image does not inflate");

    // A container padded past the cap with an ignored trailing run is refused as a whole.
    Bytes padded = plainImage().toContainer();
    padded.resize(maxPresetContainerSize + 1, 0);
    const Bytes big = rawDeflate(padded);
    EXPECT_FALSE(PresetImage::decode(big.data(), static_cast<int>(big.size()), error));
    // At exactly the cap the image is accepted, and the zeros after the last counted section are
    // ignored.
    padded.resize(maxPresetContainerSize);
    const Bytes fits = rawDeflate(padded);
    EXPECT_TRUE(PresetImage::decode(fits.data(), static_cast<int>(fits.size()), error)) << error;
}

TEST(PresetImage, InflateEdges) {
    // Output of an exact multiple of the step; data after the stream end is ignored.
    const Bytes data(8192, 0x41);
    Bytes stream = rawDeflate(data);
    stream.insert(stream.end(), {1, 2, 3});
    EXPECT_EQ(rawInflate(stream.data(), static_cast<int>(stream.size()), 1 << 20), data);

    // A stream cut short gives what inflated so far.
    Bytes varied(3000);
    // Varying bytes do not shrink to a few long matches, so half of the stream yields some of the
    // output but not the whole.
    for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::uint8_t>(i * i >> 3);
    const Bytes full = rawDeflate(varied);
    const Bytes partial = rawInflate(full.data(), static_cast<int>(full.size() / 2), 1 << 20);
    ASSERT_FALSE(partial.empty());
    ASSERT_LT(partial.size(), varied.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), varied.begin()));

    EXPECT_TRUE(rawInflate(full.data(), -1, 1 << 20).empty());
    // An empty result is correct here, so a caller cannot tell an empty stream from a failed one
    // by the output. Both temporaries live until the call has returned.
    EXPECT_EQ(rawInflate(rawDeflate({}).data(), static_cast<int>(rawDeflate({}).size()), 16), Bytes{});
}

TEST(PresetImage, WriterRefusesWhatItsFieldsCannotHold) {
    // Refusal means an empty result from both writers, not a shortened preset.
    auto refused = [](const PresetImage& image) {
        return image.toContainer().empty() && image.encode().empty();
    };
    PresetImage ok = plainImage();
    ok.groups.push_back(makeGroup(0, 0));
    // From here on ok is filled to its limits: 255 voices for the one-byte count, 254 sections
    // that make 255 with the payload, and one section of 65535 bytes.
    ok.groups[0].voices.assign(255, 1);
    ok.voiceKeyCount = 4;
    ok.sections.assign(254, ContainerSection{3, Bytes(1, 0)});
    ok.sections[0].bytes.assign(65535, 9);
    // The limits must be accepted first. Then each copy below that goes one step past a limit is
    // refused for that step alone.
    ASSERT_FALSE(ok.toContainer().empty());
    std::string error;
    EXPECT_EQ(PresetImage::parse(ok.toContainer(), error), ok);

    PresetImage voices = ok;
    voices.groups[0].voices.push_back(1);
    EXPECT_TRUE(voices.groups[0].toBlock().empty());
    EXPECT_TRUE(refused(voices));

    PresetImage groups = plainImage();
    // 256 does not fit the one-byte group count, and that many blocks would also exceed the
    // payload's 65535 bytes.
    groups.groups.assign(256, VoiceGroup{});
    EXPECT_TRUE(refused(groups));

    PresetImage keys = plainImage();
    // The count may run from 0 to 4, so one value on each side is tried.
    keys.voiceKeyCount = 5;
    EXPECT_TRUE(refused(keys));
    keys.voiceKeyCount = -1;
    EXPECT_TRUE(refused(keys));

    PresetImage sections = ok;
    // With the payload this makes 256 sections.
    sections.sections.push_back({3, {}});
    EXPECT_TRUE(refused(sections));
    sections = ok;
    sections.sections[1].bytes.assign(65536, 0);
    EXPECT_TRUE(refused(sections));

    PresetImage payload = plainImage();
    // Fills the payload to exactly 65535 bytes, the most its 16-bit length can state; one more
    // byte must be refused.
    payload.tail.assign(65535 - 170, 0);
    EXPECT_FALSE(payload.toContainer().empty());
    payload.tail.push_back(0);
    EXPECT_TRUE(refused(payload));
}

// The layout adds up to the 3868 bytes of the block: 32 parameters of 116 bytes, 29 voice floats
// from 3712, 7 switch bytes from 3828, 4 LFOs with 6 bytes each from 3835, and 9 detach bytes from
// 3859.
TEST(VoiceGroup, AccessorsAddressTheFixedLayout) {
    VoiceGroup g;
    g.setSoundParam(31, 0.75f);
    EXPECT_FLOAT_EQ(floatAt(g, 31 * 116 + 4), 0.75f);
    EXPECT_FLOAT_EQ(g.soundParam(31), 0.75f);

    g.setMod(2, 8, 0.3f, 0.0f, true);
    // Within a parameter the value is at 4 and three runs of nine floats follow: depth from 8,
    // sign from 44, enabled from 80. Source 8 is therefore 32 bytes into each run.
    EXPECT_FLOAT_EQ(floatAt(g, 2 * 116 + 8 + 32), 0.3f);
    // The sign is stored as 1 or -1 and not as passed in: 0.0 becomes 1, and -0.5 below becomes
    // -1.
    EXPECT_FLOAT_EQ(floatAt(g, 2 * 116 + 44 + 32), 1.0f);
    EXPECT_FLOAT_EQ(floatAt(g, 2 * 116 + 80 + 32), 1.0f);
    EXPECT_TRUE(g.modEnabled(2, 8));
    g.setMod(2, 8, 0.3f, -0.5f, false);
    EXPECT_FLOAT_EQ(g.modSign(2, 8), -1.0f);
    EXPECT_FLOAT_EQ(floatAt(g, 2 * 116 + 80 + 32), 0.0f);
    EXPECT_FALSE(g.modEnabled(2, 8));
    // Switching a modulation off keeps its depth, so it can be switched on again unchanged.
    EXPECT_FLOAT_EQ(g.modDepth(2, 8), 0.3f);

    g.setVoiceField(28, -2.5f);
    EXPECT_FLOAT_EQ(floatAt(g, 3712 + 28 * 4), -2.5f);
    EXPECT_FLOAT_EQ(g.voiceField(28), -2.5f);

    g.setSwitchByte(5, 12);
    EXPECT_EQ(g.sound.bytes[3828 + 5], 12);
    EXPECT_EQ(g.switchByte(5), 12);
    g.setLfoByte(3, 5, 4);
    EXPECT_EQ(g.sound.bytes[3828 + 7 + 18 + 5], 4);
    EXPECT_EQ(g.lfoByte(3, 5), 4);
    g.setDetached(8, true);
    EXPECT_EQ(g.sound.bytes[SoundBlock::size - 1], 1);
    EXPECT_TRUE(g.detached(8));
    g.setDetached(8, false);
    EXPECT_FALSE(g.detached(8));

    // Little-endian on the wire: 1.0f is 00 00 80 3F.
    g.setSoundParam(0, 1.0f);
    EXPECT_EQ(Bytes(g.sound.bytes.begin() + 4, g.sound.bytes.begin() + 8), (Bytes{0, 0, 0x80, 0x3F}));
    // A stored enabled value between 0.5 and 1 still reads as enabled; 0.5 itself does not.
    g.sound.bytes[80 + 3] = 0x3F; // 0.5f = 00 00 00 3F
    EXPECT_FALSE(g.modEnabled(0, 0));
    // The bytes 00 00 01 3F are 0.50390625, just above the limit.
    g.sound.bytes[80 + 2] = 0x01;
    EXPECT_TRUE(g.modEnabled(0, 0));
}

TEST(PresetImage, SameSound) {
    const PresetImage a = richImage();
    // A lambda without captures converts to this plain function pointer, so each change works
    // solely on the preset it is given.
    struct Case {
        const char* what;
        void (*change)(PresetImage&);
        bool same;
    };
    // In the preset header bytes 5 and 6 count as sound, while 0, 3, 4 and 7 do not. In a group
    // header 3 and 6 count, while 0, 1, 2, 7 and 8 do not. Flipping a bit with ^= changes the byte
    // whatever it held.
    const Case cases[] = {
        {"name", [](PresetImage& p) { p.name = "other"; }, true},
        {"slot", [](PresetImage& p) { p.header[0] = 5; }, true},
        {"cc and selection", [](PresetImage& p) { p.header[3] = p.header[4] = p.header[7] = 0; }, true},
        {"voice keys", [](PresetImage& p) { p.voiceKeys[0][0] = 1; }, true},
        {"texts and extras",
         [](PresetImage& p) {
             p.category = 1;
             p.tail.clear();
             p.sections.clear();
             p.hasFlags = false;
         },
         true},
        {"group header 0..2, 7, 8",
         [](PresetImage& p) {
             for (int i : {0, 1, 2, 7, 8}) p.groups[1].header[i] ^= 0x40;
         },
         true},
        {"unison", [](PresetImage& p) { p.header[5] ^= 1; }, false},
        {"setting byte", [](PresetImage& p) { p.header[6] ^= 1; }, false},
        {"link", [](PresetImage& p) { p.link = !p.link; }, false},
        {"group count", [](PresetImage& p) { p.groups.pop_back(); }, false},
        {"voice list", [](PresetImage& p) { p.groups[2].voices.push_back(31); }, false},
        {"group header 6", [](PresetImage& p) { p.groups[4].header[6] ^= 1; }, false},
        {"group header 3", [](PresetImage& p) { p.groups[0].header[3] ^= 1; }, false},
        {"first sound byte", [](PresetImage& p) { p.groups[3].sound.bytes[0] ^= 1; }, false},
        {"last sound byte", [](PresetImage& p) { p.groups[5].sound.bytes[SoundBlock::size - 1] ^= 1; },
         false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the changes from adding up, and comparing both ways
        // shows that the result does not depend on which preset is asked.
        PresetImage b = a;
        c.change(b);
        EXPECT_EQ(a.sameSound(b), c.same) << c.what;
        EXPECT_EQ(b.sameSound(a), c.same) << c.what;
    }
}

TEST(FixedText, AppendAndRead) {
    Bytes out{0xEE};
    // Appends after what is already there and pads with zeros to the width, while text that is too
    // long is cut, so "toolong" at width 3 leaves "too".
    appendFixed(out, "abc", 5);
    EXPECT_EQ(out, (Bytes{0xEE, 'a', 'b', 'c', 0, 0}));
    appendFixed(out, "toolong", 3);
    EXPECT_EQ(out.size(), 9u);
    EXPECT_EQ(out.back(), 'o');

    // Reading stops at the first zero, so the C behind it is dropped. Without a zero the width is
    // the limit, and no byte past it is read.
    const Bytes field{'A', 'B', 0, 'C', 0, 0};
    EXPECT_EQ(fixedString(field.data(), 6), "AB");
    const Bytes full{'x', 'y', 'z'};
    EXPECT_EQ(fixedString(full.data(), 3), "xyz");
    EXPECT_EQ(fixedString(full.data(), 2), "xy");
}
