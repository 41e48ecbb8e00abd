// The two records a CLAP host looks up in the module, and the one plug-in they describe.
#include <memory>
#include <string>

#include "entry/clap/clap_module.h"
#include "entry/common/plugin_module.h"
#include "framework/clap/clap_wrapper.h"

namespace {

using tarven::clapentry::ClapModule;
using tarven::clapentry::Descriptor;
using tarven::clapentry::DescriptorTexts;
namespace clap = iplug::clap;

DescriptorTexts descriptorTexts() {
    DescriptorTexts t;
    t.id = TARVEN_CLAP_ID;
    t.name = "TARVEN Configurator";
    t.vendor = "Brenwick";
    t.url = TARVEN_PROGRAM_URL;
    t.manualUrl = std::string(TARVEN_PROGRAM_URL) + "/manual/";
    t.supportUrl = TARVEN_SUPPORT_URL;
    t.version = "2.0.3";
    t.description = "Edits and manages the Brenwick TARVEN synthesizer";
    t.features = {clap::feature::instrument, clap::feature::synthesizer, clap::feature::utility};
    return t;
}

const clap::Plugin* makePlugin(std::shared_ptr<const Descriptor> desc, const clap::Host* host) {
    iplug::ClapInstanceContext context;
    // The context lives on this stack frame, so its address is good only during this call. Sharing
    // desc through keepAlive lets the descriptor's texts outlast the module's last deinit.
    context.host = host;
    context.descriptor = desc->record();
    context.keepAlive = desc;
    iplug::InstanceInfo info;
    info.hostContext = &context;
    std::unique_ptr<iplug::IPlugWrapperBase> plug = iplug::MakePlug(info);
    auto* clapPlug = dynamic_cast<iplug::IPlugCLAP*>(plug.get());
    // A wrapper of another kind is still owned by plug here and is deleted on return.
    if (!clapPlug) return nullptr;
    plug.release(); // the host's destroy deletes it
    return clapPlug->GetClapPlugin();
}

// Built on first use, which C++ guards against concurrent callers, so loading the library runs no
// constructor for it.
ClapModule& module() {
    static ClapModule instance(descriptorTexts(), &makePlugin);
    return instance;
}

// The host calls through a C interface, which no exception may cross; a failure becomes false.
bool entryInit(const char* path) {
    try {
        tarven::setUpPluginModule(&iplug::IPlugCLAP::AskEditorOfCurrent);
        return module().init(path);
    } catch (...) {
        return false;
    }
}

void entryDeinit() {
    try {
        // After two counted inits the first deinit releases nothing; only the last one does.
        if (module().deinit()) tarven::releasePluginModule();
    } catch (...) {}
}

// Declared ahead because clap_entry needs its address, while its body needs clap_factory, defined
// after that.
const void* entryGetFactory(const char* id);

std::uint32_t factoryCount(const clap::PluginFactory*) {
    return 1;
}

const clap::PluginDescriptor* factoryDescriptor(const clap::PluginFactory*, std::uint32_t index) {
    try {
        return module().descriptor(index);
    } catch (...) {
        return nullptr;
    }
}

const clap::Plugin* factoryCreate(const clap::PluginFactory*, const clap::Host* host, const char* id) {
    try {
        return module().create(host, id);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {
// A const object at namespace scope is otherwise local to its source file; these declarations give
// both records names a host can look up.
__attribute__((visibility("default"))) extern const clap::PluginEntry clap_entry;
__attribute__((visibility("default"))) extern const clap::PluginFactory clap_factory;
}

const clap::PluginEntry clap_entry{clap::abiVersion, &entryInit, &entryDeinit, &entryGetFactory};
const clap::PluginFactory clap_factory{&factoryCount, &factoryDescriptor, &factoryCreate};

namespace {
const void* entryGetFactory(const char* id) {
    // The null test must come first, as a std::string cannot be made from null. The string
    // compares the text, not the pointers.
    if (!id || std::string(id) != clap::pluginFactoryId) return nullptr;
    return &clap_factory;
}
} // namespace
