// The initial preset in the resources decodes into the sound its generator describes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/param_table.h"
#include "model/preset_image.h"

namespace {

// A path that cannot be opened gives an empty vector and no error, so a caller has to check for
// emptiness before decoding.
std::vector<std::uint8_t> readFile(const std::string& path) {
    // Binary mode keeps the bytes as stored; text mode on Windows would alter line-end bytes
    // inside the image.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InitPreset, DecodesIntoAPlayableSoundInVoiceGroupOne) {
    const auto bytes = readFile(std::string(TARVEN_SOURCE_DIR) + "/resources/init.trvn");
    ASSERT_FALSE(bytes.empty());
    std::string error;
    // decode gives an optional and reports through error, so the ASSERT has to stop the test
    // before an absent image is dereferenced.
    const auto image = tarven::PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->name, "Init");
    EXPECT_EQ(image->author, "Brenwick");
    ASSERT_EQ(image->groups.size(), 6u);
    EXPECT_EQ(image->groups[0].voices, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    // Group 0 owns voices 0 to 5, so the other five groups must be present in the image yet have
    // no voices.
    for (std::size_t g = 1; g < 6; ++g) EXPECT_TRUE(image->groups[g].voices.empty()) << g;

    struct Expect {
        const char* key;
        int value;
    };
    const Expect values[] = {{"exciterLevel", 100}, {"feedback", 90},      {"fineTune", 64},
                             {"panning", 64},       {"freqFine", 63},      {"macroEnv", 64},
                             {"pitchbendDepth", 1}, {"exciterKbReset", 1}, {"lfoAmplitude1", 0}};
    for (std::size_t g = 0; g < 6; ++g) {
        const tarven::VoiceGroup& group = image->groups[g];
        EXPECT_EQ(group.header[0], g);
        for (const auto& e : values)
            EXPECT_EQ(group.paramValue(*tarven::paramByKey(e.key)), e.value) << e.key;
        // The five silent groups carry the same sound as the first.
        EXPECT_EQ(group.sound, image->groups[0].sound);
        for (int n = 0; n < 32; ++n)
            for (int s = 0; s < tarven::modSourceCount; ++s) {
                // A disabled slot still has a sign, and it reads as 1.0 and not as 0.
                EXPECT_FALSE(group.modEnabled(n, s));
                EXPECT_EQ(group.modSign(n, s), 1.0f);
            }
    }
    // What the program reads back is what it would write.
    EXPECT_EQ(
        tarven::PresetImage::decode(image->encode().data(), static_cast<int>(image->encode().size()), error),
        image);
}

} // namespace
