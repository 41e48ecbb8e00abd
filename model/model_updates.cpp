// How the instrument's reports and the user's edits change the model.
#include <algorithm>
#include <cstring>

#include "model/model.h"

namespace tarven {
namespace {

constexpr int groupCount = 6;
constexpr int presetLevel = 127; // setting target of the preset rather than a voice group

// Controllers dropped when they arrive on the preset channel; on other channels the same numbers
// go on to the normal handling.
bool isIgnoredOnPresetChannel(int controller) {
    switch (controller) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 11:
    case 12:
    case 13:
    case 32:
    case 64:
    case 74:
    case 120:
    case 121:
    case 122:
    case 123:
        return true;
    default:
        return false;
    }
}

bool validSource(int s) {
    return s >= 0 && s < modSourceCount;
}

} // namespace

// Resolves a MIDI channel to voice groups: first by the groups' own channels, then, for the preset
// channel or under MPE, by link and selection. With preset channel 1 and group channels 2..7,
// channel 3 gives group 1, channel 1 the linked or selected groups, and channel 12 nothing unless
// MPE is on.
std::vector<int> Model::groupsForChannel(int channel) const {
    std::vector<int> groups;
    // Under MPE the groups' own channels are not consulted, so each channel takes the fallback
    // below.
    if (!mpe)
        for (int g = 0; g < groupCount; ++g)
            if (groupChannels[g] == channel) groups.push_back(g);
    if (groups.empty() && (channel == presetChannel || mpe)) {
        // Link reaches only groups that own at least one voice; if none does, the selected group
        // stands in.
        if (link)
            for (int g = 0; g < groupCount; ++g)
                if (voiceBits[g] != 0) groups.push_back(g);
        if (groups.empty()) groups.push_back(clamp(0, groupCount - 1, selectedGroup));
    }
    return groups;
}

// Groups that a page edit applies to, in ascending order and never empty: linked groups with
// voices, else the page's selection, else the selected group.
std::vector<int> Model::editTargets() const {
    std::vector<int> targets;
    if (link) {
        for (int g = 0; g < groupCount; ++g)
            if (voiceBits[g] != 0) targets.push_back(g);
        if (!targets.empty()) return targets;
    }
    for (int g : uiSelected)
        if (g >= 0 && g < groupCount) targets.push_back(g);
    if (targets.empty()) targets.push_back(clamp(0, groupCount - 1, selectedGroup));
    return targets;
}

void Model::selectGroup(int group) {
    group = clamp(0, groupCount - 1, group);
    // Must be read before the next line overwrites it, or each selection would look like a repeat
    // and uiSelected would never follow.
    const int previous = lastGroupSelect;
    lastGroupSelect = group;
    selectedGroup = group;
    // Our own selection echoed back, or a repeat, keeps the page's multiple selection.
    if (group != previous && group != sentGroupSelect) uiSelected = {group};
}

// Handles preset-wide controllers first, then those with a fixed meaning per group, and last looks
// the number up in the parameter table. A channel that is both the preset's and a group's
// therefore gets the preset meaning of 114, 126 and 127.
bool Model::applyControlChange(int channel, int controller, int value) {
    const std::size_t ch = static_cast<std::size_t>(clamp(1, 16, channel) - 1);

    if (channel == presetChannel) {
        if (controller == 114) {
            if (value < 0 || value >= groupCount) return false;
            selectGroup(value);
            return true;
        }
        if (controller == 126 || controller == 127) {
            unison = controller == 126;
            return true;
        }
        if (isIgnoredOnPresetChannel(controller)) return false;
    }

    const std::vector<int> groups = groupsForChannel(channel);
    if (groups.empty()) return false;

    switch (controller) {
    case 109:
        if (!validSource(value)) return false;
        // Remembered per channel because 111 to 113 carry only a value; they act on the source and
        // destination last chosen by 109 and 110.
        channelModSource[ch] = value;
        for (int g : groups) selectedSource[g] = value;
        return true;
    case 110:
        // An out-of-range destination is stored as -1, which makes later 111 to 113 messages do
        // nothing until a valid one arrives.
        channelModDest[ch] = value >= 0 && value < 32 ? value : -1;
        return false;
    case 111:
    case 112:
    case 113: {
        const int s = channelModSource[ch];
        const int d = channelModDest[ch];
        // The source can come straight from an image header byte: anything past the nine slots
        // would address beyond the sound block.
        if (!current || !validSource(s) || d < 0 || d >= 32) return false;
        for (int g : groups) {
            VoiceGroup* vg = currentGroup(g);
            if (!vg) continue;
            // setMod writes all three properties together, so the two that this controller does
            // not carry are read back first.
            float depth = vg->modDepth(d, s);
            float sign = vg->modSign(d, s);
            bool enabled = vg->modEnabled(d, s);
            if (controller == 111) depth = static_cast<float>(value / 127.0);
            if (controller == 112) sign = value > 63 ? 1.0f : -1.0f;
            if (controller == 113) enabled = value > 63;
            vg->setMod(d, s, depth, sign, enabled);
        }
        return true;
    }
    case 9: {
        // Twelve bands: module = band / 2, odd bands detach.
        const int step = std::min(clamp(0, 127, value) * 12 / 128, 11);
        // Value 40 gives 40 * 12 / 128 = 3, so module 1 with detach; 127 gives band 11, so module
        // 5 with detach.
        const int module = step / 2;
        const bool detach = (step % 2) == 1;
        bool written = false;
        for (int g : groups) {
            // Module 1 means whichever LFO the group has selected, giving source 1..4. The clamp
            // is needed because selectedLfo may hold a raw header byte.
            const int source = module == 1 ? clamp(0, 3, selectedLfo[g]) + 1
                                           : modSourceTable[static_cast<std::size_t>(module)].source;
            VoiceGroup* vg = currentGroup(g);
            if (!vg || !validSource(source)) continue;
            vg->setDetached(source, detach);
            dirty = true;
            written = true;
        }
        return written;
    }
    case 117:
    case 118: {
        // The value is a voice index, not a switch: 3 addresses bit 8. The range check also keeps
        // the shift within the six voice bits.
        if (value < 0 || value >= groupCount) return false;
        const std::int32_t bit = 1 << value;
        for (int g : groups) voiceBits[g] = controller == 118 ? (voiceBits[g] | bit) : (voiceBits[g] & ~bit);
        return true;
    }
    case 126:
    case 127:
        for (int g : groups) groupUnison[g] = controller == 126;
        return true;
    default:
        break;
    }

    const ParamDescriptor* row = paramByCc(controller);
    if (!row) return false;
    bool changed = false;
    // setParam stands left of || so that it runs for each group; the other way round, the first
    // success would skip the remaining groups.
    for (int g : groups) changed = setParam(g, *row, midiToNormalized(value), value) || changed;
    return changed;
}

// Takes over a whole image and rebuilds the fields derived from it. Groups the image lacks keep
// their earlier per-group values, and uiSelected is left alone because selectGroup is not called.
void Model::applyPresetImage(PresetImage image) {
    current = std::move(image);
    synced = true;
    const PresetImage& im = *current;
    unison = im.header[5] != 0;
    // The header byte can be up to 255; capping it at 5 keeps it usable as a group index.
    selectedGroup = std::min<int>(im.header[7], groupCount - 1);
    link = im.link;
    const std::size_t n = std::min<std::size_t>(im.groups.size(), groupCount);
    for (std::size_t i = 0; i < n; ++i) {
        const VoiceGroup& vg = im.groups[i];
        groupUnison[i] = vg.header[3] != 0;
        std::uint32_t bits = 0;
        // The modulo keeps the shift below 32, and so defined, whatever byte the image holds.
        for (std::uint8_t v : vg.voices) bits |= 1u << (v % 32);
        voiceBits[i] = static_cast<std::int32_t>(bits);
        // Kept as the image has them; users of these check the range.
        selectedLfo[i] = vg.header[8];
        selectedSource[i] = vg.header[7];
        // Groups sharing a channel overwrite each other here, so the highest-numbered one decides
        // its source.
        if (groupChannels[i] >= 1 && groupChannels[i] <= 16)
            channelModSource[static_cast<std::size_t>(groupChannels[i] - 1)] = vg.header[7];
    }
    // Runs after the loop so that the selected group wins when the preset channel is also a
    // group's channel.
    if (presetChannel >= 1 && presetChannel <= 16 &&
        static_cast<std::size_t>(selectedGroup) < im.groups.size())
        channelModSource[static_cast<std::size_t>(presetChannel - 1)] =
            im.groups[static_cast<std::size_t>(selectedGroup)].header[7];
}

bool Model::applySetting(int type, int group, int value) {
    // Clamping turns the preset target 127 into 5, so cases that distinguish the preset must
    // compare the raw group, not g.
    const int g = clamp(0, groupCount - 1, group);
    const bool on = value != 0;
    switch (type) {
    case 4:
        selectGroup(clamp(0, groupCount - 1, value));
        return true;
    case 5:
        mode = on ? 1 : 0;
        return true;
    case 6:
        if (group == presetLevel)
            unison = on;
        else
            groupUnison[g] = on;
        return true;
    case 7:
        link = on;
        // The image holds its own link flag, which applyPresetImage reads; both are set here so
        // that they agree.
        if (current) {
            current->link = on;
            current->hasFlags = true;
        }
        return true;
    case 8:
        mpe = on;
        return true;
    case 9:
        voiceBits[g] = value & 0x3F;
        return true;
    case 10:
        // Three-bit fields: a slot address here may hold 6 or 7, so it is no slot index yet.
        if (current) {
            // For example 164 = 2 * 64 + 4 * 8 + 4 is stored as 2, 4, 4.
            current->header[0] = static_cast<std::uint8_t>((value >> 6) & 7);
            current->header[1] = static_cast<std::uint8_t>((value >> 3) & 7);
            current->header[2] = static_cast<std::uint8_t>(value & 7);
        }
        return true;
    case 11:
        if (group == presetLevel) {
            dirty = on;
        } else {
            groupDirty[g] = on;
            groupDirtyKnown = true;
        }
        return true;
    case 12:
        extInJack = on;
        return true;
    case 13:
        playing = value & 0x3F;
        return true;
    case 14:
        // Changes with each key event, so two identical events in a row still differ. The unsigned
        // addition avoids signed overflow.
        keySeq = static_cast<std::int32_t>(static_cast<std::uint32_t>(keySeq) + 1u);
        // The lowest bit is the pressed state and the rest the key: 121 means key 60 pressed, 120
        // the same key released.
        keyIndex = value >> 1;
        keyPressed = (value & 1) != 0;
        return true;
    case 16:
    case 17: {
        if (!current) return false;
        const bool in = type == 16;
        if (group == presetLevel) {
            current->header[in ? 3 : 4] = on ? 1 : 0;
            return true;
        }
        VoiceGroup* vg = currentGroup(g);
        if (!vg) return false;
        vg->header[in ? 1 : 2] = on ? 1 : 0;
        return true;
    }
    case 18: {
        // Channels arrive counted from 0 and are kept as 1..16, so 0 becomes 1 and 15 becomes 16.
        const int n = (value & 0x0F) + 1;
        if (group == presetLevel)
            presetChannel = n;
        else
            groupChannels[g] = n;
        return true;
    }
    default:
        return false;
    }
}

// Keeps the project only while it differs in sound from current. Calling this with a project but
// no current image discards the project, so current has to be filled first.
void Model::checkPending() {
    const bool pending = project && current && !current->sameSound(*project);
    projectPending = pending;
    // Reached the instrument, or nothing to compare with.
    if (project && !pending) project.reset();
}

bool Model::setDetached(int group, int source, bool detached) {
    VoiceGroup* vg = currentGroup(group);
    if (!vg || !validSource(source)) return false;
    vg->setDetached(source, detached);
    dirty = true;
    return true;
}

bool Model::setModDepth(int group, int source, int param, float depth, bool positive, bool enabled) {
    VoiceGroup* vg = currentGroup(group);
    if (!vg || !validSource(source) || param < 0 || param >= 32) return false;
    if (!(depth >= 0.0f)) depth = 0.0f; // also NaN
    if (depth > 1.0f) depth = 1.0f;
    vg->setMod(param, source, depth, positive ? 1.0f : -1.0f, enabled);
    dirty = true;
    return true;
}

// Writes one parameter into a group of the current image. The float kinds store normalized and
// ignore value; the other kinds store a byte made from value, so callers must pass both forms of
// the same setting.
bool Model::setParam(int group, const ParamDescriptor& row, float normalized, int value) {
    VoiceGroup* vg = currentGroup(group);
    if (!vg) return false;
    const ParamAddress a = resolveParam(row);

    // Lists turn the raw value into an entry and toggles split at 64 (63 is off, 64 on); other
    // types keep it as given.
    int v = value;
    if (row.type == ParamType::List)
        v = listEntryForValue(row, value);
    else if (row.type == ParamType::Toggle)
        v = value >= 64 ? 1 : 0;
    const auto byte = static_cast<std::uint8_t>(v);

    switch (a.kind) {
    case ParamKind::None:
        return false;
    case ParamKind::SoundParam:
        vg->setSoundParam(a.index, normalized);
        break;
    case ParamKind::VoiceField:
        vg->setVoiceField(a.index, normalized);
        break;
    case ParamKind::Switch:
        if (a.index == 5) {
            // This switch stores the looked-up semitones instead of the entry number; the clamp
            // keeps the table index in 0..5.
            vg->setSwitchByte(5, pitchbendSemitones[static_cast<std::size_t>(clamp(0, 5, v))]);
            break;
        }
        vg->setSwitchByte(a.index, byte);
        // A looping envelope needs legato; dropping legato ends the loop.
        if (a.index == 3 && v != 0) vg->setSwitchByte(2, 1);
        if (a.index == 2 && v == 0) vg->setSwitchByte(3, 0);
        break;
    case ParamKind::LfoSetting:
        vg->setLfoByte(a.lfo, a.index, byte);
        // A single-shot LFO restarts with each key; clearing that restart ends single-shot.
        if (a.index == 2 && v != 0) vg->setLfoByte(a.lfo, 3, 1);
        if (a.index == 3 && v == 0) vg->setLfoByte(a.lfo, 2, 0);
        break;
    case ParamKind::Hold:
        vg->header[4] = byte;
        break;
    case ParamKind::ExternalInput:
        vg->header[5] = byte;
        break;
    case ParamKind::NotePriority:
        vg->header[6] = byte;
        break;
    }

    // Runs in addition to the store above, keeping selectedLfo and the header byte it is loaded
    // from in step. A null key compares as empty text, and group is a valid index because
    // currentGroup found it.
    if (std::strcmp(row.key ? row.key : "", "lfoSelect") == 0) {
        selectedLfo[static_cast<std::size_t>(group)] = v;
        vg->header[8] = byte;
    }
    dirty = true;
    return true;
}

} // namespace tarven
