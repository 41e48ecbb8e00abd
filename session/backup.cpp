// Backup and restore: every used slot and the global settings read into one archive for the page, and
// such an archive written back into the instrument, each as a long task on the operation queue.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <utility>

#include "model/base64.h"
#include "model/preset_image.h"
#include "session/device_session.h"

namespace tarven {

namespace {

const char* const defaultBackupName = "tarven_backup.trvn-backup";
const char* const settingsEntry = "global_settings.json";
// Packed settings bytes per chunk of the 0x12 upload.
constexpr std::size_t settingsPiece = 81;

// The low 16 bits of an integer field (DOS dates and times); a field of another type fails the
// gesture like every other field read.
std::uint16_t low16(const nlohmann::json& g, const char* key, std::uint16_t fallback) {
    const auto it = g.find(key);
    if (it == g.end()) return fallback;
    if (it->is_number_float()) {
        // Wraps in floating point before the cast, since casting a value outside the target range
        // is undefined: 65537.0 gives 1, and -1.0 gives 65535.
        double d = std::fmod(std::trunc(it->get<double>()), 65536.0);
        if (d < 0) d += 65536.0;
        return static_cast<std::uint16_t>(d);
    }
    if (it->is_number_unsigned()) return static_cast<std::uint16_t>(it->get<std::uint64_t>());
    // Going through unsigned 64 bits keeps the low 16 bits of a negative number, so -1 gives
    // 65535. The get call throws for a field that is not a number.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
}

// "preset_B_S_P.bin" with three single digits 0..5, nothing else.
bool presetEntrySlot(const std::string& base, SlotAddress& slot) {
    static const std::string prefix = "preset_";
    static const std::string suffix = ".bin";
    // With the length fixed at 16 characters, the indexing below stays in range:
    // "preset_2_0_5.bin" gives slot 2, 0, 5. On failure slot may already hold some digits, so the
    // caller must ignore it.
    if (base.size() != prefix.size() + 5 + suffix.size()) return false;
    if (base.compare(0, prefix.size(), prefix) != 0 ||
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::size_t at = prefix.size();
    if (base[at + 1] != '_' || base[at + 3] != '_') return false;
    for (int i = 0; i < 3; ++i) {
        const char ch = base[at + 2 * static_cast<std::size_t>(i)];
        if (ch < '0' || ch > '5') return false;
        slot[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ch - '0');
    }
    return true;
}

std::string baseNameLower(const std::string& name) {
    // Without a slash rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
    std::string base = name.substr(name.rfind('/') + 1);
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& ch : base) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return base;
}

// The settings blob packed as a whole and cut into numbered pieces; empty when the count would not
// fit its 14 bits.
std::vector<sysex::Bytes> settingsChunksOf(const sysex::Bytes& blob) {
    // Packing comes before cutting, unlike sysex::split, so a group of 8 may run across two pieces
    // and the receiver has to join them before unpacking. A blob of 100 bytes packs to 115 and is
    // sent as pieces of 81 and 34.
    const sysex::Bytes packed = sysex::pack7(blob);
    const std::size_t count = std::max<std::size_t>(1, (packed.size() + settingsPiece - 1) / settingsPiece);
    if (count > sysex::maxChunks) return {};
    std::vector<sysex::Bytes> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        sysex::Bytes chunk{static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F),
                           static_cast<std::uint8_t>(count & 0x7F),
                           static_cast<std::uint8_t>((count >> 7) & 0x7F)};
        const std::size_t begin = std::min(i * settingsPiece, packed.size());
        const std::size_t end = std::min(begin + settingsPiece, packed.size());
        chunk.insert(chunk.end(), packed.begin() + static_cast<std::ptrdiff_t>(begin),
                     packed.begin() + static_cast<std::ptrdiff_t>(end));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

} // namespace

bool DeviceSession::gestureBackup(const std::string& type, const nlohmann::json& g) {
    if (type != "backup" && type != "restore") return false;
    // The gesture counts as handled but is dropped while an operation or either long task is
    // active, so a backup and a restore cannot overlap.
    if (busy || backupTask.active || restoreTask.active) return true;
    if (type == "backup")
        startBackup(g);
    else
        startRestore(g);
    return true;
}

void DeviceSession::startBackup(const nlohmann::json& g) {
    // Read first: a request that waits for the preset list is run later from a frame handler, where
    // a bad field could no longer be reported as a bad gesture.
    std::string fileName = g.value("fileName", std::string(defaultBackupName));
    // The fallback 33 is 1 January 1980 in the DOS date layout: month 1 shifted left by 5, plus
    // day 1.
    const std::uint16_t dosDate = low16(g, "dosDate", 33);
    const std::uint16_t dosTime = low16(g, "dosTime", 0);
    if (!model.libraryLoaded) {
        // The whole request is kept for when the list arrives, since the queue below is built from
        // model.library.
        pendingBackup = g;
        libraryWanted = true;
        if (transport.isConnected()) {
            listRetries = 0;
            requestManifest();
        }
        return;
    }
    // Filled in before the first enqueue, because the queue may be dropped at once and the check
    // after the last enqueue relies on active having been cleared by that.
    backupTask = {};
    backupTask.active = true;
    backupTask.fileName = std::move(fileName);
    backupTask.dosDate = dosDate;
    backupTask.dosTime = dosTime;

    Op settings;
    settings.label = "reading the settings";
    settings.send = [this] {
        settingsReadPending = true;
        // Cleared on every send, so pieces left from an earlier read cannot mix with this one.
        settingsChunks.clear();
        settingsReceived = 0;
        transport.sendSysEx(0x13, 0, 0, 0, {});
    };
    // No answer command is set here; settingsChunk ends the operation itself once the last piece
    // is in.
    settings.answerTimeoutMs = 4000;
    settings.maxRefusals = 1;
    enqueue(std::move(settings));

    int k = 0;
    for (const auto& e : model.library) {
        if (e.empty) continue;
        ++k;
        const SlotAddress slot{e.bank, e.sub, e.preset};
        Op read;
        read.label = "backing up " + slotLabel(slot) + " (" + std::to_string(k) + ")";
        read.send = [this, slot] { sendSlotRead(slot); };
        read.answerTimeoutMs = 10000;
        read.maxRefusals = 1;
        enqueue(std::move(read));
    }
    Op close;
    close.label = "backup of " + std::to_string(k) + " presets and the settings";
    close.send = [this] { closeBackup(); };
    close.answerTimeoutMs = 2000;
    enqueue(std::move(close));

    // A queue dropped at once (the link went away unnoticed) leaves no task behind.
    if (!backupTask.active) return;
    model.libraryTask = "backup";
    model.taskTotal = static_cast<std::int32_t>(queue.size());
    model.taskDone = 0;
    changed();
}

void DeviceSession::closeBackup() {
    model.exportFileName = backupTask.fileName;
    model.exportData =
        base64Encode(writeBackupArchive(backupTask.entries, backupTask.dosDate, backupTask.dosTime));
    ++model.exportSeq;
    // Both counts and the archive entries have to be read before backupTask is reset below.
    const int missing = backupTask.failures + backupTask.emptyReads;
    const std::string note = missing > 0 ? " (" + std::to_string(missing) + " slots could not be read)" : "";
    backupTask = {};
    // Never finished from inside its own send; a stop or a newer op in between makes the timer idle.
    const std::uint32_t generation = opGeneration;
    later(0, [this, generation, note] {
        if (generation == opGeneration && busy) finishOp(true, note);
    });
}

// Collects the numbered pieces of a settings read in whatever order they come. The blob is added
// to a running backup, or counted as an empty read if nothing came out, and the operation is
// finished in either case.
void DeviceSession::settingsChunk(const sysex::Frame& frame) {
    const auto& p = frame.payload;
    if (!settingsReadPending || p.size() < 4) return;
    const std::size_t index = static_cast<std::size_t>((p[1] & 0x7F) * 128 + (p[0] & 0x7F));
    std::size_t count = static_cast<std::size_t>((p[3] & 0x7F) * 128 + (p[2] & 0x7F));
    if (count < 2) count = 1;
    // The list starts empty and count is at least 1, so the first piece lands here too. A piece
    // with a different count throws away what was gathered and starts over.
    if (settingsChunks.size() != count) {
        settingsChunks.assign(count, std::nullopt);
        settingsReceived = 0;
    }
    // Repeated pieces and indexes beyond the count are ignored, so settingsReceived equals the
    // number of filled places. The join below depends on that when it dereferences each one.
    if (index < count && !settingsChunks[index]) {
        settingsChunks[index] = sysex::Bytes(p.begin() + 4, p.end());
        ++settingsReceived;
    }
    if (static_cast<std::size_t>(settingsReceived) < count) return;

    sysex::Bytes joined;
    for (const auto& chunk : settingsChunks) joined.insert(joined.end(), chunk->begin(), chunk->end());
    settingsChunks.clear();
    settingsReceived = 0;
    settingsReadPending = false;
    // Unpacked as one run after joining, because piece borders need not fall on groups of 8.
    sysex::Bytes blob = sysex::unpack7(joined);
    if (backupTask.active) {
        if (blob.empty())
            ++backupTask.emptyReads;
        else
            backupTask.entries.push_back({settingsEntry, std::move(blob)});
    }
    finishOp(true, "");
}

// Reads and checks the whole archive before queuing anything, so a refused file leaves the
// instrument untouched. The queue then holds the settings if present, the presets one by one, a
// wait for the instrument to answer and a closing step.
void DeviceSession::startRestore(const nlohmann::json& g) {
    clearPrediction();
    const auto bytes = base64Decode(g.value("data", std::string()));
    std::string error;
    auto entries = readBackupArchive(bytes, error);
    if (!entries) {
        libraryStatus(error, true);
        return;
    }
    struct Preset {
        SlotAddress slot;
        std::vector<std::uint8_t> data;
        PresetImage image;
    };
    std::optional<std::vector<std::uint8_t>> settings;
    std::vector<Preset> presets;
    for (auto& entry : *entries) {
        const std::string base = baseNameLower(entry.name);
        if (base == settingsEntry) {
            // If the archive holds several settings entries, the last one counts.
            settings = std::move(entry.data);
            continue;
        }
        SlotAddress slot{};
        // Entries with other names are passed over without a log line.
        if (!presetEntrySlot(base, slot)) continue;
        std::string why;
        std::optional<PresetImage> image;
        // Beyond maxTransfer, sysex::split would return no chunks at all; the INT_MAX test covers
        // the cast to int below.
        if (entry.data.size() > sysex::maxTransfer || entry.data.size() > static_cast<std::size_t>(INT_MAX))
            why = "too large to send";
        else
            image = PresetImage::decode(entry.data.data(), static_cast<int>(entry.data.size()), why);
        // An unreadable preset is left out and logged, and the rest of the archive is still
        // restored.
        if (!image) {
            host.log("DeviceSession: restore skips " + base + ": " + why);
            continue;
        }
        presets.push_back({slot, std::move(entry.data), std::move(*image)});
    }
    if (!settings && presets.empty()) {
        libraryStatus("the file holds no TARVEN presets or settings", true);
        return;
    }
    // Checked after the file was read, so problems in the archive are reported even without an
    // instrument.
    if (!transport.isConnected()) {
        libraryStatus("no TARVEN connected", true);
        return;
    }
    std::vector<sysex::Bytes> settingsPieces;
    if (settings) {
        settingsPieces = settingsChunksOf(*settings);
        // A chunk count that wraps would make the instrument take a cut-off blob as its settings.
        if (settingsPieces.empty()) {
            libraryStatus("the settings in the file are too large for TARVEN", true);
            return;
        }
    }

    const int n = static_cast<int>(presets.size());
    const std::string closing =
        "restore of " + std::to_string(n) + " presets" + (settings ? " and the settings" : "");
    // Set before the first enqueue for the same reason as in startBackup; the check after the last
    // enqueue reads active.
    restoreTask = {true, n, 0, settings.has_value()};
    listRefreshSuppressed = true;

    if (settings) {
        Op op;
        op.label = "restoring the settings";
        // Worked out before the pieces are moved into send, where the size would no longer be
        // right: 10 pieces at a pace of 20 ms give 600 ms.
        op.fixedDurationMs = static_cast<std::int32_t>(settingsPieces.size()) * transport.pace.load() + 400;
        op.send = [this, chunks = std::move(settingsPieces)] { transport.sendPaced(0x12, 0, 0, 0, chunks); };
        enqueue(std::move(op));
    }
    for (int i = 0; i < n; ++i) {
        Preset& preset = presets[static_cast<std::size_t>(i)];
        Op op;
        op.label = "restoring " + slotLabel(preset.slot) + " (" + std::to_string(i + 1) + " of " +
                   std::to_string(n) + ")";
        op.completesOnDone = true;
        op.answerTimeoutMs = 12000;
        // The estimate needs preset.data, which the send closure below takes over.
        op.fixedDurationMs = sendTimeEstimate(preset.data);
        // The instrument stores a preset slowly: later writes give it a second.
        op.startDelayMs = i == 0 ? 0 : 1000;
        op.maxRefusals = 1;
        op.onDone = [this, closing, slot = slotIndex(preset.slot), image = std::move(preset.image)] {
            expectWritten(closing, slot, image);
        };
        op.send = [this, slot = preset.slot, data = std::move(preset.data)] { sendSlotWrite(slot, data); };
        enqueue(std::move(op));
    }
    // Asks with 0x14 until the instrument answers, as it may still be storing the last preset.
    // Fifty retries of 1200 ms allow about a minute.
    Op wait;
    wait.label = "waiting for TARVEN";
    wait.send = [this] { transport.sendSysEx(0x14, 0, 0, 0, {}); };
    wait.answerCommand = 0x14;
    wait.completesOnAnswer = true;
    wait.answerTimeoutMs = 1200;
    wait.startDelayMs = 800;
    wait.timeoutRetries = 50;
    enqueue(std::move(wait));

    Op close;
    close.label = closing;
    close.send = [this] { closeRestore(); };
    close.fixedDurationMs = 300;
    // Read once the closing words stand, so that what the list contradicts can correct them.
    close.onDone = [this] {
        if (libraryWanted) scheduleManifest(0);
    };
    enqueue(std::move(close));

    if (!restoreTask.active) return;
    model.libraryTask = "restore";
    model.taskTotal = static_cast<std::int32_t>(queue.size());
    model.taskDone = 0;
    changed();
}

void DeviceSession::closeRestore() {
    // Copied out first, since the reset on the next lines clears them.
    const int failures = restoreTask.failures;
    const bool hadSettings = restoreTask.hasSettings;
    restoreTask = {};
    listRefreshSuppressed = false;
    if (failures > 0) host.log("DeviceSession: restore: " + std::to_string(failures) + " presets failed");
    if (hadSettings) {
        // The global values as the restored settings left them.
        for (std::uint8_t command : {0x60, 0x61, 0x6F, 0x62, 0x63, 0x64, 0x65, 0x66})
            transport.sendSysEx(command, 0, 0, 0, {});
        // The advanced values are read again just when the service page is open. These are the
        // commands of sendAdminReads without 0x16, the serial number.
        if (model.admin.unlocked)
            for (std::uint8_t command : {0x67, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E})
                transport.sendSysEx(command, 0, 0, 0, {});
    }
    gestureReload();
}

} // namespace tarven
