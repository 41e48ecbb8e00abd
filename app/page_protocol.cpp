// The page protocol: message envelope, calls, replies, the model push and the file calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/instance.h"
#include "app/services.h"
#include "model/base64.h"
#include "model/json_limits.h"
#include "model/json_text.h"
#include "model/snapshot.h"
#include "session/device_session.h"

#ifndef TARVEN_MANUAL_URL
#define TARVEN_MANUAL_URL ""
#endif

namespace tarven {

namespace fs = std::filesystem;

namespace {

// The whole of a regular file of at most `limit` bytes. Opened without blocking and looked at before
// anything is read: a FIFO or a device is never waited on. A file that is larger, not regular,
// unreadable or still growing gives no bytes.
std::vector<std::uint8_t> readBounded(const fs::path& path, std::size_t limit) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal opened by mistake from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    // Type and size come from the open descriptor, not the path, so they describe the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= limit) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            // An end of file before the expected size leaves ok true, and the buffer is cut to
            // what came: 1000 bytes expected and 600 read gives 600.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        unsigned char more = 0;
        // One byte is asked for beyond the size fstat gave. Getting it, or an error, discards the
        // whole result.
        if (ok && done == bytes.size() && ::read(fd, &more, 1) != 0) ok = false; // still growing
        if (ok)
            bytes.resize(done);
        else
            bytes.clear();
    }
    ::close(fd);
    return bytes;
}

// The bytes as the whole content of a regular file, new or truncated; never into a FIFO or a device,
// which could keep the calling thread waiting. False when any of it fails.
bool writeWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // O_TRUNC is left out on purpose: the file is emptied by ftruncate below, once it is known to
    // be a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that accepts nothing counts as a failure, otherwise the loop could turn forever.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts. After a false
    // result the file may be left empty or partly written.
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Converting a double outside the range of int is undefined, so both ends are tested before the
// cast: 1e12 gives INT_MAX, 480.9 gives 480.
int clampToInt(double value) {
    if (!(value > INT_MIN)) return INT_MIN; // also NaN
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(value); // fractions cut off
}

// A message id as an int; anything else counts as absent.
int idOf(const json& message) {
    // A missing id, a text, a fraction such as 7.5 or a number too large for int such as
    // 3000000000 all become 0, and the reply then carries 0.
    const auto it = message.find("id");
    if (it == message.end()) return 0;
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    } else if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(v);
    }
    return 0;
}

// Callers hold their own shared_ptr to the flag, so it can be read after the Instance is gone.
bool lockedAlive(AliveFlag& flag) {
    std::lock_guard<std::mutex> lock(flag.mutex);
    return flag.alive;
}

} // namespace

json jsonArg(const json& args, std::size_t i) {
    if (args.is_array() && args.size() > i) return args[i];
    return nullptr;
}

std::string stringArg(const json& args, std::size_t i) {
    if (args.is_array() && args.size() > i && args[i].is_string()) return args[i].get<std::string>();
    return "";
}

std::string fileExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string fileBaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string plainFileName(const std::string& name, const std::string& fallbackStem) {
    std::string plain = fileBaseName(name);
    // Control characters (NUL among them) could cut or disguise the name.
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    const std::string ext = fileExtension(plain);
    // "kick.trvn" has 9 characters, less 4 and the dot leaves "kick". "kick." has an empty
    // extension but does contain a dot, so it is cut to "kick" as well; "kick" without a dot stays
    // whole.
    std::string stem = ext.empty() && plain.find('.') == std::string::npos
                           ? plain
                           : plain.substr(0, plain.size() - ext.size() - 1);
    // ".trvn" leaves an empty stem and becomes the fallback plus ".trvn"; ".." is cut to "." above
    // and becomes the fallback alone.
    if (stem.empty() || stem == "." || stem == "..") stem = fallbackStem;
    return ext.empty() ? stem : stem + "." + ext;
}

std::vector<FolderFile> scanPresetFolder(const std::string& folder, std::size_t maxCount) {
    std::vector<FolderFile> files;
    if (maxCount == 0) return files;
    std::error_code ec;
    // With an error code nothing is thrown: a folder that cannot be opened gives an empty list,
    // and an error while advancing ends the loop with the files found so far.
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // Kept apart from ec, so that one unreadable entry is skipped without ending the scan.
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entryError) continue;
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        // A dot in first place means a name without a stem: ".trvn" is skipped, "Kick.TRVN" is
        // taken.
        if (dot == std::string::npos || dot == 0 || lower(name.substr(dot)) != ".trvn") continue;
        // Spares opening files of the wrong size. readBounded checks again, because the file may
        // change in between.
        const auto size = entry.file_size(entryError);
        if (entryError || size < 1 || size > folderFileLimit) continue;
        auto bytes = readBounded(entry.path(), folderFileLimit);
        if (bytes.empty()) continue;
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        files.push_back(FolderFile{std::move(relative), std::move(bytes)});
        // Only accepted files count towards the limit. Directory order is unspecified, so which
        // files make it in a larger folder is too.
        if (files.size() >= maxCount) break;
    }
    return files;
}

std::string pageJson(const json& value) {
    return jsonText(value);
}

namespace {

// The members of a message other than its arrays and objects, which are skipped while parsing.
json envelopeOf(const std::string& text) {
    // Without exceptions, broken text gives a discarded value, which is not an object and so fails
    // ours. The outermost object starts at depth 0 and is kept:
    // {"msg":"TARVEN","id":7,"args":[...]} still yields msg and id.
    return json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
            return depth == 0 ||
                   (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
        },
        false);
}

bool ours(const json& message) {
    if (!message.is_object()) return false;
    const auto msg = message.find("msg");
    // The type is tested before get_ref, which throws on a mismatch; the reference avoids copying
    // the text.
    return msg != message.end() && msg->is_string() && msg->get_ref<const std::string&>() == "TARVEN";
}

} // namespace

// False is returned only for text that is not ours. A message of ours that fails, or any exception
// on the way, still gives true, so the framework's handler does not see it.
bool Instance::onMessage(const std::string& text) {
    try {
        std::string error;
        auto parsed = parseBoundedJson(text, error);
        if (!parsed) {
            // No JSON: not taken. Nested past what any call needs: refused before any of it was built,
            // and answered.
            const json envelope = envelopeOf(text);
            if (!ours(envelope)) return false;
            // A message proves that the page is running. This must come before reply, which sends
            // nothing while pageOpen is false.
            pageOpen = true;
            log("Instance: page message refused: " + error);
            reply(idOf(envelope), "null");
            return true;
        }
        json& message = *parsed;
        if (!ours(message)) return false;
        pageOpen = true;
        // Args of another type than an array are passed on as they are; jsonArg and stringArg then
        // yield null and "".
        json args = json::array();
        if (const auto it = message.find("args"); it != message.end()) args = *it;
        std::string name;
        // A missing name stays empty, matches no call and is answered with null.
        if (const auto it = message.find("name"); it != message.end() && it->is_string())
            name = it->get<std::string>();
        call(idOf(message), name, args);
    } catch (const std::exception& e) {
        log(std::string("Instance: page message failed: ") + e.what());
    } catch (...) {
        log("Instance: page message failed");
    }
    return true;
}

// Every branch answers under the caller's id, either here or from the dialog's callback, which
// stays silent once the Instance is gone. An unknown name gets null, so the page is not left
// waiting.
void Instance::call(int id, const std::string& name, const json& args) {
    if (name == "gesture") {
        // Errors of the session are caught inside gesture, so true means received, not carried
        // out.
        gesture(jsonArg(args, 0));
        reply(id, "true");
    } else if (name == "requestModel") {
        // The snapshot is already JSON text and goes out without pageJson.
        reply(id, snapshotText(model));
    } else if (name == "requestLibrary") {
        reply(id, pageJson(model.libraryJson()));
    } else if (name == "requestChangelogs") {
        reply(id, pageJson(model.changelogsJson()));
    } else if (name == "fitHeight") {
        const json h = jsonArg(args, 0);
        if (h.is_number()) shell.fitHeight(clampToInt(h.get<double>()));
        reply(id, "true");
    } else if (name == "openUrl") {
        const std::string url = stringArg(args, 0);
        // Other schemes and plain paths are not opened, yet the answer is still true. The
        // comparison is case-sensitive.
        if (url.starts_with("https://") || url.starts_with("http://")) shellOpen(url);
        reply(id, "true");
    } else if (name == "openManual") {
        openManual();
        reply(id, "true");
    } else if (name == "saveFile") {
        saveFile(id, args); // may return after this Instance is gone: touch nothing after it
    } else if (name == "openFile") {
        openFile(id, args);
    } else if (name == "openFolder") {
        openFolder(id);
    } else {
        reply(id, "null");
    }
}

// A note is recorded before the gesture is routed: queueHostMidi, on the host's MIDI thread, must
// already find it when the host sends the same note back.
void Instance::gesture(const json& g) {
    if (g.is_object()) {
        const auto type = g.find("type");
        if (type != g.end() && type->is_string() && type->get_ref<const std::string&>() == "note") {
            int note = -1;
            if (const auto n = g.find("note"); n != g.end() && n->is_number()) {
                const double v = n->get<double>();
                // The range is tested before the cast, as note indexes arrays of 128: 60.7 gives
                // 60, while -1, 128 and NaN leave note at -1 and record nothing.
                if (v >= 0 && v < 128) note = static_cast<int>(v);
            }
            if (note >= 0) {
                bool on = false;
                if (const auto o = g.find("on"); o != g.end() && o->is_boolean()) on = o->get<bool>();
                noteHeld[static_cast<std::size_t>(note)].store(on, std::memory_order_release);
                // A release is stamped too. A key let go at 1000 ms keeps the host's copies of
                // that note out until 1250 ms, which covers a note-off that comes back late.
                notePressMs[static_cast<std::size_t>(note)].store(now(), std::memory_order_release);
            }
        }
    }
    if (session) {
        try {
            gestureRoute(g);
        } catch (const std::exception& e) {
            log(std::string("Instance: gesture failed: ") + e.what());
        } catch (...) {
            log("Instance: gesture failed");
        }
    }
}

void Instance::openManual() {
    const std::string path = shell.resourcesDir() + "/manual/index.html";
    std::error_code ec;
    // Opening the file tests that it can really be read, not just that it exists.
    const bool readable = fs::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
    if (!readable && std::string(TARVEN_MANUAL_URL).empty()) {
        log("Instance: no manual to open: " + path + " is missing and no web manual address was built in");
        return;
    }
    // The manual on disk wins over the web address.
    shellOpen(readable ? path : std::string(TARVEN_MANUAL_URL));
}

void Instance::saveFile(int id, const json& args) {
    const std::string asked = stringArg(args, 0);
    // Decoded now because args is only a reference and the dialog may answer later. The shared_ptr
    // lets copies of the callback share one buffer.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(base64Decode(stringArg(args, 1)));
    // Decided from the name as asked, since plainFileName needs the fallback stem before the
    // cleaned name exists.
    const bool backup = fileExtension(fileBaseName(asked)) == "trvn-backup";
    // The page's name comes from presets and files: only a plain name in the folder is proposed.
    const std::string fileName = plainFileName(asked, backup ? "TARVEN backup" : "TARVEN preset");
    // Taken from the cleaned name, so the dialog's extension matches the name it proposes.
    const std::string ext = fileExtension(fileName);
    const std::string title = ext == "trvn-backup" ? "Save TARVEN backup" : "Save TARVEN preset";
    auto flag = alive;
    saveFileDialog(title, fileName, ext, [this, flag, id, bytes](const std::string& path) {
        // The dialog may be answered after destruction, so no member is touched before this check.
        if (!lockedAlive(*flag)) return;
        // A cancelled dialog gives an empty path and is answered with false, the same as a failed
        // write.
        reply(id, !path.empty() && writeWhole(path, *bytes) ? "true" : "false");
    });
}

void Instance::openFile(int id, const json& args) {
    std::string ext = jsonArg(args, 0).is_string() ? stringArg(args, 0) : ".trvn";
    // Both ".bin" and "bin" are accepted; the titles and the dialog work with the form without the
    // dot.
    if (ext.starts_with('.')) ext.erase(0, 1);
    const std::string title = ext == "bin"           ? "Open TARVEN firmware image"
                              : ext == "trvn-backup" ? "Open TARVEN backup"
                                                     : "Open TARVEN preset";
    auto flag = alive;
    openFileDialog(title, {ext}, [this, flag, id](const std::string& path) {
        if (!lockedAlive(*flag)) return;
        // The size is checked before anything is read, and nothing past the limit is.
        const auto bytes = path.empty() ? std::vector<std::uint8_t>() : readBounded(path, openFileLimit);
        // Cancelling, an unreadable file, one over the limit and an empty one all look alike to
        // the page: null.
        if (bytes.empty()) {
            reply(id, "null");
            return;
        }
        json result = json::object();
        result["data"] = base64Encode(bytes);
        // The page gets the file's name only, not the folder it came from.
        result["name"] = fileBaseName(path);
        reply(id, pageJson(result));
    });
}

void Instance::openFolder(int id) {
    auto flag = alive;
    openFolderDialog("Import every TARVEN preset in a folder", [this, flag, id](const std::string& path) {
        if (!lockedAlive(*flag)) return;
        if (path.empty()) {
            reply(id, "null");
            return;
        }
        json list = json::array();
        // A folder without presets gives an empty list, which the page can tell from null for a
        // cancelled dialog. Files beyond folderImportLimit are left out without notice.
        for (const auto& file : scanPresetFolder(path, folderImportLimit)) {
            json entry = json::object();
            entry["data"] = base64Encode(file.data);
            entry["name"] = fileBaseName(file.path);
            entry["path"] = file.path;
            list.push_back(std::move(entry));
        }
        reply(id, pageJson(list));
    });
}

// The text is pasted into a script unchanged, so it must be valid JSON: id 7 with "true" runs
// __tarvenReply(7,true). The && skips the call when the page has not defined the function.
void Instance::reply(int id, const std::string& jsonText) {
    if (!pageOpen) return;
    shell.evaluateScript("window.__tarvenReply&&__tarvenReply(" + std::to_string(id) + "," + jsonText + ")");
}

void Instance::emitModel() {
    // Cleared first, so a snapshot that throws is not tried again on every tick, and changes made
    // while the page is closed do not keep the flag up.
    modelDirty = false;
    if (!pageOpen) return;
    shell.evaluateScript("window.__tarven&&__tarven.emit('model'," + snapshotText(model) + ")");
}

void Instance::setPageOpen(bool open) {
    pageOpen = open;
    // A page that opens has missed the earlier pushes, so the next tick sends it the whole model.
    if (open) modelDirty = true;
}

} // namespace tarven
