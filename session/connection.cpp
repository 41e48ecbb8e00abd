// Ports coming and going, the version handshake, the editor-mode keepalive, image pacing and the
// firmware features that follow from the version.
#include <cctype>
#include <charconv>

#include "session/device_session.h"

namespace tarven {

namespace {
// From this build on the instrument takes image chunks 2 ms apart.
constexpr std::int64_t fastPacingBuild = 2609201647;
// Builds above this one know per-group unison.
constexpr std::int64_t lastBuildWithoutGroupUnison = 2610019999;
} // namespace

// Skips leading white space and one plus sign by hand, since std::from_chars accepts neither.
// Parsing stops at the first non-digit, so " +2609201647-b" gives 2609201647.
std::optional<std::int64_t> DeviceSession::buildNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    std::int64_t value = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // On overflow from_chars leaves value at 0, so without the ec test an overlong number would
    // pass for build 0.
    if (ec != std::errc() || end == first) return std::nullopt;
    return value;
}

// Runs for a port that goes as well as for one that comes: both start from the same cleared state,
// and only the last branch tells them apart.
void DeviceSession::connectionChanged(bool connected, const std::string& portName) {
    // Must come before requestVersion() below: timers of the previous port are dropped by the new
    // epoch, while the version time-out armed there belongs to it.
    ++*epoch;
    clearTimer(keepaliveTimer);

    model.port = portName;
    // An empty firmware makes the next version answer count as the first, which is what starts the
    // reads and the keepalive in onVersion().
    model.firmware.reset();
    model.serial.clear();
    model.uuid.clear();
    model.powerUps = -1;
    model.totalMinutes = -1;
    model.subscribed = false;
    model.synced = false;
    model.readingScratchpad = false;
    editReadBySlotFrames = false;
    model.readingPresetList = false;
    model.busy.clear();

    undoStack.clear();
    model.undo = 0;

    editAssembler.reset();
    listAssembler.reset();
    slotAssembler.reset();
    readTarget.reset();
    copyTarget.reset();
    readDone = nullptr;

    clearTimer(listTimer);
    ++listGeneration;
    clearTimer(opTimer);
    ++opGeneration;
    // With the queue dropped and busy false, frontSent() is false, so a late answer cannot end an
    // operation.
    dropQueue();
    busy = false;
    if (!model.libraryTask.empty()) {
        model.libraryTask.clear();
        model.taskDone = model.taskTotal = 0;
        changed();
    }

    waiting = false;
    breathing = false;
    listRefreshPending = false;
    refreshAfterQueue = false;
    editImage.clear();
    editResends = 0;
    flagsAnswered = false;
    flagsByEditBuffer = false;
    clearTimer(flagsTimer);
    clearTimer(breatherTimer);

    clearPrediction();
    // Back to the slow pace until applyImagePacing() knows the build of whatever is connected now.
    transport.setPace(10);

    // The import record too: its queue is gone, so nothing may count failures into it any more.
    resetTasks();
    settingsReadPending = false;
    listRefreshSuppressed = false;
    pendingBackup.reset();
    syncRetries = 0;
    listRetries = 0;

    model.libraryLoaded = false;
    model.libraryBusy = false;
    model.libraryStatus.clear();
    model.libraryError = false;

    if (connected) {
        model.connection = ConnectionState::Connecting;
        versionTries = 0;
        changed();
        requestVersion();
    } else {
        model.connection = ConnectionState::NoPort;
        changed();
    }
}

// Each request arms its own time-out, which keeps the retries going. Without a port nothing is
// armed, and connectionChanged() has to start the chain again.
void DeviceSession::requestVersion() {
    if (!transport.isConnected()) return;
    ++versionTries;
    transport.sendSysEx(0x14, 0, 0, 0, {});
    later(2000, [this] { versionTimeout(); });
}

// With a silent instrument, requests go out at about 0, 2 and 4 s, NoResponse is set at 6 s and a
// new round starts at 11 s. A known version ends the chain.
void DeviceSession::versionTimeout() {
    if (model.firmware) return;
    if (versionTries < 3) {
        requestVersion();
        return;
    }
    model.connection = ConnectionState::NoResponse;
    changed();
    later(5000, [this] {
        if (model.firmware) return;
        // Without this reset the count would stay at its limit and each later round would send one
        // request instead of three.
        versionTries = 0;
        requestVersion();
    });
}

void DeviceSession::onVersion(const std::string& text) {
    const bool known = model.firmware.has_value();
    auto version = FirmwareVersion::parse(text);
    if (!version) {
        host.log("DeviceSession: unparseable version '" + text + "'");
        // Before the first answer the version time-out asks again. Once a version is known nothing
        // would, so an unreadable repeat must not erase it.
        if (!known) model.firmware.reset();
        return;
    }
    model.firmware = *version;
    applyImagePacing();
    // A repeated answer only refreshes the version and the pacing. What follows is meant once per
    // connection.
    if (known) return;

    host.log("DeviceSession: TARVEN " + version->toString());
    // The admin unlock is not cleared by a reconnect, so these requests go out again for the new
    // connection.
    if (model.admin.unlocked)
        for (std::uint8_t command = 0x67; command <= 0x6E; ++command)
            transport.sendSysEx(command, 0, 0, 0, {});

    if (model.factoryResetting) {
        model.factoryResetting = false;
        ++factoryResetGeneration;
        libraryStatus("factory reset complete: TARVEN is back with its original presets and settings", false);
        // The number identifies this message: after 8 s the text is cleared only if no newer
        // status has taken its place.
        const std::int32_t seq = model.libraryStatusSeq;
        later(8000, [this, seq] {
            if (model.libraryStatusSeq != seq) return;
            model.libraryStatus.clear();
            changed();
        });
    }

    auto& update = model.firmwareUpdate;
    // The first version answer after the restart is taken as the end of the installation, so the
    // result names the version the instrument reports, and the fetched image is let go.
    if (update.awaitingRestart) {
        update.awaitingRestart = false;
        ++installGeneration;
        update.result = "Firmware " + std::to_string(version->major) + "." + std::to_string(version->minor) +
                        "." + std::to_string(version->patch) + " installed";
        update.fetchedImage.clear();
        update.fetchedVersion.clear();
        update.fetchedFrom.clear();
    }

    // Serial, uuid, counters, channels, MPE, local control, program change in and out, pot catch-up,
    // LED brightness.
    for (std::uint8_t command : {0x16, 0x15, 0x20, 0x60, 0x61, 0x6F, 0x62, 0x63, 0x64, 0x65, 0x66})
        transport.sendSysEx(command, 0, 0, 0, {});

    if (editorInterface()) transport.sendSysEx(0x2A, 0, 0, 0, {2});
    // Runs for every firmware; its body sends only to firmware with the editor interface.
    clearTimer(keepaliveTimer);
    keepaliveTimer = later(10000, [this] { keepalive(); });

    syncRetries = 0;
    scheduleSync(100);
    if (libraryWanted) scheduleManifest(900);
    changed();
}

// Re-arms itself even when nothing was sent. The newest id is kept in keepaliveTimer so that
// connectionChanged() can stop the chain.
void DeviceSession::keepalive() {
    if (transport.isConnected() && editorInterface()) transport.sendSysEx(0x2A, 0, 0, 0, {1});
    keepaliveTimer = later(10000, [this] { keepalive(); });
}

// A missing or unreadable build counts as 0 and gets the slow pace. Build 2609201646 gets 10 ms,
// 2609201647 gets 2 ms.
void DeviceSession::applyImagePacing() {
    const std::int64_t build = model.firmware ? buildNumber(model.firmware->build).value_or(0) : 0;
    const int pace = build < fastPacingBuild ? 10 : 2;
    if (transport.pace.load() == pace) return;
    transport.setPace(pace);
    host.log("DeviceSession: image chunks " + std::to_string(pace) + " ms apart");
}

// editorInterface() is true only with a firmware present, so it must be tested before the
// dereference. Build 2610019999 gives false, 2610020000 true, an unreadable one false.
bool DeviceSession::hasGroupUnison() const {
    if (!editorInterface()) return false;
    const auto build = buildNumber(model.firmware->build);
    return build && *build > lastBuildWithoutGroupUnison;
}

// A rejected image also discards the one held before, and initAvailable follows.
void DeviceSession::setInitImage(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    // decode() takes the size as an int, so a larger one would not survive the cast.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        initImage.reset();
        error = "image too large";
    } else {
        initImage = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    }
    if (!initImage) host.log("DeviceSession: init image rejected: " + error);
    model.initAvailable = initImage.has_value();
}

} // namespace tarven
