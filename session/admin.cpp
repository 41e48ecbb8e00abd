// The service page's admin lock: password check, lock-outs, the advanced
// settings, the serial number and the bootloader write.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "device/firmware_installer.h"
#include "session/admin.h"
#include "session/admin_config.h"
#include "session/crypto.h"
#include "session/device_session.h"
#include "session/gesture_fields.h"

namespace tarven {

namespace {
using json = nlohmann::json;

// Fifteen minutes; the status text in adminTouch names that time, so change both together.
constexpr int autoLockMs = 900000;
constexpr int serialAnswerMs = 3000;
const std::string notConnected = "no TARVEN connected";

// Wipes the password copy however the check ends.
struct Wiped {
    std::string& text;
    ~Wiped() { wipe(text); }
};

// Ties a gesture's id to the command that writes the value and the one that reads it back.
// levelMaximum also picks the encoding: -1 sends two bytes, anything else one whole number from 0
// to that maximum.
struct AdvancedRow {
    const char* id;
    std::uint8_t set;
    std::uint8_t read;
    int levelMaximum; // -1: a fraction
};
// The read commands are listed again in sendAdminReads here and in closeRestore in
// session/backup.cpp, so a new row needs its read command added in both.
constexpr AdvancedRow advancedRows[] = {
    {"catchupDelta", 0x37, 0x67, -1},       {"moveDetectDelta", 0x38, 0x68, -1},
    {"moveThreshold", 0x39, 0x69, -1},      {"moveHysteresis", 0x3A, 0x6A, -1},
    {"voiceLevelExponent", 0x3E, 0x6E, -1}, {"thdLevel", 0x3C, 0x6C, 4},
    {"extInConsumerLevel", 0x3D, 0x6D, 1},
};
} // namespace

// The copies take their length from the build arrays, so those must not be longer than the 16 and
// 32 bytes reserved here.
AdminCredentials buildAdminCredentials() {
    AdminCredentials c;
    c.configured = build::adminConfigured;
    std::copy(std::begin(build::adminSalt), std::end(build::adminSalt), c.salt.begin());
    std::copy(std::begin(build::adminKey), std::end(build::adminKey), c.key.begin());
    return c;
}

bool checkAdminPassword(const std::string& password, const AdminCredentials& credentials) {
    if (password.empty() || !credentials.configured) return false;
    Digest derived =
        pbkdf2HmacSha256(password, credentials.salt.data(), credentials.salt.size(), adminIterations);
    // Each differing bit stays set through the OR, so the result is 0 just when all 32 bytes
    // agree.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < derived.size(); ++i) difference |= derived[i] ^ credentials.key[i];
    // After a correct password these bytes equal the stored key, so they are cleared before
    // returning.
    wipe(derived.data(), derived.size());
    return difference == 0;
}

bool checkAdminPassword(const std::string& password) {
    return checkAdminPassword(password, buildAdminCredentials());
}

// The time doubles with each failure: 2, 4, 8, 16 and 32 seconds, then 60, since 2000 << 5 is
// 64000 and gets capped. Clamping the shift first keeps a large failure count from overflowing it.
std::int32_t adminLockoutMs(std::int32_t failures) {
    const int doublings = std::clamp(failures, 0, 5);
    return std::min(2000 << doublings, 60000);
}

std::vector<std::uint8_t> adminFractionPayload(double value) {
    // NaN counts as below zero.
    const double x = value >= 0 ? std::min(value, 1.0) : 0.0;
    // 0.5 becomes 8191 after the cast drops the fraction, sent as 63, 127; 1.0 gives 16383, sent
    // as 127, 127.
    const int w = static_cast<int>(x * 16383.0);
    return {static_cast<std::uint8_t>((w >> 7) & 0x7F), static_cast<std::uint8_t>(w & 0x7F)};
}

std::vector<std::uint8_t> adminLevelPayload(double value, int maximum) {
    // Clamped before the cast, which is undefined for values out of the int
    // range.
    const double x = value >= 0 ? std::min(std::trunc(value), static_cast<double>(maximum)) : 0.0;
    return {static_cast<std::uint8_t>(x)};
}

std::string serialProblem(const std::string& serial) {
    if (serial.empty() || serial.size() > 64) return "the serial must be 1 to 64 characters";
    for (const char ch : serial) {
        const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        const bool digit = ch >= '0' && ch <= '9';
        if (!letter && !digit) return "the serial takes ASCII letters and digits only";
    }
    return {};
}

std::string bootloaderFileName(const std::string& file) {
    std::string name = file;
    // The ending is matched in lower case, and a name that is just ".bin" is left whole because
    // nothing would remain of it.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) name.resize(name.size() - 4);
    return name + "_bootloader.bin";
}

// --- The session's admin gestures ---

bool DeviceSession::gestureAdmin(const std::string& type, const json& g) {
    auto& admin = model.admin;
    if (type == "adminUnlock") {
        adminUnlock(g);
        return true;
    }
    if (type == "adminLock") {
        admin.unlocked = false;
        // Raising the generation makes an auto-lock callback that is still on its way do nothing,
        // even if clearTimer comes too late for it. A running lock-out is left as it is, so
        // locking does not shorten the wait.
        ++autoLockGeneration;
        clearTimer(autoLockTimer);
        admin.status.clear();
        admin.error = false;
        ++admin.statusSeq;
        changed();
        return true;
    }
    const bool adminType =
        type == "adminRefresh" || type == "adminSet" || type == "adminSetSerial" || type == "bootloaderFlash";
    // Closed, these types are not offered to anyone: the dispatcher reports them
    // as unknown.
    if (!admin.unlocked) return false;
    // Open, whatever reaches this last handler counts as use of the service page.
    adminTouch();
    if (!adminType) return false;
    if (type == "adminSet") {
        adminSet(g);
    } else if (type == "adminSetSerial") {
        adminSetSerial(g);
    } else if (type == "bootloaderFlash") {
        bootloaderFlash(g);
    } else if (!transport.isConnected()) {
        adminStatus(notConnected, true);
    } else {
        sendAdminReads();
    }
    return true;
}

// Restarts the idle countdown. The callback compares its own generation with the current one, so
// it acts just when no later gesture or manual lock has come in between.
void DeviceSession::adminTouch() {
    const std::uint32_t generation = ++autoLockGeneration;
    // Only the newest timer can act; the older one goes so that a burst of
    // gestures leaves one behind.
    clearTimer(autoLockTimer);
    autoLockTimer = laterAcrossConnections(autoLockMs, [this, generation] {
        if (generation != autoLockGeneration) return;
        autoLockTimer = -1;
        auto& admin = model.admin;
        if (!admin.unlocked) return;
        admin.unlocked = false;
        admin.status = "locked after 15 minutes without use";
        admin.error = false;
        ++admin.statusSeq;
        changed();
    });
}

void DeviceSession::adminUnlock(const json& g) {
    std::string password = textField(g, "password");
    // Declared after password and so destroyed before it: the text is wiped while the string still
    // exists, on each return path below.
    const Wiped wiped{password};
    auto& admin = model.admin;
    if (admin.unlocked) return;
    // Tested before the password, so a try during the lock-out runs no key derivation and does not
    // count as a failure. The division rounds up, so 1 ms left still reads as 1 s.
    if (admin.lockoutMs > 0) {
        adminStatus("wait " + std::to_string((admin.lockoutMs + 999) / 1000) + " s before trying again",
                    true);
        return;
    }
    if (checkAdminPassword(password, adminCredentials)) {
        admin.unlocked = true;
        adminFailures = 0;
        admin.error = false;
        admin.status.clear();
        ++admin.statusSeq;
        adminTouch();
        // Unlocking works without an instrument; the advanced values are then left unread until a
        // refresh.
        if (transport.isConnected()) sendAdminReads();
        changed();
        return;
    }
    // The length is taken before the count goes up, so the first wrong password gives index 0 and
    // a wait of 2 seconds. A correct password sets the count back to 0, but the end of a lock-out
    // does not.
    admin.lockoutMs = adminLockoutMs(adminFailures);
    ++adminFailures;
    const std::uint32_t generation = ++lockoutGeneration;
    // A reconnect during the lock-out must not leave the lock closed for good.
    laterAcrossConnections(admin.lockoutMs, [this, generation] {
        // A callback from an older lock-out must not end a newer one.
        if (generation != lockoutGeneration) return;
        model.admin.lockoutMs = 0;
        changed();
    });
    admin.status = "wrong password";
    admin.error = true;
    ++admin.statusSeq;
    changed();
}

void DeviceSession::sendAdminReads() {
    for (const std::uint8_t command : {0x67, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E, 0x16})
        transport.sendSysEx(command, 0, 0, 0, {});
}

void DeviceSession::adminSet(const json& g) {
    if (!transport.isConnected()) {
        adminStatus(notConnected, true);
        return;
    }
    const std::string id = textField(g, "id");
    const double value = numberField(g, "value", 0.0);
    for (const auto& row : advancedRows) {
        if (id != row.id) continue;
        transport.sendSysEx(row.set, 0, 0, 0,
                            row.levelMaximum < 0 ? adminFractionPayload(value)
                                                 : adminLevelPayload(value, row.levelMaximum));
        // Reading back straight after the write asks the instrument for the value it holds, which
        // can differ from the request through clamping and rounding.
        transport.sendSysEx(row.read, 0, 0, 0, {});
        return;
    }
}

void DeviceSession::adminSetSerial(const json& g) {
    const std::string serial = textField(g, "serial");
    // The serial is checked before the connection, so a bad one is reported even with no
    // instrument attached.
    if (const std::string problem = serialProblem(serial); !problem.empty()) {
        adminStatus(problem, true);
        return;
    }
    if (!transport.isConnected()) {
        adminStatus(notConnected, true);
        return;
    }
    Op op;
    op.label = "setting the serial number";
    op.send = [this, serial] {
        // Remembered at the moment of sending, because serialAnswer compares the reply with it to
        // tell an accepted serial from one the instrument kept.
        requestedSerial = serial;
        transport.sendSysEx(0x1F, 0, 0, 0, std::vector<std::uint8_t>(serial.begin(), serial.end()));
    };
    op.answerCommand = 0x16;
    op.completesOnAnswer = true;
    op.answerTimeoutMs = serialAnswerMs;
    op.maxRefusals = 3;
    // "\u2014" stands for an instrument that reported no serial.
    std::string previous = model.serial == "\u2014" ? std::string() : model.serial;
    // This path has no reply to compare, so its wording rests on the serial known when the request
    // was queued.
    op.fallback = [this, previous = std::move(previous)] {
        requestedSerial.clear();
        if (previous.empty())
            adminStatus("TARVEN did not take the serial number", true);
        else
            adminStatus("TARVEN kept serial " + previous + ": the firmware writes one only once", true);
    };
    enqueue(std::move(op));
}

void DeviceSession::serialAnswer(const std::string& serial) {
    // The instrument answers with the serial it keeps, which is not the one asked
    // for once it has one.
    const std::string asked = std::move(requestedSerial);
    requestedSerial.clear();
    if (serial.empty())
        adminStatus("TARVEN did not take the serial number", true);
    else if (serial != asked)
        adminStatus("TARVEN kept serial " + serial + ": the firmware writes one only once", true);
    else
        adminStatus("serial number set: " + serial, false);
    finishOp(true, "");
}

void DeviceSession::bootloaderFlash(const json& g) {
    auto& update = model.firmwareUpdate;
    // A running update, an install under way or a host without USB makes the gesture end silently.
    if (update.progress.running || installing || !host.usb()) return;
    if (update.awaitingRestart) {
        // That wait's end would fail the bootloader write, or report its return as a firmware install.
        adminStatus("the installed firmware is still starting: wait until TARVEN is back", true);
        return;
    }
    const std::string url = textField(g, "url");
    const std::string file = textField(g, "file");
    if (file.empty()) return;
    const std::string name = bootloaderFileName(file);

    update.progress = FirmwareProgress{};
    update.progress.running = true;
    update.progress.text = "Loading " + name;
    update.result.clear();
    model.admin.bootloaderStep = "bootloader";
    // Set before the download starts, so a second request is turned away by the test at the top
    // while the fetch is pending. It stays set when startInstall takes over and is cleared here if
    // loading fails.
    installing = true;
    changed();

    // The callback may run after the session's epoch is gone; the weak pointer lets it notice that
    // before it touches any member.
    std::weak_ptr<std::uint32_t> cell = epoch;
    host.fetch(url + "/firmware/" + name,
               [this, cell](bool ok, std::vector<std::uint8_t> bytes, std::string error) {
                   if (cell.expired()) return;
                   // A completed download still has to pass the image check, whose text replaces
                   // the error; empty means accepted. A failed download keeps the error the fetch
                   // gave.
                   if (ok) error = FirmwareInstaller::checkImage(bytes, true);
                   if (ok && error.empty()) {
                       startInstall(bytes, false, FirmwareInstaller::bootloaderStart, true, "bootloader");
                       return;
                   }
                   installing = false;
                   auto& u = model.firmwareUpdate;
                   u.progress = FirmwareProgress{};
                   u.progress.failed = true;
                   u.progress.error = "the bootloader image could not be loaded (" + error + ")";
                   changed();
               });
}

} // namespace tarven
