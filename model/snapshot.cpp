// The page's views of the model: the snapshot pushed on every change and the library list.
//
// The snapshot is described once, over a writer, and produced by two: one builds the JSON document
// (snapshotJson, groupJson), the other writes its compact text directly (snapshotText), which is
// what the push on a 5 ms tick needs. Members are written in ascending key order.
#include "model/snapshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_text.h"
#include "model/model.h"

namespace tarven {

namespace {

using nlohmann::json;

// Sent as the top-level "version"; the instrument's own version goes out under "device" and is
// built from its firmware data.
constexpr const char* programVersion = "2.0.3";
// Sets the length of "groups" and bounds the index that writeGroup uses on the model's per-group
// arrays.
constexpr int groupCount = 6;

// The switch has no default label, so a compiler can warn about an enumerator added later. NoPort
// leaves the switch and shares the final return with any value outside the enumeration.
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
    // With the right hint the insertion takes constant time. A key that is already present keeps
    // its first value, since emplace does not overwrite.
    object.emplace_hint(object.end(), key, std::forward<T>(value));
}

// Builds the document. Containers are opened inside the innermost open one; pointers to them stay
// valid because nothing is added to a parent while a child is open.
class DocumentWriter {
public:
    // The forms without a key serve the root and array elements. Inside an open object they throw,
    // because open() asks the innermost container for an array.
    void beginObject() { open(json::object()); }
    void beginArray() { open(json::array()); }
    void beginObject(std::string_view key) { open(key, json::object()); }
    void beginArray(std::string_view key) { open(key, json::array()); }
    // The finished container already sits inside its parent, so closing it just drops the pointer.
    // Each call needs a matching begin, as popping an empty stack is undefined.
    void end() { stack_.pop_back(); }
    template <typename T> void member(std::string_view key, T&& value) {
        auto& object = stack_.back()->get_ref<json::object_t&>();
        // get_ref throws when the innermost container is an array, so a keyed member has to be
        // written directly inside an object.
        object.emplace_hint(object.end(), key, std::forward<T>(value));
    }
    template <typename T> void element(T&& value) {
        stack_.back()->get_ref<json::array_t&>().emplace_back(std::forward<T>(value));
    }
    // Call it once, after the last end(): the root is moved out and the writer holds no document
    // afterwards.
    json take() { return std::move(root_); }

private:
    void open(json value) {
        // The first container opened becomes the root; every later one is appended to the array on
        // top of the stack.
        if (stack_.empty()) {
            root_ = std::move(value);
            stack_.push_back(&root_);
            return;
        }
        auto& array = stack_.back()->get_ref<json::array_t&>();
        array.push_back(std::move(value));
        stack_.push_back(&array.back());
    }
    void open(std::string_view key, json value) {
        auto& object = stack_.back()->get_ref<json::object_t&>();
        // The pointer comes from the iterator that emplace_hint returns. If the key exists
        // already, that is the earlier value, so the members that follow go into the earlier
        // container and its existing members win.
        stack_.push_back(&object.emplace_hint(object.end(), key, std::move(value))->second);
    }

    json root_;
    // The bottom entry points at root_ itself, so a writer must not be copied or moved while a
    // container is open.
    std::vector<json*> stack_;
};

// Writes the compact text that the document would dump to, with error_handler_t::replace and no
// ASCII escaping. Keys must come in ascending order and containers nest at most maxDepth deep; when
// either does not hold, ok() is false and the caller falls back to the document.
class TextWriter {
public:
    // The string is filled to its full capacity at once; used_, not size(), tells how much of it
    // is text.
    explicit TextWriter(std::size_t capacity) : out_(capacity, '\0') {}
    void beginObject() { open('{', '}'); }
    void beginArray() { open('[', ']'); }
    // Calls push() rather than open(), because writeKey has already dealt with the comma. Going
    // through open() would put a second one after the colon when the object is not the first
    // member.
    void beginObject(std::string_view key) {
        writeKey(key);
        push('{', '}');
    }
    void beginArray(std::string_view key) {
        writeKey(key);
        push('[', ']');
    }
    // The closing character comes from the level, so one end() serves objects and arrays. An end()
    // too many marks the text as unusable instead of reading below the first level.
    void end() {
        if (depth_ == 0) {
            ok_ = false;
            return;
        }
        put(levels_[--depth_].close);
    }
    template <typename T> void member(std::string_view key, const T& value) {
        writeKey(key);
        write(value);
    }
    template <typename T> void element(const T& value) {
        separate();
        write(value);
    }
    // Once false it stays false, so checking after the last call is enough. It does not report
    // containers that are still open.
    bool ok() const { return ok_; }
    // Cuts off the unused part of the buffer before handing it over. The explicit move is needed
    // because a member is not moved out implicitly on return. Call it once.
    std::string take() {
        out_.resize(used_);
        return std::move(out_);
    }

private:
    // The snapshot's deepest path uses five levels: root, "groups", one group, "params", one
    // parameter.
    static constexpr std::size_t maxDepth = 16;
    // lastKey is a view, so a key's characters must outlive the level it is written in. The keys
    // used here are literals or strings in the static row table.
    struct Level {
        char close = '}';
        bool first = true;
        std::string_view lastKey;
    };

    // Writing goes through a buffer that grows ahead, so that each small piece is one copy.
    char* room(std::size_t n) {
        // The pointer returned is good until the next growth. The caller writes at most n
        // characters and then advances used_ itself.
        if (out_.size() - used_ < n) grow(n);
        return out_.data() + used_;
    }
    // Doubling keeps the copying cheap overall, and the second operand covers a piece larger than
    // that. With 32768 bytes, 32760 used and 24 wanted, the buffer becomes 65536. Kept out of line
    // so that the small writes stay short.
    [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, used_ + n)); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(const char* text, std::size_t n) {
        std::memcpy(room(n), text, n);
        used_ += n;
    }

    // Writes the comma before an array element unless it is the first. The root value has no level
    // around it and needs none.
    void separate() {
        if (depth_ == 0) return;
        Level& level = levels_[depth_ - 1];
        if (!level.first) put(',');
        level.first = false;
    }
    void writeKey(std::string_view key) {
        if (depth_ == 0) {
            ok_ = false;
            return;
        }
        Level& level = levels_[depth_ - 1];
        if (!level.first) {
            put(',');
            // The comparison is strict, so a repeated key fails as well. It goes by byte value, as
            // in the document's map: "fetchError" comes before "fetchedBytes" because 'E' is less
            // than 'e'. Writing goes on after a failure, but the text is then discarded.
            if (!(level.lastKey < key)) ok_ = false;
        }
        level.first = false;
        level.lastKey = key;
        writeString(key);
        put(':');
    }
    void open(char open, char close) {
        separate();
        push(open, close);
    }
    void push(char open, char close) {
        // Past the limit no level is added, so later end() calls would close the wrong containers.
        // That does no harm, since ok_ already rules the text out.
        if (depth_ == maxDepth) {
            ok_ = false;
            return;
        }
        put(open);
        // Resets the whole level, because an earlier container at the same depth has left its
        // comma state and last key there.
        levels_[depth_++] = {close, true, {}};
    }

    // The type picks the branch at compile time. bool has to come before the integral test, which
    // it would also satisfy. One-byte integers count as numbers, so a std::uint8_t of 65 is
    // written as 65 and not as a letter.
    template <typename T> void write(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            if (value)
                put("true", 4);
            else
                put("false", 5);
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
            put("null", 4);
        } else if constexpr (std::is_floating_point_v<T>) {
            writeNumber(static_cast<double>(value));
        } else if constexpr (std::is_integral_v<T>) {
            // 24 characters hold any 64-bit integer; the longest, -9223372036854775808, takes 20.
            char* at = room(24);
            used_ = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - out_.data());
        } else {
            writeString(std::string_view(value));
        }
    }
    void writeNumber(double value) {
        // JSON has no infinity or NaN. The library dumps them as null too, and its conversion
        // below requires a finite value.
        if (!std::isfinite(value)) {
            put("null", 4);
            return;
        }
        // The library's own shortest-digits conversion, so that every number reads as in its dump.
        char* at = room(64);
        // Whole values keep a fraction in this conversion: 50 becomes 50.0, which std::to_chars
        // would write as 50.
        used_ = static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + 64, value) - out_.data());
    }
    void writeString(std::string_view text) {
        // Plain printable ASCII is written as it is; anything that may need escaping or replacing
        // is left to the library, which is rare in a snapshot.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up would be negative, hence the cast. 0x7F
            // passes as plain because the library leaves it alone when ASCII escaping is off.
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
        });
        if (plain) {
            // Asks for the text and both quotes in one go, so the buffer is checked once. An empty
            // string comes out as two quotes.
            char* at = room(text.size() + 2);
            at[0] = '"';
            std::memcpy(at + 1, text.data(), text.size());
            at[text.size() + 1] = '"';
            used_ += text.size() + 2;
        } else {
            // The library's text brings its own quotes, so it is copied as it stands.
            const std::string escaped = jsonText(json(std::string(text)));
            put(escaped.data(), escaped.size());
        }
    }

    // Everything from used_ to the end is filler that take() removes.
    std::string out_;
    std::size_t used_ = 0;
    std::array<Level, maxDepth> levels_{};
    std::size_t depth_ = 0;
    bool ok_ = true;
};

// row points into paramTable, so the table has to stay in place for as long as the cached rows are
// used.
struct ParamRow {
    const ParamDescriptor* row;
    std::string key;
    bool withFloat; // shown with its float and stored value beside the device value
};

// The table's rows by key (table order among equal keys), so that "params" fills in key order.
const std::vector<ParamRow>& paramRowsByKey() {
    // Built on the first call and shared by all later ones; initialization of a local static is
    // thread-safe. Changes to the table after that would not be seen.
    static const std::vector<ParamRow> rows = [] {
        std::vector<ParamRow> out;
        for (const ParamDescriptor& row : paramTable) {
            // These two kinds are stored as floats. The other kinds have nothing beyond their
            // device value, so they go out as a bare number.
            const ParamKind kind = resolveParam(row).kind;
            out.push_back({&row, row.key, kind == ParamKind::SoundParam || kind == ParamKind::VoiceField});
        }
        // Stability matters for equal keys: the document keeps the first, which is then the
        // earlier table row. The text writer rejects a repeated key, and the snapshot falls back
        // to the document.
        std::stable_sort(out.begin(), out.end(),
                         [](const ParamRow& a, const ParamRow& b) { return a.key < b.key; });
        return out;
    }();
    return rows;
}

template <typename W, typename T, std::size_t N>
void writeArray(W& w, std::string_view key, const std::array<T, N>& values) {
    w.beginArray(key);
    for (const T& v : values) w.element(v);
    w.end();
}

// Without firmware data "build" and "version" are empty strings, whereas "diagnostics" is left out
// entirely until there are statistics.
template <typename W> void writeDevice(W& w, const Model& m) {
    w.beginObject("device");
    w.member("build", m.firmware ? m.firmware->build : std::string());
    if (m.stats) {
        const DeviceStats& s = *m.stats;
        w.beginObject("diagnostics");
        w.member("freeMemory", s.freeMemory);
        w.member("refusals", s.refusals);
        w.member("rxQueue", s.rxQueue);
        w.member("scheduleMisses", s.scheduleMisses);
        w.member("txQueue", s.txQueue);
        w.member("upMinutes", s.upMinutes);
        w.member("usbRecoveries", s.usbRecoveries);
        w.member("usbRefused", s.usbRefused);
        w.member("usedMemory", s.usedMemory);
        w.end();
    }
    w.member("powerUps", m.powerUps);
    w.member("serial", m.serial);
    w.member("silentRetries", m.silentRetries);
    w.member("totalMinutes", m.totalMinutes);
    w.member("uuid", m.uuid);
    w.member("version", m.firmware
                            ? std::to_string(m.firmware->major) + "." + std::to_string(m.firmware->minor) +
                                  "." + std::to_string(m.firmware->patch)
                            : std::string());
    w.end();
}

// Combines two sources: name, slot and voice keys come from the decoded image, while channel,
// mode, link, unison and selected group come from the model's own fields, even where the image has
// a counterpart.
template <typename W> void writePreset(W& w, const Model& m) {
    // The keys that only an image has sit between the others in key order.
    const PresetImage* image = m.current ? &*m.current : nullptr;
    w.beginObject("preset");
    if (image) {
        w.member("author", image->author);
        // Bank, sub-bank and number are the raw header bytes, counted from 0, while "slot" counts
        // from 1: header bytes 0, 0, 0 read as "1.1.1".
        w.member("bank", image->header[0]);
        w.member("category", image->category);
        w.member("ccIn", image->header[3]);
        w.member("ccOut", image->header[4]);
    } else {
        // Without an image both fall back to 1, the same value a fresh PresetImage has in its
        // header.
        w.member("ccIn", 1);
        w.member("ccOut", 1);
    }
    w.member("channel", m.presetChannel);
    if (image) w.member("description", image->description);
    w.member("dirty", m.dirty);
    // Left out while unknown, so that a reader can tell "not known" from "no group changed".
    if (m.groupDirtyKnown) writeArray(w, "groupDirty", m.groupDirty);
    w.member("link", m.link);
    w.member("mode", m.mode);
    w.member("mpe", m.mpe);
    if (image) {
        w.member("name", image->name);
        writeArray(w, "noteKeys", image->voiceKeys[0]);
        writeArray(w, "noteVelocities", image->voiceKeys[1]);
        w.member("num", image->header[2]);
    }
    w.member("selectedGroup", m.selectedGroup);
    if (image) {
        w.member("slot", image->slotText());
        w.member("sub", image->header[1]);
    }
    w.member("unison", m.unison);
    if (image) {
        w.beginArray("voiceKeys");
        // Turns the image's four records of six keys into six objects of four values. The third
        // object (i = 2) takes its note from voiceKeys[0][2] and its aftertouch from
        // voiceKeys[2][2]. "noteKeys" and "noteVelocities" above repeat the first two records as
        // flat arrays.
        for (std::size_t i = 0; i < 6; ++i) {
            w.beginObject();
            w.member("aftertouch", image->voiceKeys[2][i]);
            w.member("modwheel", image->voiceKeys[3][i]);
            w.member("note", image->voiceKeys[0][i]);
            w.member("velocity", image->voiceKeys[1][i]);
            w.end();
        }
        w.end();
    }
    w.end();
}

template <typename W> void writeFirmwareUpdate(W& w, const FirmwareUpdateState& f) {
    w.beginObject("firmwareUpdate");
    w.member("available", f.available);
    w.member("changelogError", f.changelogError);
    w.member("changelogSeq", f.changelogSeq);
    // An installation that waits for the instrument to come back is not over yet.
    w.member("done", f.progress.done && !f.awaitingRestart);
    w.member("error", f.progress.error);
    w.member("failed", f.progress.failed);
    w.member("fetchError", f.fetchError);
    // Just the size goes out; the image bytes stay in the model.
    w.member("fetchedBytes", f.fetchedImage.size());
    w.member("fetchedFrom", f.fetchedFrom);
    w.member("fetchedVersion", f.fetchedVersion);
    w.member("fetching", f.fetching);
    w.beginArray("list");
    for (const auto& e : f.list) {
        w.beginObject();
        w.member("beta", e.beta);
        w.member("file", e.file);
        w.member("version", e.version);
        w.end();
    }
    w.end();
    w.member("listError", f.listError);
    w.member("listLoading", f.listLoading);
    w.member("percent", static_cast<double>(f.progress.percent));
    w.member("result", f.result);
    // Counterpart of "done": with the transfer done and the restart awaited, "done" is false and
    // "running" is true.
    w.member("running", f.progress.running || f.awaitingRestart);
    w.member("stage", f.progress.text);
    w.end();
}

template <typename W> void writeLibraryState(W& w, const Model& m) {
    // Counted afresh for every snapshot. The entries themselves go out through libraryJson, which
    // carries the same libraryVersion.
    int used = 0;
    for (const auto& e : m.library)
        if (!e.empty) ++used;
    w.beginObject("library");
    w.member("busy", m.libraryBusy);
    w.member("done", m.taskDone);
    w.member("error", m.libraryError);
    w.member("exportSeq", m.exportSeq);
    w.member("loaded", m.libraryLoaded);
    w.member("status", m.libraryStatus);
    w.member("statusSeq", m.libraryStatusSeq);
    w.member("task", m.libraryTask);
    w.member("total", m.taskTotal);
    w.member("used", used);
    w.member("version", m.libraryVersion);
    w.end();
}

template <typename W> void writeAdmin(W& w, const AdminState& a) {
    const AdvancedSettings& s = a.advanced;
    w.beginObject("admin");
    w.beginObject("advanced");
    w.member("catchupDelta", s.catchupDelta);
    w.member("extInConsumerLevel", s.extInConsumerLevel);
    w.member("moveDetectDelta", s.moveDetectDelta);
    w.member("moveHysteresis", s.moveHysteresis);
    w.member("moveThreshold", s.moveThreshold);
    w.member("thdLevel", s.thdLevel);
    w.member("voiceLevelExponent", s.voiceLevelExponent);
    w.end();
    w.member("bootloaderStep", a.bootloaderStep);
    w.member("error", a.error);
    w.member("lockoutMs", a.lockoutMs);
    w.member("status", a.status);
    w.member("statusSeq", a.statusSeq);
    w.member("unlocked", a.unlocked);
    w.end();
}

// Serves both the full snapshot and groupJson. Without a voice group the model's own fields are
// still written, and "detached", "mods" and "params" are present but empty.
template <typename W> void writeGroup(W& w, const Model& m, int group) {
    w.beginObject();
    // Tested before the index is used on any per-group array; a group outside 0..5 yields an empty
    // object.
    if (group < 0 || group >= groupCount) {
        w.end();
        return;
    }
    const auto g = static_cast<std::size_t>(group);
    const VoiceGroup* vg = m.currentGroup(group);
    if (vg) {
        w.member("ccIn", vg->header[1]);
        w.member("ccOut", vg->header[2]);
    }
    w.member("channel", m.groupChannels[g]);
    w.beginArray("detached");
    if (vg)
        for (int s = 0; s < modSourceCount; ++s) w.element(vg->detached(s));
    w.end();
    if (vg) {
        w.member("extIn", vg->header[5]);
        w.member("hold", vg->header[4]);
    }
    w.member("index", group);
    w.beginArray("mods");
    if (vg) {
        for (int d = 0; d < 32; ++d) {
            for (int s = 0; s < modSourceCount; ++s) {
                const float depth = vg->modDepth(d, s);
                // Written as a negation so that a NaN depth is skipped as well. A route that is
                // switched off but has a depth is still listed, with "on" false.
                if (!(depth > 0.0f)) continue;
                w.beginObject();
                w.member("d", d);
                w.member("depth", static_cast<double>(depth));
                w.member("on", vg->modEnabled(d, s));
                // The sign is reduced to a flag; zero counts as not positive.
                w.member("pos", vg->modSign(d, s) > 0.0f);
                w.member("s", s);
                w.end();
            }
        }
    }
    w.end();
    w.beginObject("params");
    if (vg) {
        // Rows arrive sorted by key, which the text writer needs. Here "f" is the float, "o" the
        // stored value and "v" the current device value.
        for (const auto& [rowPointer, key, withFloat] : paramRowsByKey()) {
            const ParamDescriptor& row = *rowPointer;
            if (withFloat) {
                w.beginObject(key);
                w.member("f", static_cast<double>(m.paramFloat(group, row)));
                w.member("o", m.storedParamValue(group, row));
                w.member("v", m.paramValue(group, row));
                w.end();
            } else {
                w.member(key, m.paramValue(group, row));
            }
        }
    }
    w.end();
    w.member("selectedLfo", m.selectedLfo[g]);
    w.member("selectedSource", m.selectedSource[g]);
    w.member("unison", m.groupUnison[g]);
    w.beginArray("voices");
    for (int v = 0; v < 6; ++v)
        if (m.voiceBits[g] & (1 << v)) w.element(v);
    w.end();
    w.end();
}

// The helpers must be called where their own key sorts, such as writeDevice between "connection"
// and "editorApi". A member added out of order still gives correct output, but every push then
// pays for building the document.
template <typename W> void writeSnapshot(W& w, const Model& m) {
    w.beginObject();
    writeAdmin(w, m.admin);
    w.member("automationTarget", m.automationTarget);
    w.member("busy", m.busy);
    // Reported just while there is a busy text to go with it.
    w.member("busyWait", m.busyWait && !m.busy.empty());
    w.member("connection", connectionText(m.connection));
    writeDevice(w, m);
    w.member("editorApi", m.firmware && m.firmware->newerThan1_1());
    w.member("extInJack", m.extInJack);
    w.member("factoryResetting", m.factoryResetting);
    // Two calls because a string and nullptr have no common type for a conditional expression. The
    // key is there either way.
    if (m.firmware)
        w.member("firmware", m.firmware->toString());
    else
        w.member("firmware", nullptr);
    writeFirmwareUpdate(w, m.firmwareUpdate);
    w.beginObject("globals");
    w.member("brightness", m.brightness);
    w.member("catchup", m.catchup);
    writeArray(w, "groupChannels", m.groupChannels);
    w.member("local", m.local);
    w.member("mpe", m.mpe);
    w.member("pgmIn", m.pgmIn);
    w.member("pgmOut", m.pgmOut);
    w.member("presetChannel", m.presetChannel);
    w.end();
    w.beginArray("groups");
    for (int g = 0; g < groupCount; ++g) writeGroup(w, m, g);
    w.end();
    w.member("hasCopiedGroup", m.copiedGroup.has_value());
    w.member("host", m.host);
    w.member("hostMidiIn", m.hostMidiIn);
    w.member("initAvailable", m.initAvailable);
    w.beginObject("key");
    w.member("index", m.keyIndex);
    w.member("pressed", m.keyPressed);
    w.member("seq", m.keySeq);
    w.end();
    writeLibraryState(w, m);
    w.member("playing", m.playing);
    if (m.port.empty())
        w.member("port", nullptr);
    else
        w.member("port", m.port);
    writePreset(w, m);
    // The preset list takes precedence when both reads are flagged; an empty string means neither
    // is.
    w.member("reading", m.readingPresetList ? "preset list" : m.readingScratchpad ? "scratchpad" : "");
    w.beginObject("session");
    // "name" and "slot" appear just when there is a project, while "pending" is always there.
    if (m.project) w.member("name", m.project->name);
    w.member("pending", m.projectPending);
    if (m.project) w.member("slot", m.project->slotText());
    w.end();
    w.member("subscribed", m.subscribed);
    w.member("synced", m.synced);
    w.beginObject("transport");
    w.member("bpm", m.tempo);
    w.member("playing", m.transportPlaying);
    w.end();
    w.beginObject("ui");
    w.beginArray("selected");
    for (int g : m.uiSelected) w.element(g);
    w.end();
    w.beginArray("targets");
    for (int g : m.editTargets()) w.element(g);
    w.end();
    w.end();
    w.member("undo", m.undo);
    w.member("version", programVersion);
    w.end();
}

} // namespace

// Gives the same object as the matching entry of "groups" in the snapshot.
json Model::groupJson(int group) const {
    DocumentWriter w;
    writeGroup(w, *this, group);
    return w.take();
}

// Does not depend on key order or a depth limit, which is why snapshotText can fall back on it.
json Model::snapshotJson() const {
    DocumentWriter w;
    writeSnapshot(w, *this);
    return w.take();
}

std::string snapshotText(const Model& model) {
    // Room for a typical sound; a heavily modulated one grows the buffer a few times.
    TextWriter w(32 * 1024);
    writeSnapshot(w, model);
    // The partial text is dropped and the whole snapshot is built again as a document, slower but
    // with the same content.
    if (!w.ok()) return jsonText(model.snapshotJson());
    return w.take();
}

json Model::libraryJson() const {
    json entries = json::array();
    // Refers to the array inside entries, so it must not be used once entries has been moved into
    // the result below.
    auto& list = entries.get_ref<json::array_t&>();
    list.reserve(library.size());
    for (const auto& e : library) {
        json entry = json::object();
        auto& members = entry.get_ref<json::object_t&>();
        put(members, "author", e.author);
        put(members, "bank", e.bank);
        put(members, "category", e.category);
        put(members, "description", e.description);
        // Empty slots are listed too, marked by this flag, so the array has one element per
        // library entry.
        put(members, "empty", e.empty);
        put(members, "name", e.name);
        put(members, "num", e.preset);
        put(members, "sub", e.sub);
        list.push_back(std::move(entry));
    }
    json out = json::object();
    // Plain subscripts are enough for these few members, as the map sorts them itself.
    out["entries"] = std::move(entries);
    // Each inner pair starts with a string, so the library reads the braces as an object and not
    // as an array. The export data travels here, while the snapshot carries just its sequence
    // number.
    out["export"] = {{"data", exportData}, {"fileName", exportFileName}, {"seq", exportSeq}};
    out["loaded"] = libraryLoaded;
    out["version"] = libraryVersion;
    return out;
}

} // namespace tarven
