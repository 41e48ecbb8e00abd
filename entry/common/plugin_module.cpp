#include "entry/common/plugin_module.h"

#include <dlfcn.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "device/midi_libraries.h"

namespace tarven {

namespace {

std::string dialogInEditor(const DialogRequest& r, AskEditor ask) {
    const char* kind = r.kind == DialogRequest::Kind::Save     ? "save"
                       : r.kind == DialogRequest::Kind::Folder ? "folder"
                                                               : "open";
    const nlohmann::json request = {
        {"kind", kind},
        {"title", r.title},
        {"filterName", r.filterName},
        {"patterns", r.patterns},
        {"proposedName", r.proposedName},
        {"defaultExtension", r.defaultExtension},
        {"acceptLabel", r.acceptLabel},
        {"startFolder", r.startFolder},
    };
    std::string path = ask(request.dump());
    // A typed name without an extension gets the proposed one, as the system dialogs do.
    if (!path.empty() && r.kind == DialogRequest::Kind::Save && !r.defaultExtension.empty() &&
        std::filesystem::path(path).filename().string().find('.') == std::string::npos)
        path += "." + r.defaultExtension;
    return path;
}

} // namespace

void routeDialogsToEditor(AskEditor ask) {
    if (!ask) return;
    setDialogHandler([ask](const DialogRequest& r) { return dialogInEditor(r, ask); });
}

void releasePluginModule() {
    setDialogHandler({});
    // Fetches and reapers run detached; the module stays mapped while one may still return into it.
    const bool idle = waitForDetachedThreads(10000);
    if (!idle || detachedThreadsStarted() > 0) {
        Dl_info info{};
        // This code is linked into the module itself, so its address names the module's file.
        if (dladdr(reinterpret_cast<const void*>(&releasePluginModule), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return;
    }
    // The module and the libraries it brought go now; what ALSA cached would stay behind.
    releaseAlsaConfiguration();
}

} // namespace tarven
