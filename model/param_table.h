#pragma once
// The 76 sound parameters of a voice group: wire controller, place inside the voice group, text key;
// the modulation modules; and the scales between 7-bit device values and normalized floats.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarven {

struct VoiceGroup;

enum class ParamType : std::uint32_t {
    Continuous = 0, // a 7-bit value, or a float 0..1 in the sound block
    Toggle = 1,
    List = 2, // one of listCount labelled entries
};

struct ParamDescriptor {
    const char* key;
    const char* label;
    const char* group;
    std::uint32_t cc;
    ParamType type;
    std::int32_t deviceParam;  // SoundParam 0..31 (also the modulation destination), or -1
    std::int32_t defaultValue; // 7-bit, or -1 for none (read as 0)
    std::uint8_t ownChannel;   // always sent to each group on that group's own channel
    std::uint8_t perGroup;     // never sent once for all linked groups
    std::int32_t listCount;
    std::array<const char*, 6> listLabels;
    std::array<std::int32_t, 6> listValues;     // value sent to select entry i
    std::array<std::int32_t, 6> listThresholds; // largest incoming value that still selects entry i
    std::int32_t lfo;                           // 0..3 for the rows of one LFO, else -1
};

inline constexpr std::size_t paramCount = 76;
// Row index == host parameter index.
extern const std::array<ParamDescriptor, paramCount> paramTable;

struct ModSourceDescriptor {
    const char* label;
    std::int32_t source; // the LFO module's is LFO 1; LFO n is source n
    std::int32_t detachOnValue;
    std::int32_t detachOffValue;
    std::int32_t detachOnMax;
    std::int32_t detachOffMax;
};

inline constexpr std::size_t modSourceModules = 6;
inline constexpr int modSourceCount = 9; // modulation slots per SoundParam
extern const std::array<ModSourceDescriptor, modSourceModules> modSourceTable;

// The sound block holds the depth in semitones; list position i stands for entry i here.
inline constexpr std::array<std::uint8_t, 6> pitchbendSemitones = {1, 2, 3, 5, 7, 12};

enum class ParamKind : std::int32_t {
    None = 0,          // reads 0, writes refused
    SoundParam = 1,    // VoiceGroup::soundParam(index)
    VoiceField = 2,    // VoiceGroup::voiceField(index)
    Switch = 3,        // VoiceGroup::switchByte(index)
    LfoSetting = 4,    // VoiceGroup::lfoByte(lfo, index)
    Hold = 5,          // voice-group header byte [4]
    ExternalInput = 6, // voice-group header byte [5]
    NotePriority = 7,  // voice-group header byte [6]
};

struct ParamAddress {
    ParamKind kind = ParamKind::None;
    std::int32_t index = 0;
    std::int32_t lfo = -1;

    bool operator==(const ParamAddress&) const = default;
};

ParamAddress resolveParam(const ParamDescriptor& row);

// First row with this key or controller, in table order; null when none.
const ParamDescriptor* paramByKey(std::string_view key);
const ParamDescriptor* paramByCc(int cc);

// The list entry an incoming 7-bit value selects: the first whose threshold is at least the value,
// the last when none is. 0 for rows without a list.
int listEntryForValue(const ParamDescriptor& row, int value);

// VoiceGroup::paramValue and VoiceGroup::paramFloat as free functions.
int paramValue(const VoiceGroup& group, const ParamDescriptor& row);
float paramFloat(const VoiceGroup& group, const ParamDescriptor& row);

// v > 64 is stretched so that 127 reaches 1.0; callers pass 0..127.
float midiToNormalized(int v);
// Rounded half away from zero and clamped to 0..127; NaN gives 0.
int normalizedToMidi(float x);

} // namespace tarven
