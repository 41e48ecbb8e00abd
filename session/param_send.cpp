// Sending one parameter or one modulation cell of one voice group: a 14-bit system-exclusive message
// on firmware with the editor interface, control changes on older firmware.
#include <algorithm>
#include <cmath>

#include "session/device_session.h"

namespace tarven {

namespace {
// Rounds to the nearest whole number and keeps it within 14 bits, so two 7-bit bytes can carry it.
int to14(double x) {
    return std::clamp(static_cast<int>(std::lround(x)), 0, 16383);
}
float unit(float x) {
    return x >= 0.0f ? std::min(x, 1.0f) : 0.0f;
} // NaN gives 0
} // namespace

// In MPE mode the groups share the preset channel. Otherwise a group number outside 0 to 5 is
// clamped to stay inside the array.
int DeviceSession::channelOf(int group) const {
    return model.mpe ? model.presetChannel : model.groupChannels[std::clamp(group, 0, 5)];
}

void DeviceSession::selectGroupOnPresetChannel(int group) {
    // Remembered so that the instrument's echo keeps the page's selection.
    model.sentGroupSelect = group;
    transport.sendControlChange(model.presetChannel, 114, group);
}

// Sends nothing until the firmware is known, because the message format depends on it.
void DeviceSession::sendParam(int group, const ParamDescriptor& row, float normalized, int value,
                              bool explicitGroup) {
    if (!transport.isConnected() || !model.firmware) return;
    // A linked edit goes to the whole preset unless the row has its own channel, is kept per
    // group, or the caller asked for this group.
    const bool presetLevel = model.link && !row.ownChannel && !row.perGroup && !explicitGroup;
    const int cc = static_cast<int>(row.cc);
    if (editorInterface()) {
        // Two slopes meet at the middle so that both ends are exact: 0.25 gives 4096, 0.5 gives
        // 8192 and 1.0 gives 8191 + 8192 = 16383. Stepped values sit in the upper seven bits: 5
        // becomes 640, sent as 5 and 0.
        const float x = unit(normalized);
        int w;
        if (row.type == ParamType::Continuous)
            w = x <= 0.5f ? to14(x * 16384.0) : to14((x - 0.5) * 16382.0 + 8192.0);
        else
            w = std::clamp(value * 128, 0, 16383);
        transport.sendSysEx(
            0x26, static_cast<std::uint8_t>(presetLevel ? 127 : group), static_cast<std::uint8_t>(cc), 0,
            {static_cast<std::uint8_t>((w >> 7) & 0x7F), static_cast<std::uint8_t>(w & 0x7F)});
        return;
    }
    if (presetLevel) {
        transport.sendControlChange(model.presetChannel, cc, value);
    } else if (!model.mpe &&
               (row.ownChannel || model.groupChannels[std::clamp(group, 0, 5)] != model.presetChannel)) {
        transport.sendControlChange(channelOf(group), cc, value);
    } else {
        // The group shares the preset channel, so the selection must go out before the value.
        selectGroupOnPresetChannel(group);
        transport.sendControlChange(model.presetChannel, cc, value);
    }
}

// Linked edits address group 127. A depth of 0.5 travels as 8192 in the 14-bit message, but as 64
// in the control change.
void DeviceSession::sendMod(int group, int source, int param, float depth, bool positive, bool enabled) {
    if (!transport.isConnected() || !model.firmware) return;
    const float d = unit(depth);
    if (editorInterface()) {
        const int w = to14(d * 16383.0);
        transport.sendSysEx(0x28, static_cast<std::uint8_t>(model.link ? 127 : group),
                            static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(param),
                            {static_cast<std::uint8_t>((w >> 7) & 0x7F), static_cast<std::uint8_t>(w & 0x7F),
                             static_cast<std::uint8_t>(positive ? 1 : 0),
                             static_cast<std::uint8_t>(enabled ? 1 : 0)});
        return;
    }
    int channel;
    if (model.link) {
        channel = model.presetChannel;
    } else if (model.mpe) {
        selectGroupOnPresetChannel(group);
        channel = model.presetChannel;
    } else {
        channel = model.groupChannels[std::clamp(group, 0, 5)];
    }
    // Source and parameter go first: the three values after them do not say which cell they belong
    // to.
    transport.sendControlChange(channel, 109, source);
    transport.sendControlChange(channel, 110, param);
    transport.sendControlChange(channel, 111, std::clamp(static_cast<int>(std::lround(d * 127.0)), 0, 127));
    transport.sendControlChange(channel, 112, positive ? 127 : 0);
    transport.sendControlChange(channel, 113, enabled ? 127 : 0);
}

} // namespace tarven
