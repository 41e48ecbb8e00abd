/*
 * Counts the host's init and deinit calls and keeps one descriptor between the first and the last
 * of them. `mutex` guards the count, the path and the descriptor and is held only briefly.
 * Building an instance takes `createMutex` instead, so a slow build does not block the other
 * calls.
 */
#include "entry/clap/clap_module.h"

#include <cstring>

namespace tarven::clapentry {

Descriptor::Descriptor(const DescriptorTexts& t) : texts(t) {
    // The pointers are taken from the member `texts` and not from the parameter, which may be gone
    // once the constructor returns.
    for (const std::string& f : texts.features) features.push_back(f.c_str());
    features.push_back(nullptr);
    desc.clapVersion = iplug::clap::abiVersion;
    desc.id = texts.id.c_str();
    desc.name = texts.name.c_str();
    desc.vendor = texts.vendor.c_str();
    desc.url = texts.url.c_str();
    desc.manualUrl = texts.manualUrl.c_str();
    desc.supportUrl = texts.supportUrl.c_str();
    desc.version = texts.version.c_str();
    desc.description = texts.description.c_str();
    // Taken last, since a further push_back could move the array.
    desc.features = features.data();
}

ClapModule::ClapModule(DescriptorTexts t, Maker m) : texts(std::move(t)), maker(std::move(m)) {}

bool ClapModule::init(const char* pluginPath) {
    try {
        std::lock_guard lock(mutex);
        // A repeated init keeps the descriptor: hosts may already hold pointers into it.
        if (inits == 0) {
            // Made before the count rises: if this throws, the count stays 0 and the next init
            // tries again.
            current = std::make_shared<const Descriptor>(texts);
            path = pluginPath ? pluginPath : "";
        }
        ++inits;
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapModule::deinit() {
    // Declared outside the locked block so that the descriptor, if this was its last owner, is
    // destroyed after the mutex is free.
    std::shared_ptr<const Descriptor> released;
    {
        std::lock_guard lock(mutex);
        if (inits == 0) return false; // more deinits than inits: nothing left to undo
        if (--inits > 0) return false;
        path.clear();
        released = std::move(current);
    }
    // Freed here unless a live instance still shares it.
    return true;
}

const iplug::clap::PluginDescriptor* ClapModule::descriptor(std::uint32_t index) const {
    std::lock_guard lock(mutex);
    if (index != 0 || !current) return nullptr;
    return current->record();
}

const iplug::clap::Plugin* ClapModule::create(const iplug::clap::Host* host, const char* pluginId) {
    try {
        std::shared_ptr<const Descriptor> desc;
        {
            std::lock_guard lock(mutex);
            // This share keeps the descriptor alive through the build even if the last deinit runs
            // meanwhile.
            desc = current;
        }
        if (!desc || !host || !pluginId || std::strcmp(pluginId, desc->record()->id) != 0) return nullptr;
        std::lock_guard building(createMutex);
        return maker ? maker(std::move(desc), host) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::string ClapModule::pluginPath() const {
    std::lock_guard lock(mutex);
    return path;
}

int ClapModule::initCount() const {
    std::lock_guard lock(mutex);
    return inits;
}

} // namespace tarven::clapentry
