// The gesture entry and its dispatch, and the gestures that act on the instrument directly: voices,
// global settings, preset flags, panel keys, unison, slots, voice keys, writing the edit buffer,
// playing notes and the factory reset.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/device_session.h"
#include "session/gesture_fields.h"

namespace tarven {

namespace {
using json = nlohmann::json;

// Six banks of six subs of six presets: 6 * 36 = 216. gestureWrite checks its highest slot number,
// 215, against this at compile time.
constexpr int slotCount = 216;
constexpr int flagsAnswerMs = 2000;
constexpr int voiceKeyReleaseMs = 700;
// A minute longer than the 120000 ms the reset operation waits for its answer, so that wait
// normally ends before the session gives up.
constexpr int factoryResetGiveUpMs = 180000;

// A MIDI data byte has its top bit clear, so only the low seven bits are kept: 127 passes
// unchanged, 128 would become 0.
std::uint8_t byte7(int v) {
    return static_cast<std::uint8_t>(v & 0x7F);
}

// The highest voice group holding the voice, or -1.
int ownerOf(const Model& model, int voice) {
    for (int g = 5; g >= 0; --g)
        if (model.voiceBits[static_cast<std::size_t>(g)] & (1 << voice)) return g;
    return -1;
}
} // namespace

// Ends a failed gesture in the log instead of letting the exception reach the caller. Nothing is
// undone on a throw, so a handler should read its fields before it changes the model or sends.
void DeviceSession::handleGesture(const json& g) {
    try {
        handleGestureChecked(g);
    } catch (const std::exception& e) {
        host.log(std::string("DeviceSession: bad gesture: ") + e.what());
    }
}

// Looks the type up in a table first, then offers it to the gesture families, and logs a type that
// none of them took. The table's lambdas capture nothing, so they convert to plain function
// pointers; the session arrives as an argument, which lets one static table serve every session.
void DeviceSession::handleGestureChecked(const json& g) {
    // field() treats a non-object as having no fields, so without this check an array would be
    // read as a gesture made up of defaults.
    if (!g.is_object()) throw std::invalid_argument("a gesture is a JSON object");
    const std::string type = textField(g, "type");

    using Handler = void (*)(DeviceSession&, const json&);
    // Tested in this order; the first match handles the gesture.
    static const std::pair<std::string_view, Handler> rows[] = {
        {"setParam",
         [](DeviceSession& s, const json& g) {
             const std::string id = textField(g, "id");
             // The edit-buffer image being read must keep the LFO the page just chose.
             if (s.model.readingScratchpad && id == "lfoSelect") s.keepSelections = true;
             // The key joins parameter and group: lfoSelect on group 2 gives "p:lfoSelect:2", and
             // without a group it ends in -1. The push has to come before gestureSetParam, while
             // the model still holds the old value.
             s.undoPush("p:" + id + ":" + std::to_string(intField(g, "group", std::int64_t{-1})));
             s.gestureSetParam(g);
         }},
        {"setMod",
         [](DeviceSession& s, const json& g) {
             s.undoPush("m:" + std::to_string(intField(g, "s", std::int64_t{-1})) + ":" +
                        std::to_string(intField(g, "d", std::int64_t{-1})) + ":" +
                        std::to_string(intField(g, "group", std::int64_t{-1})));
             s.gestureSetMod(g);
         }},
        {"undo", [](DeviceSession& s, const json&) { s.gestureUndo(); }},
        {"undoGroup",
         [](DeviceSession& s, const json& g) {
             const std::int64_t ms = intField(g, "ms", std::int64_t{600});
             // The deadline is in host.now() units: at 10000 the default of 600 gives 10600. A
             // second undoGroup replaces the deadline and clears the taken mark again.
             s.undoGroupDeadline = s.host.now() + static_cast<double>(ms);
             s.undoGroupTaken = false;
         }},
        {"detach", [](DeviceSession& s, const json& g) { s.gestureDetach(g); }},
        {"init", [](DeviceSession& s, const json& g) { s.gestureInit(g); }},
        {"reload", [](DeviceSession& s, const json&) { s.gestureReload(); }},
        {"assignVoice", [](DeviceSession& s, const json& g) { s.gestureAssignVoice(g); }},
        {"setGlobal", [](DeviceSession& s, const json& g) { s.gestureSetGlobal(g); }},
        {"setFlags", [](DeviceSession& s, const json& g) { s.gestureSetFlags(g); }},
        {"panelKey", [](DeviceSession& s, const json& g) { s.gesturePanelKey(g); }},
        {"setMode", [](DeviceSession& s, const json& g) { s.gestureSetMode(g); }},
        {"selectGroup", [](DeviceSession& s, const json& g) { s.gestureSelectGroup(g); }},
        {"unison", [](DeviceSession& s, const json& g) { s.gestureUnison(g); }},
        {"groupUnison", [](DeviceSession& s, const json& g) { s.gestureGroupUnison(g); }},
        {"loadSlot", [](DeviceSession& s, const json& g) { s.gestureLoadSlot(g); }},
        {"selectSource", [](DeviceSession& s, const json& g) { s.gestureSelectSource(g); }},
        {"voiceKey", [](DeviceSession& s, const json& g) { s.gestureVoiceKey(g); }},
        {"setVoiceKey", [](DeviceSession& s, const json& g) { s.gestureSetVoiceKey(g); }},
        {"diagnostics",
         [](DeviceSession& s, const json&) {
             if (s.transport.isConnected()) s.transport.sendSysEx(0x27, 0, 0, 0, {});
         }},
        {"sync", [](DeviceSession& s, const json& g) { s.gestureSync(g); }},
        {"sendToDevice", [](DeviceSession& s, const json& g) { s.gestureSendToDevice(g); }},
        {"discardSession",
         [](DeviceSession& s, const json&) {
             // gestureSendToDevice uses the project only when it exists and is pending, so both
             // are cleared together and later sends take the current image.
             s.model.project.reset();
             s.model.projectPending = false;
             s.changed();
         }},
        {"write", [](DeviceSession& s, const json& g) { s.gestureWrite(g); }},
        {"copyGroup", [](DeviceSession& s, const json& g) { s.gestureCopyGroup(g); }},
        {"pasteGroup", [](DeviceSession& s, const json& g) { s.gesturePasteGroup(g); }},
        {"rescan", [](DeviceSession& s, const json&) { s.transport.rescan(); }},
        {"note", [](DeviceSession& s, const json& g) { s.gestureNote(g); }},
        {"wheel", [](DeviceSession& s, const json& g) { s.gestureWheel(g); }},
        {"bend", [](DeviceSession& s, const json& g) { s.gestureBend(g); }},
        {"factoryReset", [](DeviceSession& s, const json& g) { s.gestureFactoryReset(g); }},
    };
    for (const auto& [name, handler] : rows)
        if (type == name) {
            handler(*this, g);
            return;
        }

    // Each of these functions returns true once it has taken the gesture, and || stops at the
    // first that does, so the order decides which one gets a type.
    if (gestureLibrary(type, g) || gestureFirmware(type, g)) return;
    if (type == "libraryCancel") {
        cancelTask();
        return;
    }
    if (type == "hostMidi") {
        gestureHostMidi(g);
        return;
    }
    if (gestureBackup(type, g) || gestureAdmin(type, g)) return;
    host.log("DeviceSession: unknown gesture '" + type + "'");
}

// --- Shared sends ---

void DeviceSession::groupControlChange(int group, int controller, int value) {
    if (!transport.isConnected()) return;
    // With MPE the group must be selected before its controller goes out, the same order
    // sendUnison keeps. Otherwise the channel from channelOf is what singles out the group.
    if (model.mpe) selectGroupOnPresetChannel(group);
    transport.sendControlChange(channelOf(group), controller, value);
}

// Group 127 stands for the whole preset, as gestureUnison passes it, and 0 to 5 name one voice
// group. The SysEx command carries the group number itself; without that command the channel has
// to express the target. The connection is not tested here, so gestures test it before calling.
void DeviceSession::sendUnison(int group, bool on) {
    if (hasGroupUnison()) {
        transport.sendSysEx(0x2F, byte7(group), 0, 0, {static_cast<std::uint8_t>(on ? 1 : 0)});
        return;
    }
    int channel;
    // This test has to precede the clamp in the last branch, which would turn 127 into group 5.
    if (group == 127) {
        channel = model.presetChannel;
    } else if (model.mpe) {
        selectGroupOnPresetChannel(group);
        channel = model.presetChannel;
    } else {
        channel = model.groupChannels[static_cast<std::size_t>(std::clamp(group, 0, 5))];
    }
    // In the MIDI standard controller 126 is mono mode on and 127 is poly mode on, so unison on
    // goes out as mono and off as poly.
    transport.sendControlChange(channel, on ? 126 : 127, 0);
}

// Puts the masked flags into the model at once, then sends them either as a short command or
// inside the whole edit buffer. After the short command a timer waits flagsAnswerMs; if nothing
// clears it in that time, it resends or changes over to the edit buffer for good.
void DeviceSession::sendPresetFlags(int mask, int values) {
    if (!model.current) return;
    PresetImage image = *model.current;
    // Only flags whose mask bit is set change. Mask 5 with values 4 writes 0 to header[3], leaves
    // header[4] alone and turns link on.
    if (mask & 1) image.header[3] = static_cast<std::uint8_t>(values & 1);
    if (mask & 2) image.header[4] = static_cast<std::uint8_t>((values >> 1) & 1);
    if (mask & 4) {
        image.link = ((values >> 2) & 1) != 0;
        image.hasFlags = true;
    }
    model.current = image;
    model.link = image.link;
    changed();

    if (flagsByEditBuffer) {
        sendEditBuffer(image);
        return;
    }
    // Captures mask and values by copy, because the timer may call it again after this function
    // has returned.
    const auto send = [this, mask, values] {
        transport.sendSysEx(0x2E, byte7(mask), 0, 0, {static_cast<std::uint8_t>(values & 7)});
    };
    send();
    // One wait runs at a time: a second flag change within the 2000 ms replaces the timer of the
    // first.
    clearTimer(flagsTimer);
    // An instrument that has answered before only lost this one; one that never has may not know
    // the command, so the flags go as a whole edit buffer for the rest of the connection.
    flagsTimer = later(flagsAnswerMs, [this, send, answered = flagsAnswered] {
        flagsTimer = -1;
        // The current image may have gone during the wait, and the edit-buffer path below
        // dereferences it.
        if (!model.current) return;
        // The resend starts no new timer, so one flag change goes out as a command at most twice.
        if (answered) {
            host.log("DeviceSession: no answer to SET_PRESET_FLAGS yet, sending it again");
            send();
            return;
        }
        flagsByEditBuffer = true;
        host.log("DeviceSession: no answer to SET_PRESET_FLAGS, sending the edit buffer instead");
        sendEditBuffer(*model.current);
    });
}

// --- Voices, settings and flags ---

void DeviceSession::gestureAssignVoice(const json& g) {
    const int voice = intField(g, "voice", 0, 0, 5);
    // -1 means no group: the voice is then only taken from its owner. Values below -1 clamp to it.
    const int target = intField(g, "group", -1, -1, 5);
    const int owner = ownerOf(model, voice);
    // Also covers a voice that has no group and is asked to have none, where both are -1.
    if (owner == target) return;
    // Voice 2 has bit 4: leaving a group whose bits are 7 makes them 3, and the new group gains
    // the 4.
    const std::int32_t bit = 1 << voice;
    if (owner >= 0) {
        // The old group gives the voice up before the new one takes it, so it is not held by two
        // groups in between. Without a connection the send does nothing, but the model still
        // changes.
        groupControlChange(owner, 117, voice);
        model.voiceBits[static_cast<std::size_t>(owner)] &= ~bit;
    }
    if (target >= 0) {
        groupControlChange(target, 118, voice);
        model.voiceBits[static_cast<std::size_t>(target)] |= bit;
    }
    changed();
}

void DeviceSession::gestureSetGlobal(const json& g) {
    const std::string id = textField(g, "id");
    // Read before the connection test, so a value of the wrong type is reported even with no
    // instrument connected.
    const std::int64_t value = intField(g, "value", std::int64_t{0});
    if (!transport.isConnected()) return;

    if (id == "groupChannels") {
        const auto it = g.find("values");
        if (it == g.end() || !it->is_array()) return;
        // Every element is read, so that one of the wrong type fails the gesture whatever the count.
        std::vector<std::uint8_t> channels;
        for (const json& v : *it)
            channels.push_back(
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(integerValue(v, "values"), 1, 16) - 1));
        // Exactly one channel per voice group is needed. The page counts channels from 1 and the
        // command from 0, so 1, 2, 3, 4, 5, 16 goes out as 0, 1, 2, 3, 4, 15. The read sent after
        // it asks for the stored result.
        if (channels.size() != 6) return;
        transport.sendSysEx(0x31, 0, 0, 0, channels);
        transport.sendSysEx(0x61, 0, 0, 0, {});
        return;
    }

    // Pairs the page's name for a setting with the command that sets it and the one that reads it
    // back. In each row the read command is the set command plus 0x30.
    struct Setting {
        std::string_view id;
        std::uint8_t set;
        std::uint8_t read;
    };
    static constexpr Setting settings[] = {
        {"presetChannel", 0x30, 0x60}, {"localControl", 0x32, 0x62}, {"pgmIn", 0x33, 0x63},
        {"pgmOut", 0x34, 0x64},        {"potCatch", 0x35, 0x65},     {"ledBrightness", 0x36, 0x66},
        {"mpe", 0x3F, 0x6F},
    };
    for (const Setting& s : settings) {
        if (id != s.id) continue;
        // Settings are on/off unless one of the next two lines applies: mpe with 5 sends 1,
        // presetChannel with 16 sends 15 and ledBrightness with 9 sends 4. An id missing from the
        // table sends nothing.
        std::int64_t v = value != 0 ? 1 : 0;
        if (s.set == 0x30) v = std::clamp<std::int64_t>(value, 1, 16) - 1;
        if (s.set == 0x36) v = std::clamp<std::int64_t>(value, 0, 4);
        transport.sendSysEx(s.set, 0, 0, 0, {byte7(static_cast<int>(v))});
        // The answer to the read updates the model.
        transport.sendSysEx(s.read, 0, 0, 0, {});
        return;
    }
}

void DeviceSession::gestureSetFlags(const json& g) {
    if (!model.current || !transport.isConnected() || !editorInterface()) return;
    // With a group, the flags belong to that voice group and travel in a whole edit buffer.
    // Without one they belong to the preset and go through sendPresetFlags.
    if (g.contains("group")) {
        const int group = intField(g, "group", 0, 0, 5);
        // The image may hold fewer than six groups, so the clamp to 5 alone does not make the
        // index valid.
        if (group >= static_cast<int>(model.current->groups.size())) return;
        // The edits go into a copy, so if boolField throws on the second flag the model keeps its
        // old image, without a half-made change.
        PresetImage copy = *model.current;
        VoiceGroup& vg = copy.groups[static_cast<std::size_t>(group)];
        if (g.contains("ccIn")) vg.header[1] = boolField(g, "ccIn", false) ? 1 : 0;
        if (g.contains("ccOut")) vg.header[2] = boolField(g, "ccOut", false) ? 1 : 0;
        sendEditBuffer(copy);
        model.current = std::move(copy);
        changed();
        return;
    }
    int mask = 0;
    int values = 0;
    // The position in this array is the bit number sendPresetFlags expects, so the order matters.
    // A gesture with ccOut true and link false gives mask 6 and values 2; the absent ccIn stays as
    // it is.
    const char* const keys[] = {"ccIn", "ccOut", "link"};
    for (int bit = 0; bit < 3; ++bit) {
        if (!g.contains(keys[bit])) continue;
        mask |= 1 << bit;
        if (boolField(g, keys[bit], false)) values |= 1 << bit;
    }
    if (mask != 0) sendPresetFlags(mask, values);
}

// Sends one movement of the key, a press or a release, depending on "on". gestureReload sends both
// itself.
void DeviceSession::gesturePanelKey(const json& g) {
    const int key = intField(g, "key", 0, 0, 11);
    const bool on = boolField(g, "on", false);
    if (transport.isConnected() && editorInterface())
        transport.sendSysEx(0x2D, static_cast<std::uint8_t>(key), on ? 1 : 0, 0, {});
}

void DeviceSession::gestureSetMode(const json& g) {
    // Any value that is still nonzero after cutting toward zero gives 1, so 3 gives 1 and 0.5
    // gives 0.
    const int mode = intField(g, "mode", std::int64_t{0}) != 0 ? 1 : 0;
    if (!transport.isConnected() || !editorInterface()) return;
    transport.sendSysEx(0x2C, static_cast<std::uint8_t>(mode), 0, 0, {});
    model.mode = mode;
    changed();
}

void DeviceSession::gestureSelectGroup(const json& g) {
    const int index = intField(g, "index", 0, 0, 5);
    const bool add = boolField(g, "add", false);
    // With add, a click toggles the group, but the last selected one stays: from 0 and 2, adding 2
    // leaves 0, and adding 0 again changes nothing. The selection therefore cannot become empty
    // here.
    if (!add)
        model.uiSelected = {index};
    else if (model.uiSelected.count(index) && model.uiSelected.size() > 1)
        model.uiSelected.erase(index);
    else
        model.uiSelected.insert(index);
    if (transport.isConnected() && !model.link) selectGroupOnPresetChannel(index);
    changed();
}

void DeviceSession::gestureUnison(const json& g) {
    const bool on = boolField(g, "on", false);
    model.unison = on;
    if (transport.isConnected()) sendUnison(127, on);
    changed();
}

void DeviceSession::gestureGroupUnison(const json& g) {
    const int group = intField(g, "group", 0, 0, 5);
    const bool on = boolField(g, "on", false);
    // These are the cases where the change can reach one group alone: by the group command, by
    // selecting the group under MPE, or by a channel of its own. In the remaining case neither the
    // model nor the instrument is changed, and the page gets a status text with the group counted
    // from 1.
    if (hasGroupUnison() || model.mpe || channelOf(group) != model.presetChannel) {
        model.groupUnison[static_cast<std::size_t>(group)] = on;
        if (transport.isConnected()) sendUnison(group, on);
        changed();
        return;
    }
    // Without the per-group command a unison change on the preset's channel would reach the preset.
    const std::string n = std::to_string(group + 1);
    host.log("DeviceSession: voice group " + n +
             " shares the preset's MIDI channel: its unison can only be set on TARVEN");
    model.libraryStatus = "voice group " + n + " shares the preset's MIDI channel: set its unison on TARVEN";
    changed();
}

// --- Slots, sources and voice keys ---

void DeviceSession::gestureLoadSlot(const json& g) {
    const int bank = intField(g, "bank", 0, 0, 5);
    const int sub = intField(g, "sub", 0, 0, 5);
    const int preset = intField(g, "preset", 0, 0, 5);
    // The model's image is left alone here. The sync is started after the program change, so that
    // it follows the load.
    if (transport.isConnected()) transport.sendProgramChange(model.presetChannel, bank, sub, preset);
    beginSync("loading the preset", 700, false);
}

void DeviceSession::gestureSelectSource(const json& g) {
    const int source = intField(g, "source", 0, 0, 8);
    // The edit-buffer image being read must not overwrite this choice.
    if (model.readingScratchpad) keepSelections = true;
    // Decided once for all targets. The choice is stored in the model even when nothing can be
    // sent.
    const bool send = transport.isConnected() && model.firmware;
    for (int group : model.editTargets()) {
        model.selectedSource[static_cast<std::size_t>(group)] = source;
        if (!send) continue;
        // Both routes set number 109: the SysEx names the group directly, while the control change
        // relies on the group's channel.
        if (editorInterface())
            transport.sendSysEx(0x26, static_cast<std::uint8_t>(group), 109, 0,
                                {static_cast<std::uint8_t>(source), 0});
        else
            transport.sendControlChange(channelOf(group), 109, source);
    }
    changed();
}

void DeviceSession::gestureVoiceKey(const json& g) {
    const int voice = intField(g, "voice", 0, 0, 5);
    const bool on = boolField(g, "on", false);
    if (!transport.isConnected() || !model.current) return;
    // With the editor interface the instrument is given just the voice number. Otherwise the key
    // has to be played as an ordinary note, from the note and velocity in the current image, on
    // the channel of the group that owns the voice.
    if (editorInterface()) {
        transport.sendSysEx(0x2B, static_cast<std::uint8_t>(voice), on ? 1 : 0, 0, {});
        return;
    }
    const int owner = ownerOf(model, voice);
    // A voice in no group has no channel to play on.
    if (owner < 0) return;
    const auto v = static_cast<std::size_t>(voice);
    const int note = model.current->voiceKeys[0][v];
    // A MIDI note-on with velocity 0 counts as a note-off, so a stored 0 is raised to 1 for the
    // key to sound.
    const int velocity = std::max<int>(1, model.current->voiceKeys[1][v]);
    // The image stores the note as a byte, which can exceed the highest MIDI note.
    if (note > 127) return;
    transport.sendNote(channelOf(owner), note, on ? velocity : 0, on);
}

void DeviceSession::gestureSetVoiceKey(const json& g) {
    if (!model.current) return;
    const int voice = intField(g, "voice", 0, 0, 5);
    const std::string field = textField(g, "field");
    // One editable property of a voice key: record is its row in voiceKeys, controller is the
    // control change that sets it, and fallback, lo and hi bound the value. gestureVoiceKey reads
    // rows 0 and 1 as note and velocity, so those two numbers must agree with it.
    struct KeyField {
        std::string_view name;
        int record;
        int controller;
        int fallback;
        int lo;
        int hi;
    };
    static constexpr KeyField fields[] = {
        {"note", 0, 12, 60, 12, 108},
        {"velocity", 1, 13, 0, 0, 127},
        {"aftertouch", 2, 3, 0, 0, 127},
        {"modwheel", 3, 2, 0, 0, 127},
    };
    const auto it = std::find_if(std::begin(fields), std::end(fields),
                                 [&](const KeyField& f) { return f.name == field; });
    if (it == std::end(fields)) return;
    const int v = intField(g, "value", it->fallback, it->lo, it->hi);

    auto& keys = model.current->voiceKeys;
    const auto slot = static_cast<std::size_t>(voice);
    const int oldNote = keys[0][slot];
    keys[static_cast<std::size_t>(it->record)][slot] = static_cast<std::uint8_t>(v);

    // The model has already changed, so an edit without a connection still counts. voice * 21
    // spreads the six voices over 0 to 105, which fits a controller value: voice 3 sends 63.
    if (transport.isConnected()) {
        // Controller 11 picks the key, the next one sets it, and the instrument plays the key.
        transport.sendControlChange(model.presetChannel, 11, voice * 21);
        transport.sendControlChange(model.presetChannel, it->controller, v);
        if (it->record <= 1) {
            // Numbers the edit so that older timers can tell they are stale: if edits 7 and 8 fall
            // within 700 ms, the timer of 7 finds 8 and does nothing.
            const std::uint32_t generation = ++voiceKeyGeneration;
            // The note to end is the new one after a note edit and the stored one after a velocity
            // edit. Aftertouch and modwheel edits schedule no release.
            const int note = it->record == 0 ? v : oldNote;
            later(voiceKeyReleaseMs,
                  [this, voice, note, generation] { releaseVoiceKey(voice, note, generation); });
        }
    }
    model.dirty = true;
    changed();
}

void DeviceSession::releaseVoiceKey(int voice, int note, std::uint32_t generation) {
    // Only the newest edit's release acts.
    if (generation != voiceKeyGeneration || !transport.isConnected()) return;
    if (editorInterface()) {
        transport.sendSysEx(0x2B, static_cast<std::uint8_t>(voice), 0, 0, {});
        return;
    }
    // Looked up when the timer fires, not when the edit was made, because the voice may have
    // changed group in between.
    const int owner = ownerOf(model, voice);
    if (owner < 0 || note > 127) return;
    transport.sendNote(channelOf(owner), note, 0, false);
}

// --- The edit buffer ---

void DeviceSession::gestureSync(const json& g) {
    if (transport.isConnected() && model.firmware) {
        // The page's own action text replaces the default, and only a gesture that carries one
        // sets busyWait. Without a connection or known firmware the busy text stays as it was, but
        // the sync is still requested.
        model.busy = textField(g, "action", "reading the scratchpad");
        model.busyWait = g.contains("action");
    }
    requestSync();
}

void DeviceSession::gestureSendToDevice(const json&) {
    const PresetImage* source = nullptr;
    // A pending project takes precedence over the current image, so sending is what makes an
    // opened project current.
    if (model.projectPending && model.project)
        source = &*model.project;
    else if (model.current)
        source = &*model.current;
    if (!source || !transport.isConnected() || !model.firmware) return;
    // A copy is needed because source points into the model, where current is overwritten and
    // project is reset below.
    PresetImage image = *source;

    if (editorInterface())
        sendEditBuffer(image);
    else // the older edit-buffer write, addressed with the image's own slot
        sendChunked(transport, 0x21, image.header[0], image.header[1], image.header[2], image.encode());
    // Moved only after both kinds of send have read the image.
    model.current = std::move(image);
    model.project.reset();
    model.projectPending = false;
    model.busy = "sending the parameters";
    beginSync("sending the parameters", 700, true);
}

void DeviceSession::gestureWrite(const json& g) {
    if (!model.current || !transport.isConnected()) return;
    PresetImage image = *model.current;
    // The bank decides whether a target slot was given; sub and preset then default to 0. Without
    // a bank the image's own slot is used, and a sub or preset in the gesture is ignored.
    if (g.contains("bank")) {
        image.header[0] = static_cast<std::uint8_t>(intField(g, "bank", 0, 0, 5));
        image.header[1] = static_cast<std::uint8_t>(intField(g, "sub", 0, 0, 5));
        image.header[2] = static_cast<std::uint8_t>(intField(g, "preset", 0, 0, 5));
    }
    const std::string label = image.slotText();
    const int bank = image.header[0], sub = image.header[1], preset = image.header[2];
    // The edit buffer's own header came from the instrument and may name no slot at all.
    if (bank > 5 || sub > 5 || preset > 5) {
        libraryStatus("writing " + label + " failed: there is no such slot", true);
        return;
    }
    // Bank 2, sub 3, preset 4 gives 72 + 18 + 4 = 94.
    const int slot = bank * 36 + sub * 6 + preset;
    static_assert(5 * 36 + 5 * 6 + 5 < slotCount);

    model.busy = "writing the preset";
    // Encoded once and shared, so copies of the send function hold a pointer and not the whole
    // preset, and edits made while the write waits do not alter what is written.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(image.encode());

    // Three operations are queued in this order: write the slot, load it on the instrument and
    // sync, then refresh the preset list. Loading before the write would bring back the slot's old
    // content.
    Op write;
    write.label = "writing " + label;
    write.send = [this, bank, sub, preset, bytes] {
        sendChunked(transport, 0x10, static_cast<std::uint8_t>(bank), static_cast<std::uint8_t>(sub),
                    static_cast<std::uint8_t>(preset), *bytes);
    };
    write.completesOnDone = true;
    write.answerTimeoutMs = 12000;
    write.fixedDurationMs = sendTimeEstimate(*bytes);
    write.maxRefusals = 3;
    write.taskStep = true;
    write.slots = {slot};
    // Only a write that happened makes the sound saved; edits made meanwhile stay unsaved.
    write.onDone = [this, written = image] {
        // The reference is the image as written, not the current one, so a parameter changed
        // during the write makes sameSound false and keeps dirty set.
        model.reference = written;
        model.dirty = model.current && !model.current->sameSound(written);
        changed();
    };

    Op load;
    load.label = "loading " + label;
    load.send = [this, bank, sub, preset] {
        transport.sendProgramChange(model.presetChannel, bank, sub, preset);
        beginSync("writing the preset", 700, true);
    };
    load.startDelayMs = 500;
    load.fixedDurationMs = 50;
    load.maxRefusals = 3;

    Op refresh;
    refresh.label = "refreshing the preset list";
    refresh.send = [this] {
        // Tested when the operation runs, so it follows whether the list is wanted by then.
        if (libraryWanted) scheduleManifest(0);
    };
    refresh.fixedDurationMs = 1;
    refresh.maxRefusals = 3;

    // Moved only now, after the encoded bytes and the copy for onDone were taken from it. The
    // current image thereby names the target slot before the write has finished.
    model.current = std::move(image);
    enqueue(std::move(write));
    enqueue(std::move(load));
    enqueue(std::move(refresh));
    changed();
}

void DeviceSession::gestureCopyGroup(const json& g) {
    const int group = intField(g, "group", 0, 0, 5);
    if (!model.current || static_cast<int>(model.current->groups.size()) <= group) return;
    // Holds a copy, so later edits to the group or loading another preset do not change what will
    // be pasted.
    model.copiedGroup = model.current->groups[static_cast<std::size_t>(group)];
    changed();
}

void DeviceSession::gesturePasteGroup(const json& g) {
    const int group = intField(g, "group", 0, 0, 5);
    if (!model.copiedGroup || !model.current || static_cast<int>(model.current->groups.size()) <= group ||
        !transport.isConnected() || !editorInterface())
        return;
    PresetImage image = *model.current;
    VoiceGroup& target = image.groups[static_cast<std::size_t>(group)];
    // The pasted group keeps its place and its voices and takes everything else from the copy.
    std::vector<std::uint8_t> keep = std::move(target.voices);
    target = *model.copiedGroup;
    // The copy brought its source's number along: pasting group 0 onto group 2 would otherwise
    // leave two groups numbered 0. The voices were moved out first because the assignment
    // overwrites them.
    target.header[0] = static_cast<std::uint8_t>(group);
    target.voices = std::move(keep);
    sendEditBuffer(image);
    model.current = std::move(image);
    changed();
}

void DeviceSession::gestureInit(const json& g) {
    if (!initImage || !model.current || !transport.isConnected() || !editorInterface() || model.mpe) return;
    const bool all = boolField(g, "all", true);
    PresetImage image;
    if (all) {
        // The first three header bytes are bank, sub and preset. Restoring them below means a
        // later write without a bank still goes to the same slot, not to the one named in the init
        // image.
        image = *initImage;
        // The edit buffer keeps its slot.
        std::copy_n(model.current->header.begin(), 3, image.header.begin());
    } else {
        // The first group of the init image that has voices serves as the pattern for every
        // target. If there is none, nothing is sent.
        const auto source = std::find_if(initImage->groups.begin(), initImage->groups.end(),
                                         [](const VoiceGroup& vg) { return !vg.voices.empty(); });
        if (source == initImage->groups.end()) return;
        image = *model.current;
        for (int target : model.editTargets())
            for (VoiceGroup& vg : image.groups) {
                // Groups are matched by the number in their header, not by their position in the
                // image. As in a paste, number and voices are kept and the rest is replaced.
                if (vg.header[0] != target) continue;
                std::vector<std::uint8_t> voices = std::move(vg.voices);
                vg = *source;
                vg.header[0] = static_cast<std::uint8_t>(target);
                vg.voices = std::move(voices);
            }
    }
    sendEditBuffer(image);
    // The model shows the result once it is read back.
    beginSync("initialising the scratchpad", 700, true);
}

void DeviceSession::gestureReload() {
    if (!transport.isConnected() || !model.current) return;
    if (editorInterface()) {
        // Panel key 1 pressed and released returns the edit buffer to the stored preset.
        transport.sendSysEx(0x2D, 1, 1, 0, {});
        transport.sendSysEx(0x2D, 1, 0, 0, {});
    } else {
        // Without the editor interface, loading the slot named in the current header again takes
        // the place of the panel key.
        const auto& h = model.current->header;
        transport.sendProgramChange(model.presetChannel, h[0], h[1], h[2]);
    }
    beginSync("reloading the preset", 700, false);
}

// --- Playing ---

void DeviceSession::gestureNote(const json& g) {
    if (!transport.isConnected()) return;
    const int note = intField(g, "note", 60, 0, 127);
    const bool on = boolField(g, "on", true);
    // The lower limit of 1 keeps a note meant to sound from going out as a note-on with velocity
    // 0, which MIDI treats as a note-off. A release sends 0 whatever the gesture says.
    const int velocity = intField(g, "velocity", 100, 1, 127);
    // In MPE mode the preset channel is the manager channel; a note goes to the first member channel.
    const int channel = !model.mpe ? model.presetChannel : model.presetChannel == 2 ? 3 : 2;
    transport.sendNote(channel, note, on ? velocity : 0, on);
}

void DeviceSession::gestureWheel(const json& g) {
    if (transport.isConnected())
        transport.sendControlChange(model.presetChannel, 1, intField(g, "value", 0, 0, 127));
}

void DeviceSession::gestureBend(const json& g) {
    // Pitch bend has 14 bits, 0 to 16383, with 8192 as the centre, so a gesture without a value
    // returns the bend to rest.
    if (transport.isConnected())
        transport.sendPitchBend(model.presetChannel, intField(g, "value", 8192, 0, 16383));
}

// --- Factory reset and host MIDI ---

void DeviceSession::gestureFactoryReset(const json&) {
    // Refused while a reset is under way or an operation is running, since the queue is about to
    // be emptied.
    if (!transport.isConnected() || model.factoryResetting || busy) return;
    model.factoryResetting = true;
    listRefreshSuppressed = true;
    // Waiting operations are dropped before the reset is queued, so that none of them runs ahead
    // of it or acts on the restored presets.
    queue.clear();
    clearPrediction();

    Op reset;
    reset.label = "factory reset: TARVEN restores its presets and settings";
    reset.send = [this] { transport.sendSysEx(0x7A, 0, 0, 0, {}); };
    reset.answerCommand = 0x7A;
    reset.completesOnAnswer = true;
    reset.answerTimeoutMs = 120000;
    // Accepted: an instrument that keeps its ports through the reset never comes back to end it.
    reset.onDone = [this] { listRefreshSuppressed = false; };
    enqueue(std::move(reset));

    // A later reset raises the count, so the give-up timer of an earlier one finds a different
    // number and leaves the new reset alone.
    const std::uint32_t generation = ++factoryResetGeneration;
    // The instrument drops its ports while it restarts, so this timer must outlive connection changes
    // (which the epoch counts); it only needs the session to be alive.
    host.setTimeout(factoryResetGiveUpMs, [cell = std::weak_ptr<std::uint32_t>(epoch), this, generation] {
        // The weak pointer must be tested first: it fails once the session is gone, and the other
        // tests read members through this. factoryResetting still being set then means that
        // nothing has ended the reset in the meantime.
        if (!cell.lock() || generation != factoryResetGeneration || !model.factoryResetting) return;
        model.factoryResetting = false;
        listRefreshSuppressed = false;
        libraryStatus(transport.isConnected()
                          ? "TARVEN did not restart after the factory reset: switch it off and on"
                          : "TARVEN did not come back after the factory reset: switch it off and on",
                      true);
    });
}

void DeviceSession::gestureHostMidi(const json& g) {
    // Read before the assignment takes effect, so a value of the wrong type leaves the old
    // setting; a missing one turns it off.
    model.hostMidiIn = boolField(g, "on", false);
    changed();
}

} // namespace tarven
