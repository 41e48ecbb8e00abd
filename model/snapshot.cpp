// The page's views of the model: the snapshot pushed on every change and the library list.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/model.h"

namespace tarven {

namespace {

using nlohmann::json;

constexpr const char* programVersion = "2.0.3";
constexpr int groupCount = 6;

const char* connectionText(ConnectionState state) {
    switch (state) {
    case ConnectionState::Connecting:
        return "connecting";
    case ConnectionState::Connected:
        return "connected";
    case ConnectionState::NoResponse:
        return "no response";
    case ConnectionState::NoPort:
        break;
    }
    return "no port";
}

// Members are added in key order, so each goes in at the end of the map without a search; a key out
// of order would still land in its place.
template <typename K, typename T> void put(json::object_t& object, const K& key, T&& value) {
    object.emplace_hint(object.end(), key, std::forward<T>(value));
}

struct ParamRow {
    const ParamDescriptor* row;
    std::string key;
    bool withFloat; // shown with its float and stored value beside the device value
};

// The table's rows by key (table order among equal keys), so that "params" fills in key order.
const std::vector<ParamRow>& paramRowsByKey() {
    static const std::vector<ParamRow> rows = [] {
        std::vector<ParamRow> out;
        for (const ParamDescriptor& row : paramTable) {
            const ParamKind kind = resolveParam(row).kind;
            out.push_back({&row, row.key, kind == ParamKind::SoundParam || kind == ParamKind::VoiceField});
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const ParamRow& a, const ParamRow& b) { return a.key < b.key; });
        return out;
    }();
    return rows;
}

template <typename T, std::size_t N> json arrayOf(const std::array<T, N>& values) {
    json out = json::array();
    for (const T& v : values) out.push_back(v);
    return out;
}

json deviceJson(const Model& m) {
    json device = json::object();
    device["build"] = m.firmware ? m.firmware->build : std::string();
    if (m.stats) {
        const DeviceStats& s = *m.stats;
        device["diagnostics"] = {
            {"freeMemory", s.freeMemory},         {"refusals", s.refusals},     {"rxQueue", s.rxQueue},
            {"scheduleMisses", s.scheduleMisses}, {"txQueue", s.txQueue},       {"upMinutes", s.upMinutes},
            {"usbRecoveries", s.usbRecoveries},   {"usbRefused", s.usbRefused}, {"usedMemory", s.usedMemory}};
    }
    device["powerUps"] = m.powerUps;
    device["serial"] = m.serial;
    device["silentRetries"] = m.silentRetries;
    device["totalMinutes"] = m.totalMinutes;
    device["uuid"] = m.uuid;
    device["version"] = m.firmware
                            ? std::to_string(m.firmware->major) + "." + std::to_string(m.firmware->minor) +
                                  "." + std::to_string(m.firmware->patch)
                            : std::string();
    return device;
}

json presetJson(const Model& m) {
    json preset = json::object();
    preset["ccIn"] = 1;
    preset["ccOut"] = 1;
    preset["channel"] = m.presetChannel;
    preset["dirty"] = m.dirty;
    if (m.groupDirtyKnown) preset["groupDirty"] = arrayOf(m.groupDirty);
    preset["link"] = m.link;
    preset["mode"] = m.mode;
    preset["mpe"] = m.mpe;
    preset["selectedGroup"] = m.selectedGroup;
    preset["unison"] = m.unison;
    if (!m.current) return preset;

    const PresetImage& image = *m.current;
    preset["author"] = image.author;
    preset["bank"] = image.header[0];
    preset["category"] = image.category;
    preset["ccIn"] = image.header[3];
    preset["ccOut"] = image.header[4];
    preset["description"] = image.description;
    preset["name"] = image.name;
    preset["noteKeys"] = arrayOf(image.voiceKeys[0]);
    preset["noteVelocities"] = arrayOf(image.voiceKeys[1]);
    preset["num"] = image.header[2];
    preset["slot"] = image.slotText();
    preset["sub"] = image.header[1];
    json keys = json::array();
    for (std::size_t i = 0; i < 6; ++i) {
        keys.push_back({{"aftertouch", image.voiceKeys[2][i]},
                        {"modwheel", image.voiceKeys[3][i]},
                        {"note", image.voiceKeys[0][i]},
                        {"velocity", image.voiceKeys[1][i]}});
    }
    preset["voiceKeys"] = std::move(keys);
    return preset;
}

json firmwareUpdateJson(const FirmwareUpdateState& f) {
    json list = json::array();
    for (const auto& e : f.list) list.push_back({{"beta", e.beta}, {"file", e.file}, {"version", e.version}});
    json out = json::object();
    out["available"] = f.available;
    out["changelogError"] = f.changelogError;
    out["changelogSeq"] = f.changelogSeq;
    // An installation that waits for the instrument to come back is not over yet.
    out["done"] = f.progress.done && !f.awaitingRestart;
    out["error"] = f.progress.error;
    out["failed"] = f.progress.failed;
    out["fetchError"] = f.fetchError;
    out["fetchedBytes"] = f.fetchedImage.size();
    out["fetchedFrom"] = f.fetchedFrom;
    out["fetchedVersion"] = f.fetchedVersion;
    out["fetching"] = f.fetching;
    out["list"] = std::move(list);
    out["listError"] = f.listError;
    out["listLoading"] = f.listLoading;
    out["percent"] = static_cast<double>(f.progress.percent);
    out["result"] = f.result;
    out["running"] = f.progress.running || f.awaitingRestart;
    out["stage"] = f.progress.text;
    return out;
}

json libraryStateJson(const Model& m) {
    int used = 0;
    for (const auto& e : m.library)
        if (!e.empty) ++used;
    json out = json::object();
    out["busy"] = m.libraryBusy;
    out["done"] = m.taskDone;
    out["error"] = m.libraryError;
    out["exportSeq"] = m.exportSeq;
    out["loaded"] = m.libraryLoaded;
    out["status"] = m.libraryStatus;
    out["statusSeq"] = m.libraryStatusSeq;
    out["task"] = m.libraryTask;
    out["total"] = m.taskTotal;
    out["used"] = used;
    out["version"] = m.libraryVersion;
    return out;
}

json adminJson(const AdminState& a) {
    const AdvancedSettings& s = a.advanced;
    json out = json::object();
    out["advanced"] = {{"catchupDelta", s.catchupDelta},
                       {"extInConsumerLevel", s.extInConsumerLevel},
                       {"moveDetectDelta", s.moveDetectDelta},
                       {"moveHysteresis", s.moveHysteresis},
                       {"moveThreshold", s.moveThreshold},
                       {"thdLevel", s.thdLevel},
                       {"voiceLevelExponent", s.voiceLevelExponent}};
    out["bootloaderStep"] = a.bootloaderStep;
    out["error"] = a.error;
    out["lockoutMs"] = a.lockoutMs;
    out["status"] = a.status;
    out["statusSeq"] = a.statusSeq;
    out["unlocked"] = a.unlocked;
    return out;
}

} // namespace

json Model::groupJson(int group) const {
    if (group < 0 || group >= groupCount) return json::object();
    const auto g = static_cast<std::size_t>(group);
    json out = json::object();
    out["channel"] = groupChannels[g];
    out["index"] = group;
    out["selectedLfo"] = selectedLfo[g];
    out["selectedSource"] = selectedSource[g];
    out["unison"] = groupUnison[g];
    json voices = json::array();
    for (int v = 0; v < 6; ++v)
        if (voiceBits[g] & (1 << v)) voices.push_back(v);
    out["voices"] = std::move(voices);

    json params = json::object();
    json mods = json::array();
    json detached = json::array();
    if (const VoiceGroup* vg = currentGroup(group)) {
        out["ccIn"] = vg->header[1];
        out["ccOut"] = vg->header[2];
        out["extIn"] = vg->header[5];
        out["hold"] = vg->header[4];
        auto& paramMembers = params.get_ref<json::object_t&>();
        for (const auto& [rowPointer, key, withFloat] : paramRowsByKey()) {
            const ParamDescriptor& row = *rowPointer;
            if (withFloat) {
                json value = json::object();
                auto& members = value.get_ref<json::object_t&>();
                put(members, "f", static_cast<double>(paramFloat(group, row)));
                put(members, "o", storedParamValue(group, row));
                put(members, "v", paramValue(group, row));
                put(paramMembers, key, std::move(value));
            } else {
                put(paramMembers, key, paramValue(group, row));
            }
        }
        auto& modList = mods.get_ref<json::array_t&>();
        for (int d = 0; d < 32; ++d) {
            for (int s = 0; s < modSourceCount; ++s) {
                const float depth = vg->modDepth(d, s);
                if (!(depth > 0.0f)) continue;
                json mod = json::object();
                auto& members = mod.get_ref<json::object_t&>();
                put(members, "d", d);
                put(members, "depth", static_cast<double>(depth));
                put(members, "on", vg->modEnabled(d, s));
                put(members, "pos", vg->modSign(d, s) > 0.0f);
                put(members, "s", s);
                modList.push_back(std::move(mod));
            }
        }
        for (int s = 0; s < modSourceCount; ++s) detached.push_back(vg->detached(s));
    }
    out["params"] = std::move(params);
    out["mods"] = std::move(mods);
    out["detached"] = std::move(detached);
    return out;
}

json Model::snapshotJson() const {
    json out = json::object();
    out["admin"] = adminJson(admin);
    out["automationTarget"] = automationTarget;
    out["busy"] = busy;
    out["busyWait"] = busyWait && !busy.empty();
    out["connection"] = connectionText(connection);
    out["device"] = deviceJson(*this);
    out["editorApi"] = firmware && firmware->newerThan1_1();
    out["extInJack"] = extInJack;
    out["factoryResetting"] = factoryResetting;
    out["firmware"] = firmware ? json(firmware->toString()) : json(nullptr);
    out["firmwareUpdate"] = firmwareUpdateJson(firmwareUpdate);
    out["globals"] = {{"brightness", brightness},
                      {"catchup", catchup},
                      {"groupChannels", arrayOf(groupChannels)},
                      {"local", local},
                      {"mpe", mpe},
                      {"pgmIn", pgmIn},
                      {"pgmOut", pgmOut},
                      {"presetChannel", presetChannel}};
    json groups = json::array();
    for (int g = 0; g < groupCount; ++g) groups.push_back(groupJson(g));
    out["groups"] = std::move(groups);
    out["hasCopiedGroup"] = copiedGroup.has_value();
    out["host"] = host;
    out["hostMidiIn"] = hostMidiIn;
    out["initAvailable"] = initAvailable;
    out["key"] = {{"index", keyIndex}, {"pressed", keyPressed}, {"seq", keySeq}};
    out["library"] = libraryStateJson(*this);
    out["playing"] = playing;
    out["port"] = port.empty() ? json(nullptr) : json(port);
    out["preset"] = presetJson(*this);
    out["reading"] = readingPresetList ? "preset list" : readingScratchpad ? "scratchpad" : "";
    json session = {{"pending", projectPending}};
    if (project) {
        session["name"] = project->name;
        session["slot"] = project->slotText();
    }
    out["session"] = std::move(session);
    out["subscribed"] = subscribed;
    out["synced"] = synced;
    out["transport"] = {{"bpm", tempo}, {"playing", transportPlaying}};
    json selected = json::array();
    for (int g : uiSelected) selected.push_back(g);
    json targets = json::array();
    for (int g : editTargets()) targets.push_back(g);
    out["ui"] = {{"selected", std::move(selected)}, {"targets", std::move(targets)}};
    out["undo"] = undo;
    out["version"] = programVersion;
    return out;
}

json Model::libraryJson() const {
    json entries = json::array();
    auto& list = entries.get_ref<json::array_t&>();
    list.reserve(library.size());
    for (const auto& e : library) {
        json entry = json::object();
        auto& members = entry.get_ref<json::object_t&>();
        put(members, "author", e.author);
        put(members, "bank", e.bank);
        put(members, "category", e.category);
        put(members, "description", e.description);
        put(members, "empty", e.empty);
        put(members, "name", e.name);
        put(members, "num", e.preset);
        put(members, "sub", e.sub);
        list.push_back(std::move(entry));
    }
    json out = json::object();
    out["entries"] = std::move(entries);
    out["export"] = {{"data", exportData}, {"fileName", exportFileName}, {"seq", exportSeq}};
    out["loaded"] = libraryLoaded;
    out["version"] = libraryVersion;
    return out;
}

} // namespace tarven
