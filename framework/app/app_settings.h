#pragma once
// The standalone's settings file: "settings.ini" in the user's config folder under the bundle name.
#include <string>

namespace iplug {

struct AppSettings {
    int width = 0; // editor size; 0 until chosen
    int height = 0;
    std::string midiInput;   // port name; "" for none
    std::string midiOutput;  // port name; "" for none
    std::string audioDevice; // device name; "" for the default output

    bool operator==(const AppSettings&) const = default;
};

// <config folder>/<bundleName>/settings.ini
std::string SettingsPath(const std::string& bundleName);

// Reads the file. A missing or damaged file, or one that is no regular file of a sane size, gives
// `defaults` and rewrite = true (the caller writes it back); a value out of its range takes its
// default alone. `error` says what was wrong. Never waits on what sits at the path.
AppSettings LoadSettings(const std::string& path, const AppSettings& defaults, bool& rewrite,
                         std::string& error);
// Writes the whole file (through a temporary file, so a crash never leaves half of one). False with
// the reason when it cannot be written.
bool SaveSettings(const std::string& path, const AppSettings& settings, std::string& error);

} // namespace iplug
