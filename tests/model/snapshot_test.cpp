/*
 * Checks the JSON that a Model reports about itself, as a document and as text. The tests set up a
 * Model by writing its fields or applying a preset image, then compare snapshotJson, groupJson or
 * libraryJson with literal JSON. The first test pins a new model completely, and later ones cover
 * the members that appear or change only with certain state. The closing test takes snapshotText,
 * which goes from model to text in one call, and demands the same bytes as dumping the document,
 * using the deliberately awkward contents of richModel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "model/json_text.h"
#include "model/model.h"
#include "model/snapshot.h"

using namespace tarven;
using nlohmann::json;

namespace {

// Six voice groups, group i on voice i, with a neutral sound block (no modulation).
PresetImage sixGroupImage() {
    PresetImage image;
    // The first three bytes are zero-based bank, sub and num, so 1, 2, 5 is reported as slot
    // "2.3.6"; the next two are ccIn and ccOut. The five values differ, so a test fails if two of
    // them are swapped.
    image.header = {1, 2, 5, 3, 4, 0, 0, 0};
    image.name = "Glass Harp";
    image.description = "Bowed glass";
    image.author = "Test";
    image.category = 17;
    // Four rows with one column per voice: note, velocity, aftertouch, modwheel. Voice 1 therefore
    // reads 62, 101, 2 and 8, which the preset test expects back as one object.
    image.voiceKeys = {
        {{60, 62, 64, 65, 67, 69}, {100, 101, 102, 103, 104, 105}, {1, 2, 3, 4, 5, 6}, {9, 8, 7, 6, 5, 4}}};
    for (std::uint8_t g = 0; g < 6; ++g) {
        VoiceGroup vg;
        // Byte 0 is the group's own index, bytes 1 and 2 are ccIn and ccOut, and bytes 4 and 5 are
        // hold and extIn. VoiceGroupWithAnImage reads 10, 11, 14 and 15 back from here.
        vg.header = {g, 10, 11, 0, 14, 15, 0, 0, 0};
        vg.voices = {g};
        image.groups.push_back(vg);
    }
    return image;
}

// Comparing the whole key set catches an unexpected member as well as a missing one, which checks
// on single values would not.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

} // namespace

TEST(Snapshot, NewModelGolden) {
    // Template for a group without an image: it has no ccIn, ccOut, hold or extIn, and its params
    // stay an empty object.
    const json group = json::parse(
        R"({"channel":2,"detached":[],"index":0,"mods":[],"params":{},"selectedLfo":0,"selectedSource":0,
            "unison":false,"voices":[]})");
    json groups = json::array();
    for (int g = 0; g < 6; ++g) {
        json one = group;
        // Groups start on channels 2 to 7, matching groupChannels below, because channel 1 is the
        // preset channel.
        one["channel"] = g + 2;
        one["index"] = g;
        groups.push_back(one);
    }
    // A changed default or a new member in the snapshot has to be entered here too. In many places
    // -1 marks a value that has not been reported yet, while firmware and port are null.
    json expected = json::parse(R"({
      "admin":{"advanced":{"catchupDelta":-1.0,"extInConsumerLevel":-1,"moveDetectDelta":-1.0,
               "moveHysteresis":-1.0,"moveThreshold":-1.0,"thdLevel":-1,"voiceLevelExponent":-1.0},
               "bootloaderStep":"","error":false,"lockoutMs":0,"status":"","statusSeq":0,"unlocked":false},
      "automationTarget":-1,"busy":"","busyWait":false,"connection":"no port",
      "device":{"build":"","powerUps":-1,"serial":"","silentRetries":0,"totalMinutes":-1,"uuid":"","version":""},
      "editorApi":false,"extInJack":false,"factoryResetting":false,"firmware":null,
      "firmwareUpdate":{"available":false,"changelogError":"","changelogSeq":0,"done":false,"error":"",
               "failed":false,"fetchError":"","fetchedBytes":0,"fetchedFrom":"","fetchedVersion":"",
               "fetching":false,"list":[],"listError":"","listLoading":false,"percent":0.0,"result":"",
               "running":false,"stage":""},
      "globals":{"brightness":-1,"catchup":-1,"groupChannels":[2,3,4,5,6,7],"local":-1,"mpe":false,
               "pgmIn":-1,"pgmOut":-1,"presetChannel":1},
      "hasCopiedGroup":false,"host":"","hostMidiIn":false,"initAvailable":false,
      "key":{"index":-1,"pressed":false,"seq":0},
      "library":{"busy":false,"done":0,"error":false,"exportSeq":0,"loaded":false,"status":"","statusSeq":0,
               "task":"","total":0,"used":0,"version":0},
      "playing":0,"port":null,
      "preset":{"ccIn":1,"ccOut":1,"channel":1,"dirty":false,"link":false,"mode":0,"mpe":false,
               "selectedGroup":0,"unison":false},
      "reading":"","session":{"pending":false},"subscribed":false,"synced":false,
      "transport":{"bpm":0.0,"playing":false},"ui":{"selected":[0],"targets":[0]},"undo":0,"version":"2.0.3"
    })");
    expected["groups"] = groups;

    const Model model;
    const json snapshot = model.snapshotJson();
    // Checked apart from the comparison below so that an added or lost top-level member shows up
    // as a plain count: 29 in the literal plus groups.
    EXPECT_EQ(snapshot.size(), 30u);
    // The library compares numbers by value, so -1 and -1.0 are equal here. Only the text test
    // below notices when a float turns into an integer.
    EXPECT_EQ(snapshot, expected) << snapshot.dump(1);
}

TEST(Snapshot, TextIsCompactWithSortedKeys) {
    Model model;
    // 0.3f has no exact binary form. Widened to double it prints as 0.30000001192092896, so the
    // expected text shows that the float is not rounded back to 0.3.
    model.firmwareUpdate.progress.percent = 0.3f;
    const std::string text = jsonText(model.snapshotJson());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It also pins -1.0 for a float beside -1 for an integer.
    EXPECT_EQ(text.rfind("{\"admin\":{\"advanced\":{\"catchupDelta\":-1.0,\"extInConsumerLevel\":-1,", 0),
              0u);
    // Parsing stores object keys in sorted order, so equality with the new dump proves the key
    // order along with the compactness.
    EXPECT_EQ(text, json::parse(text).dump()); // no white space between tokens
    EXPECT_NE(text.find("\"percent\":0.30000001192092896,"), std::string::npos);
    EXPECT_NE(text.find(",\"version\":\"2.0.3\"}"), std::string::npos);
}

TEST(Snapshot, InvalidUtf8TextsAreReplacedNotThrown) {
    Model model;
    model.applyPresetImage(sixGroupImage());
    // 0xC3 announces a two-byte character, but 0x28 is a plain "(" and cannot continue it. The
    // result is one replacement character, the bracket kept, and another replacement for 0xFF,
    // which is not valid anywhere in UTF-8.
    model.current->name = "Pad \xC3\x28 \xFF";
    model.library.resize(1);
    // The first two bytes of a three-byte character. The cut sequence becomes a single replacement
    // character, not one per byte.
    model.library[0].author = "\xE2\x82";
    EXPECT_THROW((void)model.snapshotJson().dump(), json::type_error); // what a plain dump would do
    const json back = json::parse(jsonText(model.snapshotJson()));
    EXPECT_EQ(back["preset"]["name"], "Pad \xEF\xBF\xBD( \xEF\xBF\xBD");
    EXPECT_EQ(json::parse(jsonText(model.libraryJson()))["entries"][0]["author"], "\xEF\xBF\xBD");
}

TEST(Snapshot, PresetKeysFollowTheImage) {
    Model model;
    model.applyPresetImage(sixGroupImage());
    // The channel is model state and not part of the image, so it is set separately and must come
    // through as 9.
    model.presetChannel = 9;
    json preset = model.snapshotJson()["preset"];
    // groupDirty is absent from this set because groupDirtyKnown is still false; the end of the
    // test switches it on.
    EXPECT_EQ(keysOf(preset),
              (std::set<std::string>{
                  "author", "bank",          "category", "ccIn", "ccOut",  "channel",  "description",
                  "dirty",  "link",          "mode",     "mpe",  "name",   "noteKeys", "noteVelocities",
                  "num",    "selectedGroup", "slot",     "sub",  "unison", "voiceKeys"}));
    EXPECT_EQ(preset["bank"], 1);
    EXPECT_EQ(preset["sub"], 2);
    EXPECT_EQ(preset["num"], 5);
    EXPECT_EQ(preset["ccIn"], 3);
    EXPECT_EQ(preset["ccOut"], 4);
    EXPECT_EQ(preset["channel"], 9);
    EXPECT_EQ(preset["slot"], "2.3.6");
    EXPECT_EQ(preset["name"], "Glass Harp");
    EXPECT_EQ(preset["category"], 17);
    EXPECT_EQ(preset["noteKeys"], json::parse("[60,62,64,65,67,69]"));
    EXPECT_EQ(preset["noteVelocities"], json::parse("[100,101,102,103,104,105]"));
    EXPECT_EQ(preset["voiceKeys"][1],
              json::parse(R"({"aftertouch":2,"modwheel":8,"note":62,"velocity":101})"));

    // The instrument's dirty report adds the per-group flags.
    model.groupDirtyKnown = true;
    model.groupDirty[4] = true;
    preset = model.snapshotJson()["preset"];
    EXPECT_EQ(preset["groupDirty"], json::parse("[false,false,false,false,true,false]"));
}

TEST(Snapshot, ConditionalTopLevelValues) {
    Model model;
    // 1.2.0 turns editorApi on, and 1.1.9 further down turns it off again.
    model.firmware = FirmwareVersion{1, 2, 0, "2609221029"};
    model.stats = DeviceStats{1, 2, 3, 4, 5, 6, 7, 8, 9};
    model.port = "TARVEN MIDI 1";
    model.project = sixGroupImage();
    model.projectPending = true;
    // busyWait is not set here, yet it is expected to be true, while a new model with an empty
    // busy text reports false. The reported value thus depends on the text as well as on the
    // field.
    model.busy = "writing";
    model.readingScratchpad = true;
    model.copiedGroup = VoiceGroup{};
    json s = model.snapshotJson();
    EXPECT_EQ(s["firmware"], FirmwareVersion({1, 2, 0, "2609221029"}).toString());
    EXPECT_EQ(s["editorApi"], true);
    EXPECT_EQ(s["port"], "TARVEN MIDI 1");
    EXPECT_EQ(s["busyWait"], true);
    EXPECT_EQ(s["reading"], "scratchpad");
    EXPECT_EQ(s["hasCopiedGroup"], true);
    // Name and slot come from the project image, since this model has no current preset.
    EXPECT_EQ(s["session"], json::parse(R"({"name":"Glass Harp","pending":true,"slot":"2.3.6"})"));
    EXPECT_EQ(s["device"]["version"], "1.2.0");
    EXPECT_EQ(s["device"]["build"], "2609221029");
    // The nine distinct numbers tie each statistic to its own member name, so two exchanged fields
    // cannot go unnoticed.
    EXPECT_EQ(s["device"]["diagnostics"],
              json::parse(R"({"freeMemory":1,"usedMemory":2,"usbRecoveries":3,"usbRefused":4,
                              "scheduleMisses":5,"rxQueue":6,"txQueue":7,"refusals":8,"upMinutes":9})"));

    model.firmware = FirmwareVersion{1, 1, 9, ""};
    model.busyWait = false;
    // readingScratchpad is still true at this point, so the test also fixes the precedence: the
    // preset list wins over the scratchpad.
    model.readingPresetList = true;
    s = model.snapshotJson();
    EXPECT_EQ(s["editorApi"], false);
    EXPECT_EQ(s["busyWait"], false);
    EXPECT_EQ(s["reading"], "preset list");

    // The last entry casts a number outside the four named states, which must fall back to "no
    // port".
    const std::vector<std::pair<ConnectionState, std::string>> connections = {
        {ConnectionState::NoPort, "no port"},         {ConnectionState::Connecting, "connecting"},
        {ConnectionState::Connected, "connected"},    {ConnectionState::NoResponse, "no response"},
        {static_cast<ConnectionState>(7), "no port"},
    };
    for (const auto& [state, text] : connections) {
        model.connection = state;
        EXPECT_EQ(model.snapshotJson()["connection"], text);
    }
}

TEST(Snapshot, FirmwareInstallWaitingForRestartStillRuns) {
    Model model;
    // The progress record itself says not running and done. While awaitingRestart is set, the
    // snapshot must report the opposite for both, and clearing the flag lets the record's own
    // values through.
    model.firmwareUpdate.progress = {"Restarting", 100.0f, false, true, false, ""};
    model.firmwareUpdate.awaitingRestart = true;
    // Only the size of the image reaches the snapshot, as fetchedBytes.
    model.firmwareUpdate.fetchedImage.resize(1234);
    model.firmwareUpdate.list = {{"2.0.0", "a.bin", false}, {"1.2.1", "b.bin", true}};
    json f = model.snapshotJson()["firmwareUpdate"];
    EXPECT_EQ(f.size(), 18u);
    EXPECT_EQ(f["running"], true);
    EXPECT_EQ(f["done"], false);
    EXPECT_EQ(f["stage"], "Restarting");
    EXPECT_EQ(f["fetchedBytes"], 1234);
    EXPECT_EQ(f["list"], json::parse(R"([{"beta":false,"file":"a.bin","version":"2.0.0"},
                                         {"beta":true,"file":"b.bin","version":"1.2.1"}])"));
    model.firmwareUpdate.awaitingRestart = false;
    f = model.snapshotJson()["firmwareUpdate"];
    EXPECT_EQ(f["running"], false);
    EXPECT_EQ(f["done"], true);
}

TEST(Snapshot, VoiceGroupWithAnImage) {
    Model model;
    PresetImage image = sixGroupImage();
    VoiceGroup& vg = image.groups[2];
    // The arguments are destination, source, depth, direction and enabled. They return as d, s,
    // depth, pos and on, where pos is false for the direction -1.
    vg.setMod(3, 1, 0.0f, 1.0f, true);    // depth 0: no entry, enabled or not
    vg.setMod(3, 4, 0.25f, -1.0f, false); // listed, pointing down
    vg.setMod(31, 8, 0.5f, 1.0f, true);
    vg.setDetached(6, true);
    model.applyPresetImage(image);
    // Bits 0, 2 and 5 give voices [0,2,5]. The image lists only voice 2 for this group, so the
    // test shows that the model's bits decide.
    model.voiceBits[2] = 0b100101;
    model.groupUnison[2] = true;
    model.selectedLfo[2] = 3;
    model.selectedSource[2] = 8;

    const json g = model.groupJson(2);
    EXPECT_EQ(g["index"], 2);
    EXPECT_EQ(g["channel"], 4);
    EXPECT_EQ(g["voices"], json::parse("[0,2,5]"));
    EXPECT_EQ(g["unison"], true);
    EXPECT_EQ(g["selectedLfo"], 3);
    EXPECT_EQ(g["selectedSource"], 8);
    EXPECT_EQ(g["ccIn"], 10);
    EXPECT_EQ(g["ccOut"], 11);
    EXPECT_EQ(g["hold"], 14);
    EXPECT_EQ(g["extIn"], 15);
    EXPECT_EQ(g["mods"], json::parse(R"([{"d":3,"depth":0.25,"on":false,"pos":false,"s":4},
                                         {"d":31,"depth":0.5,"on":true,"pos":true,"s":8}])"));
    EXPECT_EQ(g["detached"], json::parse("[false,false,false,false,false,false,true,false,false]"));

    // One member per table row: sound parameters and voice fields with their float and stored value.
    const json& params = g["params"];
    std::set<std::string> rowKeys;
    // Walking the table instead of listing names keeps the test valid when rows are added. Sound
    // parameters and voice fields must be objects with v, o and f; the other kinds must be bare
    // integers.
    for (const auto& row : paramTable) {
        rowKeys.insert(row.key);
        const ParamKind kind = resolveParam(row).kind;
        if (kind == ParamKind::SoundParam || kind == ParamKind::VoiceField) {
            ASSERT_TRUE(params[row.key].is_object()) << row.key;
            EXPECT_EQ(params[row.key]["v"], model.paramValue(2, row)) << row.key;
            EXPECT_EQ(params[row.key]["o"], model.storedParamValue(2, row)) << row.key;
            // Widening a float to double is exact, so plain equality is correct here and no
            // tolerance is needed.
            EXPECT_EQ(params[row.key]["f"].get<double>(), static_cast<double>(model.paramFloat(2, row)))
                << row.key;
        } else {
            ASSERT_TRUE(params[row.key].is_number_integer()) << row.key;
            EXPECT_EQ(params[row.key], model.paramValue(2, row)) << row.key;
        }
    }
    // The loop found every row's key, so an equal count rules out extra members. The set counts a
    // key once even if several rows share it, as the JSON object does.
    EXPECT_EQ(params.size(), rowKeys.size());

    // Groups the image does not hold stay unfilled; a group number out of range gives an empty object.
    model.current->groups.resize(2);
    const json missing = model.groupJson(2);
    EXPECT_EQ(missing["params"], json::object());
    EXPECT_FALSE(missing.contains("ccIn"));
    EXPECT_EQ(model.groupJson(6), json::object());
    EXPECT_EQ(model.groupJson(-1), json::object());
}

TEST(Snapshot, FullLibrary) {
    Model model;
    for (int slot = 0; slot < 216; ++slot) {
        LibraryEntry e;
        // The slot number splits into three base-6 digits: 215 gives bank 5, sub 5 and preset 5.
        // The entry's preset is reported as num.
        e.bank = static_cast<std::uint8_t>(slot / 36);
        e.sub = static_cast<std::uint8_t>(slot / 6 % 6);
        e.preset = static_cast<std::uint8_t>(slot % 6);
        // Every third slot stays at its defaults, starting with slot 0. That leaves 72 empty and
        // 144 filled, the "used" count expected below.
        if (slot % 3 != 0) {
            e.name = "Preset " + std::to_string(slot);
            e.author = "A";
            e.description = "D";
            e.category = static_cast<std::uint8_t>(slot % 20);
            e.empty = false;
        }
        model.library.push_back(e);
    }
    model.libraryLoaded = true;
    model.libraryVersion = 4;
    model.exportFileName = "Glass Harp.trvn";
    model.exportData = "AAE=";
    model.exportSeq = 2;

    const json library = model.libraryJson();
    ASSERT_EQ(library["entries"].size(), 216u);
    EXPECT_EQ(library["entries"][0], json::parse(R"({"author":"","bank":0,"category":0,"description":"",
                                                     "empty":true,"name":"","num":0,"sub":0})"));
    EXPECT_EQ(library["entries"][215],
              json::parse(R"({"author":"A","bank":5,"category":15,"description":"D","empty":false,
                              "name":"Preset 215","num":5,"sub":5})"));
    EXPECT_EQ(library["export"], json::parse(R"({"data":"AAE=","fileName":"Glass Harp.trvn","seq":2})"));
    EXPECT_EQ(library["loaded"], true);
    EXPECT_EQ(library["version"], 4);
    EXPECT_EQ(model.snapshotJson()["library"]["used"], 144);

    EXPECT_EQ(Model().libraryJson(),
              json::parse(R"({"entries":[],"export":{"data":"","fileName":"","seq":0},"loaded":false,
                              "version":0})"));
}

namespace {

// Every optional record present, every voice group with a sound and one modulation slot in
// `modEvery` in use; `odd` adds the texts and numbers that print in unusual forms.
Model richModel(int modEvery, bool odd) {
    // The fixed seed repeats the same model within one build. The distribution and the evaluation
    // order of the setMod arguments can differ between compilers, so tests should compare outputs
    // of the same model and not pin these values.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    PresetImage image = sixGroupImage();
    for (VoiceGroup& vg : image.groups) {
        for (int n = 0; n < 32; ++n) {
            vg.setSoundParam(n, unit(rng));
            // With modEvery 1 the remainder is always 0, so each slot is set; with 18 about one in
            // eighteen is.
            for (int s = 0; s < modSourceCount; ++s)
                if (rng() % static_cast<unsigned>(modEvery) == 0)
                    vg.setMod(n, s, unit(rng), unit(rng) - 0.5f, rng() % 2 == 0);
        }
        for (int i = 0; i < 29; ++i) vg.setVoiceField(i, unit(rng));
        vg.setDetached(static_cast<int>(rng() % 9), true);
    }
    Model m;
    m.applyPresetImage(image);
    m.reference = image;
    // One changed parameter makes the reference differ from the current image in group 1.
    m.reference->groups[1].setSoundParam(3, 0.125f);
    m.project = sixGroupImage();
    m.projectPending = true;
    m.copiedGroup = image.groups[0];
    m.firmware = FirmwareVersion{2, 0, 0, "2610261614"};
    m.stats = DeviceStats{1, 2, 3, 4, 5, 6, 7, 8, 9};
    m.connection = ConnectionState::Connected;
    m.port = "TARVEN MIDI 1";
    m.host = "Studio";
    m.busy = "writing";
    m.groupDirtyKnown = true;
    m.groupDirty[3] = true;
    // One bit per voice: 0b100100 holds voices 2 and 5, and 63 holds all six.
    m.voiceBits = {1, 2, 0b100100, 8, 16, 63};
    m.uiSelected = {1, 2, 5};
    m.tempo = 120.5;
    m.firmwareUpdate.progress = {"Erasing the whole flash", 37.3f, true, false, false, ""};
    m.admin.advanced.catchupDelta = 0.3;
    for (int i = 0; i < 21; ++i)
        m.firmwareUpdate.list.push_back({"1.0." + std::to_string(i), "f.bin", i % 2 == 0});
    for (int slot = 0; slot < 216; ++slot) {
        LibraryEntry e;
        e.name = "Preset " + std::to_string(slot);
        e.empty = slot % 5 == 0;
        m.library.push_back(e);
    }
    if (odd) {
        m.current->name = "Quote \" \\ back\tslash\n\x01\x1F\x7F";
        // Valid characters of two, three and four bytes, which must pass through without being
        // escaped.
        m.current->author = "K\xC3\xBChl \xE2\x9C\x93 \xF0\x9F\x8E\xB9";
        // The explicit length carries the text past its inner zero byte. The literal has 11
        // characters, so 12 also takes in its terminator and the text ends in a second zero byte.
        m.current->description = std::string("nul \0 in it", 12);
        // Besides a broken pair and a stray 0xFF, this has a surrogate encoded as three bytes,
        // which UTF-8 forbids, and a character cut off by the end of the text.
        m.host = "bad \xC3\x28 \xFF \xED\xA0\x80 end \xE2\x82";
        // JSON has no NaN or infinity; the library writes null for both.
        m.tempo = std::numeric_limits<double>::quiet_NaN();
        m.firmwareUpdate.progress.percent = std::numeric_limits<float>::infinity();
        // Negative zero keeps its sign in the text, and the magnitudes that follow lead to
        // exponent notation in both directions.
        m.admin.advanced.catchupDelta = -0.0;
        m.admin.advanced.moveDetectDelta = 1e-7;
        m.admin.advanced.moveHysteresis = 1e300;
        m.admin.advanced.moveThreshold = 123456789012345678.0;
        m.admin.advanced.voiceLevelExponent = -2.5e-5;
        // The smallest 32-bit integer has no positive counterpart in its own type, so code that
        // negates before printing digits would fail on it.
        m.automationTarget = std::numeric_limits<std::int32_t>::min();
        m.keySeq = std::numeric_limits<std::int32_t>::max();
        m.firmware = FirmwareVersion{-1, 12, 7, "\xFF"};
        // The smallest positive float and, below, the largest one: the extremes a depth can hold.
        m.current->groups[2].setMod(5, 5, std::numeric_limits<float>::denorm_min(), 1.0f, true);
        m.current->groups[2].setMod(6, 6, std::numeric_limits<float>::max(), 1.0f, true);
        m.current->groups.resize(4); // groups 4 and 5 unfilled
    }
    return m;
}

} // namespace

TEST(Snapshot, TextIsTheDocumentsDump) {
    // The last check picks its model by position, so the entry at index 2 must keep having only
    // valid texts.
    const std::vector<std::pair<const char*, Model>> models = {
        {"new model", Model()},
        {"typical sound", richModel(18, false)},
        {"every modulation slot", richModel(1, false)},
        {"odd texts and numbers", richModel(3, true)},
    };
    for (const auto& [what, model] : models) {
        const json document = model.snapshotJson();
        const std::string text = snapshotText(model);
        // -1 asks for compact output, false leaves non-ASCII characters unescaped, and the replace
        // handler prevents the exception that the odd model's broken texts would cause.
        EXPECT_EQ(text, document.dump(-1, ' ', false, json::error_handler_t::replace)) << what;
        EXPECT_EQ(text, jsonText(document)) << what;
    }
    // Where every text is valid, the plain dump is the same too.
    EXPECT_EQ(snapshotText(models[2].second), models[2].second.snapshotJson().dump());
}
