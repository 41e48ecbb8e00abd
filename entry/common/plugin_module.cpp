#include "entry/common/plugin_module.h"

#include <dlfcn.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "device/midi_libraries.h"
#include "framework/log.h"

namespace tarven {

namespace {

void dialogInEditor(const DialogRequest& r, const PathCallback& done, AskEditor ask) {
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
    const bool save = r.kind == DialogRequest::Kind::Save;
    ask(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        [done, save, ext = r.defaultExtension](const std::string& chosen) {
            std::string path = chosen;
            // A typed name without an extension gets the proposed one, as the system dialogs do.
            if (!path.empty() && save && !ext.empty() &&
                std::filesystem::path(path).filename().string().find('.') == std::string::npos)
                path += "." + ext;
            if (done) done(path);
        });
}

void toSystemLog(const std::string& line) {
    iplug::SendToSystemLog("/dev/log", "TARVEN Configurator", line);
}

} // namespace

void setUpPluginModule(AskEditor ask) {
    iplug::SetLogSink(&toSystemLog);
    if (!ask) return;
    setDialogRoute([ask](const DialogRequest& r, PathCallback done) { dialogInEditor(r, done, ask); });
}

void releasePluginModule() {
    setDialogRoute({});
    // Fetches and reapers run detached, and a fetch may wait 15 s for its server: the host's thread
    // is not held for them. A thread that ran may still be on its way out through the module's code,
    // so the module stays mapped; the log stays as it is, its sink mapped with it.
    if (detachedThreadsStarted() > 0) {
        Dl_info info{};
        // This code is linked into the module itself, so its address names the module's file.
        if (dladdr(reinterpret_cast<const void*>(&releasePluginModule), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return;
    }
    // The module and the libraries it brought go now; what ALSA cached would stay behind.
    iplug::SetLogSink(nullptr);
    releaseAlsaConfiguration();
}

} // namespace tarven
