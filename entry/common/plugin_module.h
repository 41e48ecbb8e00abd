#pragma once
// What a plug-in module of the product does alike in every plug-in format on load and unload.
#include <functional>
#include <string>

namespace tarven {

// Asks the running editor of the current plug-in and returns at once; `answer` gets the chosen path
// when its dialog closes, or "" when there is none or it ends first.
using AskEditor = void (*)(const std::string& requestJson,
                           std::function<void(const std::string& path)> answer);

// The core's file dialogs open in the plug-in's editor program, never in the host's process.
void routeDialogsToEditor(AskEditor ask);

// The module's last unload: dialogs go back to the system's, and the module stays mapped while a
// detached thread of the core may still return into it; else what ALSA cached for it is freed.
void releasePluginModule();

} // namespace tarven
