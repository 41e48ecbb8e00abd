#include "entry/vst3/vst3_plugin_info.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "framework/vst3/plug_vst3.h"

namespace tarven {

vst3::FactoryRecord vst3FactoryRecord() {
    vst3::FactoryRecord r;
    r.vendor = "Brenwick";
    r.url = TARVEN_VENDOR_URL;
    r.email = TARVEN_VENDOR_EMAIL;
    r.flags = vst3::PFactoryInfo::kUnicode;
    return r;
}

vst3::ClassRecord vst3ClassRecord() {
    vst3::ClassRecord c;
    c.cid = vst3ClassId;
    c.cardinality = vst3::PClassInfo::kManyInstances;
    c.category = vst3::kVstAudioEffectClass;
    c.name = "TARVEN Configurator";
    c.classFlags = vst3::kSimpleModeSupported;
    c.subCategories = "Instrument|External";
    c.vendor = "";
    c.version = "2.0.3";
    c.sdkVersion = "VST 3.8.1";
    return c;
}

vst3::FUnknown* vst3CreatePlugin(void* context) {
    try {
        iplug::InstanceInfo info;
        info.hostContext = context;
        std::unique_ptr<iplug::IPlugWrapperBase> plug = iplug::MakePlug(info);
        auto* vst = dynamic_cast<iplug::IPlugVST3*>(plug.get());
        if (!vst) return nullptr;
        plug.release(); // from here on the host's references own it
        return vst->HostInterface();
    } catch (...) {
        return nullptr;
    }
}

namespace {

// A plug-in's file dialogs open in its editor program, never in the host's process.
std::string dialogInEditor(const DialogRequest& r) {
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
    std::string path = iplug::IPlugVST3::AskEditorOfCurrent(request.dump());
    // A typed name without an extension gets the proposed one, as the system dialogs do.
    if (!path.empty() && r.kind == DialogRequest::Kind::Save && !r.defaultExtension.empty() &&
        std::filesystem::path(path).filename().string().find('.') == std::string::npos)
        path += "." + r.defaultExtension;
    return path;
}

} // namespace

void vst3ModuleInit() {
    setDialogHandler(dialogInEditor);
}

void vst3ModuleExit() {
    setDialogHandler({});
    // Fetches and reapers run detached; the module stays mapped while one may still return into it.
    const bool idle = waitForDetachedThreads(10000);
    if (!idle || detachedThreadsStarted() > 0) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&vst3ModuleExit), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace tarven
