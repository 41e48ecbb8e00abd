#pragma once
// The protocol session with the instrument: one operation queue for everything that expects an answer,
// the connection handshake, the edit-buffer and preset-list reads, and the handling of every frame the
// instrument sends. It has no thread of its own: the Transport's listener calls, its Host timers and the
// page's gestures all arrive on the UI thread.
//
// The session's concerns live in one source file each (queue, connection, sync, frames, param_send);
// the page's gestures, the library, backup, firmware and admin tasks add their own files.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/firmware_installer.h"
#include "device/host.h"
#include "device/transport.h"
#include "model/backup_archive.h"
#include "model/model.h"
#include "model/sysex.h"
#include "session/admin.h"

namespace tarven {

namespace test {
struct SessionProbe;
}

// Bank, sub-bank and preset, each 0..5.
using SlotAddress = std::array<std::uint8_t, 3>;

class DeviceSession : public Transport::Listener {
public:
    // One queued device operation. Whoever builds one sets every field it needs; the rest stay zero,
    // false or empty. It is moved into the queue.
    struct Op {
        std::string label; // the user's words; busy text, log lines and failure texts
        std::function<void()> send;
        std::uint8_t answerCommand = 0;
        bool completesOnAnswer = false;   // a status frame of answerCommand decides it
        std::int32_t answerTimeoutMs = 0; // armed unless fixedDurationMs > 0
        bool completesOnDone = false;     // a done frame (0x19) completes it
        std::int32_t fixedDurationMs = 0; // > 0: succeeds this long after it was sent
        std::int32_t startDelayMs = 0;
        std::int32_t timeoutRetries = 0; // time-outs answered by sending it again
        std::int32_t maxRefusals = 0;    // busy refusals answered by sending it again
        bool continueOnFailure = false;
        bool taskStep = false; // waits for list reads and breathers, and a breather follows it
        bool refreshListAfter = false;
        bool completesOnListRead = false;
        std::function<void()> fallback; // run on failure; the failure then counts as success
        std::function<void()> onDone;   // run after a success of its own
        std::vector<int> slots;         // slot indices whose predicted entries are stale after it
    };

    // What the preset list should show for one slot once the operations are done.
    struct Expectation {
        std::string label;
        int slot = 0;
        LibraryEntry entry;
        int listRequests = 0; // listRequests when recorded
        bool task = false;    // the label is the closing words of the long task that wrote it
    };

    struct BackupTask {
        bool active = false;
        std::vector<ArchiveEntry> entries; // in the order read
        std::int32_t failures = 0;
        std::int32_t emptyReads = 0;
        std::string fileName;
        std::uint16_t dosDate = 33; // 1980-01-01
        std::uint16_t dosTime = 0;
    };
    struct RestoreTask {
        bool active = false;
        std::int32_t presets = 0;
        std::int32_t failures = 0;
        bool hasSettings = false;
    };
    struct ImportTask {
        bool active = false;
        std::int32_t total = 0;
        std::int32_t failures = 0;
    };

    DeviceSession(Model& model, Transport& transport, Host& host, std::function<void()> onChange);
    ~DeviceSession() override;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Transport::Listener
    void connectionChanged(bool connected, const std::string& portName) override;
    void controlChangeReceived(int channel, int controller, int value) override;
    void programChangeReceived(int channel, int program) override;
    void sysExReceived(const sysex::Frame& frame) override;

    // Reads the edit buffer now.
    void requestSync();
    // The shipped initial preset file, for the "init" gesture.
    void setInitImage(const std::vector<std::uint8_t>& bytes);
    // A page gesture or a host automation edit. Never throws: a gesture that fails is logged, and what
    // it did before the failure stays.
    void handleGesture(const nlohmann::json& g);

    // A slot triple of a gesture: false unless all three keys are present; each value clamped to 0..5.
    static bool slotFromJson(const nlohmann::json& g, const char* bankKey, const char* subKey,
                             const char* presetKey, SlotAddress& out);
    // 0..215, or -1 when a component is above 5 (addresses from the device or a file may hold 6 or 7):
    // callers check before indexing the library.
    static int slotIndex(const SlotAddress& slot) {
        if (slot[0] > 5 || slot[1] > 5 || slot[2] > 5) return -1;
        return slot[0] * 36 + slot[1] * 6 + slot[2];
    }
    // "bank.sub.preset", each counted from 1.
    static std::string slotLabel(const SlotAddress& slot);
    static std::string slotLabel(int index);
    // Leading decimal digits of a build text as a 64-bit number; empty when there are none or they
    // overflow.
    static std::optional<std::int64_t> buildNumber(const std::string& text);
    static void sendChunked(Transport& transport, std::uint8_t command, std::uint8_t a, std::uint8_t b,
                            std::uint8_t c, const std::vector<std::uint8_t>& bytes);

private:
    friend struct test::SessionProbe;

    // Timers: every body is dropped once the epoch has moved on (connection changes, destruction);
    // bodies that serve one activity also compare that activity's generation.
    int later(int ms, std::function<void()> body);
    void clearTimer(int& id);
    void changed() {
        if (onChange) onChange();
    }

    // queue.cpp
    void enqueue(Op&& op);
    void enqueueTask(Op&& op);
    void runNextOp();
    void startOp(std::uint32_t generation);
    void answerTimeout(std::uint32_t generation);
    void finishOp(bool ok, const std::string& message);
    void finishListReadOp(bool ok, const std::string& message);
    void statusAnswer(const sysex::Frame& frame);
    // The front op has been sent and waits: only then can an answer end it.
    bool frontSent() const { return busy && !waiting && opSent && !queue.empty(); }
    bool frontAwaits(std::uint8_t command) const;
    bool taskStepQueued() const;
    void dropQueue();
    void resetTasks();
    void breather();
    void libraryStatus(const std::string& text, bool error);
    void adminStatus(const std::string& text, bool error);
    void clearTaskProgress();

    // connection.cpp
    void requestVersion();
    void versionTimeout();
    void onVersion(const std::string& text);
    void keepalive();
    void applyImagePacing();
    bool hasGroupUnison() const;
    bool editorInterface() const { return model.firmware && model.firmware->newerThan1_1(); }

    // sync.cpp
    void scheduleSync(int ms);
    void beginSync(const std::string& text, int ms, bool busyWait);
    void editBufferFrame(const sysex::Frame& frame);
    void setEditBufferAnswer(const sysex::Frame& frame);
    void sendEditBuffer(const PresetImage& image);
    int sendTimeEstimate(const std::vector<std::uint8_t>& bytes) const;
    void requestManifest();
    void scheduleManifest(int ms);
    void armListTimer(const std::string& text);
    void listTimeout(const std::string& text);
    void manifestChunk(const sysex::Frame& frame);
    // The status text of what the list just read contradicts; empty when nothing does.
    std::string checkExpectations();
    // A long task wrote this image into the slot: the next list must show it.
    void expectWritten(const std::string& taskLabel, int slot, const PresetImage& image);
    void clearPrediction();

    // frames.cpp
    void slotReadFrame(const sysex::Frame& frame);
    void mirrorToSelectedGroups(int channel, int controller, int value);

    // param_send.cpp
    int channelOf(int group) const;
    void selectGroupOnPresetChannel(int group);
    void sendParam(int group, const ParamDescriptor& row, float normalized, int value, bool explicitGroup);
    void sendMod(int group, int source, int param, float depth, bool positive, bool enabled);

    // library.cpp: the slot gestures, their sends and the predicted list.
    void predictSlotChange(const std::string& label, std::uint8_t command, int from, int to);
    void queueCopyUpload(SlotAddress from, SlotAddress to, std::vector<std::uint8_t> image);
    void slotReadDone(const SlotAddress& from, std::vector<std::uint8_t> image);
    void sendSlotRead(const SlotAddress& slot);
    void sendSlotWrite(const SlotAddress& slot, const std::vector<std::uint8_t>& bytes);
    void refreshListIfWanted();
    void importBatch(const nlohmann::json& g);
    void importBatchClose();
    void importOne(const SlotAddress& slot, const nlohmann::json& g);
    void slotTransferGesture(const std::string& type, const SlotAddress& from, const nlohmann::json& g);
    void slotMetaGesture(const SlotAddress& slot, const nlohmann::json& g);

    // backup.cpp
    void settingsChunk(const sysex::Frame& frame);
    void startBackup(const nlohmann::json& g);
    void closeBackup();
    void startRestore(const nlohmann::json& g);
    void closeRestore();

    // gestures.cpp: the dispatch and the gestures that act on the instrument directly.
    void handleGestureChecked(const nlohmann::json& g);
    void sendUnison(int group, bool on);
    void sendPresetFlags(int mask, int values);
    void groupControlChange(int group, int controller, int value);
    void releaseVoiceKey(int voice, int note, std::uint32_t generation);
    void gestureInit(const nlohmann::json& g);
    void gestureReload();
    void gestureAssignVoice(const nlohmann::json& g);
    void gestureSetGlobal(const nlohmann::json& g);
    void gestureSetFlags(const nlohmann::json& g);
    void gesturePanelKey(const nlohmann::json& g);
    void gestureSetMode(const nlohmann::json& g);
    void gestureSelectGroup(const nlohmann::json& g);
    void gestureUnison(const nlohmann::json& g);
    void gestureGroupUnison(const nlohmann::json& g);
    void gestureLoadSlot(const nlohmann::json& g);
    void gestureSelectSource(const nlohmann::json& g);
    void gestureVoiceKey(const nlohmann::json& g);
    void gestureSetVoiceKey(const nlohmann::json& g);
    void gestureSync(const nlohmann::json& g);
    void gestureSendToDevice(const nlohmann::json& g);
    void gestureWrite(const nlohmann::json& g);
    void gestureCopyGroup(const nlohmann::json& g);
    void gesturePasteGroup(const nlohmann::json& g);
    void gestureNote(const nlohmann::json& g);
    void gestureWheel(const nlohmann::json& g);
    void gestureBend(const nlohmann::json& g);
    void gestureFactoryReset(const nlohmann::json& g);
    void gestureHostMidi(const nlohmann::json& g);

    // edits.cpp: parameter, modulation and detach edits and their undo.
    void gestureSetParam(const nlohmann::json& g);
    void gestureSetMod(const nlohmann::json& g);
    void gestureDetach(const nlohmann::json& g);
    void gestureUndo();
    void undoPush(const std::string& key);

    // The gesture families of the library, firmware, backup and admin files; each returns true when
    // the type was its own.
    bool gestureLibrary(const std::string& type, const nlohmann::json& g);
    bool gestureFirmware(const std::string& type, const nlohmann::json& g);
    bool gestureBackup(const std::string& type, const nlohmann::json& g);
    bool gestureAdmin(const std::string& type, const nlohmann::json& g);
    void cancelTask();

    // firmware.cpp: the catalogue, the image and its installation.
    void firmwareList(const nlohmann::json& g);
    void firmwareFetch(const nlohmann::json& g);
    void firmwareFile(const nlohmann::json& g);
    void firmwareInstall(const nlohmann::json& g);
    void startInstall(const std::vector<std::uint8_t>& image, bool switchFirst, unsigned baseAddress,
                      bool bootloader, const std::string& label);
    void installProgress(const FirmwareProgress& p, bool bootloader);
    // A timer that survives connection changes (the instrument leaves MIDI while it is updated, and a
    // lock-out or the admin session outlasts a reconnect); only the session's end drops it.
    int laterAcrossConnections(int ms, std::function<void()> body);

    // admin.cpp: the admin lock and the service settings.
    void adminTouch();
    void adminUnlock(const nlohmann::json& g);
    void adminSet(const nlohmann::json& g);
    void adminSetSerial(const nlohmann::json& g);
    void bootloaderFlash(const nlohmann::json& g);
    void sendAdminReads();
    // The instrument's answer to a serial number write, with the serial it now keeps.
    void serialAnswer(const std::string& serial);

    // Links, borrowed from the Instance.
    Model& model;
    Transport& transport;
    Host& host;
    std::function<void()> onChange;

    // Operation queue.
    std::deque<Op> queue;
    bool busy = false;    // an op is running or waiting
    bool waiting = false; // the front op is a task step held back
    bool opSent = false;  // the front op's send has run since it was last started
    bool breathing = false;
    int breatherTimer = -1;
    int opTimer = -1;
    std::uint32_t opGeneration = 0;
    int busyRefusals = 0;
    bool refreshAfterQueue = false;

    // Raised by every connection change and by the destructor; shared with the timers so that a timer
    // that outlives the session finds it gone.
    std::shared_ptr<std::uint32_t> epoch = std::make_shared<std::uint32_t>(0);

    // Connection.
    int keepaliveTimer = -1;
    int versionTries = 0;
    std::optional<PresetImage> initImage;

    // Preset list.
    sysex::Assembler listAssembler;
    bool libraryWanted = false;
    int listRetries = 0;
    int listTimer = -1;
    std::uint32_t listGeneration = 0;
    bool listRefreshPending = false;
    int listRequests = 0;
    bool listRefreshSuppressed = false; // a restore, import or factory reset runs

    // Edit buffer.
    sysex::Assembler editAssembler;
    int syncRetries = 0;
    std::uint32_t syncGeneration = 0;
    std::uint32_t syncScheduleGeneration = 0;
    bool keepSelections = false;
    // Firmware without the editor interface answers the edit-buffer read with 0x11 frames, which are
    // taken as the edit buffer only while such a read runs.
    bool editReadBySlotFrames = false;
    std::vector<std::uint8_t> editImage; // the image being written
    SlotAddress editAddress{};
    int editResends = 0;

    // Slot reads. Whoever starts a read sets readTarget and says in readDone what the joined image
    // becomes; both are cleared when the read ends.
    sysex::Assembler slotAssembler;
    std::optional<SlotAddress> readTarget;
    std::optional<SlotAddress> copyTarget;
    std::function<void(const SlotAddress& from, std::vector<std::uint8_t> image)> readDone;

    // Predicted preset list.
    std::optional<std::map<int, LibraryEntry>> predictedList;
    std::set<int> touchedSlots;
    std::vector<Expectation> expectations;

    // Long tasks.
    BackupTask backupTask;
    RestoreTask restoreTask;
    ImportTask importTask;
    bool settingsReadPending = false;
    std::vector<std::optional<sysex::Bytes>> settingsChunks; // the settings answer, by chunk index
    std::int32_t settingsReceived = 0;
    std::optional<nlohmann::json> pendingBackup;

    // Preset flags.
    int flagsTimer = -1;
    bool flagsAnswered = false;
    bool flagsByEditBuffer = false;

    std::uint32_t factoryResetGeneration = 0;
    std::uint32_t installGeneration = 0;

    // Firmware. `installing` runs from the start of an installation (or of a bootloader download) until
    // the installer reports done or failed; the generations let late fetches and timers find
    // themselves superseded.
    std::unique_ptr<FirmwareInstaller> installer;
    bool installing = false;
    std::uint32_t firmwareListGeneration = 0;
    std::uint32_t firmwareImageGeneration = 0;
    std::uint32_t installStartGeneration = 0;

    // Edit gestures and undo.
    std::deque<PresetImage> undoStack;
    std::string lastUndoKey;
    double lastUndoTime = 0;
    double undoGroupDeadline = 0;
    bool undoGroupTaken = false;
    std::uint32_t voiceKeyGeneration = 0;

    // Admin lock.
    std::int32_t adminFailures = 0;
    std::uint32_t lockoutGeneration = 0;
    std::uint32_t autoLockGeneration = 0;
    int autoLockTimer = -1;
    std::string requestedSerial; // the serial number the last write asked for
    AdminCredentials adminCredentials = buildAdminCredentials();
};

} // namespace tarven
