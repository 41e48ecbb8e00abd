/*
 * Supplies the records the VST3 factory shows to hosts, makes plug-in objects, and passes module
 * load and unload on to the set-up shared by the plug-in formats. The entry points call
 * vst3ModuleInit on the first module entry and vst3ModuleExit on the last exit.
 */
#include "entry/vst3/vst3_plugin_info.h"

#include <memory>

#include "entry/common/plugin_module.h"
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
        // The unique_ptr still owns the object here and deletes it when it offers no VST3
        // interface.
        if (!vst) return nullptr;
        plug.release(); // from here on the host's references own it
        return vst->HostInterface();
    } catch (...) {
        return nullptr;
    }
}

void vst3ModuleInit() {
    // Gives the core's file dialogs their way to the VST3 editor.
    setUpPluginModule(&iplug::IPlugVST3::AskEditorOfCurrent);
}

void vst3ModuleExit() {
    releasePluginModule();
}

} // namespace tarven
