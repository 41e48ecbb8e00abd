/*
 * Checks how a Model's state is written as JSON text and read back. Images travel in that text as
 * an encoded string, while the selected groups and the MIDI flag are plain members. Refused texts
 * must leave the model untouched, whereas a bad image inside a good text costs only the image.
 * When the model is already synced, a loaded image is compared by sound and, if different, waits
 * as the pending project beside the current one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/base64.h"
#include "model/json_text.h"
#include "model/model.h"

using namespace tarven;
using nlohmann::json;

namespace {

// The sound value goes into parameter 0 of all six groups, so two images made with the same value
// differ at most in name.
PresetImage imageNamed(const std::string& name, float sound) {
    PresetImage image;
    image.name = name;
    image.header = {0, 1, 2, 1, 1, 0, 0, 0};
    for (std::uint8_t g = 0; g < 6; ++g) {
        VoiceGroup vg;
        vg.header[0] = g;
        vg.voices = {g};
        vg.setSoundParam(0, sound);
        image.groups.push_back(vg);
    }
    return image;
}

// What the image looks like after a trip through its byte form.
PresetImage decoded(const PresetImage& image) {
    std::string error;
    const auto bytes = image.encode();
    auto back = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    EXPECT_TRUE(back.has_value()) << error;
    return *back;
}

// Returns the encoded text as it stands, or an empty string without an image, so states can be
// compared by image alone.
std::string imageField(const std::string& state) {
    const json parsed = json::parse(state);
    return parsed.contains("image") ? parsed["image"].get<std::string>() : std::string();
}

} // namespace

// The members come out in alphabetical order because nlohmann::json keeps object keys sorted;
// without an image the member is left out altogether.
TEST(PluginState, NoImageTextIsExact) {
    EXPECT_EQ(Model().saveState(), R"({"hostMidiIn":false,"stateVersion":2,"uiSelected":[0]})");
}

TEST(PluginState, RoundTripIntoANewModel) {
    Model saved;
    saved.uiSelected = {1, 4};
    saved.hostMidiIn = true;
    saved.applyPresetImage(imageNamed("K\xC3\xBChl", 0.25f));
    const std::string text = saved.saveState();
    // rfind with position 0 only matches at the start, so this is a prefix test. The encoded image
    // between prefix and ending is covered by the comparisons after loading.
    EXPECT_EQ(text.rfind(R"({"hostMidiIn":true,"image":")", 0), 0u) << text;
    EXPECT_NE(text.find(R"(","stateVersion":2,"uiSelected":[1,4]})"), std::string::npos) << text;

    Model loaded;
    EXPECT_TRUE(loaded.loadState(text));
    EXPECT_EQ(loaded.uiSelected, (std::set<int>{1, 4}));
    EXPECT_TRUE(loaded.hostMidiIn);
    // The expected image takes the same trip through bytes as the loaded one, so anything the
    // encoding does to the values is on both sides.
    const PresetImage expected = decoded(*saved.current);
    ASSERT_TRUE(loaded.current && loaded.project);
    EXPECT_EQ(*loaded.current, expected);
    EXPECT_EQ(*loaded.project, expected);
    // Loading fills both images of an empty model, but does not make it count as synced.
    EXPECT_FALSE(loaded.synced);
    EXPECT_EQ(loaded.saveState(), text);
}

TEST(PluginState, UiSelectedIsLimitedBeforeConversion) {
    // Numbers are clamped to 0..5 and lose their fraction, other types are dropped, and an empty
    // result becomes {0}. So [7, -2, 2.9, "x"] gives 5, 0 and 2. The huge values would not fit an
    // int, hence the clamp has to come before the conversion.
    const std::vector<std::pair<std::string, std::set<int>>> cases = {
        {R"([7, -2, 2.9, "x"])", {0, 2, 5}},
        {"[]", {0}},
        {R"("3")", {0}},
        {"[null, true, [1], {}]", {0}},
        {"[3.999, -0.9]", {3, 0}},
        {"[1e300, -1e300]", {5, 0}},
        {"[18446744073709551615, -9223372036854775808]", {5, 0}},
        {"[4, 4, 4.5]", {4}},
    };
    for (const auto& [selected, expected] : cases) {
        Model model;
        // Differs from the fallback {0}, so a load that left the selection alone would show.
        model.uiSelected = {3};
        model.loadState(R"({"uiSelected":)" + selected + "}");
        EXPECT_EQ(model.uiSelected, expected) << selected;
    }
    Model model;
    model.uiSelected = {3};
    model.hostMidiIn = true;
    // A missing selection falls back to {0} instead of keeping {3}, and the number 1 does not pass
    // for true.
    model.loadState(R"({"hostMidiIn":1})");
    EXPECT_EQ(model.uiSelected, std::set<int>{0});
    EXPECT_FALSE(model.hostMidiIn);
}

TEST(PluginState, GarbageChangesNothing) {
    Model model;
    model.uiSelected = {2, 3};
    model.hostMidiIn = true;
    model.applyPresetImage(imageNamed("Keep", 0.5f));
    const json before = model.snapshotJson();
    const std::string saved = model.saveState();
    // The surrounding object is a level too: nested(20) is 21 levels deep and refused, nested(5)
    // is 6 and accepted.
    const auto nested = [](int depth) {
        return R"({"uiSelected":[1],"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // Several texts carry a selection of [1] while the model holds {2, 3}, so a state applied in
    // part before the refusal would be noticed.
    const std::vector<std::string> texts = {
        "",         "null",        "[]",       "[{\"uiSelected\":[1]}]", "{\"uiSelected\":[1]",
        "\"text\"", "42",          "not json", "{\"a\":\"\xFF\"}",       "{\"uiSelected\":[1]} trailing",
        nested(20), nested(200000)};
    for (const std::string& text : texts) {
        EXPECT_FALSE(model.loadState(text)) << text.substr(0, 40);
        EXPECT_EQ(model.snapshotJson(), before) << text.substr(0, 40);
        EXPECT_EQ(model.saveState(), saved) << text.substr(0, 40);
    }
    // Within the bound the state applies.
    EXPECT_TRUE(model.loadState(nested(5)));
    EXPECT_EQ(model.uiSelected, std::set<int>{1});
}

TEST(PluginState, ImagesThatDoNotDecodeLeaveBothImages) {
    Model model;
    model.applyPresetImage(imageNamed("Current", 0.5f));
    // Project and current get different sounds, so overwriting one with the other cannot go
    // unseen.
    model.project = imageNamed("Project", 0.75f);
    model.projectPending = true;
    const PresetImage current = *model.current;
    const PresetImage project = *model.project;
    const std::vector<std::uint8_t> notDeflate = {'T', 'V', 'P', 'R', 1, 0, 0xFF, 0xFF};
    // The decoding is made to fail at different stages: two strings are proper base64 around
    // unusable bytes, and "!!!!" is not base64 at all.
    for (const std::string& image : {base64Encode(notDeflate), base64Encode(rawDeflate({'T', 'V', 'X'})),
                                     std::string("!!!!"), std::string()}) {
        model.loadState(R"({"image":")" + image + R"(","uiSelected":[5]})");
        EXPECT_EQ(*model.current, current);
        EXPECT_EQ(*model.project, project);
        EXPECT_TRUE(model.projectPending);
        EXPECT_EQ(model.uiSelected, std::set<int>{5}); // the rest of the state still applies
    }
    model.loadState(R"({"image":42})");
    EXPECT_EQ(*model.current, current);
    EXPECT_EQ(*model.project, project);
}

TEST(PluginState, SyncedModelComparesTheSound) {
    const PresetImage onDevice = imageNamed("On device", 0.5f);
    Model saver;
    // Same sound value as the image on the device under another name, which must count as no
    // difference.
    saver.applyPresetImage(imageNamed("Renamed only", 0.5f));
    const std::string sameSound = saver.saveState();
    saver.applyPresetImage(imageNamed("Other", 0.9f));
    const std::string otherSound = saver.saveState();

    Model model;
    model.applyPresetImage(onDevice);
    ASSERT_TRUE(model.synced);
    model.loadState(sameSound);
    EXPECT_FALSE(model.project.has_value());
    EXPECT_FALSE(model.projectPending);
    EXPECT_EQ(model.current->name, "On device");

    // Here 0.9 meets 0.5, so the loaded image is kept as project and marked pending, while the
    // current image and the synced flag stay.
    model.loadState(otherSound);
    ASSERT_TRUE(model.project.has_value());
    EXPECT_TRUE(model.projectPending);
    EXPECT_EQ(model.current->name, "On device");
    EXPECT_TRUE(model.synced);
    // Saving again before the instrument has the sound keeps the project's sound.
    EXPECT_EQ(imageField(model.saveState()), imageField(otherSound));
    // With nothing pending, saving goes back to the current image, whose sound is still 0.5.
    model.projectPending = false;
    EXPECT_NE(imageField(model.saveState()), imageField(otherSound));
}
