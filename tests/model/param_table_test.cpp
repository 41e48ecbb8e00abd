/*
 * Checks the parameter table, and the code that reads through it, against rows and bands written
 * out by hand. The expected rows stand in the same order as the table, so a row's position counts
 * as well as its content. A lookup by key or controller number yields a table row, resolveParam
 * turns that row into a place, and a voice group reads its value from that place. The value scales
 * link stored floats with 0 to 127, and list rows split that same range into bands. The tests
 * share constant data and change only their own copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "model/param_table.h"
#include "model/preset_image.h"

using namespace tarven;

namespace {

using K = ParamKind;
constexpr ParamType C = ParamType::Continuous;
constexpr ParamType T = ParamType::Toggle;
constexpr ParamType L = ParamType::List;

// The first seven fields are compared with the table row itself, and the last three form the
// address that resolveParam has to return for it. In the int columns -1 means that the row has no
// such value.
struct ExpectedRow {
    const char* key;
    const char* label;
    const char* group;
    std::uint32_t cc;
    ParamType type;
    // This is not always the resolved place: freqCoarse and freqFine both carry 3 here but resolve
    // to voice fields 0 and 1.
    int deviceParam;
    int defaultValue;
    // Counts from zero, so lfoRate3 has 2. Continuous LFO rows set it too, although their address
    // names no LFO.
    int lfo;
    ParamKind kind;
    int index;
    // Set on the LfoSetting rows alone. A sound parameter number, such as 24 for lfoRate3, already
    // tells the LFOs apart.
    int addressLfo;
};

// Written out from the instrument's parameter list; the resolved place is the expected result of
// resolveParam.
// clang-format off
const ExpectedRow expectedRows[paramCount] = {
        {"extIn", "Ext In", "exciter", 14, T, -1, -1, -1, K::ExternalInput, 0, -1},
        {"wave", "Wave", "exciter", 15, C, 0, -1, -1, K::SoundParam, 0, -1},
        {"exciterKbReset", "KB Reset", "exciter", 16, T, -1, -1, -1, K::Switch, 0, -1},
        {"freqCoarse", "Coarse Freq", "exciter", 17, C, 3, -1, -1, K::VoiceField, 0, -1},
        {"freqFine", "Fine Freq", "exciter", 18, C, 3, 63, -1, K::VoiceField, 1, -1},
        {"noiseRate", "Noise S&H Rate", "exciter", 19, C, 1, -1, -1, K::SoundParam, 1, -1},
        {"waveNoiseMix", "Wave / Noise Mix", "exciter", 20, C, 2, -1, -1, K::SoundParam, 2, -1},
        {"exciterLevel", "Level", "exciter", 21, C, 4, -1, -1, K::SoundParam, 4, -1},
        {"onsetDelay", "Onset Delay", "envelope", 22, C, 5, -1, -1, K::SoundParam, 5, -1},
        {"attack", "Attack", "envelope", 23, C, 6, -1, -1, K::SoundParam, 6, -1},
        {"decay", "Decay", "envelope", 24, C, 7, -1, -1, K::SoundParam, 7, -1},
        {"sustain", "Sustain", "envelope", 25, C, -1, -1, -1, K::VoiceField, 2, -1},
        {"release", "Release", "envelope", 26, C, -1, -1, -1, K::VoiceField, 3, -1},
        {"range", "Envelope Range", "envelope", 27, L, -1, -1, -1, K::Switch, 1, -1},
        {"hold", "Hold", "envelope", 28, T, -1, -1, -1, K::Hold, 0, -1},
        {"legato", "Legato", "envelope", 29, T, -1, -1, -1, K::Switch, 2, -1},
        {"loop", "Loop", "envelope", 30, T, -1, -1, -1, K::Switch, 3, -1},
        {"inputFilter", "Input Filter", "resonator", 31, C, 8, -1, -1, K::SoundParam, 8, -1},
        {"feedbackFilter", "Feedback Filter", "resonator", 40, C, 9, -1, -1, K::SoundParam, 9, -1},
        {"invert", "Invert", "resonator", 41, T, -1, -1, -1, K::Switch, 4, -1},
        {"feedback", "Feedback", "resonator", 43, C, 10, -1, -1, K::SoundParam, 10, -1},
        {"glide", "Glide", "resonator", 5, C, 11, -1, -1, K::SoundParam, 11, -1},
        {"fineTune", "Fine Tune", "resonator", 46, C, 12, 64, -1, K::SoundParam, 12, -1},
        {"noteOffset", "Note Offset", "resonator", 47, C, -1, 64, -1, K::VoiceField, 4, -1},
        {"dryWet", "Dry / Wet", "resonator", 48, C, 13, -1, -1, K::SoundParam, 13, -1},
        {"panning", "Panning", "resonator", 10, C, 14, 64, -1, K::SoundParam, 14, -1},
        {"resonatorLevel", "Level", "resonator", 7, C, 15, -1, -1, K::SoundParam, 15, -1},
        {"lfoType1", "LFO 1 Wave", "lfo", 49, L, -1, -1, 0, K::LfoSetting, 0, 0},
        {"lfoType2", "LFO 2 Wave", "lfo", 59, L, -1, -1, 1, K::LfoSetting, 0, 1},
        {"lfoType3", "LFO 3 Wave", "lfo", 75, L, -1, -1, 2, K::LfoSetting, 0, 2},
        {"lfoType4", "LFO 4 Wave", "lfo", 86, L, -1, -1, 3, K::LfoSetting, 0, 3},
        {"lfoRandomRate1", "LFO 1 Random Rate", "lfo", 50, C, 19, -1, 0, K::SoundParam, 19, -1},
        {"lfoRandomRate2", "LFO 2 Random Rate", "lfo", 60, C, 23, -1, 1, K::SoundParam, 23, -1},
        {"lfoRandomRate3", "LFO 3 Random Rate", "lfo", 76, C, 27, -1, 2, K::SoundParam, 27, -1},
        {"lfoRandomRate4", "LFO 4 Random Rate", "lfo", 87, C, 31, -1, 3, K::SoundParam, 31, -1},
        {"lfoAmplitude1", "LFO 1 Amplitude", "lfo", 51, C, 18, -1, 0, K::SoundParam, 18, -1},
        {"lfoAmplitude2", "LFO 2 Amplitude", "lfo", 61, C, 22, -1, 1, K::SoundParam, 22, -1},
        {"lfoAmplitude3", "LFO 3 Amplitude", "lfo", 77, C, 26, -1, 2, K::SoundParam, 26, -1},
        {"lfoAmplitude4", "LFO 4 Amplitude", "lfo", 88, C, 30, -1, 3, K::SoundParam, 30, -1},
        {"lfoSmooth1", "LFO 1 Smooth", "lfo", 52, T, -1, -1, 0, K::LfoSetting, 4, 0},
        {"lfoSmooth2", "LFO 2 Smooth", "lfo", 62, T, -1, -1, 1, K::LfoSetting, 4, 1},
        {"lfoSmooth3", "LFO 3 Smooth", "lfo", 78, T, -1, -1, 2, K::LfoSetting, 4, 2},
        {"lfoSmooth4", "LFO 4 Smooth", "lfo", 89, T, -1, -1, 3, K::LfoSetting, 4, 3},
        {"lfoMix1", "LFO 1 Random / Wave Mix", "lfo", 53, C, 17, -1, 0, K::SoundParam, 17, -1},
        {"lfoMix2", "LFO 2 Random / Wave Mix", "lfo", 63, C, 21, -1, 1, K::SoundParam, 21, -1},
        {"lfoMix3", "LFO 3 Random / Wave Mix", "lfo", 79, C, 25, -1, 2, K::SoundParam, 25, -1},
        {"lfoMix4", "LFO 4 Random / Wave Mix", "lfo", 90, C, 29, -1, 3, K::SoundParam, 29, -1},
        {"lfoKbReset1", "LFO 1 KB Reset", "lfo", 54, T, -1, -1, 0, K::LfoSetting, 3, 0},
        {"lfoKbReset2", "LFO 2 KB Reset", "lfo", 70, T, -1, -1, 1, K::LfoSetting, 3, 1},
        {"lfoKbReset3", "LFO 3 KB Reset", "lfo", 80, T, -1, -1, 2, K::LfoSetting, 3, 2},
        {"lfoKbReset4", "LFO 4 KB Reset", "lfo", 91, T, -1, -1, 3, K::LfoSetting, 3, 3},
        {"lfoSingle1", "LFO 1 Single", "lfo", 55, T, -1, -1, 0, K::LfoSetting, 2, 0},
        {"lfoSingle2", "LFO 2 Single", "lfo", 71, T, -1, -1, 1, K::LfoSetting, 2, 1},
        {"lfoSingle3", "LFO 3 Single", "lfo", 81, T, -1, -1, 2, K::LfoSetting, 2, 2},
        {"lfoSingle4", "LFO 4 Single", "lfo", 92, T, -1, -1, 3, K::LfoSetting, 2, 3},
        {"lfoRate1", "LFO 1 Rate", "lfo", 56, C, 16, -1, 0, K::SoundParam, 16, -1},
        {"lfoRate2", "LFO 2 Rate", "lfo", 72, C, 20, -1, 1, K::SoundParam, 20, -1},
        {"lfoRate3", "LFO 3 Rate", "lfo", 82, C, 24, -1, 2, K::SoundParam, 24, -1},
        {"lfoRate4", "LFO 4 Rate", "lfo", 93, C, 28, -1, 3, K::SoundParam, 28, -1},
        {"lfoUnipolar1", "LFO 1 Unipolar", "lfo", 57, T, -1, -1, 0, K::LfoSetting, 1, 0},
        {"lfoUnipolar2", "LFO 2 Unipolar", "lfo", 73, T, -1, -1, 1, K::LfoSetting, 1, 1},
        {"lfoUnipolar3", "LFO 3 Unipolar", "lfo", 83, T, -1, -1, 2, K::LfoSetting, 1, 2},
        {"lfoUnipolar4", "LFO 4 Unipolar", "lfo", 94, T, -1, -1, 3, K::LfoSetting, 1, 3},
        {"lfoSync1", "LFO 1 Clock Sync", "lfo", 58, T, -1, -1, 0, K::LfoSetting, 5, 0},
        {"lfoSync2", "LFO 2 Clock Sync", "lfo", 45, T, -1, -1, 1, K::LfoSetting, 5, 1},
        {"lfoSync3", "LFO 3 Clock Sync", "lfo", 85, T, -1, -1, 2, K::LfoSetting, 5, 2},
        {"lfoSync4", "LFO 4 Clock Sync", "lfo", 95, T, -1, -1, 3, K::LfoSetting, 5, 3},
        {"macroEnv", "Envelope", "attenuverters", 102, C, -1, 64, -1, K::VoiceField, 5, -1},
        {"macroLfo", "Quad LFO", "attenuverters", 103, C, -1, 64, -1, K::VoiceField, 6, -1},
        {"macroMw", "Modwheel", "attenuverters", 104, C, -1, 64, -1, K::VoiceField, 7, -1},
        {"macroVel", "Velocity", "attenuverters", 105, C, -1, 64, -1, K::VoiceField, 8, -1},
        {"macroAt", "Aftertouch", "attenuverters", 106, C, -1, 64, -1, K::VoiceField, 9, -1},
        {"macroKf", "Key Follow", "attenuverters", 107, C, -1, 64, -1, K::VoiceField, 10, -1},
        {"pitchbendDepth", "Pitchbend Depth", "group", 108, L, -1, -1, -1, K::Switch, 5, -1},
        {"lfoSelect", "LFO Select", "group", 115, L, -1, -1, -1, K::Switch, 6, -1},
        {"notePriority", "Note Priority", "group", 116, L, -1, -1, -1, K::NotePriority, 0, -1},
};
// clang-format on

} // namespace

TEST(ParamTable, EveryRowMatchesTheInstrumentsList) {
    std::set<std::uint32_t> ccs;
    for (std::size_t i = 0; i < paramCount; ++i) {
        const ParamDescriptor& row = paramTable[i];
        const ExpectedRow& e = expectedRows[i];
        // A row added to one table shifts those after it, so the trace gives the index and key at
        // which the mismatch begins.
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + " " + e.key);
        EXPECT_STREQ(row.key, e.key);
        EXPECT_STREQ(row.label, e.label);
        EXPECT_STREQ(row.group, e.group);
        EXPECT_EQ(row.cc, e.cc);
        EXPECT_EQ(row.type, e.type);
        EXPECT_EQ(row.deviceParam, e.deviceParam);
        EXPECT_EQ(row.defaultValue, e.defaultValue);
        EXPECT_EQ(row.lfo, e.lfo);
        EXPECT_EQ(resolveParam(row), (ParamAddress{e.kind, e.index, e.addressLfo}));
        // Row 0 is extIn.
        EXPECT_EQ(row.ownChannel, i == 0 ? 1 : 0);
        // Rows 74 and 75 are lfoSelect and notePriority. The positions are fixed numbers, so a row
        // inserted before them means changing them here.
        EXPECT_EQ(row.perGroup, (i == 0 || i == 74 || i == 75) ? 1 : 0);
        // Comparing addresses shows that the lookup returns the table's own row, not a copy and
        // not another row with the same key.
        EXPECT_EQ(paramByKey(e.key), &row);
        EXPECT_EQ(paramByCc(static_cast<int>(e.cc)), &row);
        ccs.insert(row.cc);
        // Rows that are not lists must leave the six slots at their empty marks, nullptr and -1. A
        // zero would not do, because 0 is a real list value.
        if (row.type != ParamType::List) {
            EXPECT_EQ(row.listCount, 0);
            for (std::size_t k = 0; k < 6; ++k) {
                EXPECT_EQ(row.listLabels[k], nullptr);
                EXPECT_EQ(row.listValues[k], -1);
                EXPECT_EQ(row.listThresholds[k], -1);
            }
        }
    }
    // The set drops duplicates, so it reaches paramCount only if no two rows share a controller
    // number.
    EXPECT_EQ(ccs.size(), paramCount);
    EXPECT_EQ(paramByKey("nothing"), nullptr);
    // Controller 9 belongs to the detach bands tested further down, so no parameter row may claim
    // it.
    EXPECT_EQ(paramByCc(9), nullptr);
    EXPECT_EQ(paramByCc(-1), nullptr);
}

// The "three" in the name is parameter number 3, not a count. The two rows with deviceParam 3
// resolve to voice fields, which leaves 31 of the 32 numbers reached once each.
TEST(ParamTable, EverySoundParamButThreeHasExactlyOneRow) {
    int reached[32] = {};
    for (const auto& row : paramTable) {
        const ParamAddress a = resolveParam(row);
        if (a.kind == ParamKind::SoundParam) ++reached[a.index];
    }
    for (int n = 0; n < 32; ++n) EXPECT_EQ(reached[n], n == 3 ? 0 : 1) << "SoundParam " << n;
}

TEST(ParamTable, ListRows) {
    // A threshold is the highest value that still selects its entry. Slots past count are zero
    // here and are not read; the table's own unused slots are checked against nullptr and -1
    // instead.
    struct ListRow {
        const char* key;
        int count;
        const char* labels[6];
        int values[6];
        int thresholds[6];
    };
    // In the first row the bands are 0 to 41, 42 to 83 and 84 to 127, and the value sent for an
    // entry is the start of its band. In others it lies inside: notePriority sends 32 for its
    // second entry, whose band is 26 to 51. The plus-minus sign is the UTF-8 pair C2 B1 in a
    // literal of its own, because a hex escape would take the digit after it as part of itself.
    const ListRow lists[] = {
        {"range", 3, {"Short", "Medium", "Long"}, {0, 42, 84}, {41, 83, 127}},
        {"lfoType1", 4, {"Sine", "Triangle", "Ramp", "Square"}, {0, 32, 64, 96}, {31, 63, 95, 127}},
        {"lfoType2", 4, {"Sine", "Triangle", "Ramp", "Square"}, {0, 32, 64, 96}, {31, 63, 95, 127}},
        {"lfoType3", 4, {"Sine", "Triangle", "Ramp", "Square"}, {0, 32, 64, 96}, {31, 63, 95, 127}},
        {"lfoType4", 4, {"Sine", "Triangle", "Ramp", "Square"}, {0, 32, 64, 96}, {31, 63, 95, 127}},
        {"pitchbendDepth",
         6,
         {"\xC2\xB1"
          "1",
          "\xC2\xB1"
          "2",
          "\xC2\xB1"
          "3",
          "\xC2\xB1"
          "5",
          "\xC2\xB1"
          "7",
          "\xC2\xB1"
          "12"},
         {0, 25, 51, 76, 102, 127},
         {21, 42, 63, 84, 105, 127}},
        {"lfoSelect", 4, {"LFO 1", "LFO 2", "LFO 3", "LFO 4"}, {0, 32, 64, 96}, {31, 63, 95, 127}},
        {"notePriority",
         5,
         {"Round robin", "First free, steal", "First free", "Same note", "Oldest"},
         {0, 32, 64, 95, 127},
         {25, 51, 77, 102, 127}},
    };
    int listRows = 0;
    // Adds 1 for each list row. The total ties the table to the eight entries above, so a new list
    // row fails here until it gets an entry of its own.
    for (const auto& row : paramTable) listRows += row.type == ParamType::List;
    EXPECT_EQ(listRows, 8);
    for (const auto& e : lists) {
        SCOPED_TRACE(e.key);
        const ParamDescriptor* row = paramByKey(e.key);
        // The checks below dereference the row, so a missing key has to end the test here.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->type, ParamType::List);
        ASSERT_EQ(row->listCount, e.count);
        for (int i = 0; i < 6; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (i < e.count) {
                EXPECT_STREQ(row->listLabels[k], e.labels[i]);
                EXPECT_EQ(row->listValues[k], e.values[i]);
                EXPECT_EQ(row->listThresholds[k], e.thresholds[i]);
                // The value sent for an entry selects that entry when it comes back.
                EXPECT_EQ(listEntryForValue(*row, e.values[i]), i);
                // The threshold itself still belongs to the entry, and the next value up belongs
                // to the next one. For the range row 41 gives 0 and 42 gives 1.
                EXPECT_EQ(listEntryForValue(*row, e.thresholds[i]), i);
                if (i + 1 < e.count) {
                    EXPECT_EQ(listEntryForValue(*row, e.thresholds[i] + 1), i + 1);
                }
            } else {
                EXPECT_EQ(row->listLabels[k], nullptr);
                EXPECT_EQ(row->listValues[k], -1);
                EXPECT_EQ(row->listThresholds[k], -1);
            }
        }
        EXPECT_EQ(listEntryForValue(*row, 127), e.count - 1);
        // Values above the last threshold stay on the last entry instead of running off the list.
        EXPECT_EQ(listEntryForValue(*row, 500), e.count - 1);
    }
    // 26 is one past the first threshold of 25, so it selects entry 1 although 32 is the value
    // sent for that entry.
    EXPECT_EQ(listEntryForValue(*paramByKey("notePriority"), 26), 1);
    EXPECT_EQ(listEntryForValue(*paramByKey("pitchbendDepth"), 84), 3);
    // A row without a list yields entry 0 for a value such as 100.
    EXPECT_EQ(listEntryForValue(*paramByKey("wave"), 100), 0);
}

TEST(ParamTable, ModulationModulesMatchTheDetachBands) {
    const char* labels[] = {"Envelope", "Quad LFO", "Modwheel", "Velocity", "Aftertouch", "Key Follow"};
    // Source numbers skip 2 to 4, so a module's position in the table must not be used as its
    // source number.
    const int sources[] = {0, 1, 5, 6, 7, 8};
    for (std::size_t m = 0; m < modSourceModules; ++m) {
        EXPECT_STREQ(modSourceTable[m].label, labels[m]);
        EXPECT_EQ(modSourceTable[m].source, sources[m]);
    }
    // Every control-change-9 value falls into the band of the module and direction that the
    // twelve-step decoding gives it, and each band starts at the value sent for it.
    for (int v = 0; v < 128; ++v) {
        // Twelve steps cover six modules with two directions each: step / 2 is the module, and an
        // odd step means detach on. For example 64 gives 768 / 128 = 6, module 3 off, and 11 gives
        // 132 / 128 = 1, module 0 on. The top value 127 gives step 11.
        const int step = std::min(v * 12 / 128, 11);
        const auto& mod = modSourceTable[static_cast<std::size_t>(step / 2)];
        SCOPED_TRACE(v);
        if (step % 2) {
            EXPECT_GE(v, mod.detachOnValue);
            EXPECT_LE(v, mod.detachOnMax);
        } else {
            EXPECT_GE(v, mod.detachOffValue);
            EXPECT_LE(v, mod.detachOffMax);
        }
    }
}

// Fixes which rule wins when a row could match more than one. Reordering the rules in resolveParam
// would send existing rows to other places.
TEST(ResolveParam, RuleOrder) {
    auto resolved = [](const char* key) { return resolveParam(*paramByKey(key)); };
    EXPECT_EQ(resolved("lfoKbReset3"), (ParamAddress{K::LfoSetting, 3, 2}));
    EXPECT_EQ(resolved("lfoRate3"), (ParamAddress{K::SoundParam, 24, -1})); // continuous LFO row
    EXPECT_EQ(resolved("freqFine"), (ParamAddress{K::VoiceField, 1, -1}));  // names before deviceParam
    EXPECT_EQ(resolved("lfoSelect"), (ParamAddress{K::Switch, 6, -1}));     // switch before LFO rule

    // Rows made by hand: only key, type, lfo and deviceParam decide.
    ParamDescriptor row = paramTable[1];
    row.key = "lfoWobble2";
    row.type = ParamType::Toggle;
    row.lfo = 1;
    row.deviceParam = 7;
    EXPECT_EQ(resolveParam(row), (ParamAddress{K::SoundParam, 7, -1})); // no LFO setting name: rule 5
    // With neither a known name nor a device parameter no rule is left, and the result is the
    // default address.
    row.deviceParam = -1;
    EXPECT_EQ(resolveParam(row), (ParamAddress{}));
    // The last character of the key is taken off as the LFO digit, which is how "lfoSync1" becomes
    // "lfoSync". Without a digit the cut goes into the name itself.
    row.key = "lfoSync";
    row.lfo = 0;
    EXPECT_EQ(resolveParam(row), (ParamAddress{})); // "lfoSyn" is no setting
    // The name decides before both the type and device parameter 12.
    row.key = "hold";
    row.type = ParamType::Continuous;
    row.deviceParam = 12;
    EXPECT_EQ(resolveParam(row), (ParamAddress{K::Hold, 0, -1}));
    row.key = "";
    EXPECT_EQ(resolveParam(row), (ParamAddress{K::SoundParam, 12, -1}));
    // A null key has to act like an empty one: no name matches and the device parameter decides.
    row.key = nullptr;
    EXPECT_EQ(resolveParam(row), (ParamAddress{K::SoundParam, 12, -1}));
    // Places outside the sound block resolve to nothing rather than to an index past it.
    row.deviceParam = 32;
    EXPECT_EQ(resolveParam(row), (ParamAddress{}));
    // The setting name is a known one, but LFO indexes end at 3, so index 4 must not yield an
    // address.
    row.key = "lfoSmooth9";
    row.type = ParamType::Toggle;
    row.lfo = 4;
    row.deviceParam = -1;
    EXPECT_EQ(resolveParam(row), (ParamAddress{}));
}

// 64 sits at exactly 0.5 and 127 at 1.0, so the 63 steps above the middle are slightly wider than
// the 64 below it: 65 is 0.5 + 1/126 = 0.5079365, not 65/128 = 0.5078125. The tolerance is small
// enough to tell the two apart. The loop demands that each step survives the way there and back.
TEST(ValueScales, RoundTripAndKnownPoints) {
    for (int v = 0; v <= 127; ++v) EXPECT_EQ(normalizedToMidi(midiToNormalized(v)), v) << v;
    EXPECT_EQ(midiToNormalized(0), 0.0f);
    EXPECT_EQ(midiToNormalized(64), 0.5f);
    EXPECT_EQ(midiToNormalized(127), 1.0f);
    EXPECT_EQ(midiToNormalized(32), 0.25f);
    EXPECT_NEAR(midiToNormalized(65), 0.5079365f, 1e-7);
    EXPECT_EQ(normalizedToMidi(0.5f), 64);
    EXPECT_EQ(normalizedToMidi(0.25f), 32);
    EXPECT_EQ(normalizedToMidi(0.75f), 96);
}

TEST(ValueScales, RoundsHalfAwayFromZeroAndClamps) {
    // (k + 0.5) / 128 is exact in single precision, so these sit exactly on the half.
    EXPECT_EQ(normalizedToMidi(0.5f / 128.0f), 1);
    // Rounding halves to the even number would give 2 here and 10 on the next line.
    EXPECT_EQ(normalizedToMidi(2.5f / 128.0f), 3);
    EXPECT_EQ(normalizedToMidi(10.5f / 128.0f), 11);
    EXPECT_EQ(normalizedToMidi(-0.4f / 128.0f), 0);
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN or an infinity to int is undefined in C++, so these inputs must be dealt with
    // before the conversion. NaN counts as 0, and 1.003 must not get past 127.
    const struct {
        float x;
        int midi;
    } clamps[] = {{-1.0f, 0}, {2.0f, 127}, {1e30f, 127},       {-1e30f, 0},
                  {inf, 127}, {-inf, 0},   {std::nanf(""), 0}, {1.003f, 127}};
    for (const auto& c : clamps) EXPECT_EQ(normalizedToMidi(c.x), c.midi) << c.x;
}

TEST(VoiceGroupRead, ValuesByKind) {
    VoiceGroup g;
    const auto& pb = *paramByKey("pitchbendDepth");
    // The switch byte holds semitones, while the row reports a list position. The depths on offer
    // are 1, 2, 3, 5, 7 and 12, and a byte between two of them takes the next larger one: 4 gives
    // position 3, the entry for 5. Anything above 12 stays on the last position.
    const struct {
        std::uint8_t semitones;
        int position;
    } depths[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {5, 3}, {12, 5}, {13, 5}, {255, 5}};
    for (const auto& d : depths) {
        g.setSwitchByte(5, d.semitones);
        // The cast makes a failure print a number, since a stream writes a uint8_t as a character.
        EXPECT_EQ(g.paramValue(pb), d.position) << int(d.semitones);
        // For a switch the float is the plain position and is not scaled to the range 0 to 1.
        EXPECT_EQ(g.paramFloat(pb), static_cast<float>(d.position));
    }

    g.setSoundParam(15, 1.0f);
    EXPECT_EQ(g.paramValue(*paramByKey("resonatorLevel")), 127);
    EXPECT_EQ(g.paramFloat(*paramByKey("resonatorLevel")), 1.0f);
    // freqFine reads voice field 1, not the sound parameter 3 that its deviceParam names. The
    // float comes back unscaled, and only paramValue converts it.
    g.setVoiceField(1, 0.3f);
    EXPECT_EQ(g.paramFloat(*paramByKey("freqFine")), 0.3f);
    EXPECT_EQ(g.paramValue(*paramByKey("freqFine")), normalizedToMidi(0.3f));
    // The arguments are LFO, setting and value. LFO 2 counted from zero is the one that the key
    // calls 3.
    g.setLfoByte(2, 3, 1);
    EXPECT_EQ(g.paramValue(*paramByKey("lfoKbReset3")), 1);
    EXPECT_EQ(g.paramFloat(*paramByKey("lfoKbReset3")), 1.0f);
    // Unlike pitchbendDepth, this switch byte is already the list position.
    g.setSwitchByte(1, 2);
    EXPECT_EQ(g.paramValue(*paramByKey("range")), 2);
    // Hold, external input and note priority live in the group header, outside the sound block, so
    // they are set through the header bytes.
    g.header[4] = 1;
    g.header[5] = 1;
    g.header[6] = 3;
    EXPECT_EQ(g.paramValue(*paramByKey("hold")), 1);
    EXPECT_EQ(g.paramValue(*paramByKey("extIn")), 1);
    EXPECT_EQ(g.paramValue(*paramByKey("notePriority")), 3);
    // Row 11 is sustain, which has neither a device parameter nor an LFO. Once renamed it matches
    // no rule, and an unresolved row reads as 0.
    ParamDescriptor nowhere = paramTable[11];
    nowhere.key = "nowhere";
    EXPECT_EQ(g.paramValue(nowhere), 0);
}
