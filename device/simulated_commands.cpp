// The simulated instrument's answers to the system-exclusive command set.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "device/simulated_transport.h"
#include "model/model.h"
#include "model/param_table.h"

namespace tarven {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Data pieces per settings chunk of the 0x13 answer.
constexpr std::size_t settingsPiece = 84;

// What the far end of a real link would read: encoded and parsed, so every byte is cut to 7 bits.
std::optional<sysex::Frame> overTheWire(unsigned char command, unsigned char a, unsigned char b,
                                        unsigned char c, const Bytes& payload) {
    // An empty result means parse did not accept the encoded message. sendSysEx then drops the
    // command, and sendPaced drops the whole upload.
    const Bytes body = sysex::encode(command, a, b, c, payload);
    return sysex::parse(body.data(), static_cast<int>(body.size()));
}

// An empty payload reads as 0, so a settings command that carries no data acts as "off" or zero
// instead of being refused.
std::uint8_t firstValue(const Bytes& payload) {
    return payload.empty() ? 0 : payload[0] & 0x7F;
}

// Least significant byte first: 0x01020304 is appended as 04 03 02 01. The bytes use their full 8
// bits, so callers run the result through sysex::pack7 before it goes into a reply.
void putLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Keys outside 0 to 11 give code 0. panelKey shifts the code left by one so that bit 0 is free for
// the pressed state.
int panelKeyCode(int key) {
    static constexpr int codes[12] = {20, 19, 18, 17, 16, 15, 13, 12, 11, 10, 9, 8};
    return key >= 0 && key < 12 ? codes[key] : 0;
}

} // namespace

// Commands sent while disconnected vanish without an answer. The frame that reaches answer() has
// been through the wire format, so the handlers see the same 7-bit values a device would.
void SimulatedTransport::sendSysEx(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                   const std::vector<std::uint8_t>& payload) {
    if (!connected) return;
    if (auto frame = overTheWire(command, a, b, c, payload)) answer(*frame);
}

// Dispatches on the command byte. Simple settings are handled in place and the rest goes to the
// handlers below. A command without a case gets no reply.
void SimulatedTransport::answer(const sysex::Frame& f) {
    const std::uint8_t m = firstValue(f.payload);
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const auto one = [](int v) { return Bytes{static_cast<std::uint8_t>(v)}; };

    switch (f.command) {
    case 0x11:
        if (auto image = loadSlotImage(f.a, f.b, f.c)) {
            replyChunked(0x11, f.a, f.b, f.c, image->encode());
        } else {
            // A slot without an image still gets an answer. The four bytes match the chunk header
            // that answerSettings builds, index 0 of 1 in low-then-high 7-bit pairs, with no data
            // behind it.
            reply(0x11, f.a, f.b, f.c, {0, 0, 1, 0}, 4);
        }
        break;
    case 0x13:
        answerSettings();
        break;
    case 0x14:
        reply(0x14, 0, 0, 0, text("v" + firmware + " (build: " + build + ")"), 4);
        break;
    case 0x15:
        reply(0x15, 0, 0, 0, text(deviceId), 4);
        break;
    case 0x16:
        reply(0x16, 0, 0, 0, text(serial), 4);
        break;
    case 0x17:
        // The edit buffer goes out under 0x11 with the slot numbers from its own header, so it
        // looks like the answer to a slot read. Command 0x24 sends the same bytes under its own
        // number with zeros for the slot.
        if (editBuffer)
            replyChunked(0x11, editBuffer->header[0], editBuffer->header[1], editBuffer->header[2],
                         editBuffer->encode());
        break;
    case 0x18: {
        const Bytes list = rawDeflate(buildManifest());
        const std::size_t n = sysex::split(list).size();
        // slotTransfer refuses 0x23 until this time. A list of 5 chunks gives now + 6 + 12 + 100,
        // that is 118 later. The test on n keeps the unsigned n - 1 from wrapping when there are
        // no chunks.
        listBusyUntil = host.now() + 6 + 3 * static_cast<double>(n > 1 ? n - 1 : 0) + 100;
        replyChunked(0x18, 0, 0, 0, list);
        break;
    }
    case 0x1A:
    case 0x1C:
    case 0x23:
        slotTransfer(f);
        break;
    case 0x1B:
        slotTexts(f);
        break;
    case 0x1D:
        deleteSlot(f);
        break;
    case 0x1F:
        // The serial can be written only while it is empty, which 0x7A makes it again. The reply
        // carries the serial now held, so a write that was ignored shows the old one.
        if (serial.empty() && !f.payload.empty()) serial.assign(f.payload.begin(), f.payload.end());
        reply(0x16, 0, 0, 0, text(serial), 4);
        break;
    case 0x20: {
        Bytes counters;
        putLe32(counters, static_cast<std::uint32_t>(powerUps));
        putLe32(counters, static_cast<std::uint32_t>(totalMinutes));
        reply(0x20, 0, 0, 0, sysex::pack7(counters), 4);
        break;
    }
    case 0x24:
        if (editBuffer) replyChunked(0x24, 0, 0, 0, editBuffer->encode());
        break;
    case 0x26:
        groupControl(f);
        break;
    case 0x27:
        reply(0x27, 1, 0, 0, sysex::pack7(diagnostics()), 4);
        break;
    case 0x28:
        modulationDepth(f);
        break;
    case 0x2A:
        // Only echoes the value as 0 or 1; nothing is stored.
        reply(0x2A, 0, 0, 0, one(m != 0 ? 1 : 0), 4);
        break;
    case 0x2B:
        // The 14-bit packing saturates anything wider, so voices beyond bit 13 need no real shift.
        replyValue(13, 127, 0, f.b != 0 ? (f.a < 14 ? 1 << f.a : 16383) : 0);
        break;
    case 0x2C:
        mode = f.a != 0 ? 1 : 0;
        replyValue(5, 127, 0, mode);
        break;
    case 0x2D:
        panelKey(f.a, f.b != 0);
        break;
    case 0x2E:
        presetFlags(f);
        break;
    case 0x2F:
        unison(f);
        break;
    case 0x30:
        // The payload byte can be as high as 127, so it is capped to keep the channel within 0 to
        // 15.
        presetChannel = std::min<int>(m, 15);
        replyValue(18, 127, 0, presetChannel);
        break;
    case 0x31:
        // Bytes match groups by position. Surplus bytes are ignored, and groups beyond the end of
        // the payload keep their channel. Only a channel that really changes is reported.
        for (std::size_t j = 0; j < f.payload.size() && j < groupChannels.size(); ++j) {
            const int channel = f.payload[j] & 0x0F;
            if (channel == groupChannels[j]) continue;
            groupChannels[j] = channel;
            replyValue(18, static_cast<int>(j), 0, channel);
        }
        break;
    case 0x32:
        // From here to 0x3E the setters answer nothing; the caller has to read a value back to
        // confirm it.
        local = m != 0;
        break;
    case 0x33:
        pgmIn = m != 0;
        break;
    case 0x34:
        pgmOut = m != 0;
        break;
    case 0x35:
        catchup = m != 0;
        break;
    case 0x36:
        brightness = std::min<int>(m, 4);
        break;
    case 0x37:
        catchupDelta = unpack14(f.payload);
        break;
    case 0x38:
        moveDetectDelta = unpack14(f.payload);
        break;
    case 0x39:
        moveThreshold = unpack14(f.payload);
        break;
    case 0x3A:
        moveHysteresis = unpack14(f.payload);
        break;
    case 0x3B:
        extraSwitch = m != 0;
        break;
    case 0x3C:
        thdLevel = std::min<int>(m, 4);
        break;
    case 0x3D:
        extInConsumerLevel = m != 0;
        break;
    case 0x3E:
        voiceLevelExponent = unpack14(f.payload);
        break;
    case 0x3F:
        mpe = m != 0;
        replyValue(8, 127, 0, mpe);
        break;
    case 0x60:
        // Reads mirror the writes: the setting written by 0x3n is read by 0x6n, for n from 0 to F.
        // Keep the pairs aligned when adding a setting.
        reply(0x60, 0, 0, 0, one(presetChannel), 4);
        break;
    case 0x61: {
        Bytes channels;
        for (int ch : groupChannels) channels.push_back(static_cast<std::uint8_t>(ch));
        reply(0x61, 0, 0, 0, std::move(channels), 4);
        break;
    }
    case 0x62:
        reply(0x62, 0, 0, 0, one(local), 4);
        break;
    case 0x63:
        reply(0x63, 0, 0, 0, one(pgmIn), 4);
        break;
    case 0x64:
        reply(0x64, 0, 0, 0, one(pgmOut), 4);
        break;
    case 0x65:
        reply(0x65, 0, 0, 0, one(catchup), 4);
        break;
    case 0x66:
        reply(0x66, 0, 0, 0, one(brightness), 4);
        break;
    case 0x67:
        reply(0x67, 0, 0, 0, pack14(catchupDelta), 4);
        break;
    case 0x68:
        reply(0x68, 0, 0, 0, pack14(moveDetectDelta), 4);
        break;
    case 0x69:
        reply(0x69, 0, 0, 0, pack14(moveThreshold), 4);
        break;
    case 0x6A:
        reply(0x6A, 0, 0, 0, pack14(moveHysteresis), 4);
        break;
    case 0x6B:
        reply(0x6B, 0, 0, 0, one(extraSwitch), 4);
        break;
    case 0x6C:
        reply(0x6C, 0, 0, 0, one(thdLevel), 4);
        break;
    case 0x6D:
        reply(0x6D, 0, 0, 0, one(extInConsumerLevel), 4);
        break;
    case 0x6E:
        reply(0x6E, 0, 0, 0, pack14(voiceLevelExponent), 4);
        break;
    case 0x6F:
        reply(0x6F, 0, 0, 0, one(mpe), 4);
        break;
    case 0x79:
        // Both jobs are queued at once, and the gap between the two delays is how long the
        // instrument stays away.
        later(300, [this] { disconnectJob(); });
        later(12000, [this] { connectJob(); });
        break;
    case 0x7A:
        // The library is seeded and the serial cleared at once, while the replies and the
        // reconnect follow later. Clearing the serial lets 0x1F set a new one.
        seedSlots();
        serial.clear();
        reply(0x19, 0, 0, 0, {}, 30);
        reply(0x7A, 0, 0, 0, {1}, 400);
        later(900, [this] { disconnectJob(); });
        later(3500, [this] { connectJob(); });
        break;
    default:
        break;
    }
}

// --- Slot operations ---

void SimulatedTransport::slotTransfer(const sysex::Frame& f) {
    // The three transfers share this code: 0x1A moves, 0x1C swaps and 0x23 copies. The source slot
    // is in the frame's a, b and c.
    const int source = slotOf(f.a, f.b, f.c);
    // The target slot is in the first three payload bytes, each cut to 0 to 7. A shorter payload
    // yields -1 and is refused below along with a bad source.
    const int target =
        f.payload.size() < 3 ? -1 : slotOf(f.payload[0] & 7, f.payload[1] & 7, f.payload[2] & 7);
    if (source < 0 || target < 0 || (f.command == 0x23 && host.now() < listBusyUntil)) {
        replyStatus(f.command, false);
        return;
    }
    // A transfer onto its own slot has nothing to do; a move must not empty the slot it keeps.
    if (source != target) {
        LibraryEntry& from = slots[static_cast<std::size_t>(source)];
        LibraryEntry& to = slots[static_cast<std::size_t>(target)];
        // Copies just the listed fields, so anything else an entry holds stays with its slot. The
        // images live in slotImages and are moved separately.
        const auto copyTexts = [](LibraryEntry& dst, const LibraryEntry& src) {
            dst.name = src.name;
            dst.description = src.description;
            dst.author = src.author;
            dst.category = src.category;
            dst.empty = src.empty;
        };
        if (f.command == 0x1C) {
            // The copy is needed because the next line overwrites the target's texts before the
            // source has received them.
            LibraryEntry saved = to;
            copyTexts(to, from);
            copyTexts(from, saved);
            // Both nodes are taken out before either goes back in. Inserting under a key still in
            // use would do nothing, and that image would be lost. A slot without an image gives an
            // empty node, so its partner simply ends up without one.
            auto s = slotImages.extract(source);
            auto t = slotImages.extract(target);
            if (s) {
                s.key() = target;
                slotImages.insert(std::move(s));
            }
            if (t) {
                t.key() = source;
                slotImages.insert(std::move(t));
            }
        } else {
            // When the source has no image, the target's old one is erased; otherwise it would
            // stay behind under the newly copied texts.
            copyTexts(to, from);
            if (auto it = slotImages.find(source); it != slotImages.end())
                slotImages[target] = it->second;
            else
                slotImages.erase(target);
            // Only a move empties the source. A copy, 0x23, leaves it as it was.
            if (f.command == 0x1A) {
                from.name.clear();
                from.description.clear();
                from.author.clear();
                from.category = 0;
                from.empty = true;
                slotImages.erase(source);
            }
        }
    }
    // A transfer onto the same slot also arrives here and reports success with nothing changed.
    replyStatus(f.command, true);
    if (f.command == 0x1C) reply(0x19, 0, 0, 0, {}, 30);
}

void SimulatedTransport::slotTexts(const sysex::Frame& f) {
    const int index = slotOf(f.a, f.b, f.c);
    // Unpacked layout: byte 0 holds the presence bits (1 name, 2 category, 4 description, 8
    // author), and bytes 1 to 3 hold the lengths of name, description and author. The fields
    // themselves follow from byte 4 in the order name, category, description, author.
    const Bytes data = sysex::unpack7(f.payload);
    if (index < 0 || data.size() < 4) {
        replyStatus(0x1B, false);
        return;
    }
    const std::uint8_t present = data[0];
    std::size_t at = 4;
    // Every present field must lie inside the data before anything changes.
    const auto take = [&](bool has, std::size_t length, std::optional<std::string>& out) {
        if (!has) return true;
        // Comparing with what is left avoids an overflow in at + length. The subtraction cannot
        // wrap, because at starts at 4 in data of at least 4 bytes and moves on only after this
        // check.
        if (length > data.size() - at) return false;
        out.emplace(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        return true;
    };
    std::optional<std::string> name, description, author;
    std::optional<std::uint8_t> category;
    // Example: 5, 2, 1, 0, 'A', 'b', 'x' has bits 1 and 4 set, so the name becomes "Ab" and the
    // description "x", while category and author keep their values.
    bool ok = take(present & 1, data[1], name);
    if (ok && (present & 2)) {
        if (at < data.size())
            category = data[at++];
        else
            ok = false;
    }
    // The order of the calls is the order of the fields in the data, since each one advances the
    // shared position.
    ok = ok && take(present & 4, data[2], description) && take(present & 8, data[3], author);
    if (!ok) {
        replyStatus(0x1B, false);
        return;
    }
    LibraryEntry& e = slots[static_cast<std::size_t>(index)];
    // A field that is absent leaves the entry alone, while one present with length 0 clears its
    // text.
    if (name) e.name = *name;
    if (category) e.category = *category;
    if (description) e.description = *description;
    if (author) e.author = *author;
    // Worked out afresh from the resulting texts, so clearing the last field marks the slot empty
    // and filling one in marks it used.
    e.empty = e.name.empty() && e.description.empty() && e.author.empty() && e.category == 0;
    replyStatus(0x1B, true);
    reply(0x19, 0, 0, 0, {}, 30);
}

void SimulatedTransport::deleteSlot(const sysex::Frame& f) {
    // Deleting a slot that is already empty succeeds as well, since erasing a missing image has no
    // effect.
    const int index = slotOf(f.a, f.b, f.c);
    if (index < 0) {
        replyStatus(0x1D, false);
        return;
    }
    LibraryEntry& e = slots[static_cast<std::size_t>(index)];
    e.name.clear();
    e.description.clear();
    e.author.clear();
    e.category = 0;
    e.empty = true;
    slotImages.erase(index);
    replyStatus(0x1D, true);
    reply(0x19, 0, 0, 0, {}, 30);
}

// --- Edit buffer ---

void SimulatedTransport::groupControl(const sysex::Frame& f) {
    if (!editBuffer || f.payload.size() < 2) return;
    // High seven bits first: payload 64, 0 gives 8192. Controllers that need only 7 bits use
    // value14 >> 7, which is the first byte again.
    const int value14 = (f.payload[0] << 7) | f.payload[1];
    const auto groups = targetGroups(f.a);
    // The target list is checked against the groups this preset really has before it is used as an
    // index.
    const auto exists = [this](int g) { return g >= 0 && g < static_cast<int>(editBuffer->groups.size()); };

    if (f.b == 109) {
        const int source = std::min(value14 >> 7, 8);
        for (int g : groups)
            if (exists(g))
                editBuffer->groups[static_cast<std::size_t>(g)].header[7] = static_cast<std::uint8_t>(source);
        return;
    }
    if (f.b == 9) {
        const int v = value14 >> 7;
        for (std::size_t module = 0; module < std::size(modSourceTable); ++module) {
            const auto& row = modSourceTable[module];
            // A value switches a module on or off by falling in one of its two ranges, and one
            // value may act on several modules. If it lies in both ranges of a row, on wins.
            const bool on = v >= row.detachOnValue && v <= row.detachOnMax;
            const bool off = v >= row.detachOffValue && v <= row.detachOffMax;
            if (!on && !off) continue;
            for (int g : groups) {
                if (!exists(g)) continue;
                VoiceGroup& group = editBuffer->groups[static_cast<std::size_t>(g)];
                // The LFO module detaches the group's selected LFO, clamped as the editor's model does.
                const int source = module == 1 ? std::clamp<int>(group.header[8], 0, 3) + 1 : row.source;
                // The LFO choice above lands on sources 1 to 4; a header value of 2 gives 3. The
                // range check covers table rows whose source is not a detachable one.
                if (source >= 0 && source <= 8) group.setDetached(source, on);
            }
        }
        markEdited();
        return;
    }
    const ParamDescriptor* row = paramByCc(f.b);
    if (row == nullptr) return;
    float x = 0;
    int w = 0;
    if (row->type == ParamType::Continuous) {
        // The two halves are scaled apart because there are 8192 steps below the centre and 8191
        // above it. So 0 gives 0, 4096 gives 0.25, 8192 gives exactly 0.5 and 16383 gives 1.
        x = value14 <= 8192 ? value14 / 8192.0f * 0.5f : (value14 - 8192) / 8191.0f * 0.5f + 0.5f;
        w = normalizedToMidi(x);
    } else {
        // Other types go the opposite way: the 7-bit value is taken as sent, and the normalized
        // one is derived from it.
        w = value14 >> 7;
        x = midiToNormalized(w);
    }
    Model scratch;
    // setParam works on a Model's current preset, so the edit buffer is lent to a scratch one and
    // taken back afterwards. A return between the two moves would lose the preset.
    scratch.current = std::move(editBuffer);
    for (int g : groups) scratch.setParam(g, *row, x, w);
    editBuffer = std::move(scratch.current);
    markEdited();
}

// Sets one modulation depth in each targeted group, lending the edit buffer to a scratch Model as
// groupControl does. The first two payload bytes form a 14-bit amount scaled to 0 to 1, so 127,
// 127 gives 1.0. The direction comes separately in the third byte and the enable flag in the
// fourth.
void SimulatedTransport::modulationDepth(const sysex::Frame& f) {
    if (!editBuffer || f.payload.size() < 4) return;
    const float depth = static_cast<float>((f.payload[0] << 7) | f.payload[1]) / 16383.0f;
    const bool positive = f.payload[2] != 0;
    const bool enabled = f.payload[3] != 0;
    Model scratch;
    scratch.current = std::move(editBuffer);
    for (int g : targetGroups(f.a)) scratch.setModDepth(g, f.b, f.c, depth, positive, enabled);
    editBuffer = std::move(scratch.current);
    markEdited();
}

void SimulatedTransport::panelKey(int key, bool pressed) {
    // Bit 0 is the pressed state and the key code sits above it: key 2 has code 18, so pressing it
    // reports 37 and releasing it 36.
    replyValue(14, 127, 0, (pressed ? 1 : 0) | (panelKeyCode(key) << 1));
    // Key 2 selects mode 0 and key 3 mode 1. Unlike command 0x2C, which always answers, a key
    // press reports the mode only when it changes.
    if (pressed && (key == 2 || key == 3)) {
        const int next = key == 3 ? 1 : 0;
        if (next != mode) {
            mode = next;
            replyValue(5, 127, 0, mode);
        }
    }
    // Key 1 acts on release and reloads the slot named in the edit buffer's header. If that slot
    // yields no image the buffer keeps its contents, but the edited mark is cleared and the
    // reports still follow.
    if (key == 1 && !pressed && editBuffer) {
        if (auto image = loadSlotImage(editBuffer->header[0], editBuffer->header[1], editBuffer->header[2]))
            editBuffer = std::move(image);
        edited = false;
        later(40, [this] {
            replyValue(11, 127, 0, 0);
            replyValue(10, 127, 0, 0);
        });
    }
}

void SimulatedTransport::presetFlags(const sysex::Frame& f) {
    if (!editBuffer) {
        replyStatus(0x2E, false);
        return;
    }
    const std::uint8_t m = firstValue(f.payload);
    const int mask = f.a & 7;
    PresetImage& p = *editBuffer;
    // The old values are kept so that the value reports at the end go out only for flags that
    // really changed.
    const std::uint8_t oldIn = p.header[3], oldOut = p.header[4];
    const bool oldLink = p.link;
    // The mask in f.a picks which flags to write, and the payload holds their values in the same
    // bit positions. Flags outside the mask stay as they are.
    if (mask & 1) p.header[3] = m & 1;
    if (mask & 2) p.header[4] = (m >> 1) & 1;
    if (mask & 4) {
        p.link = ((m >> 2) & 1) != 0;
        p.hasFlags = true;
    }
    const int ccIn = p.header[3] != 0, ccOut = p.header[4] != 0, link = p.link;
    // The reply packs the state of all three flags, not just the masked ones. With header[3] at 1
    // and link off, mask 2 with payload 2 sets header[4] and answers 3.
    reply(0x2E, 1, 0, 0, {static_cast<std::uint8_t>(ccIn | ccOut << 1 | link << 2)}, 4);
    if (p.header[3] != oldIn) replyValue(16, 127, 0, ccIn);
    if (p.header[4] != oldOut) replyValue(17, 127, 0, ccOut);
    if (p.link != oldLink) replyValue(7, 127, 0, link);
}

// Target 127 sets the flag for the whole preset in its own header, and other targets are group
// indexes. Only bit 0 of the payload counts. The second argument of the 0x2F reply is 1 on success
// and 0 when there is no edit buffer or no such group, and the value report follows only on
// success.
void SimulatedTransport::unison(const sysex::Frame& f) {
    const std::uint8_t value = firstValue(f.payload) & 1;
    bool done = false;
    if (editBuffer) {
        if (f.a == 127) {
            editBuffer->header[5] = value;
            done = true;
        } else if (static_cast<std::size_t>(f.a) < editBuffer->groups.size()) {
            editBuffer->groups[f.a].header[3] = value;
            done = true;
        }
    }
    if (!done) {
        reply(0x2F, 0, f.a, 0, {0}, 4);
        return;
    }
    reply(0x2F, 1, f.a, 0, {value}, 4);
    replyValue(6, f.a, 0, value);
}

// --- Settings and diagnostics ---

void SimulatedTransport::answerSettings() {
    const Bytes packed = sysex::pack7(settings);
    // Rounds up, with at least one chunk so that empty settings still get an answer. For 200
    // packed bytes it gives 3 chunks of 84, 84 and 32.
    const std::size_t count = std::max<std::size_t>(1, (packed.size() + settingsPiece - 1) / settingsPiece);
    for (std::size_t i = 0; i < count; ++i) {
        // Index and count each take two 7-bit bytes, low part first, which limits them to 14 bits.
        // upload() checks the size of new settings for this reason.
        Bytes chunk{static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7),
                    static_cast<std::uint8_t>(count & 0x7F), static_cast<std::uint8_t>(count >> 7)};
        const std::size_t begin = std::min(i * settingsPiece, packed.size());
        const std::size_t end = std::min(begin + settingsPiece, packed.size());
        chunk.insert(chunk.end(), packed.begin() + static_cast<std::ptrdiff_t>(begin),
                     packed.begin() + static_cast<std::ptrdiff_t>(end));
        // The last argument grows by 3 per chunk (6, 9, 12 and so on) to space the chunks out in
        // order.
        reply(0x13, 0, 0, 0, std::move(chunk), 6 + 3 * static_cast<int>(i));
    }
}

std::vector<std::uint8_t> SimulatedTransport::diagnostics() {
    // Up time counts from this instrument's own power-up, wrapped into 32 bits as the firmware's
    // millisecond counter does. Memory in use grows slowly and levels off, so free memory never
    // goes below zero however long it runs.
    const double up = std::max(0.0, std::floor(host.now() - poweredAt));
    const auto t = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::fmod(up, 4294967296.0)));
    const std::uint32_t grown = std::min<std::uint32_t>(t / 100, 20000u);
    Bytes out;
    putLe32(out, 120000u - grown);
    putLe32(out, 60000u + grown);
    out.resize(20, 0);
    putLe32(out, t);
    return out;
}

// --- Chunked uploads ---

void SimulatedTransport::sendPaced(unsigned char command, unsigned char a, unsigned char b, unsigned char c,
                                   const std::vector<std::vector<std::uint8_t>>& payloads) {
    if (!connected) return;
    std::vector<Bytes> received;
    received.reserve(payloads.size());
    std::optional<sysex::Frame> head;
    for (const Bytes& p : payloads) {
        auto frame = overTheWire(command, a, b, c, p);
        // One unreadable chunk abandons the upload before anything has been changed.
        if (!frame) return;
        if (!head) head = sysex::Frame{frame->command, frame->a, frame->b, frame->c, {}};
        received.push_back(std::move(frame->payload));
    }
    // With no payloads there is no frame to take the head from, so one is made from an empty
    // message and upload() still runs.
    if (!head) head = overTheWire(command, a, b, c, {});
    if (head) upload(*head, received);
}

// Handles a whole upload at once. Settings (0x12) are joined here directly, while preset uploads
// go through the Assembler and are dropped without a reply if chunks are missing.
void SimulatedTransport::upload(const sysex::Frame& head, const std::vector<Bytes>& payloads) {
    // Stands for the time the transfer takes, so that replies come later for longer uploads: 5
    // chunks give 110.
    const int d = 10 * static_cast<int>(payloads.size()) + 60;
    if (head.command == 0x12) {
        // The chunks are joined in the order given, each without its four header bytes. A chunk of
        // four bytes or fewer adds nothing.
        Bytes packed;
        for (const Bytes& p : payloads)
            if (p.size() > 4) packed.insert(packed.end(), p.begin() + 4, p.end());
        // Kept only while the 0x13 answer can still count its chunks in 14 bits.
        if ((packed.size() + settingsPiece - 1) / settingsPiece <= sysex::maxChunks)
            settings = sysex::unpack7(packed);
        return;
    }
    sysex::Assembler assembler;
    for (const Bytes& p : payloads) assembler.add(sysex::Frame{head.command, head.a, head.b, head.c, p});
    if (!assembler.complete()) return;
    const Bytes bytes = assembler.join();
    std::string error;
    std::optional<PresetImage> image =
        PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);

    switch (head.command) {
    case 0x10:
    case 0x21: {
        const int index = slotOf(head.a, head.b, head.c);
        // The slot changes only if the image decoded and the slot exists. The uploaded bytes are
        // stored as received, not encoded again.
        if (image && index >= 0) {
            LibraryEntry& e = slots[static_cast<std::size_t>(index)];
            e.name = image->name;
            e.category = image->category;
            e.description = image->description;
            e.author = image->author;
            e.empty = false;
            slotImages[index] = bytes;
        }
        if (head.command == 0x21) {
            // This move must come after the slot has taken its texts from the image. Loading does
            // not depend on the slot number being valid.
            if (image) editBuffer = std::move(image);
            later(d + 20, [this] { replyValue(10, 127, 0, 0); });
        }
        later(d, [this] { reply(0x19, 0, 0, 0, {}, 30); });
        break;
    }
    case 0x25: {
        // Noted before the move, so the answer does not depend on the state image is left in. A
        // failed decode keeps the old edit buffer and answers 0.
        const bool decoded = image.has_value();
        if (decoded) editBuffer = std::move(image);
        reply(0x25, 0, 0, 0, {static_cast<std::uint8_t>(decoded ? 1 : 0)}, d);
        later(d + 20, [this] { replyValue(10, 127, 0, 0); });
        break;
    }
    default:
        break;
    }
}

} // namespace tarven
