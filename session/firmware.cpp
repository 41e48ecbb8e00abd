// The firmware view: the update server's catalogue and change logs, an image
// from the server or from a file, and its installation over USB with the wait
// for the instrument's return.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "device/firmware_installer.h"
#include "model/base64.h"
#include "model/json_limits.h"
#include "session/device_session.h"
#include "session/firmware.h"
#include "session/gesture_fields.h"

namespace tarven {

namespace {

// One number as scanf's %d reads it (spaces, a sign, digits); false when none
// is there or it does not fit an int.
bool readInt(const std::string& text, std::size_t& at, int& out) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Scans ahead on its own index; the caller's position moves only when a number was read.
    std::size_t i = at;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // A sign without digits, as in "-", is no number.
    if (i == digits) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str() + at, nullptr, 10);
    // The int limits need their own test, because a value such as 3000000000 fits a long long
    // without any error.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    at = i;
    return true;
}

// Reads up to three numbers, each after its separator; stops at the first that
// does not read.
int readTriple(const std::string& text, std::size_t at, char separator, int (&parts)[3]) {
    // Parts that were not reached keep the caller's values: "2.1" with '.' returns 2 and leaves
    // the third part alone.
    int got = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (at >= text.size() || text[at] != separator) break;
            ++at;
        }
        if (!readInt(text, at, parts[k])) break;
        ++got;
    }
    return got;
}

// Starts at zero so that a short version still compares: "2.1" counts as 2.1.0, and a text without
// a leading number as 0.0.0.
struct Triple {
    int v[3] = {0, 0, 0};
};

Triple versionOf(const std::string& text) {
    Triple t;
    readTriple(text, 0, '.', t.v);
    return t;
}

using json = nlohmann::json;

// The first two are waits before the installer starts: the long one after the instrument was told
// to change mode, the short one when it should be there already. The third limits the wait for its
// return after a finished installation.
constexpr int switchToUpdateModeMs = 1500;
constexpr int loaderAlreadyThereMs = 100;
constexpr int restartWaitMs = 45000;

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

// The arguments are swapped on purpose to sort downwards. Parts compare as numbers, so "2.10.0"
// comes before "2.9.5"; equal versions give false both ways, which std::stable_sort requires.
bool compareVersions(const FirmwareListEntry& a, const FirmwareListEntry& b) {
    const Triple x = versionOf(a.version);
    const Triple y = versionOf(b.version);
    return std::lexicographical_compare(y.v, y.v + 3, x.v, x.v + 3);
}

bool parseFirmwareList(const std::string& text, bool beta, std::vector<FirmwareListEntry>& list) {
    list.clear();
    std::string error;
    const auto parsed = parseBoundedJson(text, error);
    if (!parsed || !parsed->is_object()) return false;
    const nlohmann::json& doc = *parsed;
    for (const auto& [version, value] : doc.items()) {
        std::string file;
        std::string visibility = "public";
        if (value.is_string()) {
            file = value.get<std::string>();
        } else if (value.is_object()) {
            const auto f = value.find("file");
            if (f != value.end() && f->is_string()) file = f->get<std::string>();
            const auto v = value.find("visibility");
            const auto p = value.find("public");
            if (v != value.end() && v->is_string())
                visibility = v->get<std::string>();
            else if (p != value.end() && p->is_boolean())
                visibility = p->get<bool>() ? "public" : "admin";
        } else {
            continue;
        }
        if (file.empty()) continue;
        const bool isBeta = visibility == "beta";
        if (visibility == "public" || (isBeta && beta)) list.push_back({version, file, isBeta});
    }
    std::stable_sort(list.begin(), list.end(), compareVersions);
    return true;
}

std::string versionFromFileName(const std::string& name) {
    const std::size_t at = name.find("_v");
    // Only the first "_v" is looked at; if three numbers joined by '_' do not follow it, the whole
    // name is returned.
    if (name.size() < 2 || at == std::string::npos) return name;
    int parts[3] = {0, 0, 0};
    if (readTriple(name, at + 2, '_', parts) != 3) return name;
    // Rebuilt from the numbers, which drops leading zeros: "_v02_00_01" gives "2.0.1".
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

// --- The session's firmware gestures ---

bool DeviceSession::gestureFirmware(const std::string& type, const json& g) {
    // False means only that the type is no firmware gesture; one that was recognised but had
    // nothing to do still returns true.
    if (type == "firmwareList")
        firmwareList(g);
    else if (type == "firmwareFetch")
        firmwareFetch(g);
    else if (type == "firmwareFile")
        firmwareFile(g);
    else if (type == "firmwareInstall")
        firmwareInstall(g);
    else
        return false;
    return true;
}

int DeviceSession::laterAcrossConnections(int ms, std::function<void()> body) {
    // Only the existence of the epoch object is watched, not its number, so the body still runs
    // after a reconnect but not once the session has let the object go.
    std::weak_ptr<std::uint32_t> cell = epoch;
    return host.setTimeout(ms, [cell, body = std::move(body)] {
        if (cell.expired()) return;
        body();
    });
}

void DeviceSession::firmwareList(const json& g) {
    const std::string url = textField(g, "url");
    const bool beta = boolField(g, "beta", false);
    auto& update = model.firmwareUpdate;
    // The page sees an empty, loading list at once; the three requests below then answer in
    // whatever order they arrive.
    update.listLoading = true;
    update.listError.clear();
    update.list.clear();
    changed();

    // Only the newest request's answers count: an older catalogue must not
    // replace a newer one.
    const std::uint32_t generation = ++firmwareListGeneration;
    std::weak_ptr<std::uint32_t> cell = epoch;
    const auto current = [this, cell, generation] {
        // The cell is tested first because reading the member needs a session that still exists.
        return !cell.expired() && generation == firmwareListGeneration;
    };
    host.fetch(url + "/firmwares.json",
               [this, current, beta](bool ok, std::vector<std::uint8_t> body, std::string error) {
                   if (!current()) return;
                   auto& u = model.firmwareUpdate;
                   // The catalogue's answer alone ends the loading state; the change logs have no
                   // part in it.
                   u.listLoading = false;
                   if (!ok)
                       u.listError = "the firmware list could not be read (" + error + ")";
                   else if (!parseFirmwareList(text(body), beta, u.list))
                       u.listError = "the firmware list is not valid";
                   changed();
               });
    host.fetch(url + "/firmware/CHANGELOG.md",
               [this, current](bool ok, std::vector<std::uint8_t> body, std::string error) {
                   if (!current()) return;
                   auto& u = model.firmwareUpdate;
                   if (ok) {
                       u.firmwareChangelog = text(body);
                       u.changelogError.clear();
                   } else {
                       // The old text goes, so that an error does not stand beside a log from an
                       // earlier request.
                       u.firmwareChangelog.clear();
                       u.changelogError = "the firmware change log could not be read (" + error + ")";
                   }
                   ++u.changelogSeq;
                   changed();
               });
    host.fetch(url + "/CHANGELOG.md", [this, current](bool ok, std::vector<std::uint8_t> body, std::string) {
        if (!current()) return;
        auto& u = model.firmwareUpdate;
        // Without it the built-in change log stays in use; no error is shown.
        if (ok) u.appChangelog = text(body);
        ++u.changelogSeq;
        changed();
    });
}

void DeviceSession::firmwareFetch(const json& g) {
    const std::string url = textField(g, "url");
    const std::string file = textField(g, "file");
    const std::string version = textField(g, "version");
    // Leaves before anything is touched: an image already loaded and a fetch under way both stay.
    if (file.empty()) return;

    auto& update = model.firmwareUpdate;
    update.fetching = true;
    update.fetchError.clear();
    update.fetchedVersion.clear();
    // Emptied before the request goes out, so firmwareInstall finds nothing to write until the new
    // image has arrived and passed its check.
    update.fetchedImage.clear();
    update.fetchedFrom = file;
    // The progress of an installation in flight stays: it is not done with its
    // own copy of the image.
    if (!installing) {
        update.progress = FirmwareProgress{};
        update.result.clear();
    }
    changed();

    // A later fetch or file choice supersedes this one: its answer must not
    // replace the image the page now names.
    const std::uint32_t generation = ++firmwareImageGeneration;
    std::weak_ptr<std::uint32_t> cell = epoch;
    host.fetch(url + "/firmware/" + file,
               [this, cell, generation, version](bool ok, std::vector<std::uint8_t> body, std::string error) {
                   if (cell.expired() || generation != firmwareImageGeneration) return;
                   auto& u = model.firmwareUpdate;
                   u.fetching = false;
                   // The same text serves both failures: a failed transfer keeps its own reason, a
                   // completed one gets the check's verdict, and empty means accepted.
                   if (ok) error = FirmwareInstaller::checkImage(body, false);
                   if (ok && error.empty()) {
                       u.fetchedImage = std::move(body);
                       // The version is the one the page sent with the request; it is not read
                       // from the image.
                       u.fetchedVersion = version;
                   } else {
                       u.fetchError = "the firmware image could not be loaded (" + error + ")";
                       u.fetchedFrom.clear();
                   }
                   changed();
               });
}

void DeviceSession::firmwareFile(const json& g) {
    const std::string name = textField(g, "name");
    std::vector<std::uint8_t> bytes = base64Decode(textField(g, "data"));
    const std::string error = FirmwareInstaller::checkImage(bytes, false);

    // A fetch still under way is superseded by this choice.
    ++firmwareImageGeneration;
    auto& update = model.firmwareUpdate;
    // The superseded fetch returns early on its generation and would never clear this flag itself.
    update.fetching = false;
    if (!installing) {
        update.progress = FirmwareProgress{};
        update.result.clear();
    }
    update.fetchError.clear();
    update.fetchedVersion.clear();
    update.fetchedImage.clear();
    update.fetchedFrom = name;
    if (!error.empty()) {
        update.fetchError = name + ": " + error;
        update.fetchedFrom.clear();
    } else {
        update.fetchedImage = std::move(bytes);
        // Becomes the file name itself when that carries no version.
        update.fetchedVersion = versionFromFileName(name);
    }
    changed();
}

void DeviceSession::firmwareInstall(const json& g) {
    // Direct skips the switch to update mode. Without the admin unlock the wish is dropped and the
    // installation goes the ordinary way.
    const bool direct = boolField(g, "direct", false) && model.admin.unlocked;
    auto& update = model.firmwareUpdate;
    // One installation at a time: installing is already false while the instrument restarts, so
    // awaitingRestart has to be tested as well.
    if (update.progress.running || update.awaitingRestart || installing) return;
    if (update.fetchedImage.empty() || !host.usb()) return;
    // The ordinary way needs the connection because the command to switch modes travels over it; a
    // direct installation sends no such command.
    if (!direct && !transport.isConnected()) {
        update.progress = FirmwareProgress{};
        update.progress.failed = true;
        update.progress.error = "no TARVEN connected";
        changed();
        return;
    }
    startInstall(update.fetchedImage, !direct, FirmwareInstaller::applicationStart, false,
                 direct ? "firmware" : "");
}

void DeviceSession::startInstall(const std::vector<std::uint8_t>& image, bool switchFirst,
                                 unsigned baseAddress, bool bootloader, const std::string& label) {
    auto& update = model.firmwareUpdate;
    Usb* usb = host.usb();
    update.progress = FirmwareProgress{};
    // The flag is taken back here, or it would block later installations although none was
    // started.
    if (!usb) {
        installing = false;
        changed();
        return;
    }
    update.progress.running = true;
    update.progress.text =
        switchFirst ? "Switching TARVEN to update mode" : "Looking for TARVEN in update mode";
    update.result.clear();
    model.admin.bootloaderStep = label;
    installing = true;
    changed();

    // Has to go out before the wait below begins, since that wait gives the instrument the time to
    // change over.
    if (switchFirst) transport.sendSysEx(0x79, 0, 0, 0, {});
    // The previous installer goes, and its pending completions with it.
    installer = std::make_unique<FirmwareInstaller>(
        *usb, host, [this, bootloader](const FirmwareProgress& p) { installProgress(p, bootloader); });

    // The instrument drops its MIDI ports when it restarts into update mode, so
    // this wait must outlive the connection change that follows.
    const std::uint32_t generation = ++installStartGeneration;
    // The image is captured by value: the caller passes the model's own buffer, which a new fetch
    // may empty before the timer fires.
    laterAcrossConnections(switchFirst ? switchToUpdateModeMs : loaderAlreadyThereMs,
                           [this, generation, image, baseAddress, bootloader] {
                               // A later start has raised the number, so an older timer must not
                               // start the new installer with the old image.
                               if (generation != installStartGeneration || !installer) return;
                               installer->start(image, baseAddress, bootloader);
                           });
}

void DeviceSession::installProgress(const FirmwareProgress& p, bool bootloader) {
    auto& update = model.firmwareUpdate;
    update.progress = p;
    // Either end releases the lock; the reports in between leave it set.
    if (p.done || p.failed) installing = false;
    if (p.done) {
        // A bootloader is followed by update mode and not by a normal start, so there is no return
        // to wait for.
        if (bootloader) {
            update.result = "Bootloader written; TARVEN restarts into update mode, "
                            "now write the firmware";
        } else {
            update.awaitingRestart = true;
            update.progress.text = "Waiting for TARVEN to restart";
            const std::uint32_t generation = ++installGeneration;
            // Spans the instrument's disconnect and return; its version answer ends
            // the wait first.
            laterAcrossConnections(restartWaitMs, [this, generation] {
                auto& u = model.firmwareUpdate;
                // Does nothing when the wait has ended or a newer installation has begun its own.
                if (generation != installGeneration || !u.awaitingRestart) return;
                u.awaitingRestart = false;
                ++installGeneration;
                // The writing had succeeded, so done is withdrawn to keep the page from seeing
                // success and failure together.
                u.progress.done = false;
                u.progress.failed = true;
                u.progress.error = "TARVEN did not come back: switch it off and on again";
                changed();
            });
        }
    }
    changed();
}

} // namespace tarven
