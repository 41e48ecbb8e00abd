// Parameter, modulation and detach edits from the page and the host, and their undo: each edit goes
// into the model first and then to the instrument; before an edit step a snapshot of the edit buffer
// is kept, and undo sends back every difference from it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/device_session.h"
#include "session/gesture_fields.h"

namespace tarven {

namespace {
using json = nlohmann::json;

// Each step holds a whole copy of the preset image; the push that makes a 51st drops the oldest,
// so undo reaches back at most 50 steps.
constexpr std::size_t undoLimit = 50;
// Measured from the latest move and not from the first: a drag that never pauses this long stays
// one step, however long it lasts.
constexpr double coalesceMs = 800;
constexpr float sameValue = 0.000001f;
// An undo that resends more than this reads the edit buffer back.
constexpr int readBackAfter = 16;

// Turns a list entry's index into its MIDI value. The index is held inside the row's own count and
// the table's six places: with listCount 3, entry 7 reads listValues[2]; a listCount of 0 counts
// as 1.
int listValue(const ParamDescriptor& row, std::int64_t entry) {
    const std::int64_t last = std::max(row.listCount, 1) - 1;
    return row.listValues[static_cast<std::size_t>(
        std::clamp<std::int64_t>(entry, 0, std::min<std::int64_t>(last, 5)))];
}

// The named group alone, or every group the page's edits reach.
std::vector<int> targetsOf(const Model& model, const json& g, bool& explicitGroup) {
    explicitGroup = g.contains("group");
    if (explicitGroup) return {intField(g, "group", 0, 0, 5)};
    return model.editTargets();
}
} // namespace

void DeviceSession::gestureSetParam(const json& g) {
    const ParamDescriptor* row = paramByKey(textField(g, "id"));
    if (!row) return;

    // Both forms of the value are filled whichever one the page sent, because the model and the
    // instrument take the pair; "f" wins when "v" is there too.
    float normalized;
    int value;
    if (g.contains("f")) {
        normalized = unitField(g, "f", 0.5f);
        value = normalizedToMidi(normalized);
    } else {
        // Kept in 64 bits until it is clamped, so that a huge number from the page cannot wrap
        // into the valid range.
        const std::int64_t v = intField(g, "v", std::int64_t{0});
        if (row->type == ParamType::Toggle)
            value = v != 0 ? 127 : 0;
        else if (row->type == ParamType::List)
            value = listValue(*row, v);
        else
            value = static_cast<int>(std::clamp<std::int64_t>(v, 0, 127));
        normalized = midiToNormalized(value);
    }

    bool explicitGroup = false;
    for (int t : targetsOf(model, g, explicitGroup)) {
        model.setParam(t, *row, normalized, value);
        sendParam(t, *row, normalized, value, explicitGroup);
    }
    changed();
}

void DeviceSession::gestureSetMod(const json& g) {
    const std::int64_t source = intField(g, "s", std::int64_t{-1});
    const std::int64_t param = intField(g, "d", std::int64_t{-1});
    const float depth = unitField(g, "depth", 0.0f);
    const bool positive = boolField(g, "pos", true);
    const bool enabled = boolField(g, "on", true);
    // A missing "s" or "d" reads as -1 and ends here. The test runs on the 64-bit values, before
    // the casts to int could cut them.
    if (source < 0 || source >= modSourceCount || param < 0 || param >= 32) return;
    const int s = static_cast<int>(source), d = static_cast<int>(param);

    bool explicitGroup = false;
    for (int t : targetsOf(model, g, explicitGroup)) {
        model.setModDepth(t, s, d, depth, positive, enabled);
        sendMod(t, s, d, depth, positive, enabled);
    }
    changed();
}

void DeviceSession::gestureDetach(const json& g) {
    const int module = intField(g, "button", 0, 0, static_cast<int>(modSourceModules) - 1);
    const bool detached = boolField(g, "detached", false);
    const ModSourceDescriptor& row = modSourceTable[static_cast<std::size_t>(module)];
    // Seven bits, since the value goes out as a data byte in either message below.
    const int v = (detached ? row.detachOnValue : row.detachOffValue) & 0x7F;
    const bool send = transport.isConnected() && model.firmware;
    // For module 1 the source differs from group to group: selected LFO 2 gives source 3, and the
    // clamp keeps the result in 1..4.
    for (int t : model.editTargets()) {
        // The LFO module detaches the LFO being edited in that group.
        const int source = module == 1
                               ? std::clamp<int>(model.selectedLfo[static_cast<std::size_t>(t)], 0, 3) + 1
                               : row.source;
        model.setDetached(t, source, detached);
        if (!send) continue;
        // Both forms carry controller 9 and the same value; the SysEx names the group by its
        // index, the control change reaches it by its channel.
        if (editorInterface())
            transport.sendSysEx(0x26, static_cast<std::uint8_t>(t), 9, 0, {static_cast<std::uint8_t>(v), 0});
        else
            transport.sendControlChange(channelOf(t), 9, v);
    }
    changed();
}

// Must run before the edit changes the model, as it copies the image as it stands. It decides
// whether the coming edit opens a new step or belongs to the last one.
void DeviceSession::undoPush(const std::string& key) {
    if (!model.current) return;
    const double now = host.now();
    if (undoGroupDeadline > now) {
        // An open undo group is one step from its first edit to its deadline, whatever the keys.
        if (undoGroupTaken) return;
        // The flag has to be false when a group opens, or the group's first edit would leave no
        // snapshot.
        undoGroupTaken = true;
    } else if (key == lastUndoKey && now - lastUndoTime < coalesceMs) {
        // The same control moved again soon: a drag of one knob is one step.
        lastUndoTime = now;
        // Moves at 0, 500 and 1000 ms share the snapshot taken at 0; the next one at 1900 ms is
        // 900 ms after the last and starts a new step.
        return;
    }
    lastUndoKey = key;
    lastUndoTime = now;
    undoStack.push_back(*model.current);
    while (undoStack.size() > undoLimit) undoStack.pop_front();
    model.undo = static_cast<std::int32_t>(undoStack.size());
}

void DeviceSession::gestureUndo() {
    if (undoStack.empty() || !model.current) return;
    const PresetImage snap = std::move(undoStack.back());
    undoStack.pop_back();
    lastUndoKey.clear();
    // The step taken back may be an open group's: edits after the undo are steps of their own.
    undoGroupDeadline = 0;

    int changedCount = 0;
    const std::size_t n = std::min(model.current->groups.size(), snap.groups.size());
    for (std::size_t i = 0; i < n; ++i) {
        const VoiceGroup& s = snap.groups[i];
        const int group = static_cast<int>(i);
        for (const ParamDescriptor& row : paramTable) {
            const bool continuous = row.type == ParamType::Continuous;
            if (continuous ? std::fabs(paramFloat(s, row) - model.paramFloat(group, row)) < sameValue
                           : paramValue(s, row) == model.paramValue(group, row))
                continue;
            float normalized;
            int value;
            if (continuous) {
                normalized = std::clamp(paramFloat(s, row), 0.0f, 1.0f);
                if (std::isnan(normalized)) normalized = 0.0f;
                value = normalizedToMidi(normalized);
            } else {
                value = row.type == ParamType::List ? listValue(row, paramValue(s, row))
                                                    : (paramValue(s, row) != 0 ? 127 : 0);
                normalized = midiToNormalized(value);
            }
            model.setParam(group, row, normalized, value);
            sendParam(group, row, normalized, value, true);
            ++changedCount;
        }
        for (int param = 0; param < 32; ++param)
            for (int source = 0; source < modSourceCount; ++source) {
                const float depth = s.modDepth(param, source);
                const bool positive = s.modSign(param, source) > 0;
                const bool enabled = s.modEnabled(param, source);
                const VoiceGroup& c = model.current->groups[i];
                // A cell without depth does nothing, whatever its sign and switch say.
                if (std::fabs(depth - c.modDepth(param, source)) < sameValue &&
                    (depth <= 0 ||
                     (positive == (c.modSign(param, source) > 0) && enabled == c.modEnabled(param, source))))
                    continue;
                model.setModDepth(group, source, param, depth, positive, enabled);
                sendMod(group, source, param, depth, positive, enabled);
                ++changedCount;
            }
    }
    model.undo = static_cast<std::int32_t>(undoStack.size());
    if (changedCount > readBackAfter && transport.isConnected() && model.firmware) {
        model.busy = "undoing";
        requestSync();
    }
    changed();
}

} // namespace tarven
