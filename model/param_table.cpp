/*
 * Resolves a parameter row to the place where a voice group stores it, and reads the value back as
 * an integer or a float. A row is found by key or controller number, resolveParam turns it into a
 * ParamAddress, and VoiceGroup::paramValue and paramFloat use that address to pick a float, a byte
 * of the sound block or a header byte. Rows of paramTable get their address from a cache built on
 * first use; other rows are worked out on each call.
 */
#include "model/param_table.h"

#include <cmath>
#include <functional>

#include "model/preset_image.h"

namespace tarven {
namespace {

// Only the first count slots of the arrays are in use; listEntryForValue stops there, so unused
// labels stay null and unused numbers stay -1.
struct ListSpec {
    std::int32_t count;
    std::array<const char*, 6> labels;
    std::array<std::int32_t, 6> values;
    std::array<std::int32_t, 6> thresholds;
};

constexpr ListSpec noList{0, {}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};
// Medium sends 42 and is selected by 42..83. Each value must lie above the previous threshold and
// not above its own, or a sent value would read back as another entry.
constexpr ListSpec rangeList{
    3, {"Short", "Medium", "Long"}, {0, 42, 84, -1, -1, -1}, {41, 83, 127, -1, -1, -1}};
constexpr ListSpec lfoWaveList{
    4, {"Sine", "Triangle", "Ramp", "Square"}, {0, 32, 64, 96, -1, -1}, {31, 63, 95, 127, -1, -1}};
// The values are spread evenly and need not start a zone: ±2 sends 25, which lies in 22..42 and
// selects entry 1. The order must match pitchbendSemitones, since paramValue reports a position in
// that array.
constexpr ListSpec pitchbendList{
    6, {"±1", "±2", "±3", "±5", "±7", "±12"}, {0, 25, 51, 76, 102, 127}, {21, 42, 63, 84, 105, 127}};
constexpr ListSpec lfoSelectList{
    4, {"LFO 1", "LFO 2", "LFO 3", "LFO 4"}, {0, 32, 64, 96, -1, -1}, {31, 63, 95, 127, -1, -1}};
constexpr ListSpec notePriorityList{5,
                                    {"Round robin", "First free, steal", "First free", "Same note", "Oldest"},
                                    {0, 32, 64, 95, 127, -1},
                                    {25, 51, 77, 102, 127, -1}};

constexpr ParamType c = ParamType::Continuous;
constexpr ParamType t = ParamType::Toggle;
constexpr ParamType l = ParamType::List;
// Bits for the flags argument of row, so they must stay distinct. extIn passes 1 | 2 = 3 and gets
// both bytes set.
constexpr unsigned ownChannelFlag = 1;
constexpr unsigned perGroupFlag = 2;

// Builds a row at compile time. lfo comes before list here, though it is last in ParamDescriptor,
// because list and flags have defaults.
constexpr ParamDescriptor row(const char* key, const char* label, const char* group, std::uint32_t cc,
                              ParamType type, std::int32_t deviceParam, std::int32_t defaultValue,
                              std::int32_t lfo, const ListSpec& list = noList, unsigned flags = 0) {
    // The initializer is positional and must follow the field order of ParamDescriptor.
    // deviceParam, defaultValue, listCount and lfo share one type, so swapping two of them would
    // still compile.
    return ParamDescriptor{key,
                           label,
                           group,
                           cc,
                           type,
                           deviceParam,
                           defaultValue,
                           static_cast<std::uint8_t>((flags & ownChannelFlag) ? 1 : 0),
                           static_cast<std::uint8_t>((flags & perGroupFlag) ? 1 : 0),
                           list.count,
                           list.labels,
                           list.values,
                           list.thresholds,
                           lfo};
}

} // namespace

// One row per line: key, label, group, cc, type, deviceParam, defaultValue, lfo [, list, flags].
// clang-format off
constinit const std::array<ParamDescriptor, paramCount> paramTable = {
    row("extIn", "Ext In", "exciter", 14, t, -1, -1, -1, noList, ownChannelFlag | perGroupFlag), // 0
    row("wave", "Wave", "exciter", 15, c, 0, -1, -1), // 1
    row("exciterKbReset", "KB Reset", "exciter", 16, t, -1, -1, -1), // 2
    row("freqCoarse", "Coarse Freq", "exciter", 17, c, 3, -1, -1), // 3
    row("freqFine", "Fine Freq", "exciter", 18, c, 3, 63, -1), // 4
    row("noiseRate", "Noise S&H Rate", "exciter", 19, c, 1, -1, -1), // 5
    row("waveNoiseMix", "Wave / Noise Mix", "exciter", 20, c, 2, -1, -1), // 6
    row("exciterLevel", "Level", "exciter", 21, c, 4, -1, -1), // 7
    row("onsetDelay", "Onset Delay", "envelope", 22, c, 5, -1, -1), // 8
    row("attack", "Attack", "envelope", 23, c, 6, -1, -1), // 9
    row("decay", "Decay", "envelope", 24, c, 7, -1, -1), // 10
    row("sustain", "Sustain", "envelope", 25, c, -1, -1, -1), // 11
    row("release", "Release", "envelope", 26, c, -1, -1, -1), // 12
    row("range", "Envelope Range", "envelope", 27, l, -1, -1, -1, rangeList), // 13
    row("hold", "Hold", "envelope", 28, t, -1, -1, -1), // 14
    row("legato", "Legato", "envelope", 29, t, -1, -1, -1), // 15
    row("loop", "Loop", "envelope", 30, t, -1, -1, -1), // 16
    row("inputFilter", "Input Filter", "resonator", 31, c, 8, -1, -1), // 17
    row("feedbackFilter", "Feedback Filter", "resonator", 40, c, 9, -1, -1), // 18
    row("invert", "Invert", "resonator", 41, t, -1, -1, -1), // 19
    row("feedback", "Feedback", "resonator", 43, c, 10, -1, -1), // 20
    row("glide", "Glide", "resonator", 5, c, 11, -1, -1), // 21
    row("fineTune", "Fine Tune", "resonator", 46, c, 12, 64, -1), // 22
    row("noteOffset", "Note Offset", "resonator", 47, c, -1, 64, -1), // 23
    row("dryWet", "Dry / Wet", "resonator", 48, c, 13, -1, -1), // 24
    row("panning", "Panning", "resonator", 10, c, 14, 64, -1), // 25
    row("resonatorLevel", "Level", "resonator", 7, c, 15, -1, -1), // 26
    row("lfoType1", "LFO 1 Wave", "lfo", 49, l, -1, -1, 0, lfoWaveList), // 27
    row("lfoType2", "LFO 2 Wave", "lfo", 59, l, -1, -1, 1, lfoWaveList), // 28
    row("lfoType3", "LFO 3 Wave", "lfo", 75, l, -1, -1, 2, lfoWaveList), // 29
    row("lfoType4", "LFO 4 Wave", "lfo", 86, l, -1, -1, 3, lfoWaveList), // 30
    row("lfoRandomRate1", "LFO 1 Random Rate", "lfo", 50, c, 19, -1, 0), // 31
    row("lfoRandomRate2", "LFO 2 Random Rate", "lfo", 60, c, 23, -1, 1), // 32
    row("lfoRandomRate3", "LFO 3 Random Rate", "lfo", 76, c, 27, -1, 2), // 33
    row("lfoRandomRate4", "LFO 4 Random Rate", "lfo", 87, c, 31, -1, 3), // 34
    row("lfoAmplitude1", "LFO 1 Amplitude", "lfo", 51, c, 18, -1, 0), // 35
    row("lfoAmplitude2", "LFO 2 Amplitude", "lfo", 61, c, 22, -1, 1), // 36
    row("lfoAmplitude3", "LFO 3 Amplitude", "lfo", 77, c, 26, -1, 2), // 37
    row("lfoAmplitude4", "LFO 4 Amplitude", "lfo", 88, c, 30, -1, 3), // 38
    row("lfoSmooth1", "LFO 1 Smooth", "lfo", 52, t, -1, -1, 0), // 39
    row("lfoSmooth2", "LFO 2 Smooth", "lfo", 62, t, -1, -1, 1), // 40
    row("lfoSmooth3", "LFO 3 Smooth", "lfo", 78, t, -1, -1, 2), // 41
    row("lfoSmooth4", "LFO 4 Smooth", "lfo", 89, t, -1, -1, 3), // 42
    row("lfoMix1", "LFO 1 Random / Wave Mix", "lfo", 53, c, 17, -1, 0), // 43
    row("lfoMix2", "LFO 2 Random / Wave Mix", "lfo", 63, c, 21, -1, 1), // 44
    row("lfoMix3", "LFO 3 Random / Wave Mix", "lfo", 79, c, 25, -1, 2), // 45
    row("lfoMix4", "LFO 4 Random / Wave Mix", "lfo", 90, c, 29, -1, 3), // 46
    row("lfoKbReset1", "LFO 1 KB Reset", "lfo", 54, t, -1, -1, 0), // 47
    row("lfoKbReset2", "LFO 2 KB Reset", "lfo", 70, t, -1, -1, 1), // 48
    row("lfoKbReset3", "LFO 3 KB Reset", "lfo", 80, t, -1, -1, 2), // 49
    row("lfoKbReset4", "LFO 4 KB Reset", "lfo", 91, t, -1, -1, 3), // 50
    row("lfoSingle1", "LFO 1 Single", "lfo", 55, t, -1, -1, 0), // 51
    row("lfoSingle2", "LFO 2 Single", "lfo", 71, t, -1, -1, 1), // 52
    row("lfoSingle3", "LFO 3 Single", "lfo", 81, t, -1, -1, 2), // 53
    row("lfoSingle4", "LFO 4 Single", "lfo", 92, t, -1, -1, 3), // 54
    row("lfoRate1", "LFO 1 Rate", "lfo", 56, c, 16, -1, 0), // 55
    row("lfoRate2", "LFO 2 Rate", "lfo", 72, c, 20, -1, 1), // 56
    row("lfoRate3", "LFO 3 Rate", "lfo", 82, c, 24, -1, 2), // 57
    row("lfoRate4", "LFO 4 Rate", "lfo", 93, c, 28, -1, 3), // 58
    row("lfoUnipolar1", "LFO 1 Unipolar", "lfo", 57, t, -1, -1, 0), // 59
    row("lfoUnipolar2", "LFO 2 Unipolar", "lfo", 73, t, -1, -1, 1), // 60
    row("lfoUnipolar3", "LFO 3 Unipolar", "lfo", 83, t, -1, -1, 2), // 61
    row("lfoUnipolar4", "LFO 4 Unipolar", "lfo", 94, t, -1, -1, 3), // 62
    row("lfoSync1", "LFO 1 Clock Sync", "lfo", 58, t, -1, -1, 0), // 63
    row("lfoSync2", "LFO 2 Clock Sync", "lfo", 45, t, -1, -1, 1), // 64
    row("lfoSync3", "LFO 3 Clock Sync", "lfo", 85, t, -1, -1, 2), // 65
    row("lfoSync4", "LFO 4 Clock Sync", "lfo", 95, t, -1, -1, 3), // 66
    row("macroEnv", "Envelope", "attenuverters", 102, c, -1, 64, -1), // 67
    row("macroLfo", "Quad LFO", "attenuverters", 103, c, -1, 64, -1), // 68
    row("macroMw", "Modwheel", "attenuverters", 104, c, -1, 64, -1), // 69
    row("macroVel", "Velocity", "attenuverters", 105, c, -1, 64, -1), // 70
    row("macroAt", "Aftertouch", "attenuverters", 106, c, -1, 64, -1), // 71
    row("macroKf", "Key Follow", "attenuverters", 107, c, -1, 64, -1), // 72
    row("pitchbendDepth", "Pitchbend Depth", "group", 108, l, -1, -1, -1, pitchbendList), // 73
    row("lfoSelect", "LFO Select", "group", 115, l, -1, -1, -1, lfoSelectList, perGroupFlag), // 74
    row("notePriority", "Note Priority", "group", 116, l, -1, -1, -1, notePriorityList, perGroupFlag), // 75
};
// clang-format on

constinit const std::array<ModSourceDescriptor, modSourceModules> modSourceTable = {{
    {"Envelope", 0, 11, 0, 21, 10},
    {"Quad LFO", 1, 32, 22, 42, 31},
    {"Modwheel", 5, 54, 43, 63, 53},
    {"Velocity", 6, 75, 64, 85, 74},
    {"Aftertouch", 7, 96, 86, 106, 95},
    {"Key Follow", 8, 118, 107, 127, 117},
}};

namespace {

// Pairs a key with its position in one storage area. The index is part of the stored layout, so
// renumbering makes existing blocks read from another field.
struct NamedIndex {
    const char* key;
    std::int32_t index;
};

constexpr NamedIndex voiceFields[] = {{"freqCoarse", 0}, {"freqFine", 1}, {"sustain", 2},  {"release", 3},
                                      {"noteOffset", 4}, {"macroEnv", 5}, {"macroLfo", 6}, {"macroMw", 7},
                                      {"macroVel", 8},   {"macroAt", 9},  {"macroKf", 10}};
// Positions of single bytes, read through switchByte. They fill bytes 0..6 of their area, and the
// LFO bytes start at 7. paramValue tests for index 5, so pitchbendDepth must keep it.
constexpr NamedIndex switchBytes[] = {{"exciterKbReset", 0}, {"range", 1},  {"legato", 2},
                                      {"loop", 3},           {"invert", 4}, {"pitchbendDepth", 5},
                                      {"lfoSelect", 6}};
// Keys without their final LFO digit; the four LFOs share these six positions. lfoByte steps six
// bytes per LFO, so a seventh entry would land on the next LFO's first byte.
constexpr NamedIndex lfoSettings[] = {{"lfoType", 0},    {"lfoUnipolar", 1}, {"lfoSingle", 2},
                                      {"lfoKbReset", 3}, {"lfoSmooth", 4},   {"lfoSync", 5}};

template <std::size_t N> const NamedIndex* lookup(const NamedIndex (&names)[N], std::string_view key) {
    for (const auto& n : names)
        if (key == n.key) return &n;
    return nullptr;
}

} // namespace

namespace {
// Tests the storage kinds in order, and the order matters: freqCoarse has deviceParam 3 but keeps
// its value in voice field 0, so testing deviceParam first would read a different float.
ParamAddress resolveUncached(const ParamDescriptor& row) {
    // A hand-made row may have a null key, and building a string_view from null is undefined.
    const std::string_view key = row.key ? row.key : "";
    if (const auto* n = lookup(voiceFields, key)) return {ParamKind::VoiceField, n->index, -1};
    if (const auto* n = lookup(switchBytes, key)) return {ParamKind::Switch, n->index, -1};
    if (key == "hold") return {ParamKind::Hold, 0, -1};
    if (key == "extIn") return {ParamKind::ExternalInput, 0, -1};
    if (key == "notePriority") return {ParamKind::NotePriority, 0, -1};
    // Ranges checked beyond the table's own values so a hand-made row can never address outside
    // the sound block.
    if (row.lfo >= 0 && row.lfo <= 3 && row.type != ParamType::Continuous && !key.empty()) {
        // Drops the last character: lfoSync3 looks up lfoSync and gets index 5, while the LFO
        // number 2 comes from row.lfo, not from the digit. The test for an empty key keeps size()
        // - 1 from wrapping.
        if (const auto* n = lookup(lfoSettings, key.substr(0, key.size() - 1)))
            return {ParamKind::LfoSetting, n->index, row.lfo};
    }
    if (row.deviceParam >= 0 && row.deviceParam < 32) return {ParamKind::SoundParam, row.deviceParam, -1};
    return {};
}
} // namespace

// Returns the cached address for a row inside paramTable; a row elsewhere, even a copy of a table
// row, goes through resolveUncached each time.
ParamAddress resolveParam(const ParamDescriptor& row) {
    // The table's rows are resolved once: every snapshot reads all of them for each group.
    static const auto cache = [] {
        std::array<ParamAddress, paramCount> c{};
        for (std::size_t i = 0; i < paramCount; ++i) c[i] = resolveUncached(paramTable[i]);
        return c;
    }();
    // Built-in < on pointers into different arrays is unspecified, while std::less gives a total
    // order. The subtraction waits for this test because it is undefined for a row outside the
    // table.
    const std::less<const ParamDescriptor*> before;
    if (!before(&row, paramTable.data()) && before(&row, paramTable.data() + paramCount))
        return cache[static_cast<std::size_t>(&row - paramTable.data())];
    return resolveUncached(row);
}

const ParamDescriptor* paramByKey(std::string_view key) {
    for (const auto& row : paramTable)
        if (key == row.key) return &row;
    return nullptr;
}

const ParamDescriptor* paramByCc(int cc) {
    // A negative cc is ruled out before the cast, which would turn -1 into 4294967295.
    for (const auto& row : paramTable)
        if (cc >= 0 && static_cast<std::uint32_t>(cc) == row.cc) return &row;
    return nullptr;
}

// Thresholds must rise for the scan to work. With rangeList, 41 gives entry 0, 42 gives entry 1,
// and 200 passes them all and gives entry 2.
int listEntryForValue(const ParamDescriptor& row, int value) {
    // Held to 0..6, the size of the arrays, so a hand-made row with a wrong count cannot index
    // past them.
    const int count = row.listCount < 0 ? 0 : (row.listCount > 6 ? 6 : row.listCount);
    if (count == 0) return 0;
    for (int i = 0; i < count; ++i)
        if (row.listThresholds[static_cast<std::size_t>(i)] >= value) return i;
    return count - 1;
}

// The two float kinds are scaled back to 0..127, while switch, LFO and header bytes come out as
// stored, apart from the pitchbend depth.
int VoiceGroup::paramValue(const ParamDescriptor& row) const {
    const ParamAddress a = resolveParam(row);
    switch (a.kind) {
    case ParamKind::SoundParam:
        return normalizedToMidi(soundParam(a.index));
    case ParamKind::VoiceField:
        return normalizedToMidi(voiceField(a.index));
    case ParamKind::Switch: {
        const int s = switchByte(a.index);
        // A stored depth of 7 gives position 4. A depth between entries takes the next larger one,
        // so 4 gives position 3, and anything above 12 gives the last position, 5.
        if (a.index != 5) return s;
        // The block holds the pitchbend depth in semitones; report the list position.
        for (std::size_t i = 0; i < pitchbendSemitones.size(); ++i)
            if (pitchbendSemitones[i] >= s) return static_cast<int>(i);
        return static_cast<int>(pitchbendSemitones.size()) - 1;
    }
    case ParamKind::LfoSetting:
        return lfoByte(a.lfo, a.index);
    case ParamKind::Hold:
        return header[4];
    case ParamKind::ExternalInput:
        return header[5];
    case ParamKind::NotePriority:
        return header[6];
    case ParamKind::None:
        break;
    }
    return 0;
}

// Keeps the full precision of the two float kinds, which paramValue would round to one of 128
// steps. The other kinds give paramValue's integer, so a depth of 12 semitones reads 5.0.
float VoiceGroup::paramFloat(const ParamDescriptor& row) const {
    const ParamAddress a = resolveParam(row);
    if (a.kind == ParamKind::SoundParam) return soundParam(a.index);
    if (a.kind == ParamKind::VoiceField) return voiceField(a.index);
    return static_cast<float>(paramValue(row));
}

int paramValue(const VoiceGroup& group, const ParamDescriptor& row) {
    return group.paramValue(row);
}

float paramFloat(const VoiceGroup& group, const ParamDescriptor& row) {
    return group.paramFloat(row);
}

float midiToNormalized(int v) {
    if (v > 64) return static_cast<float>(v - 64) / 63.0f * 0.5f + 0.5f;
    return static_cast<float>(v) / 64.0f * 0.5f;
}

// Undoes midiToNormalized with the same split at 0.5, so each value 0..127 survives a round trip:
// 0.754 gives 0.254 * 126 + 64, about 96.
int normalizedToMidi(float x) {
    const float a = x <= 0.5f ? x * 128.0f : (x - 0.5f) * 126.0f + 64.0f;
    // Clamped as a float first: converting NaN or an out-of-range float to int is undefined.
    if (std::isnan(a) || a <= 0.0f) return 0;
    if (a >= 127.0f) return 127;
    return static_cast<int>(std::round(a));
}

} // namespace tarven
