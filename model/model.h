#pragma once
// Everything the program knows about the instrument and about its own page: a plain record that
// lives on the UI thread, with no lock and no change flag (whoever changes it asks for a push).
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/manifest.h"
#include "model/param_table.h"
#include "model/preset_image.h"
#include "model/version.h"

namespace tarven {

enum class ConnectionState : std::int32_t {
    NoPort = 0,
    Connecting = 1,
    Connected = 2,
    NoResponse = 3,
};

struct DeviceStats {
    std::int32_t freeMemory = 0;
    std::int32_t usedMemory = 0;
    std::int32_t usbRecoveries = 0;
    std::int32_t usbRefused = 0;
    std::int32_t scheduleMisses = 0;
    std::int32_t rxQueue = 0;
    std::int32_t txQueue = 0;
    std::int32_t refusals = 0;
    std::int32_t upMinutes = 0;

    bool operator==(const DeviceStats&) const = default;
};

struct FirmwareListEntry {
    std::string version;
    std::string file; // the image's file name
    bool beta = false;

    bool operator==(const FirmwareListEntry&) const = default;
};

// What the firmware installer reports; the model keeps the last report.
struct FirmwareProgress {
    std::string text; // the current step
    float percent = 0.0f;
    bool running = false;
    bool done = false;
    bool failed = false;
    std::string error;

    bool operator==(const FirmwareProgress&) const = default;
};

struct FirmwareUpdateState {
    bool available = false; // this build has a USB link to install through
    std::vector<FirmwareListEntry> list;
    bool listLoading = false;
    std::string listError;
    std::string firmwareChangelog; // empty: the built-in one is used
    std::string changelogError;
    std::string appChangelog; // empty: the built-in one is used
    std::int32_t changelogSeq = 0;
    std::string fetchedVersion;
    std::string fetchedFrom;
    std::vector<std::uint8_t> fetchedImage;
    bool fetching = false;
    std::string fetchError;
    FirmwareProgress progress;
    bool awaitingRestart = false; // installed; waiting for the instrument to return with it
    std::string result;
};

// Admin-only instrument settings; -1 until the instrument reports them.
struct AdvancedSettings {
    double catchupDelta = -1.0;
    double moveDetectDelta = -1.0;
    double moveThreshold = -1.0;
    double moveHysteresis = -1.0;
    double voiceLevelExponent = -1.0;
    std::int32_t thdLevel = -1;
    std::int32_t extInConsumerLevel = -1;
};

struct AdminState {
    bool unlocked = false;
    std::int32_t lockoutMs = 0; // length of the running lock-out; not counted down
    std::string status;
    bool error = false;
    std::int32_t statusSeq = 0;
    AdvancedSettings advanced;
    std::string bootloaderStep; // "bootloader" while a bootloader image is written
};

// v limited to lo..hi.
int clamp(int lo, int hi, int v);

struct Model {
    ConnectionState connection = ConnectionState::NoPort;
    std::string port;
    std::string host;
    bool hostMidiIn = false;
    std::optional<FirmwareVersion> firmware;
    std::string serial;
    std::string uuid;
    std::int32_t powerUps = -1;
    std::int32_t totalMinutes = -1;
    std::optional<DeviceStats> stats;
    std::int32_t silentRetries = 0;
    bool subscribed = false;
    bool synced = false; // current came from the instrument's edit buffer
    bool readingScratchpad = false;
    bool readingPresetList = false;
    std::string busy;
    bool busyWait = true; // meaningful only while busy is not empty
    bool factoryResetting = false;
    bool initAvailable = false;
    std::int32_t undo = 0;

    std::optional<PresetImage> current;   // the edit buffer as last read and since edited
    std::optional<PresetImage> reference; // the current preset as stored in its slot
    std::optional<VoiceGroup> copiedGroup;
    std::optional<PresetImage> project; // restored from the plug-in state
    bool projectPending = false;        // project present and not the same sound as current

    std::int32_t automationTarget = -1; // -1 follows the page's selection
    bool transportPlaying = false;
    double tempo = 0.0;
    bool extInJack = false;
    std::int32_t playing = 0; // voice bits 0..5
    std::int32_t keyIndex = -1;
    bool keyPressed = false;
    std::int32_t keySeq = 0;

    // Global settings; -1 until read.
    std::int32_t local = -1;
    std::int32_t pgmIn = -1;
    std::int32_t pgmOut = -1;
    std::int32_t catchup = -1;
    std::int32_t brightness = -1;

    std::vector<LibraryEntry> library;
    bool libraryLoaded = false;
    std::int32_t libraryVersion = 0;
    bool libraryBusy = false;
    std::string libraryStatus;
    std::string libraryTask;
    std::int32_t taskDone = 0;
    std::int32_t taskTotal = 0;
    bool libraryError = false;
    std::int32_t libraryStatusSeq = 0;
    std::string exportFileName;
    std::string exportData; // base64
    std::int32_t exportSeq = 0;

    std::int32_t sentGroupSelect = -1; // our own last group selection; its echo keeps the page's
    std::int32_t lastGroupSelect = -1;
    std::int32_t mode = 0;
    bool dirty = false;
    bool link = false;
    bool mpe = false;
    bool unison = false;
    std::int32_t selectedGroup = 0; // 0..5
    std::array<bool, 6> groupUnison{};
    std::array<bool, 6> groupDirty{};
    bool groupDirtyKnown = false;
    std::array<std::int32_t, 6> voiceBits{};
    // Copied from image header bytes, so they may hold any byte: clamp (0..3, 0..8) before
    // indexing with them.
    std::array<std::int32_t, 6> selectedLfo{};
    std::array<std::int32_t, 6> selectedSource{};
    std::int32_t presetChannel = 1;
    std::array<std::int32_t, 6> groupChannels = {2, 3, 4, 5, 6, 7};
    // Per MIDI channel 1..16 (entry channel - 1); -1 none. Sources may come from an image header
    // byte too, so they are checked before use.
    std::array<std::int32_t, 16> channelModSource;
    std::array<std::int32_t, 16> channelModDest;

    FirmwareUpdateState firmwareUpdate;
    AdminState admin;
    std::set<int> uiSelected; // never left empty

    Model();

    // Parameter reads (falling back to the row's default without an image or group).
    int paramValue(int group, const ParamDescriptor& row) const;
    float paramFloat(int group, const ParamDescriptor& row) const;
    // As stored in the instrument's slot: the reference image, else the current one.
    int storedParamValue(int group, const ParamDescriptor& row) const;

    // Updates; each reports whether the model changed. They never send anything.
    bool applyControlChange(int channel, int controller, int value);
    void applyPresetImage(PresetImage image);
    bool applySetting(int type, int group, int value);
    void checkPending();
    void selectGroup(int group);
    std::vector<int> editTargets() const;
    std::vector<int> groupsForChannel(int channel) const;
    bool setDetached(int group, int source, bool detached);
    bool setModDepth(int group, int source, int param, float depth, bool positive, bool enabled);
    bool setParam(int group, const ParamDescriptor& row, float normalized, int value);

    // Page views, plug-in state and change logs: defined beside their formats (callers include
    // <nlohmann/json.hpp>).
    nlohmann::json snapshotJson() const;
    nlohmann::json groupJson(int group) const;
    nlohmann::json libraryJson() const;
    nlohmann::json changelogsJson() const;
    std::string saveState() const;
    // False, with nothing changed, for a text that is not a JSON object.
    bool loadState(const std::string& text);

    // Voice group g of current, or null when there is no image or no such group.
    VoiceGroup* currentGroup(int group);
    const VoiceGroup* currentGroup(int group) const;
};

} // namespace tarven
