/*
 * Reads and writes the host's settings as an ini file through GLib's key file functions.
 * LoadSettings() gets the bytes from readSettingsFile(), parses them and fills gaps from the
 * caller's defaults; it sets `rewrite` when the file should be replaced, and leaves the writing to
 * the caller. SaveSettings() makes the folder if needed and writes the groups and keys that
 * LoadSettings() looks up.
 */
#include "framework/app/app_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <glib.h>
#include <glib/gstdio.h>

namespace iplug {

namespace {

// Group names shared by loading and saving; changing one makes the values in existing files fall
// back to the defaults.
constexpr const char* kWindow = "window";
constexpr const char* kMidi = "midi";
constexpr const char* kAudio = "audio";

// The text of a key; `fallback` when it is absent or not UTF-8.
std::string textKey(GKeyFile* file, const char* group, const char* key, const std::string& fallback) {
    // Null comes back for an absent key and for text that GLib cannot convert. The string belongs
    // to the caller, so it is copied and then freed.
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (!value) return fallback;
    std::string out = value;
    g_free(value);
    return g_utf8_validate(out.c_str(), -1, nullptr) ? out : fallback;
}

// Tells an absent key from a broken one. Without a width line the fallback is used quietly; with
// "width=abc" it is used too, but `bad` is set. `bad` is never cleared here, so one variable can
// gather the result of several calls.
int intKey(GKeyFile* file, const char* group, const char* key, int fallback, bool& bad) {
    GError* err = nullptr;
    const gint value = g_key_file_get_integer(file, group, key, &err);
    if (err) {
        const bool absent = g_error_matches(err, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND) ||
                            g_error_matches(err, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND);
        bad = bad || !absent;
        g_error_free(err);
        return fallback;
    }
    return value;
}

// Far more than the few keys need.
constexpr off_t kMaxSettingsBytes = 1 << 20;

// The file's bytes when it is a regular file of a sane size; nothing, with the reason, otherwise. A
// FIFO or a device is never waited on: opened without blocking, looked at, then read.
std::optional<std::string> readSettingsFile(const std::string& path, bool& missing, std::string& error) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        missing = errno == ENOENT;
        error =
            missing ? "no settings file" : std::string("settings file not readable: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> bytes;
    // Checks the open descriptor, not the path, so the file examined is the one that is read even
    // if the path changes in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the settings file is not a regular file";
    } else if (st.st_size > kMaxSettingsBytes) {
        error = "the settings file is too large";
    } else {
        std::string data(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        bool failed = false;
        // read() may return fewer bytes than asked, so it repeats until the size is reached. An
        // interrupted call is retried, and 0 means that the file ended early.
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Half a file read is not the file: the defaults then, as for a damaged one.
        if (failed) {
            error = std::string("settings file not readable: ") + std::strerror(errno);
        } else {
            // Cuts off the zero bytes left over when the file shrank after its size was taken.
            data.resize(done);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

// Builds settings.ini in a folder named after the bundle, under the user's config directory.
std::string SettingsPath(const std::string& bundleName) {
    gchar* path = g_build_filename(g_get_user_config_dir(), bundleName.c_str(), "settings.ini", nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

// Always returns usable settings: the defaults for a file that is absent, unreadable or cannot be
// parsed, otherwise the file's values with gaps filled. `error` holds the reason whenever
// `rewrite` is set.
AppSettings LoadSettings(const std::string& path, const AppSettings& defaults, bool& rewrite,
                         std::string& error) {
    rewrite = false;
    error.clear();
    bool missing = false;
    const auto bytes = readSettingsFile(path, missing, error);
    if (!bytes) {
        rewrite = true;
        return defaults;
    }
    GKeyFile* file = g_key_file_new();
    GError* err = nullptr;
    if (!g_key_file_load_from_data(file, bytes->data(), bytes->size(), G_KEY_FILE_NONE, &err)) {
        error = std::string("damaged settings file: ") + err->message;
        g_error_free(err);
        g_key_file_free(file);
        rewrite = true;
        return defaults;
    }
    AppSettings s = defaults;
    bool bad = false;
    s.width = intKey(file, kWindow, "width", defaults.width, bad);
    s.height = intKey(file, kWindow, "height", defaults.height, bad);
    s.midiInput = textKey(file, kMidi, "input", defaults.midiInput);
    s.midiOutput = textKey(file, kMidi, "output", defaults.midiOutput);
    s.audioDevice = textKey(file, kAudio, "device", defaults.audioDevice);
    g_key_file_free(file);
    // Width and height are replaced as a pair, so a file with width 0 and height 600 gives the
    // default for both and not a mix.
    if (s.width <= 0 || s.height <= 0) {
        s.width = defaults.width;
        s.height = defaults.height;
        bad = true;
    }
    // Only the faulty numbers were replaced; the device names read above are kept and survive the
    // rewrite.
    if (bad) {
        error = "settings file with values out of range";
        rewrite = true;
    }
    return s;
}

bool SaveSettings(const std::string& path, const AppSettings& s, std::string& error) {
    gchar* dir = g_path_get_dirname(path.c_str());
    // Succeeds when the folder is already there. Folders it creates are open to their owner only.
    const int made = g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    if (made != 0) {
        error = "cannot make the settings folder";
        return false;
    }
    GKeyFile* file = g_key_file_new();
    g_key_file_set_integer(file, kWindow, "width", s.width);
    g_key_file_set_integer(file, kWindow, "height", s.height);
    g_key_file_set_string(file, kMidi, "input", s.midiInput.c_str());
    g_key_file_set_string(file, kMidi, "output", s.midiOutput.c_str());
    g_key_file_set_string(file, kAudio, "device", s.audioDevice.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    g_key_file_free(file);
    GError* err = nullptr;
    // GLib writes a temporary file and renames it over the old one, so a failed write leaves the
    // previous settings in place.
    const bool ok = g_file_set_contents(path.c_str(), data, static_cast<gssize>(length), &err);
    g_free(data);
    if (!ok) {
        error = err ? err->message : "cannot write the settings file";
        if (err) g_error_free(err);
    }
    return ok;
}

} // namespace iplug
