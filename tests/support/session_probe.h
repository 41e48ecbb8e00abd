/*
 * Forwards calls and field reads to the private side of one DeviceSession, so a test can drive
 * single steps and check the state they leave. Counters and flags returned by value are snapshots,
 * while accessors returning references expose the session's own storage, which a test can use to
 * set up a situation before calling a step. Nothing is copied into the probe, so it always shows
 * the session's present state.
 */
#pragma once
// Reaches into a DeviceSession for tests: its queue, its counters and its private steps.
#include <string>
#include <utility>

#include "session/device_session.h"

namespace tarven::test {

// Holds only a reference: the session must outlive the probe and whatever references were taken
// through it. The probe adds no locking, so calls run on the caller's thread.
struct SessionProbe {
    explicit SessionProbe(DeviceSession& session) : s(session) {}
    DeviceSession& s;

    using Op = DeviceSession::Op;

    // The operation is handed over by move; the caller shouldn't rely on its contents afterwards.
    void enqueue(Op&& op) { s.enqueue(std::move(op)); }
    void enqueueTask(Op&& op) { s.enqueueTask(std::move(op)); }
    void runNextOp() { s.runNextOp(); }
    void finishOp(bool ok, const std::string& message) { s.finishOp(ok, message); }
    void breather() { s.breather(); }
    void requestManifest() { s.requestManifest(); }
    void scheduleManifest(int ms) { s.scheduleManifest(ms); }
    void scheduleSync(int ms) { s.scheduleSync(ms); }
    void beginSync(const std::string& text, int ms, bool busyWait) { s.beginSync(text, ms, busyWait); }
    void sendEditBuffer(const PresetImage& image) { s.sendEditBuffer(image); }
    int sendTimeEstimate(const std::vector<std::uint8_t>& bytes) const { return s.sendTimeEstimate(bytes); }
    bool hasGroupUnison() const { return s.hasGroupUnison(); }
    void applyImagePacing() { s.applyImagePacing(); }

    // The live queue, so pushing or erasing here changes what the session holds without going
    // through enqueue().
    std::deque<Op>& queue() { return s.queue; }
    bool busy() const { return s.busy; }
    bool waiting() const { return s.waiting; }
    bool breathing() const { return s.breathing; }
    std::uint32_t opGeneration() const { return s.opGeneration; }
    int busyRefusals() const { return s.busyRefusals; }
    // Reads through the session's epoch handle, giving the value at the time of the call; keep a
    // copy to compare before and after a step.
    std::uint32_t epoch() const { return *s.epoch; }
    int versionTries() const { return s.versionTries; }
    int syncRetries() const { return s.syncRetries; }
    int listRetries() const { return s.listRetries; }
    int listRequests() const { return s.listRequests; }
    // Writable, unlike the counters above, so a test can replace the stored timer number;
    // assigning it does not itself start or cancel a timer.
    int& keepaliveTimer() { return s.keepaliveTimer; }
    bool& libraryWanted() { return s.libraryWanted; }
    bool& listRefreshSuppressed() { return s.listRefreshSuppressed; }
    bool& listRefreshPending() { return s.listRefreshPending; }
    bool& refreshAfterQueue() { return s.refreshAfterQueue; }
    bool& keepSelections() { return s.keepSelections; }
    bool& settingsReadPending() { return s.settingsReadPending; }
    std::optional<SlotAddress>& readTarget() { return s.readTarget; }
    std::optional<SlotAddress>& copyTarget() { return s.copyTarget; }
    // Passes the session's own result back unchanged, as gestureBackup() does.
    bool gestureLibrary(const std::string& type, const nlohmann::json& g) { return s.gestureLibrary(type, g); }
    bool gestureBackup(const std::string& type, const nlohmann::json& g) { return s.gestureBackup(type, g); }
    void cancelTask() { s.cancelTask(); }
    void predictSlotChange(const std::string& label, std::uint8_t command, int from, int to) {
        s.predictSlotChange(label, command, from, to);
    }
    void settingsChunk(const sysex::Frame& frame) { s.settingsChunk(frame); }
    // The type is deduced to follow the session's field; the reference allows it to be replaced as
    // well as read.
    auto& readDone() { return s.readDone; }
    std::optional<PresetImage>& initImage() { return s.initImage; }
    std::vector<std::uint8_t>& editImage() { return s.editImage; }
    auto& predictedList() { return s.predictedList; }
    std::set<int>& touchedSlots() { return s.touchedSlots; }
    std::vector<DeviceSession::Expectation>& expectations() { return s.expectations; }
    DeviceSession::BackupTask& backupTask() { return s.backupTask; }
    DeviceSession::RestoreTask& restoreTask() { return s.restoreTask; }
    DeviceSession::ImportTask& importTask() { return s.importTask; }
    std::optional<nlohmann::json>& pendingBackup() { return s.pendingBackup; }
    std::deque<PresetImage>& undoStack() { return s.undoStack; }
    std::uint32_t factoryResetGeneration() const { return s.factoryResetGeneration; }
    std::uint32_t installGeneration() const { return s.installGeneration; }
    AdminCredentials& adminCredentials() { return s.adminCredentials; }
    std::int32_t adminFailures() const { return s.adminFailures; }
    bool installing() const { return s.installing; }
    // A borrowed pointer, null while the session holds no installer; ownership stays with the
    // session.
    const FirmwareInstaller* installer() const { return s.installer.get(); }
    std::string& requestedSerial() { return s.requestedSerial; }
};

} // namespace tarven::test
