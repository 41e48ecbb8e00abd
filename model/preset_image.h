#pragma once
// One preset decoded, its "TVPR" container and the raw-deflate layer that makes it a preset image
// (a ".trvn" file holds a preset image byte for byte).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarven {

struct ParamDescriptor;

// A real preset image is tens of kilobytes; anything inflating past this is hostile.
inline constexpr std::size_t maxPresetContainerSize = 1024 * 1024;

// The instrument's own parameter block of one voice group, held raw so that decoding, copying and
// comparing are single block operations; the VoiceGroup accessors read and write it in place.
struct SoundBlock {
    static constexpr std::size_t size = 3868;
    static constexpr std::size_t paramCount = 32;
    static constexpr std::size_t paramSize = 116;
    static constexpr std::size_t voiceFieldCount = 29;
    static constexpr std::size_t voiceFieldsOffset = 3712;
    // Switch bytes, LFO settings and detached flags, 40 bytes.
    static constexpr std::size_t areaOffset = 3828;
    static constexpr std::size_t areaSize = 40;

    std::array<std::uint8_t, size> bytes{};

    bool operator==(const SoundBlock&) const = default;
};

struct VoiceGroup {
    // [0] group number 0..5, [1] ccIn, [2] ccOut, [3] unison, [4] hold, [5] external input,
    // [6] note priority, [7] selected modulation source, [8] selected LFO.
    std::array<std::uint8_t, 9> header{};
    std::vector<std::uint8_t> voices;
    SoundBlock sound;

    // No range checks: n 0..31, s 0..8, i 0..28 (voice fields) or 0..6 (switch bytes), l 0..3, k 0..5.
    float soundParam(int n) const;
    void setSoundParam(int n, float value);
    float modDepth(int n, int s) const;
    float modSign(int n, int s) const;
    bool modEnabled(int n, int s) const;
    void setMod(int n, int s, float depth, float sign, bool enabled);
    float voiceField(int i) const;
    void setVoiceField(int i, float value);
    std::uint8_t switchByte(int i) const;
    void setSwitchByte(int i, std::uint8_t value);
    std::uint8_t lfoByte(int l, int k) const;
    void setLfoByte(int l, int k, std::uint8_t value);
    bool detached(int s) const;
    void setDetached(int s, bool value);

    // A parameter as a device value (7-bit value, 0/1 for toggles, list position for lists) and as a
    // float (the stored float for sound parameters and voice fields, else the device value); defined
    // beside the parameter table.
    int paramValue(const ParamDescriptor& row) const;
    float paramFloat(const ParamDescriptor& row) const;

    // One voice-group block; empty when the voice list does not fit its one-byte count.
    std::vector<std::uint8_t> toBlock() const;

    bool operator==(const VoiceGroup&) const = default;
};

// A container section other than the preset payload, kept and written back unchanged.
struct ContainerSection {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const ContainerSection&) const = default;
};

struct PresetImage {
    // [0] bank, [1] sub-bank, [2] preset, [3] ccIn, [4] ccOut, [5] unison, [6] carried setting,
    // [7] selected voice group.
    std::array<std::uint8_t, 8> header{0, 0, 0, 1, 1, 0, 0, 0};
    std::string name;
    std::string description;
    std::string author;
    std::uint8_t category = 0;
    std::vector<VoiceGroup> groups;
    // Voice-key records the container carried (0..4); records beyond hold the defaults on reading.
    std::int32_t voiceKeyCount = 0;
    // Per record (note, velocity, aftertouch, modulation wheel) one byte per number key 1..6.
    std::array<std::array<std::uint8_t, 6>, 4> voiceKeys{};
    bool hasFlags = false;
    bool link = false;
    std::vector<std::uint8_t> tail;
    std::vector<ContainerSection> sections;

    bool sameSound(const PresetImage& other) const;
    // "bank.sub.preset", each counted from 1.
    std::string slotText() const;

    static std::optional<PresetImage> parse(const std::vector<std::uint8_t>& container, std::string& error);
    // Empty rather than corrupt when the image passes the field widths: more than 255 groups or voices
    // in a group, a voice-key count outside 0..4, more than 254 kept sections, or a payload or kept
    // section of 65,536 bytes or more.
    std::vector<std::uint8_t> toContainer() const;
    // Empty when compression fails.
    std::vector<std::uint8_t> encode() const;
    // Inflates at most maxPresetContainerSize bytes, then parses.
    static std::optional<PresetImage> decode(const std::uint8_t* data, int length, std::string& error);

    bool operator==(const PresetImage&) const = default;
};

// Raw deflate streams (no zlib or gzip wrapper); an empty result means failure.
std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& data);
// Fails (empty) when the output would pass maxOutput bytes.
std::vector<std::uint8_t> rawInflate(const std::uint8_t* data, int length, std::size_t maxOutput);

// Zero-padded fixed-width text fields: the first min(width, size) bytes, then zeros.
void appendFixed(std::vector<std::uint8_t>& out, const std::string& text, int width);
// The bytes up to the first zero, at most width.
std::string fixedString(const std::uint8_t* data, int width);

} // namespace tarven
