#pragma once
// What a plug-in module of the product does alike in every plug-in format on load and unload.
#include <string>

namespace tarven {

// Asks the running editor of the current plug-in; the chosen path, or "" when there is none.
using AskEditor = std::string (*)(const std::string& requestJson);

// The core's file dialogs open in the plug-in's editor program, never in the host's process.
void routeDialogsToEditor(AskEditor ask);

// The module's last unload: dialogs go back to the system's, and the module stays mapped while a
// detached thread of the core may still return into it; else what ALSA cached for it is freed.
void releasePluginModule();

} // namespace tarven
