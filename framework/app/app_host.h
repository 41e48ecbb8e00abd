#pragma once
// The standalone host: the single-instance guard, the settings file, the main window with the page,
// the menu (preferences, screenshot, quit), the MIDI devices and the audio output around one plug-in
// object made by MakePlug.
#include <functional>
#include <memory>
#include <string>

#include "framework/app/app_midi.h"
#include "framework/wrapper.h"

namespace iplug {

struct AppOptions {
    // Makes the plug-in object (the program's MakePlug).
    std::function<std::unique_ptr<IPlugWrapperBase>(const InstanceInfo&)> makePlug;
    // Names the single-instance guard and the settings folder.
    std::string bundleName;
    // MIDI ports not offered in the preferences (the plug-in's own links).
    AppMidi::PortFilter hideMidiPort;
    // An environment variable that, set to "1", makes the host answer test requests on standard
    // input and output (see test_probe.h); "" for none.
    std::string testProbeVariable;
};

// The text a start without a display ends with (exit code 1).
inline constexpr const char* kNoDisplayText = "no display: start it from a desktop session or under xvfb-run";

// Runs the application to its end; the process's exit code.
int RunStandalone(int argc, char** argv, const AppOptions& options);

} // namespace iplug
