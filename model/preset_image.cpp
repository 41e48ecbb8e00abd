/*
 * Converts a preset between its compressed image and PresetImage, and gives access to the packed
 * sound block inside a voice group. Reading runs decode, rawInflate, parse; writing runs encode,
 * toContainer with VoiceGroup::toBlock for each group, then rawDeflate. The VoiceGroup accessors
 * work straight on the block's little-endian bytes, so the block is copied whole in both
 * directions. parse reports failure through its error text, while the writers return an empty
 * vector.
 */
#include "model/preset_image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace tarven {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixed part of the payload: header 8, name 32, category 1, description 96, author 32 and group
// count 1, together 170 bytes.
constexpr std::size_t payloadMin = 170;
constexpr std::size_t blockHead = 15;                            // magic, version, header, count, length
constexpr std::size_t blockFixed = blockHead + SoundBlock::size; // 3,883
constexpr std::size_t fieldMax = 0xFFFF;
constexpr std::size_t maxKeptSections = 254;
constexpr std::size_t zlibStep = 4096;
constexpr std::uint8_t keyRecordTag = 0x06;
constexpr std::uint8_t flagsRecordTag = 0x01;
// Fill value for each voice key record that parse does not find: a missing record 0 becomes six
// bytes of 60, a missing record 1 six bytes of 127.
constexpr std::array<std::uint8_t, 4> voiceKeyDefaults{60, 127, 0, 0};

// Bytes are composed explicitly so the layout stays little-endian whatever the host order.
float readFloat(const std::uint8_t* at) {
    // The casts come before the shifts because a byte promotes to int, and shifting that by 24
    // could reach the sign bit. Bytes 00 00 80 3F give 1.0.
    const std::uint32_t bits = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                               std::uint32_t(at[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeFloat(std::uint8_t* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::size_t readU16(const std::uint8_t* at) {
    return std::size_t(at[0]) | std::size_t(at[1]) << 8;
}

void appendU16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

std::size_t paramAt(int n) {
    return static_cast<std::size_t>(n) * SoundBlock::paramSize;
}
// Byte position of source s in one of parameter n's three modulation tables. For s = 2 in
// signTable that is 44 + 8 = 52 bytes into the parameter's record. n must be in 0..31 and s in
// 0..8.
std::size_t modAt(int n, int s, std::size_t table) {
    return paramAt(n) + table + 4 * static_cast<std::size_t>(s);
}
constexpr std::size_t valueOffset = 4;
// Each table holds nine floats, 36 bytes, so they follow one another at 8..43, 44..79 and 80..115.
// A tenth source would move the later tables and change the stored format.
constexpr std::size_t depthTable = 8;
constexpr std::size_t signTable = 44;
constexpr std::size_t enabledTable = 80;
// Offsets within the switch area: seven switch bytes, then four LFOs of six bytes each, so the
// detached bytes begin at 7 + 4 * 6 = 31.
constexpr std::size_t lfoArea = 7;
constexpr std::size_t detachedArea = 31;

} // namespace

float VoiceGroup::soundParam(int n) const {
    return readFloat(&sound.bytes[paramAt(n) + valueOffset]);
}
void VoiceGroup::setSoundParam(int n, float value) {
    writeFloat(&sound.bytes[paramAt(n) + valueOffset], value);
}
float VoiceGroup::modDepth(int n, int s) const {
    return readFloat(&sound.bytes[modAt(n, s, depthTable)]);
}
float VoiceGroup::modSign(int n, int s) const {
    return readFloat(&sound.bytes[modAt(n, s, signTable)]);
}
bool VoiceGroup::modEnabled(int n, int s) const {
    return readFloat(&sound.bytes[modAt(n, s, enabledTable)]) > 0.5f;
}
// Writes all three parts together. sign is stored as exactly -1 or 1, with 0 counting as positive,
// and enabled as 1 or 0, which modEnabled splits at 0.5.
void VoiceGroup::setMod(int n, int s, float depth, float sign, bool enabled) {
    writeFloat(&sound.bytes[modAt(n, s, depthTable)], depth);
    writeFloat(&sound.bytes[modAt(n, s, signTable)], sign < 0.0f ? -1.0f : 1.0f);
    writeFloat(&sound.bytes[modAt(n, s, enabledTable)], enabled ? 1.0f : 0.0f);
}
float VoiceGroup::voiceField(int i) const {
    return readFloat(&sound.bytes[SoundBlock::voiceFieldsOffset + 4 * static_cast<std::size_t>(i)]);
}
void VoiceGroup::setVoiceField(int i, float value) {
    writeFloat(&sound.bytes[SoundBlock::voiceFieldsOffset + 4 * static_cast<std::size_t>(i)], value);
}
std::uint8_t VoiceGroup::switchByte(int i) const {
    return sound.bytes[SoundBlock::areaOffset + static_cast<std::size_t>(i)];
}
void VoiceGroup::setSwitchByte(int i, std::uint8_t value) {
    sound.bytes[SoundBlock::areaOffset + static_cast<std::size_t>(i)] = value;
}
std::uint8_t VoiceGroup::lfoByte(int l, int k) const {
    return sound.bytes[SoundBlock::areaOffset + lfoArea + 6 * static_cast<std::size_t>(l) +
                       static_cast<std::size_t>(k)];
}
void VoiceGroup::setLfoByte(int l, int k, std::uint8_t value) {
    sound.bytes[SoundBlock::areaOffset + lfoArea + 6 * static_cast<std::size_t>(l) +
                static_cast<std::size_t>(k)] = value;
}
bool VoiceGroup::detached(int s) const {
    return sound.bytes[SoundBlock::areaOffset + detachedArea + static_cast<std::size_t>(s)] != 0;
}
void VoiceGroup::setDetached(int s, bool value) {
    sound.bytes[SoundBlock::areaOffset + detachedArea + static_cast<std::size_t>(s)] = value ? 1 : 0;
}

// Writes the layout that parse reads back; four voices give 3883 + 4 = 3887 bytes. An empty result
// can only mean refusal, since a real block has at least 3883.
Bytes VoiceGroup::toBlock() const {
    // A one-byte count cannot describe a longer list; the reader would misplace the sound block.
    if (voices.size() > 0xFF) return {};
    Bytes out;
    out.reserve(blockFixed + voices.size());
    out.push_back('V');
    out.push_back('G');
    out.push_back(0x01);
    out.insert(out.end(), header.begin(), header.end());
    out.push_back(static_cast<std::uint8_t>(voices.size()));
    out.insert(out.end(), voices.begin(), voices.end());
    appendU16(out, SoundBlock::size);
    out.insert(out.end(), sound.bytes.begin(), sound.bytes.end());
    return out;
}

// Compares link, two preset header bytes, and each group's voices, header bytes 3..6 and sound
// block. Name, slot, voice keys, kept sections and tail do not count. Sound floats are compared as
// bytes, so 0.0 and -0.0 differ.
bool PresetImage::sameSound(const PresetImage& other) const {
    if (header[5] != other.header[5] || header[6] != other.header[6] || link != other.link) return false;
    if (groups.size() != other.groups.size()) return false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const VoiceGroup& a = groups[i];
        const VoiceGroup& b = other.groups[i];
        if (a.voices != b.voices) return false;
        for (int h = 3; h <= 6; ++h)
            if (a.header[h] != b.header[h]) return false;
        if (a.sound.bytes != b.sound.bytes) return false;
    }
    return true;
}

std::string PresetImage::slotText() const {
    return std::to_string(header[0] + 1) + "." + std::to_string(header[1] + 1) + "." +
           std::to_string(header[2] + 1);
}

// Checks each length before reading the bytes behind it and returns at the first failure, so a
// partly filled image is not handed out. error is left untouched on success.
std::optional<PresetImage> PresetImage::parse(const Bytes& container, std::string& error) {
    const std::size_t size = container.size();
    if (size < 6 || std::memcmp(container.data(), "TVPR", 4) != 0) {
        error = "not an TVPR container";
        return std::nullopt;
    }
    if (container[4] != 1) {
        error = "container version " + std::to_string(container[4]) + " unsupported";
        return std::nullopt;
    }

    PresetImage image;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
    std::size_t p = 6;
    for (int i = 0; i < container[5]; ++i) {
        if (p + 3 > size) {
            error = "malformed container";
            return std::nullopt;
        }
        const std::uint8_t type = container[p];
        const std::size_t length = readU16(&container[p + 1]);
        if (p + 3 + length > size) {
            error = "malformed container length";
            return std::nullopt;
        }
        const std::uint8_t* data = container.data() + p + 3;
        // The first section of type 1 is the payload; any other, a second type 1 included, is kept
        // for toContainer to write back. payload points into container and owns nothing.
        if (type == 1 && !payload) {
            payload = data;
            payloadSize = length;
        } else {
            image.sections.push_back({type, Bytes(data, data + length)});
        }
        p += 3 + length;
    }
    if (!payload || payloadSize < payloadMin) {
        error = "no preset payload";
        return std::nullopt;
    }

    std::memcpy(image.header.data(), payload, image.header.size());
    image.name = fixedString(payload + 8, 32);
    image.category = payload[40];
    image.description = fixedString(payload + 41, 96);
    image.author = fixedString(payload + 137, 32);
    const int groupCount = payload[169];
    std::size_t q = payloadMin;

    image.groups.reserve(static_cast<std::size_t>(groupCount));
    for (int g = 1; g <= groupCount; ++g) {
        if (q + 2 > payloadSize) {
            error = "truncated voice group list";
            return std::nullopt;
        }
        const std::size_t length = readU16(payload + q);
        const std::uint8_t* block = payload + q + 2;
        // q moves past the whole block first, so the next check covers its end, and bytes a block
        // carries beyond its sound data are stepped over.
        q += 2 + length;
        if (q > payloadSize) {
            error = "truncated voice group";
            return std::nullopt;
        }
        if (length < blockHead || block[0] != 'V' || block[1] != 'G') {
            error = "voice group " + std::to_string(g) + ": bad magic";
            return std::nullopt;
        }
        if (block[2] != 1) {
            error = "voice group block version " + std::to_string(block[2]) + " unsupported";
            return std::nullopt;
        }
        const std::size_t voiceCount = block[12];
        // Makes sure the two length bytes at 13 + voiceCount can be read; room for the sound block
        // itself is checked once its length is known.
        if (length < voiceCount + blockHead) {
            error = "voice group " + std::to_string(g) + ": truncated";
            return std::nullopt;
        }
        const std::size_t soundLength = readU16(block + 13 + voiceCount);
        if (soundLength != SoundBlock::size) {
            error = "sound block length " + std::to_string(soundLength) + ", expected " + "3868";
            return std::nullopt;
        }
        if (length < voiceCount + blockFixed) {
            error = "voice group " + std::to_string(g) + ": truncated sound block";
            return std::nullopt;
        }
        VoiceGroup& group = image.groups.emplace_back();
        std::memcpy(group.header.data(), block + 3, group.header.size());
        group.voices.assign(block + 13, block + 13 + voiceCount);
        std::memcpy(group.sound.bytes.data(), block + blockHead + voiceCount, SoundBlock::size);
    }

    int k = 0;
    // Takes up to four records of one tag byte and six data bytes. The bounds test comes before
    // payload[q] is read, and a cut-off record ends the loop and stays in tail.
    while (k < 4 && q < payloadSize && payload[q] == keyRecordTag && q + 7 <= payloadSize) {
        std::memcpy(image.voiceKeys[static_cast<std::size_t>(k)].data(), payload + q + 1, 6);
        q += 7;
        ++k;
    }
    image.voiceKeyCount = k;
    for (int r = k; r < 4; ++r)
        image.voiceKeys[static_cast<std::size_t>(r)].fill(voiceKeyDefaults[static_cast<std::size_t>(r)]);

    // A flags record counts only after four key records; otherwise its bytes go to tail.
    // toContainer writes it under the same condition, so the two must change together.
    if (k == 4 && q + 2 <= payloadSize && payload[q] == flagsRecordTag) {
        image.hasFlags = true;
        image.link = (payload[q + 1] & 1) != 0;
        q += 2;
    }
    image.tail.assign(payload + q, payload + payloadSize);
    return image;
}

Bytes PresetImage::toContainer() const {
    // Every image the program builds fits; refusing here keeps a future caller from writing
    // lengths that wrap and a container that no longer parses.
    if (groups.size() > 0xFF || voiceKeyCount < 0 || voiceKeyCount > 4 || sections.size() > maxKeptSections)
        return {};
    for (const ContainerSection& section : sections)
        if (section.bytes.size() > fieldMax) return {};

    Bytes payload;
    // An estimate, not a limit: 32 voices per group, and 30 = 4 * 7 + 2 for the key and flags
    // records.
    payload.reserve(payloadMin + groups.size() * (blockFixed + 2 + 32) + 30 + tail.size());
    payload.insert(payload.end(), header.begin(), header.end());
    appendFixed(payload, name, 32);
    payload.push_back(category);
    appendFixed(payload, description, 96);
    appendFixed(payload, author, 32);
    payload.push_back(static_cast<std::uint8_t>(groups.size()));
    for (const VoiceGroup& group : groups) {
        const Bytes block = group.toBlock();
        if (block.empty()) return {};
        appendU16(payload, block.size());
        payload.insert(payload.end(), block.begin(), block.end());
    }
    for (int k = 0; k < voiceKeyCount; ++k) {
        payload.push_back(keyRecordTag);
        const auto& record = voiceKeys[static_cast<std::size_t>(k)];
        payload.insert(payload.end(), record.begin(), record.end());
    }
    if (hasFlags && voiceKeyCount == 4) {
        payload.push_back(flagsRecordTag);
        payload.push_back(link ? 1 : 0);
    }
    payload.insert(payload.end(), tail.begin(), tail.end());
    // The payload length is a two-byte field. A group takes at least 3885 bytes with its own
    // length, so 16 groups can fit, at 62330 with the fixed part, but 17 cannot.
    if (payload.size() > fieldMax) return {};

    std::size_t total = 6 + 3 + payload.size();
    for (const ContainerSection& section : sections) total += 3 + section.bytes.size();
    Bytes out;
    out.reserve(total);
    out.insert(out.end(), {'T', 'V', 'P', 'R', 0x01});
    out.push_back(static_cast<std::uint8_t>(sections.size() + 1));
    out.push_back(0x01);
    appendU16(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    for (const ContainerSection& section : sections) {
        out.push_back(section.type);
        appendU16(out, section.bytes.size());
        out.insert(out.end(), section.bytes.begin(), section.bytes.end());
    }
    return out;
}

Bytes PresetImage::encode() const {
    const Bytes container = toContainer();
    // Passes the refusal on. Deflating an empty vector would give a short but valid stream that a
    // caller could take for an image.
    if (container.empty()) return {};
    return rawDeflate(container);
}

std::optional<PresetImage> PresetImage::decode(const std::uint8_t* data, int length, std::string& error) {
    const Bytes container = rawInflate(data, length, maxPresetContainerSize);
    if (container.empty()) {
        error = "image does not inflate";
        return std::nullopt;
    }
    return parse(container, error);
}

Bytes rawDeflate(const Bytes& data) {
    if (data.size() > std::numeric_limits<uInt>::max()) return {};
    z_stream zs{};
    // Negative window bits select raw deflate, without zlib header or checksum, and 9 means a
    // 512-byte window. rawInflate uses 15, which accepts windows up to 32 KB.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -9, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // zlib's input pointer is not const-qualified but deflate never writes through it.
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    Bytes out;
    std::uint8_t buffer[zlibStep];
    int rc;
    // The whole input is given at once, so Z_FINISH returns Z_OK only while more output is waiting
    // for room. Each pass empties the buffer until Z_STREAM_END.
    do {
        zs.next_out = buffer;
        zs.avail_out = zlibStep;
        rc = deflate(&zs, Z_FINISH);
        out.insert(out.end(), buffer, buffer + (zlibStep - zs.avail_out));
    } while (rc == Z_OK);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) out.clear();
    return out;
}

Bytes rawInflate(const std::uint8_t* data, int length, std::size_t maxOutput) {
    if (length <= 0 || !data) return {};
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return {};
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(length);
    Bytes out;
    std::uint8_t buffer[zlibStep];
    for (;;) {
        zs.next_out = buffer;
        zs.avail_out = zlibStep;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            out.clear();
            break;
        }
        // out.size() stays at or below maxOutput, so the subtraction below cannot wrap. With a cap
        // of 10000 and 8192 bytes held, 1808 are left and a full step of 4096 is refused.
        const std::size_t produced = zlibStep - zs.avail_out;
        // Checked before appending, so a bomb costs at most the cap plus one step.
        if (produced > maxOutput - out.size()) {
            out.clear();
            break;
        }
        out.insert(out.end(), buffer, buffer + produced);
        if (rc == Z_STREAM_END) break;
        // With the input used up and room left in the buffer, another call could produce nothing
        // more, so the output so far is returned.
        if (zs.avail_in == 0 && zs.avail_out > 0) break;
    }
    inflateEnd(&zs);
    return out;
}

// Appends exactly width bytes, cutting the text or padding it with zeros. A text that fills the
// field gets no terminator, which fixedString allows for. The cut counts bytes, not characters.
void appendFixed(Bytes& out, const std::string& text, int width) {
    if (width <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = std::min(w, text.size());
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), w - n, 0);
}

// Stops at the first zero byte or at width, so a 32-byte field holding abc and zeros gives three
// characters. data must have width readable bytes.
std::string fixedString(const std::uint8_t* data, int width) {
    if (width <= 0) return {};
    const std::size_t w = static_cast<std::size_t>(width);
    const void* zero = std::memchr(data, 0, w);
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : w;
    return std::string(reinterpret_cast<const char*>(data), n);
}

} // namespace tarven
