#pragma once
// The operating-system services the core and the plug-in class use: HTTP GET, the file dialogs, the
// resources folder, the work area, the environment, the log, opening things with the desktop, and
// UTF-8 / UTF-16 conversion. Every text that crosses these functions is UTF-8.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/host.h"

namespace tarven {

// Blocking GET of an http or https address; calls cb once, on the calling thread. Redirects stay on
// http and https and never step down from https to http.
void httpGet(const std::string& url, FetchCallback cb);
// Runs httpGet on a new detached thread; throws std::system_error when no thread can be started.
void startFetchThread(const std::string& url, FetchCallback cb);
// The detached threads (fetches, the reaper of shellOpen), for a plug-in module about to be unloaded:
// waits until none runs (false when some still do after the time), and how many were ever started.
bool waitForDetachedThreads(int timeoutMs);
std::size_t detachedThreadsStarted();

// Bodies larger than this are not read (the answer counts as broken off).
inline constexpr std::size_t httpBodyLimit = std::size_t{64} << 20;
// Certificate authorities to trust instead of the system's; "" restores them. For tests only.
void setHttpCaFile(const std::string& path);

// Dialog completions get the chosen path, or "" on cancel or failure.
using PathCallback = std::function<void(const std::string& path)>;

// Each calls back exactly once, on the UI thread: before it returns with the system's dialogs (modal)
// and a test's handler; when the dialog closes, after it returned, where a route shows dialogs
// elsewhere (a plug-in's editor program), while the host's interface runs on.
void openFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                    PathCallback callback);
void saveFileDialog(const std::string& title, const std::string& name, const std::string& extension,
                    PathCallback callback);
void openFolderDialog(const std::string& title, PathCallback callback);

// What a dialog shows, as handed to the system's dialog or to a test's handler.
struct DialogRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;
    std::string filterName;            // "" shows no file-type filter
    std::vector<std::string> patterns; // "*.ext"
    std::string proposedName;          // save only
    std::string defaultExtension;      // save only; added to a typed name without one
    std::string acceptLabel;           // "" keeps the system's
    std::string startFolder;           // "" leaves it to the system
};
// A handler answers every dialog instead of the system (tests have no screen); an empty one restores
// the system's dialogs. UI thread only.
using DialogHandler = std::function<std::string(const DialogRequest&)>;
void setDialogHandler(DialogHandler handler);
// A route shows the dialogs somewhere that answers later: it returns at once and calls `done` exactly
// once, on the UI thread. A test's handler goes first; an empty route restores the system's dialogs.
using DialogRoute = std::function<void(const DialogRequest&, PathCallback done)>;
void setDialogRoute(DialogRoute route);

// The services that need the desktop's toolkit. Only programs that may load it register them, at
// start (a plug-in never does: its host may run another toolkit). Without them the dialogs give ""
// and the work area is 900.
struct SystemServices {
    // The path the user chose, "" on cancel or failure; the caller adds a save's default extension.
    std::function<std::string(const DialogRequest&)> dialog;
    // In 96-dpi pixels; 0 or less when unknown.
    std::function<int()> workAreaHeight;
};
// Empty members, or an empty struct, restore the fallbacks.
void registerSystemServices(SystemServices services);

// The user's Documents folder, or "" when it is unknown or missing.
std::string documentsFolder();

// The resources folder for the module that holds `addressInModule` (null: this code's own module):
// "Resources" beside the module's file, then one level up, then the installed data folder seen from
// the module's folder (prefix/share/... from prefix/bin), the first that holds web/index.html;
// otherwise the installed data folder of the configured prefix. No trailing separator.
std::string findResourcesDir(const void* addressInModule = nullptr);
// The same search, from the module's file path.
std::string findResourcesDirFrom(const std::string& moduleFile);
// Path of the file of the module that holds the address, or "".
std::string moduleFilePath(const void* addressInModule);
// Where an installed program keeps its resources.
std::string installedResourcesDir();

// Height of the primary monitor's work area in 96-dpi pixels; 900 when there is none.
int workAreaHeight();
// Device pixels at `dpi` expressed in 96-dpi pixels, rounded; a dpi of 0 counts as 96.
int dipHeight(int devicePixels, int dpi);

// "" when unset.
std::string getEnvUtf8(const std::string& name);
// One line of the program's log, "TARVEN Configurator: " first: standard error in the standalone, the
// host's or the system's log in a plug-in (iplug::SetLogSink).
void debugLog(const std::string& message);
// Opens a web address or file with the desktop's default program; the result is ignored.
void shellOpen(const std::string& target);
// The program shellOpen starts, looked up on PATH.
inline constexpr const char* shellOpenProgram = "xdg-open";

// Invalid sequences become U+FFFD; the result ends at the first NUL.
std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);

} // namespace tarven
