// What every frame and short message from the instrument does to the model and to the queue.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "session/device_session.h"

namespace tarven {

namespace {
// The high seven bits come first: 0x40 0x00 gives 8192. The caller must have checked that two
// bytes are there.
int value14(const sysex::Bytes& p) {
    return ((p[0] & 0x7F) << 7) | (p[1] & 0x7F);
}

// Low byte first, put together unsigned so that a top byte of 0x80 or more shifts without signed
// overflow; four bytes of 0xFF give -1. The caller guarantees that i + 3 is inside.
std::int32_t le32(const sysex::Bytes& p, std::size_t i) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
                            static_cast<std::uint32_t>(p[i + 2]) << 16 |
                            static_cast<std::uint32_t>(p[i + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

// Low byte first, without sign extension: 0x34 0x12 gives 4660, and 0xFF 0xFF gives 65535 rather
// than -1.
std::int32_t le16(const sysex::Bytes& p, std::size_t i) {
    return p[i] | p[i + 1] << 8;
}

// A number of a gesture clamped to lo..hi, fractions cut toward zero; other types fail as
// json::value would.
int clampedInt(const nlohmann::json& v, int lo, int hi) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Written as a negation so that NaN, which fails every comparison, ends at lo too.
        if (!(d > lo)) return lo;
        if (d > hi) return hi;
        return static_cast<int>(std::trunc(d));
    }
    // Has to come before the integer test, which is also true for unsigned numbers; a value above
    // the signed 64-bit range would turn negative there.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : std::max(lo, static_cast<int>(u));
    }
    if (v.is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), lo, hi));
    // Reached by values that are not numbers: a boolean converts to 0 or 1, a string throws.
    return std::clamp(v.get<int>(), lo, hi);
}
} // namespace

bool DeviceSession::slotFromJson(const nlohmann::json& g, const char* bankKey, const char* subKey,
                                 const char* presetKey, SlotAddress& out) {
    // All three keys are required; without them out keeps its old value.
    if (!g.is_object() || !g.contains(bankKey) || !g.contains(subKey) || !g.contains(presetKey)) return false;
    out = {static_cast<std::uint8_t>(clampedInt(g[bankKey], 0, 5)),
           static_cast<std::uint8_t>(clampedInt(g[subKey], 0, 5)),
           static_cast<std::uint8_t>(clampedInt(g[presetKey], 0, 5))};
    return true;
}

std::string DeviceSession::slotLabel(const SlotAddress& slot) {
    // Addresses count from 0, labels from 1: {0, 2, 5} reads "1.3.6".
    return std::to_string(slot[0] + 1) + "." + std::to_string(slot[1] + 1) + "." +
           std::to_string(slot[2] + 1);
}

std::string DeviceSession::slotLabel(int index) {
    // The index is a three-digit number in base 6, valid from 0 to 215: 100 splits into 2, 4 and 4
    // and reads "3.5.5".
    return slotLabel(SlotAddress{static_cast<std::uint8_t>(index / 36),
                                 static_cast<std::uint8_t>((index / 6) % 6),
                                 static_cast<std::uint8_t>(index % 6)});
}

// The first branch that fits takes the frame, so the order matters: commands with a fixed meaning
// come first, then the answer the queue waits for, then preset data.
void DeviceSession::sysExReceived(const sysex::Frame& frame) {
    const auto& p = frame.payload;
    const std::uint8_t command = frame.command;

    if (command == 0x14) {
        // The waiting operation is closed before onVersion acts on the answer; a version nobody
        // asked for still reaches onVersion.
        if (frontAwaits(0x14)) finishOp(true, "");
        onVersion(std::string(p.begin(), p.end()));
        return;
    }
    if (command == 0x13) {
        settingsChunk(frame);
        return;
    }
    if (command == 0x15 || command == 0x16) {
        const std::string value = p.empty() ? "\u2014" : std::string(p.begin(), p.end());
        if (command == 0x15) {
            model.uuid = value;
        } else {
            model.serial = value;
            // The queue gets the raw text, not the dash that the model shows for an empty one.
            if (frontAwaits(0x16)) serialAnswer(std::string(p.begin(), p.end()));
        }
        changed();
        return;
    }
    if ((command >= 0x67 && command <= 0x6A) || command == 0x6E) {
        // Scales 0..16383 to 0..1, so 8192 becomes about 0.5. A payload that is too short gives
        // -1, which no real answer can produce.
        const double v = p.size() < 2 ? -1.0 : value14(p) / 16383.0;
        auto& adv = model.admin.advanced;
        switch (command) {
        case 0x67:
            adv.catchupDelta = v;
            break;
        case 0x68:
            adv.moveDetectDelta = v;
            break;
        case 0x69:
            adv.moveThreshold = v;
            break;
        case 0x6A:
            adv.moveHysteresis = v;
            break;
        default:
            adv.voiceLevelExponent = v;
            break;
        }
        changed();
        return;
    }
    if (command == 0x6C || command == 0x6D) {
        const std::int32_t v = p.empty() ? -1 : p[0] & 0x7F;
        (command == 0x6C ? model.admin.advanced.thdLevel : model.admin.advanced.extInConsumerLevel) = v;
        changed();
        return;
    }
    if (command == 0x20) {
        // The two counters arrive either as eight plain bytes or packed into seven-bit ones; the
        // length alone tells which.
        const sysex::Bytes bytes = p.size() == 8 ? p : sysex::unpack7(p);
        if (bytes.size() >= 8) {
            model.powerUps = le32(bytes, 0);
            model.totalMinutes = le32(bytes, 4);
            changed();
        }
        return;
    }
    if (command == 0x27 && !p.empty()) {
        const auto bytes = sysex::unpack7(p);
        // Two 32-bit numbers, six 16-bit ones and a last 32-bit one: 8 + 12 + 4 = 24 bytes.
        if (bytes.size() >= 24) {
            DeviceStats s;
            s.freeMemory = le32(bytes, 0);
            s.usedMemory = le32(bytes, 4);
            s.usbRecoveries = le16(bytes, 8);
            s.usbRefused = le16(bytes, 10);
            s.scheduleMisses = le16(bytes, 12);
            s.rxQueue = le16(bytes, 14);
            s.txQueue = le16(bytes, 16);
            s.refusals = le16(bytes, 18);
            // Milliseconds to minutes, 7200000 giving 120. Divided unsigned, so that a counter
            // past 2^31 does not come out negative.
            s.upMinutes = static_cast<std::int32_t>(static_cast<std::uint32_t>(le32(bytes, 20)) / 60000u);
            model.stats = s;
            changed();
        }
        return;
    }
    if (command == 0x60 && !p.empty()) {
        // Channels are 0..15 in the message and 1..16 in the model.
        model.presetChannel = (p[0] & 0x0F) + 1;
        changed();
        return;
    }
    if (command == 0x61 && p.size() >= 6) {
        // The loop runs over the model's groups, so the length tested above must cover all of
        // them.
        for (std::size_t i = 0; i < model.groupChannels.size(); ++i)
            model.groupChannels[i] = (p[i] & 0x0F) + 1;
        changed();
        return;
    }
    if (command == 0x6F && !p.empty()) {
        model.mpe = p[0] != 0;
        changed();
        return;
    }
    if (command >= 0x62 && command <= 0x66 && !p.empty()) {
        const std::int32_t v = p[0] & 0x7F;
        switch (command) {
        case 0x62:
            model.local = v;
            break;
        case 0x63:
            model.pgmIn = v;
            break;
        case 0x64:
            model.pgmOut = v;
            break;
        case 0x65:
            model.catchup = v;
            break;
        default:
            model.brightness = v;
            break;
        }
        changed();
        return;
    }
    if (command == 0x2A && !p.empty()) {
        model.subscribed = p[0] != 0;
        changed();
        return;
    }
    if (command == 0x29) {
        const int value = p.size() >= 2 ? value14(p) : 0;
        // Goes into the model before the switch, which reads the key state from there. The syncs
        // below start even when the value was already known.
        const bool change = model.applySetting(frame.a, frame.b, value);
        switch (frame.a) {
        case 0x0A:
            beginSync("loading the preset", 300, false);
            break;
        case 0x0F:
            beginSync("reading the scratchpad", 400, false);
            break;
        case 0x0E:
            // The key that stores the preset, released.
            if (model.keyIndex == 19 && !model.keyPressed) beginSync("reading the scratchpad", 600, false);
            break;
        default:
            break;
        }
        if (change) changed();
        return;
    }
    if (command == 0x18) {
        manifestChunk(frame);
        return;
    }
    if (command == 0x19) {
        // Only an operation that was sent and says it ends on this message is finished; others
        // wait for their own answer.
        if (frontSent() && queue.front().completesOnDone) finishOp(true, "");
        breather();
        if (libraryWanted && !listRefreshSuppressed) {
            // While more task steps are queued the refresh is only noted, as each step would
            // otherwise have the list read again.
            if (busy && taskStepQueued())
                refreshAfterQueue = true;
            else
                scheduleManifest(300);
        }
        return;
    }
    // An awaited command ends here, so one that is also handled further down does not reach that
    // branch while the queue waits for it.
    if (frontAwaits(command) && !p.empty()) {
        statusAnswer(frame);
        return;
    }
    // The address must match as well, so that a late answer for another slot does not mix with
    // this one.
    if (command == 0x11 && readTarget && *readTarget == SlotAddress{frame.a, frame.b, frame.c}) {
        slotReadFrame(frame);
        return;
    }
    if (command == 0x11 && !editReadBySlotFrames) {
        // The answer of a slot read that was cancelled: it must not replace the sound being edited.
        if (p.size() >= 2 && p[0] == 0 && p[1] == 0)
            host.log("DeviceSession: a slot answer for no pending read dropped");
        return;
    }
    // Command 0x11 gets this far only when the edit buffer itself is read by slot frames.
    if (command == 0x24 || command == 0x21 || command == 0x11) {
        editBufferFrame(frame);
        return;
    }
    if (command == 0x25 && !p.empty()) {
        setEditBufferAnswer(frame);
        return;
    }
    if (command == 0x2E && !p.empty()) {
        clearTimer(flagsTimer);
        flagsAnswered = true;
        // Bit 0 goes to header[3], bit 1 to header[4] and bit 2 is the link: 5 sets header[3] and
        // the link and clears header[4].
        const int flags = p[0] & 7;
        if (frame.a == 0) host.log("DeviceSession: SET_PRESET_FLAGS refused, flags " + std::to_string(flags));
        // Refused or not, the answer carries the flags the instrument holds.
        if (model.current) {
            model.current->header[3] = flags & 1;
            model.current->header[4] = (flags >> 1) & 1;
            model.current->link = (flags >> 2) != 0;
            model.current->hasFlags = true;
        }
        // Set even without a preset in the model.
        model.link = (flags >> 2) != 0;
        changed();
        return;
    }
}

void DeviceSession::slotReadFrame(const sysex::Frame& frame) {
    if (!slotAssembler.add(frame) || !slotAssembler.complete()) return;
    auto bytes = slotAssembler.join();
    slotAssembler.reset();
    // Address and callback are taken out and the members cleared before the call, so that the
    // callback can begin the next read at once. The caller has checked that readTarget is set.
    const SlotAddress from = *readTarget;
    readTarget.reset();
    auto done = std::move(readDone);
    // A moved-from std::function may still hold something; this makes it surely empty.
    readDone = nullptr;
    if (done) done(from, std::move(bytes));
}

void DeviceSession::controlChangeReceived(int channel, int controller, int value) {
    // The model comes first, because the mirroring below copies modulation cells out of it; a
    // message the model does not take is not mirrored.
    if (!model.applyControlChange(channel, controller, value)) return;
    mirrorToSelectedGroups(channel, controller, value);
    changed();
}

void DeviceSession::programChangeReceived(int, int) {
    // Both arguments are ignored: whichever preset was chosen, the sound has to be read again.
    beginSync("loading the preset", 400, false);
}

void DeviceSession::mirrorToSelectedGroups(int channel, int controller, int value) {
    if (model.link || model.uiSelected.size() < 2 || !model.current) return;
    const auto groups = model.groupsForChannel(channel);
    // Only a change in a group that is itself selected spreads, judged by the first group on that
    // channel.
    if (groups.empty() || !model.uiSelected.count(groups.front())) return;
    std::vector<int> others;
    for (int g : model.uiSelected)
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) others.push_back(g);
    // Groups on the same channel are left out: with group 0 on it and 0, 2 and 3 selected, the
    // change goes to 2 and 3.
    if (others.empty()) return;

    if (const ParamDescriptor* row = paramByCc(controller)) {
        const float x = midiToNormalized(value);
        for (int g : others) {
            model.setParam(g, *row, x, value);
            sendParam(g, *row, x, value, true);
        }
        return;
    }
    if (controller < 111 || controller > 113) return;
    // Keeps the table index in 0..15.
    const int c = std::clamp(channel, 1, 16);
    const int source = model.channelModSource[c - 1];
    const int dest = model.channelModDest[c - 1];
    // Both may come from image header bytes: only a real cell is read.
    if (source < 0 || source >= modSourceCount || dest < 0 ||
        dest >= static_cast<int>(SoundBlock::paramCount))
        return;
    // The whole cell is copied from the group that has just changed, so depth, sign and switch end
    // up alike in the others whichever of the three controllers moved.
    const VoiceGroup* from = model.currentGroup(groups.front());
    if (!from) return;
    const float depth = from->modDepth(dest, source);
    const bool positive = from->modSign(dest, source) > 0;
    const bool enabled = from->modEnabled(dest, source);
    for (int g : others) {
        model.setModDepth(g, source, dest, depth, positive, enabled);
        sendMod(g, source, dest, depth, positive, enabled);
    }
}

} // namespace tarven
