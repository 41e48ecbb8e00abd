// The module's entry points linked into this process, where the dialogs they route can be watched:
// a host may enter the module more than once, and only its last exit lets the module go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/services.h"
#include "entry/vst3/vst3_plugin_info.h"
#include "tests/entry/vst3/vst3_host.h"

extern "C" vst3::IPluginFactory* GetPluginFactory();
extern "C" bool ModuleEntry(void*);
extern "C" bool ModuleExit();

namespace {

using namespace vst3test;

TEST(Vst3ModuleEntry, TwoEntriesAndOneExitLeaveTheModuleWorking) {
    setenv("TARVEN_SIMULATE", "1", 1);
    int systemDialogs = 0;
    tarven::SystemServices services;
    services.dialog = [&](const tarven::DialogRequest&) {
        ++systemDialogs;
        return std::string();
    };
    tarven::registerSystemServices(services);
    const auto dialogReachesTheSystem = [&] {
        const int before = systemDialogs;
        tarven::openFileDialog("Open", {"trvn"}, [](const std::string&) {});
        return systemDialogs > before;
    };

    ASSERT_TRUE(ModuleEntry(nullptr));
    ASSERT_TRUE(ModuleEntry(nullptr));
    ASSERT_TRUE(ModuleExit());
    // Entered once more than left: dialogs still open in the plug-in's editor, never in the host's
    // process, and the factory makes working plug-ins.
    EXPECT_FALSE(dialogReachesTheSystem());
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(tarven::vst3ClassId.bytes, IComponent::iid.bytes, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    HostApplication host;
    EXPECT_EQ(component->initialize(&host), kResultOk);
    MemoryStream state;
    EXPECT_EQ(component->getState(&state), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    component->release();
    factory->release();

    ASSERT_TRUE(ModuleExit());
    EXPECT_TRUE(dialogReachesTheSystem()) << "the last exit gives the dialogs back";
    EXPECT_FALSE(ModuleExit()) << "an exit without an entry is refused";
    tarven::registerSystemServices({});
}

} // namespace
