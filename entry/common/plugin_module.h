#pragma once
// What a plug-in module of the product does alike in every plug-in format on load and unload.
#include <functional>
#include <string>

namespace tarven {

// Asks the running editor of the current plug-in and returns at once; `answer` gets the chosen path
// when its dialog closes, or "" when there is none or it ends first.
using AskEditor = void (*)(const std::string& requestJson,
                           std::function<void(const std::string& path)> answer);

// The module's set-up, at each load: the core's file dialogs open in the plug-in's editor program,
// never in the host's process, and the program's log goes to the system log, never to the host's
// standard error (the CLAP wrapper offers the lines of its instances' work to their host's log first).
void setUpPluginModule(AskEditor ask);

// The module's last unload, which returns at once: when a detached thread of the core (a fetch, a
// reaper) ever ran, the module stays mapped, as it may still return into it, and so does its log;
// else dialogs and the log go back to the process's defaults and what ALSA cached for it is freed.
void releasePluginModule();

} // namespace tarven
