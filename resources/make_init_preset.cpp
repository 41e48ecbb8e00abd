// Writes init.trvn, the preset the program starts from and initialises to: a plain, playable sound in
// voice group 1 holding all six voices, the other five groups the same sound without voices, no
// modulation. Run it after changing the sound here and check the file in:
//   tarven_make_init_preset resources/init.trvn
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/param_table.h"
#include "model/preset_image.h"

namespace {

struct Setting {
    const char* key;
    int value; // 7-bit for continuous rows, 0/1 for toggles, the entry's position for lists
};

// Rows not named keep the table's default (0 where it has none).
constexpr Setting sound[] = {
    {"wave", 40},           {"exciterKbReset", 1}, {"freqCoarse", 64},  {"noiseRate", 64},
    {"waveNoiseMix", 20},   {"exciterLevel", 100}, {"attack", 5},       {"decay", 60},
    {"sustain", 100},       {"release", 40},       {"range", 0},        {"inputFilter", 90},
    {"feedbackFilter", 80}, {"feedback", 90},      {"dryWet", 100},     {"resonatorLevel", 100},
    {"lfoRate1", 40},       {"lfoRate2", 40},      {"lfoRate3", 40},    {"lfoRate4", 40},
    {"pitchbendDepth", 1},  {"lfoSelect", 0},      {"notePriority", 0},
};

constexpr int groups = 6;
constexpr int voices = 6;

// What Model::setParam takes: a list entry as the value that selects it, a toggle as 0 or 127.
bool set(tarven::Model& model, int group, const tarven::ParamDescriptor& row, int value) {
    int wire = value;
    if (row.type == tarven::ParamType::List) {
        if (value < 0 || value >= row.listCount) return false;
        wire = row.listValues[static_cast<std::size_t>(value)];
    } else if (row.type == tarven::ParamType::Toggle) {
        wire = value ? 127 : 0;
    } else if (value < 0 || value > 127) {
        return false;
    }
    return model.setParam(group, row, tarven::midiToNormalized(value), wire);
}

std::optional<tarven::PresetImage> initPreset(std::string& error) {
    tarven::PresetImage image;
    image.name = "Init";
    image.description = "A plain resonator voice to start from";
    image.author = "Brenwick";
    image.voiceKeyCount = 4;
    const std::uint8_t notes[6] = {60, 62, 64, 65, 67, 69};
    for (int k = 0; k < 6; ++k) {
        image.voiceKeys[0][static_cast<std::size_t>(k)] = notes[k];
        image.voiceKeys[1][static_cast<std::size_t>(k)] = 127;
    }
    for (int g = 0; g < groups; ++g) {
        tarven::VoiceGroup group;
        group.header = {static_cast<std::uint8_t>(g), 1, 1, 0, 0, 0, 0, 0, 0};
        // Every modulation off, with a positive sign.
        for (int n = 0; n < 32; ++n)
            for (int s = 0; s < tarven::modSourceCount; ++s) group.setMod(n, s, 0.0f, 1.0f, false);
        image.groups.push_back(group);
    }
    for (int v = 0; v < voices; ++v) image.groups[0].voices.push_back(static_cast<std::uint8_t>(v));

    tarven::Model model;
    model.applyPresetImage(image);
    for (int g = 0; g < groups; ++g) {
        for (const auto& row : tarven::paramTable) {
            if (!set(model, g, row, row.defaultValue < 0 ? 0 : row.defaultValue)) {
                error = std::string("no default for ") + row.key;
                return std::nullopt;
            }
        }
        for (const auto& s : sound) {
            const tarven::ParamDescriptor* row = tarven::paramByKey(s.key);
            if (!row || !set(model, g, *row, s.value)) {
                error = std::string("cannot set ") + s.key + " to " + std::to_string(s.value);
                return std::nullopt;
            }
        }
    }
    return model.current;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " OUTPUT.trvn\n";
        return 2;
    }
    std::string error;
    const std::optional<tarven::PresetImage> preset = initPreset(error);
    if (!preset) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> bytes = preset->encode();
    if (bytes.empty()) {
        std::cerr << "the preset could not be encoded\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
