/*
 * Turns controller, program and note messages into changes of an edit buffer in memory and answers
 * them with short frames. A send method checks connected, changes the state at once and queues its
 * answer through replyValue, reply and later, so the state is always ahead of what listeners have
 * heard. Slots hold texts only; their sound comes from slotImages or, failing that, from
 * initPreset with the slot's texts put over it. Without an edit buffer, which setInitImage fills,
 * program changes and most controllers do nothing.
 */
#include "device/simulated_transport.h"

#include <algorithm>
#include <utility>

namespace tarven {

namespace {

struct SampleText {
    const char* name;
    const char* description;
};

constexpr SampleText sampleTexts[12] = {
    {"The BBD Orchestra", "Six voices of bowed BBD strings, slow attack"},
    {"Plook", "Short plucked resonator, velocity opens the filter"},
    {"Pulse Weight", "Looping envelope pulses on a low drone"},
    {"Glass Harp", "Bell-like resonances with a long release"},
    {"Tape Choir", "Wobbly choir pad, LFO 2 on fine tune"},
    {"Cold Brass", "Brassy swell, the modwheel on feedback"},
    {"Sub Anchor", "Deep mono bass in voice group 1"},
    {"Rain on Zinc", "Noise-excited texture, random LFO on the input filter"},
    {"Slow Bells", "Struck bells, key follow on decay"},
    {"Fizz Lead", "Bright lead, aftertouch drives the feedback"},
    {"Wire Pad", "Metallic pad with inverted feedback"},
    {"Rust Pluck", "Dark pluck with a short onset delay"},
};

// As 3 divides 12, a repeated sample text keeps its author: slots 1 and 13 both get text 1 and
// author 1.
constexpr const char* sampleAuthors[3] = {"Oru", "Miresk", "Tolvar"};

constexpr const char* initialSettings =
    "{\"preset_midi_channel\": 0, \"led_brightness_index\": 2, \"simulated\": true}";

// Cuts the text at width bytes and writes no terminator, so a text that fills its field ends only
// at the field's edge. A shorter one relies on the buffer being zeroed beforehand. The caller must
// make sure the field lies inside out.
void putField(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    const std::size_t n = std::min(text.size(), width);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n),
              out.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

// Values outside 14 bits saturate instead of wrapping. 819 becomes {6, 51}, as 6 * 128 + 51 = 819.
std::vector<std::uint8_t> pack14(int value) {
    const int v = std::clamp(value, 0, 16383);
    return {static_cast<std::uint8_t>(v >> 7), static_cast<std::uint8_t>(v & 0x7F)};
}

// Fewer than two bytes read as 0 and further bytes are ignored. The masks drop the top bit of both
// bytes, so {6, 51} and {0x86, 51} both give 819.
int unpack14(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return 0;
    return ((bytes[0] << 7) & 0x3FFF) | (bytes[1] & 0x7F);
}

// Counts presets fastest and banks slowest: 2, 3, 4 gives 72 + 18 + 4 = 94, and 5, 5, 5 gives the
// last slot, 215. Unchecked, 0, 6, 0 would land on 36, which belongs to 1, 0, 0.
int SimulatedTransport::slotOf(int bank, int sub, int preset) {
    if (bank < 0 || bank > 5 || sub < 0 || sub > 5 || preset < 0 || preset > 5) return -1;
    return bank * 36 + sub * 6 + preset;
}

SimulatedTransport::SimulatedTransport(Host& h)
    : host(h), generation(std::make_shared<std::uint32_t>(0)), poweredAt(h.now()) {
    pace.store(10);
    seedSlots();
    // The length leaves out the terminating zero, so settings holds the JSON text alone.
    settings.assign(initialSettings, initialSettings + std::char_traits<char>::length(initialSettings));
}

SimulatedTransport::~SimulatedTransport() {
    // Timers still pending hold the old number and so skip their work, which would otherwise use
    // this destroyed object.
    ++*generation;
}

// Needs seeded slots, since the buffer poses as slot 0 with its address and name. When the bytes
// do not decode, both the edit buffer and the init preset end up empty.
void SimulatedTransport::setInitImage(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    editBuffer = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    if (editBuffer) {
        editBuffer->header[0] = 0;
        editBuffer->header[1] = 0;
        editBuffer->header[2] = 0;
        editBuffer->name = slots[0].name;
    }
    initPreset = editBuffer;
}

// --- Timed answers ---

void SimulatedTransport::later(int ms, std::function<void()> fn) {
    // The closure shares ownership of the counter, so its check still has something to read after
    // the transport is gone.
    std::shared_ptr<std::uint32_t> gen = generation;
    const std::uint32_t at = *gen;
    host.setTimeout(ms, [gen, at, fn = std::move(fn)] {
        if (*gen == at) fn();
    });
}

void SimulatedTransport::reply(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                               Bytes payload, int ms) {
    // A real link carries only 7-bit data, so nothing wider is ever delivered.
    sysex::Frame frame{static_cast<std::uint8_t>(command & 0x7F), static_cast<std::uint8_t>(a & 0x7F),
                       static_cast<std::uint8_t>(b & 0x7F), static_cast<std::uint8_t>(c & 0x7F),
                       std::move(payload)};
    for (auto& v : frame.payload) v &= 0x7F;
    later(ms, [this, frame = std::move(frame)] {
        // Checked when the timer fires, not when the answer is queued: an answer that falls due
        // while disconnected is dropped.
        if (connected) notifySysEx(frame);
    });
}

void SimulatedTransport::replyValue(int type, int group, int c, int value) {
    reply(0x29, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(group),
          static_cast<std::uint8_t>(c), pack14(value), 3);
}

void SimulatedTransport::replyChunked(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                      const Bytes& bytes) {
    auto chunks = sysex::split(bytes);
    // Each chunk falls due 3 ms after the one before, at 6, 9, 12 ms and so on, which keeps them
    // in order.
    for (std::size_t i = 0; i < chunks.size(); ++i)
        reply(command, a, b, c, std::move(chunks[i]), 6 + 3 * static_cast<int>(i));
}

// --- Connection ---

void SimulatedTransport::notifyConnection(bool on) {
    // The name follows connected, so callers must change that flag first.
    notifyConnectionChanged(on, connected ? simulatedPortName : "");
}

void SimulatedTransport::connectJob() {
    // Two rescans within 300 ms queue two jobs; the second one stops here, and listeners hear of
    // one connection.
    if (connected) return;
    connected = true;
    notifyConnection(true);
}

void SimulatedTransport::disconnectJob() {
    if (!connected) return;
    connected = false;
    notifyConnection(false);
}

void SimulatedTransport::rescan() {
    if (connected) return;
    later(300, [this] { connectJob(); });
}

void SimulatedTransport::sendSystemReset() {
    if (!connected) return;
    connected = false;
    notifyConnection(false);
    later(1500, [this] {
        // Running time counts from the return of the instrument, not from the reset command.
        poweredAt = host.now();
        connectJob();
    });
}

// --- Slots ---

void SimulatedTransport::seedSlots() {
    slots.clear();
    slots.reserve(slotCount);
    // The divisions undo slotOf: index 94 gives bank 2, sub 3, preset 4. The order must stay this
    // way, because slots are looked up by that index.
    for (int i = 0; i < slotCount; ++i) {
        LibraryEntry e;
        e.bank = static_cast<std::uint8_t>(i / 36);
        e.sub = static_cast<std::uint8_t>((i / 6) % 6);
        e.preset = static_cast<std::uint8_t>(i % 6);
        // Bank 0 is full; after it only every fifth slot is, from 40 to 215. That makes 72 filled
        // slots and leaves plenty of empty ones.
        if (i < 36 || i % 5 == 0) {
            e.name = sampleTexts[i % 12].name;
            // The texts repeat every 12 slots, so the index keeps names distinct: slot 12 is "The
            // BBD Orchestra 12".
            if (i >= 12) e.name += " " + std::to_string(i);
            e.description = sampleTexts[i % 12].description;
            e.author = sampleAuthors[i % 3];
            // 7 and 23 share no factor, so the categories run 0, 7, 14, 21, 5 and reach all of
            // 0..22 before repeating.
            e.category = static_cast<std::uint8_t>((7 * i) % 23);
            e.empty = false;
        } else {
            e.name.clear();
            e.description.clear();
            e.author.clear();
            e.category = 0;
            e.empty = true;
        }
        slots.push_back(std::move(e));
    }
    // A stored image takes precedence in loadSlotImage and would hide the fresh texts.
    slotImages.clear();
}

std::vector<std::uint8_t> SimulatedTransport::buildManifest() const {
    Bytes out(manifestSize, 0);
    out[0] = 'P';
    out[1] = 'R';
    out[2] = 'O';
    out[3] = 'M';
    out[4] = 1;
    for (std::size_t i = 0; i < slots.size() && i < static_cast<std::size_t>(slotCount); ++i) {
        const LibraryEntry& e = slots[i];
        // Entries follow an 8-byte header. The last field ends 164 bytes into its entry, so
        // manifestEntrySize must not be smaller.
        const std::size_t at = 8 + i * manifestEntrySize;
        out[at] = e.bank;
        out[at + 1] = e.sub;
        out[at + 2] = e.preset;
        // An empty slot still states its address; the rest of its entry stays zero.
        if (e.empty) continue;
        putField(out, at + 3, e.name, 32);
        out[at + 35] = e.category;
        putField(out, at + 36, e.description, 96);
        putField(out, at + 132, e.author, 32);
    }
    return out;
}

std::optional<PresetImage> SimulatedTransport::loadSlotImage(int bank, int sub, int preset) const {
    const int index = slotOf(bank, sub, preset);
    if (index < 0 || slots[static_cast<std::size_t>(index)].empty) return std::nullopt;
    // A stored image is returned as it is, with its own header and texts. One that does not decode
    // falls through to the init preset.
    if (auto it = slotImages.find(index); it != slotImages.end()) {
        std::string error;
        if (auto image = PresetImage::decode(it->second.data(), static_cast<int>(it->second.size()), error))
            return image;
    }
    if (!initPreset) return std::nullopt;
    const LibraryEntry& e = slots[static_cast<std::size_t>(index)];
    PresetImage image = *initPreset;
    image.header[0] = static_cast<std::uint8_t>(bank);
    image.header[1] = static_cast<std::uint8_t>(sub);
    image.header[2] = static_cast<std::uint8_t>(preset);
    image.name = e.name;
    image.category = e.category;
    image.description = e.description;
    image.author = e.author;
    return image;
}

void SimulatedTransport::markEdited() {
    // Only the change from clean to edited is reported; the next report can come after a program
    // change has cleared the flag.
    if (edited) return;
    edited = true;
    replyValue(11, 127, 0, 1);
}

std::vector<int> SimulatedTransport::targetGroups(int group) const {
    // A group up to 5 is taken as given, with or without voices. A higher number means all groups
    // that have voices: if only 0 and 2 do, the result is {0, 2}.
    if (group <= 5) return {group};
    std::vector<int> out;
    if (!editBuffer) return out;
    const int n = std::min<int>(6, static_cast<int>(editBuffer->groups.size()));
    for (int j = 0; j < n; ++j)
        if (!editBuffer->groups[static_cast<std::size_t>(j)].voices.empty()) out.push_back(j);
    return out;
}

// --- Short messages ---

void SimulatedTransport::sendControlChange(int channel, int controller, int value) {
    if (!connected) return;
    if (controller == 114) {
        // Works on any channel and without an edit buffer, and does not count as an edit.
        selectedGroup = std::clamp(value, 0, 5);
        replyValue(4, selectedGroup, 0, selectedGroup);
    }
    if (!editBuffer) return;

    int group = -1;
    // Channels arrive counted from 1 but are stored from 0: by default channel 2 is group 0.
    // Searching downwards lets the highest group win when several share a channel.
    for (int j = 5; j >= 0; --j)
        if (groupChannels[static_cast<std::size_t>(j)] == channel - 1) {
            group = j;
            break;
        }
    const bool presetCh = channel - 1 == presetChannel;
    const int groupCount = static_cast<int>(editBuffer->groups.size());

    if (controller == 126 || controller == 127) {
        const int unison = controller == 126 ? 1 : 0;
        // A group listening on the preset channel comes first; the preset's own flag changes only
        // when no group does.
        if (presetCh && group < 0) {
            editBuffer->header[5] = static_cast<std::uint8_t>(unison);
            replyValue(6, 127, 0, unison);
        } else if (group >= 0 && group < groupCount) {
            editBuffer->groups[static_cast<std::size_t>(group)].header[3] = static_cast<std::uint8_t>(unison);
            replyValue(6, group, 0, unison);
        }
        markEdited();
        return;
    }

    if (controller == 117 || controller == 118) {
        // The wire carries 7 bits; anything that is not a voice 0..5 is no voice at all.
        const int voice = value & 0x7F;
        // On the preset channel, the group last chosen with controller 114 stands in.
        const int target = group >= 0 ? group : (presetCh ? selectedGroup : -1);
        if (target < 0 || target >= groupCount || voice > 5) return;
        auto& voices = editBuffer->groups[static_cast<std::size_t>(target)].voices;
        // Removing first serves both controllers: 117 is then done, and 118 can add the voice
        // without listing it twice.
        voices.erase(std::remove(voices.begin(), voices.end(), static_cast<std::uint8_t>(voice)),
                     voices.end());
        if (controller == 118) {
            voices.push_back(static_cast<std::uint8_t>(voice));
            std::sort(voices.begin(), voices.end());
        }
        // A decoded image may list voices up to 255: a bit beyond the 14-bit value saturates it,
        // just as the packing would.
        std::int64_t bits = 0;
        // Bit n stands for voice n: voices 0, 2 and 5 give 1 + 4 + 32 = 37.
        for (std::uint8_t v : voices) bits |= std::int64_t{1} << std::min<int>(v, 14);
        replyValue(9, target, 0, static_cast<int>(std::min<std::int64_t>(bits, 16383)));
        markEdited();
    }
}

void SimulatedTransport::sendProgramChange(int, int bankMsb, int bankLsb, int program) {
    if (!connected || !editBuffer) return;
    const int bank = std::clamp(bankMsb, 0, 5);
    const int sub = std::clamp(bankLsb, 0, 5);
    const int preset = std::clamp(program, 0, 5);
    if (auto image = loadSlotImage(bank, sub, preset)) {
        editBuffer = std::move(image);
    } else {
        // With no image to load, the buffer keeps its sound and takes only the new address,
        // without a name.
        editBuffer->header[0] = static_cast<std::uint8_t>(bank);
        editBuffer->header[1] = static_cast<std::uint8_t>(sub);
        editBuffer->header[2] = static_cast<std::uint8_t>(preset);
        editBuffer->name.clear();
    }
    edited = false;
    // The answer comes after 43 ms, 40 here and 3 in replyValue, so the report of an edit made
    // right after this call can overtake it.
    later(40, [this] { replyValue(10, 127, 0, 0); });
}

void SimulatedTransport::sendNote(int, int, int, bool on) {
    if (!connected) return;
    replyValue(13, 127, 0, on ? 1 : 0);
}

} // namespace tarven
