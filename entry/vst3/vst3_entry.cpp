// The VST3 module's entry points: the factory with its one class, and the module's load and unload.
#include <mutex>
#include <new>

#include "entry/vst3/vst3_plugin_info.h"
#include "framework/vst3/vst3_factory.h"

#define TARVEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex factoryMutex;
vst3::Factory* factory = nullptr; // guarded by factoryMutex
int moduleEntries = 0;            // guarded by factoryMutex

vst3::FUnknown* makePluginInstance(void* context) {
    static std::mutex creation; // hosts may create instances from several threads at once
    std::lock_guard<std::mutex> lock(creation);
    return tarven::vst3CreatePlugin(context);
}

void forgetFactory(vst3::Factory* gone) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    if (factory == gone) factory = nullptr;
}

vst3::Factory* makeFactory() {
    auto* made = new vst3::Factory(tarven::vst3FactoryRecord());
    vst3::ClassRecord record = tarven::vst3ClassRecord();
    record.create = makePluginInstance;
    made->registerClass(std::move(record));
    made->onLastRelease = forgetFactory;
    return made;
}

} // namespace

TARVEN_EXPORT vst3::IPluginFactory* GetPluginFactory() {
    try {
        std::lock_guard<std::mutex> lock(factoryMutex);
        // A factory the host released to zero is gone; the next one is made whole again.
        if (factory && factory->tryAddRef()) return factory;
        factory = makeFactory();
        return factory;
    } catch (...) {
        return nullptr;
    }
}

TARVEN_EXPORT bool ModuleEntry(void*) {
    try {
        std::lock_guard<std::mutex> lock(factoryMutex);
        if (moduleEntries++ == 0) tarven::vst3ModuleInit();
        return true;
    } catch (...) {
        return false;
    }
}

TARVEN_EXPORT bool ModuleExit() {
    try {
        std::lock_guard<std::mutex> lock(factoryMutex);
        if (moduleEntries == 0) return false;
        if (--moduleEntries == 0) tarven::vst3ModuleExit();
        return true;
    } catch (...) {
        return false;
    }
}
