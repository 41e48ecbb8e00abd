// What the module leaves in its host's process: nothing on standard error, without a MIDI system or
// with the simulated instrument, and no memory per load and unload. Each case runs in a child process
// of its own, where the module is loaded as a host without ALSA or JACK loads it: its libraries come
// and go with it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/entry/vst3/vst3_host.h"
#include "tests/support/forked_host.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVEN_TEST_ASAN 1
#endif
#ifdef TARVEN_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

using namespace vst3test;
using tarven::test::ForkedHost;
using tarven::test::inForkedHost;

namespace {

const char cid[16] = {'\xF2', '\xAE', '\xE7', '\x0D', '\x00', '\xDE', '\x4F', '\x4E',
                      '\x42', '\x6E', '\x77', '\x6B', '\x54', '\x72', '\x76', '\x63'};

// No instrument and no MIDI system: no simulation, and a JACK server name that no server uses.
void withoutMidiSystem() {
    ::unsetenv("TARVEN_SIMULATE");
    ::unsetenv("TARVEN_MIDI_API");
    ::setenv("JACK_DEFAULT_SERVER", ("tarven-absent-" + std::to_string(::getpid())).c_str(), 1);
}

// One load of the module as a host makes it: an instance created, initialized, given to whileLive,
// and released, then the module let go. Nothing of the module's libraries is held here beyond it.
bool loadCycle(FILE* report, const std::function<bool(IComponent*)>& whileLive = {}) {
    void* handle = ::dlopen(TARVEN_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(report, "dlopen: %s\n", ::dlerror());
        return false;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle, "GetPluginFactory"));
    bool ok = entry && exit && getFactory && entry(handle);
    if (ok) {
        IPluginFactory* factory = getFactory();
        HostApplication host;
        void* obj = nullptr;
        ok = factory && factory->createInstance(cid, IComponent::iid.bytes, &obj) == kResultOk && obj;
        if (ok) {
            auto* component = static_cast<IComponent*>(obj);
            ok = component->initialize(&host) == kResultOk;
            if (ok && whileLive) ok = whileLive(component);
            component->terminate();
            component->release();
        }
        if (factory) factory->release();
        ok = exit() && ok;
    }
    ::dlclose(handle);
    if (!ok) std::fprintf(report, "the plug-in did not load and unload\n");
    return ok;
}

// Heap bytes in use, from whichever allocator this build has.
long long heapInUse() {
#ifdef TARVEN_TEST_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

bool loaded(const char* library) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

TEST(Vst3HostProcess, NothingOnStandardErrorWithoutAMidiSystem) {
    // The system's ALSA configuration (this machine may or may not have a sequencer), and one that
    // knows no sequencer at all, which ALSA complains about on any machine.
    const std::string noSequencer = ::testing::TempDir() + "tarven-no-sequencer.conf";
    std::ofstream(noSequencer) << "# no sequencer here\n";
    for (const char* config : {"", noSequencer.c_str()}) {
        const ForkedHost child = inForkedHost([config](FILE* report) {
            withoutMidiSystem();
            if (*config) ::setenv("ALSA_CONFIG_PATH", config, 1);
            return loadCycle(report) ? 0 : 1;
        });
        EXPECT_EQ(child.status, 0) << child.report;
        EXPECT_EQ(child.stderrText, "") << "ALSA configuration: " << (*config ? config : "the system's");
    }
}

TEST(Vst3HostProcess, NothingOnStandardErrorFromALiveInstanceWithTheSimulatedInstrument) {
    const ForkedHost child = inForkedHost([](FILE* report) {
        withoutMidiSystem();
        ::setenv("TARVEN_SIMULATE", "1", 1);
        // The core's ticks run on the module's timer thread; the instrument has answered (and the
        // core logged its version) once its edit buffer is in the state.
        return loadCycle(report,
                         [report](IComponent* component) {
                             const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                             while (std::chrono::steady_clock::now() < end) {
                                 MemoryStream state;
                                 if (component->getState(&state) == kResultOk &&
                                     std::string(state.bytes.begin(), state.bytes.end()).find("\"image\"") !=
                                         std::string::npos)
                                     return true;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             }
                             std::fprintf(report, "the simulated instrument never synced\n");
                             return false;
                         })
                   ? 0
                   : 1;
    });
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.stderrText, "");
}

TEST(Vst3HostProcess, LoadAndUnloadCyclesLeaveTheHeapAsItWas) {
    constexpr int cycles = 50;
    const ForkedHost child = inForkedHost([](FILE* report) {
        withoutMidiSystem();
        // The first loads settle what the loader and the C++ runtime keep for good.
        for (int i = 0; i < 3; ++i)
            if (!loadCycle(report)) return 1;
        if (loaded(TARVEN_VST3_MODULE) || loaded("libasound.so.2")) {
            std::fprintf(report, "the module or ALSA stayed loaded: nothing would be measured\n");
            return 1;
        }
        const long long before = heapInUse();
        for (int i = 0; i < cycles; ++i)
            if (!loadCycle(report)) return 1;
        std::fprintf(report, "%lld\n", heapInUse() - before);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report << child.stderrText;
    const long long grown = std::atoll(child.report.c_str());
    // A generous bound: what ALSA kept of its configuration was about 67 kB a load.
    EXPECT_LT(grown, 4 * 1024 * cycles) << grown << " bytes more in use after " << cycles << " loads";
}

} // namespace
