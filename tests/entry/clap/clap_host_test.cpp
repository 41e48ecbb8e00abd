// The built "TARVEN Configurator.clap" loaded by our own test host: the module entry, the factory,
// and whole instances driven through the records as a CLAP host drives them.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/instance_fixture.h"
#include "tests/support/bad_states.h"
#include "tests/support/clap_test_host.h"
#include "tests/support/forked_host.h"
#include "tests/support/temp_dir.h"

using namespace tarven::test;
namespace clap = iplug::clap;

namespace {

// Loads the built module through its entry record, makes plug-in instances inside a test host and
// checks what a CLAP host would observe. One helper owns the module and its init, another owns an
// instance together with its host; the tests declare the module first, so an instance is destroyed
// before the deinit. Input goes in as event lists, byte streams and environment variables, and the
// results are read back from parameter values, output events, saved state and log lines. The
// simulated instrument is switched on by a variable that has to be set before the instance is
// made. Timers and main-thread callbacks run when a test fires them, so waiting means ticking.
const char* const pluginId = TARVEN_CLAP_ID;

// The module, initialised for the test and left again at its end.
struct Loaded {
    // The same path goes to the loader and to init, so a copied module is told about its own
    // place. If the entry is missing, factory stays null and initialised stays false, which is why
    // tests assert initialised before they use the factory.
    explicit Loaded(const std::string& path = TARVEN_CLAP_MODULE) : file(path) {
        entry = file.entry();
        if (!entry) return;
        initialised = entry->init(path.c_str());
        factory = static_cast<const clap::PluginFactory*>(entry->getFactory(clap::pluginFactoryId));
    }
    // Pairs deinit with a successful init. The body runs before the members are destroyed, so the
    // library is still open when entry is called.
    ~Loaded() {
        if (initialised) entry->deinit();
    }
    // Holds the library open; entry and factory come out of it and are used no longer than it
    // lives.
    ClapModuleFile file;
    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;
    bool initialised = false;
};

// One instance in one host, initialised; destroyed at the end.
struct Instance {
    // Needs a module whose init succeeded, because the factory is used without a check. When
    // creation fails, p stays null and initialised stays false, so tests look at both.
    Instance(const Loaded& m, ClapTestHost::Offer offer = {}) : host(offer) {
        p = m.factory->createPlugin(m.factory, host.host(), pluginId);
        if (!p) return;
        // attach comes first because init and runCallback take no plug-in argument and work on the
        // attached one.
        host.attach(p);
        initialised = host.init();
        host.runCallback(); // the host's main loop turns once
    }
    ~Instance() {
        // p is null when creation failed or when a test has destroyed the instance itself and
        // cleared the pointer. The host is a member and so still exists while the plug-in goes.
        if (p) p->destroy(p);
    }
    // The cast is unchecked: the caller has to name the record type that belongs to the id, and p
    // must not be null.
    template <typename T> const T* ext(const char* id) const {
        return static_cast<const T*>(p->getExtension(p, id));
    }
    // Bytes of a state save.
    std::string save() const {
        std::string bytes;
        // The lambda captures nothing so that it converts to the plain function pointer of the
        // record; the string travels in ctx. It takes all n bytes and says so, so a save through
        // it meets no short write.
        clap::OStream out{&bytes, [](const clap::OStream* s, const void* b, std::uint64_t n) -> std::int64_t {
                              static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(b), n);
                              return static_cast<std::int64_t>(n);
                          }};
        const auto* state = ext<clap::PluginState>(clap::ext::state);
        // A missing extension and a failed save both give an empty string, which stateJson passes
        // on as empty.
        if (!state || !state->save(p, &out)) return "";
        return bytes;
    }
    // Fires the host timers every few milliseconds until done() holds or 30 s have passed.
    template <typename F> bool tickUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // The timers fire before done() is asked, so at least one round runs even if the
            // condition already holds. A done() that is simply true therefore means one tick.
            host.fireTimers();
            host.runCallback();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    ClapTestHost host;
    const clap::Plugin* p = nullptr;
    bool initialised = false;
};

// A host stream that gives or takes one byte per call.
struct ByteStream {
    std::string bytes;
    // Read position of the in side. Writing appends without moving it, so a stream that has just
    // been saved into can be loaded from its first byte with no rewind.
    std::size_t pos = 0;
    // Both records hold the address of this object, so a ByteStream has to stay where it was made:
    // a copy's records would still point at the first one.
    clap::OStream out{this, [](const clap::OStream* s, const void* b, std::uint64_t n) -> std::int64_t {
                          if (n == 0) return 0;
                          // Just the first byte of the offered block is kept. A save that offers
                          // "abc" is told 1 and has to come back with "bc", then "c"; a writer
                          // that ignored the result would lose bytes and the later load would show
                          // it.
                          static_cast<ByteStream*>(s->ctx)->bytes.push_back(*static_cast<const char*>(b));
                          return 1;
                      }};
    clap::IStream in{this, [](const clap::IStream* s, void* b, std::uint64_t n) -> std::int64_t {
                         auto* self = static_cast<ByteStream*>(s->ctx);
                         // Zero tells the reader that the stream has ended, which is how a load
                         // learns the length of the state.
                         if (n == 0 || self->pos >= self->bytes.size()) return 0;
                         *static_cast<char*>(b) = self->bytes[self->pos++];
                         return 1;
                     }};
};

// The JSON text after the framework's header of a saved state.
std::string stateJson(const std::string& saved) {
    // The header is skipped by looking for the first brace that is followed by a quote, so a lone
    // brace byte in front does not count. Header bytes followed by {"image":1} give {"image":1};
    // with no match the result is empty.
    const auto brace = saved.find("{\"");
    return brace == std::string::npos ? "" : saved.substr(brace);
}

// A copy of the module in a folder of its own, with the Resources the module looks for beside it:
// an initial preset of six voice groups and a page.
struct InstalledCopy {
    InstalledCopy() {
        module = dir.file("TARVEN Configurator.clap");
        // copy_file throws when it fails, so a half-made copy does not get as far as being loaded.
        std::filesystem::copy_file(TARVEN_CLAP_MODULE, module);
        const tarven::PresetImage image = tarven::test::sixGroupImage();
        dir.write("Resources/init.trvn", image.encode());
        dir.write("Resources/web/index.html", "<!doctype html><title>page</title>");
    }
    TempDir dir;
    std::string module;
};

} // namespace

// Keeps one factory pointer through the module's whole life to see what it answers at each stage.
// The open inits go 1, 2, then 1 and 0 with the deinits, stay at 0 for the extra one, and reach 1
// again with the last init.
TEST(ClapModuleHost, EntryFactoryAndDescriptor) {
    ClapModuleFile file(TARVEN_CLAP_MODULE);
    const clap::PluginEntry* entry = file.entry();
    ASSERT_NE(entry, nullptr) << file.error();
    EXPECT_EQ(entry->clapVersion.major, 1u);
    EXPECT_EQ(entry->clapVersion.minor, 2u);
    EXPECT_EQ(entry->clapVersion.revision, 10u);

    ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
    ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE)) << "a second init is allowed";
    const auto* factory = static_cast<const clap::PluginFactory*>(entry->getFactory("clap.plugin-factory"));
    ASSERT_NE(factory, nullptr);
    // Near misses: a longer id, another factory's id and a change of case. They show that the
    // whole id is compared, case included.
    for (const char* other :
         {"clap.plugin-factory.", "clap.preset-discovery-factory/2", "", "CLAP.PLUGIN-FACTORY"})
        EXPECT_EQ(entry->getFactory(other), nullptr) << other;
    EXPECT_EQ(entry->getFactory(nullptr), nullptr);
    EXPECT_EQ(factory->getPluginCount(factory), 1u);

    const clap::PluginDescriptor* d = factory->getPluginDescriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clapVersion.major, 1u);
    EXPECT_EQ(d->clapVersion.minor, 2u);
    EXPECT_EQ(d->clapVersion.revision, 10u);
    EXPECT_STREQ(d->id, TARVEN_CLAP_ID);
    EXPECT_TRUE(std::string(d->id).ends_with(".tarvencontroller"));
    EXPECT_STREQ(d->name, "TARVEN Configurator");
    EXPECT_STREQ(d->vendor, "Brenwick");
    EXPECT_STREQ(d->url, TARVEN_PROGRAM_URL);
    EXPECT_EQ(std::string(d->manualUrl), std::string(TARVEN_PROGRAM_URL) + "/manual/");
    EXPECT_STREQ(d->supportUrl, TARVEN_SUPPORT_URL);
    EXPECT_STREQ(d->version, "2.0.3");
    EXPECT_STREQ(d->description, "Edits and manages the Brenwick TARVEN synthesizer");
    ASSERT_NE(d->features, nullptr);
    std::vector<std::string> features;
    // The feature list has no count; a null pointer ends it.
    for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "utility"}));
    // With a count of 1, index 1 is the first one past the end.
    EXPECT_EQ(factory->getPluginDescriptor(factory, 1), nullptr);

    ClapTestHost host;
    std::string wrong = pluginId;
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        std::string changed = wrong;
        // One character is changed at each position in turn. A 'q' becomes 'r' so that the changed
        // id differs from the real one wherever the loop stands; a comparison that skipped any
        // position would create a plug-in here.
        changed[i] = changed[i] == 'q' ? 'r' : 'q';
        EXPECT_EQ(factory->createPlugin(factory, host.host(), changed.c_str()), nullptr) << changed;
    }
    // An added character catches a comparison that stops at the end of the known id.
    EXPECT_EQ(factory->createPlugin(factory, host.host(), (wrong + "x").c_str()), nullptr);
    const clap::Plugin* p = factory->createPlugin(factory, host.host(), pluginId);
    ASSERT_NE(p, nullptr);
    // The instance points at the factory's own descriptor, not at an equal copy.
    EXPECT_EQ(p->desc, d);

    entry->deinit();
    EXPECT_NE(factory->getPluginDescriptor(factory, 0), nullptr) << "one init is still open";
    entry->deinit();
    EXPECT_EQ(factory->getPluginDescriptor(factory, 0), nullptr);
    EXPECT_STREQ(p->desc->name, "TARVEN Configurator") << "a live instance keeps its descriptor";
    // The library itself is still open through file, so the kept factory pointer can be called; it
    // has to answer null by itself.
    EXPECT_EQ(factory->createPlugin(factory, host.host(), pluginId), nullptr)
        << "nothing after the last deinit";
    // An instance that outlived the last deinit must still be destroyable.
    p->destroy(p);
    entry->deinit(); // one more than the host should: harmless
    // Had the extra deinit taken the count to -1, this init would only bring it back to 0 and the
    // descriptor below would be null.
    ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
    EXPECT_NE(factory->getPluginDescriptor(factory, 0), nullptr);
    entry->deinit();
}

TEST(ClapModuleHost, UnloadedAfterTheLastDeinitWhenNoThreadOfItsOwnRan) {
    // The second round shows that the module loads and starts again after it has really been
    // unmapped.
    for (int round = 0; round < 2; ++round) {
        {
            // The inner scope closes this handle before the check. RTLD_NOLOAD does not load
            // anything, it only finds a library that is still mapped, so a null result means the
            // module is gone.
            ClapModuleFile file(TARVEN_CLAP_MODULE);
            const clap::PluginEntry* entry = file.entry();
            ASSERT_NE(entry, nullptr) << file.error();
            ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
            ASSERT_TRUE(entry->init(TARVEN_CLAP_MODULE));
            entry->deinit();
            entry->deinit();
        }
        // Really gone: the last deinit keeps the module mapped only while a detached thread could return.
        EXPECT_EQ(dlopen(TARVEN_CLAP_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "round " << round;
    }
}

TEST(ClapModuleHost, InstanceOffersItsExtensionsAndParameters) {
    Loaded m;
    ASSERT_TRUE(m.initialised) << m.file.error();
    Instance inst(m);
    ASSERT_NE(inst.p, nullptr);
    ASSERT_TRUE(inst.initialised);
    for (const char* id : {clap::ext::audioPorts, clap::ext::notePorts, clap::ext::params, clap::ext::state,
                           clap::ext::timerSupport, clap::ext::latency})
        EXPECT_NE(inst.p->getExtension(inst.p, id), nullptr) << id;
    EXPECT_EQ(inst.p->getExtension(inst.p, "clap.thread-pool"), nullptr);

    const auto* params = inst.ext<clap::PluginParams>(clap::ext::params);
    // An assertion rather than an expectation, because the loop and the later use of names[76]
    // rely on exactly 77 entries.
    ASSERT_EQ(params->count(inst.p), 77u);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 77; ++i) {
        clap::ParamInfo info;
        ASSERT_TRUE(params->getInfo(inst.p, i, &info)) << i;
        // Ids equal indices, which is what allows i to be passed below where an id is wanted.
        EXPECT_EQ(info.id, i);
        EXPECT_GT(std::strlen(info.name), 0u) << i;
        names.emplace_back(info.name);
        double value = -1;
        ASSERT_TRUE(params->getValue(inst.p, i, &value)) << i;
        // Nothing has moved a fresh instance's parameters, so the value must equal the default
        // exactly.
        EXPECT_EQ(value, info.defaultValue) << info.name;
        char text[256];
        ASSERT_TRUE(params->valueToText(inst.p, i, value, text, sizeof text)) << info.name;
        EXPECT_GT(std::strlen(text), 0u) << info.name;
        double back = -1;
        ASSERT_TRUE(params->textToValue(inst.p, i, text, &back)) << info.name << " " << text;
        // The text carries a limited number of digits, so the way through text and back is
        // compared with a tolerance and not for equality.
        EXPECT_NEAR(back, value, 1e-4) << info.name;
    }
    for (const char* name : {"Quad LFO: LFO 1 Wave 1", "BBD Resonator: Feedback", "Macros: Envelope"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(names[76], "Automation target");
    char text[64];
    // Value 0 of the last parameter is the plug-in's own selection, so the voice groups count from
    // 1 and value 3 reads as group 3.
    ASSERT_TRUE(params->valueToText(inst.p, 76, 0, text, sizeof text));
    EXPECT_STREQ(text, "Plugin selection");
    ASSERT_TRUE(params->valueToText(inst.p, 76, 3, text, sizeof text));
    EXPECT_STREQ(text, "Voice Group 3");

    const auto* notes = inst.ext<clap::PluginNotePorts>(clap::ext::notePorts);
    // The flag picks the side: true asks for inputs, false for outputs.
    EXPECT_EQ(notes->count(inst.p, true), 1u);
    EXPECT_EQ(notes->count(inst.p, false), 1u);
    const auto* audio = inst.ext<clap::PluginAudioPorts>(clap::ext::audioPorts);
    EXPECT_EQ(audio->count(inst.p, true), 0u);
    clap::AudioPortInfo port;
    ASSERT_TRUE(audio->get(inst.p, 0, false, &port));
    EXPECT_EQ(port.channelCount, 2u);
}

TEST(ClapModuleHost, ProcessStateAndTimerOfALiveInstance) {
    // Declared before the loaded module so that the folder outlives it.
    InstalledCopy copy;
    ::setenv("TARVEN_SIMULATE", "1", 1);
    Loaded m(copy.module);
    ASSERT_TRUE(m.initialised) << m.file.error();
    Instance inst(m);
    ::unsetenv("TARVEN_SIMULATE");
    ASSERT_TRUE(inst.p && inst.initialised);
    EXPECT_EQ(inst.host.timerPeriods(), std::vector<std::uint32_t>{5}) << "the 5 ms timer is the host's";

    // The simulated instrument connects and its edit buffer reaches the state once the timer ticks.
    ASSERT_TRUE(inst.tickUntil([&] { return stateJson(inst.save()).find("\"image\"") != std::string::npos; }))
        << stateJson(inst.save());
    // The baseline, taken once the edit buffer is in the state; a later difference from it shows
    // that the instrument's buffer came back changed.
    const std::string before = stateJson(inst.save());

    // The block of 256 frames used below lies between the smallest and largest sizes announced
    // here, 32 and 512.
    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 32, 512));
    ASSERT_TRUE(inst.p->startProcessing(inst.p));
    // Filled with ones so that the check for silence proves the plug-in wrote zeros and did not
    // just leave the buffers alone.
    std::vector<double> left(256, 1.0), right(256, 1.0);
    double* channels[2] = {left.data(), right.data()};
    clap::AudioBuffer out{};
    // The braces above zero the other fields, so the output is offered as doubles alone.
    out.data64 = channels;
    out.channelCount = 2;
    EventList events;
    OutputList output;
    clap::EventTransport transport = transportEvent(true, 133.0);
    clap::Process process{};
    process.steadyTime = 0;
    process.framesCount = 256;
    process.transport = &transport;
    process.audioOutputs = &out;
    process.audioOutputsCount = 1;
    // The record keeps pointing at these two lists. Later blocks reuse it and change what the
    // lists hold.
    process.inEvents = events.input();
    process.outEvents = output.output();

    // Parameter 0 is moved by the host to a value far from where it is.
    const auto* params = inst.ext<clap::PluginParams>(clap::ext::params);
    clap::ParamInfo info;
    ASSERT_TRUE(params->getInfo(inst.p, 0, &info));
    double was = 0;
    params->getValue(inst.p, 0, &was);
    // Takes the end of the range that lies farther away. In a range of 0 to 1, a value of 0.7
    // gives 0 and a value of 0.5 gives 1, so the target differs from the present value.
    const double target = was > (info.minValue + info.maxValue) / 2 ? info.minValue : info.maxValue;
    // Events are added in rising time, 10, 20, 30, as CLAP wants them. The velocity 0.8 becomes
    // 0.8 × 127 = 101.6, which is expected as 102 in the MIDI message.
    events.add(noteEvent(clap::event::noteOn, 0, 64, 0.8, 10));
    events.add(midiEvent(0xB0, 74, 90, 20));
    events.add(noteEvent(clap::event::noteOff, 0, 64, 0.0, 30));
    ASSERT_EQ(inst.host.process(process), clap::status::continueProcessing);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](double x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](double x) { return x == 0; }));
    auto midi = output.of<clap::EventMidi>(clap::event::midi);
    ASSERT_EQ(midi.size(), 3u) << "notes and the controller go on to the host's MIDI";
    EXPECT_EQ(midi[0].data[0], 0x90);
    EXPECT_EQ(midi[0].data[1], 64);
    EXPECT_EQ(midi[0].data[2], 102);
    EXPECT_EQ(midi[1].data[0], 0xB0);
    EXPECT_EQ(midi[1].data[1], 74);
    EXPECT_EQ(midi[1].data[2], 90);
    EXPECT_EQ(midi[1].header.time, 20u);
    EXPECT_EQ(midi[2].data[0], 0x80);

    // The transport change is taken in by the core first; the host's change of parameter 0 follows.
    ASSERT_TRUE(inst.tickUntil([] { return true; }));
    // The list still holds the notes of the first block, and they would be played again.
    events.clear();
    events.add(paramEvent(0, target, 40));
    ASSERT_EQ(inst.host.process(process), clap::status::continueProcessing);
    double now = 0;
    params->getValue(inst.p, 0, &now);
    // The new value can be read straight after the block, with no tick in between, and comes back
    // without rounding.
    EXPECT_EQ(now, target);

    // The marked parameter goes to the instrument, whose edit buffer then comes back changed.
    events.clear();
    ASSERT_TRUE(inst.tickUntil([&] {
        // Emptied on each round, or the output of all the repeated blocks would pile up until the
        // state changes.
        output.events.clear();
        inst.host.process(process);
        return stateJson(inst.save()) != before;
    })) << "the host's change never reached the instrument";

    // State round trip, one byte per call both ways.
    ByteStream stream;
    const auto* state = inst.ext<clap::PluginState>(clap::ext::state);
    ASSERT_TRUE(state->save(inst.p, &stream.out));
    const std::string saved = stateJson(stream.bytes);
    ASSERT_FALSE(saved.empty());
    inst.p->stopProcessing(inst.p);
    inst.p->deactivate(inst.p);

    // Made after the simulation variable was cleared, so no simulated instrument should alter its
    // model between the load and the comparison.
    Instance other(m);
    ASSERT_TRUE(other.p && other.initialised);
    ASSERT_TRUE(other.ext<clap::PluginState>(clap::ext::state)->load(other.p, &stream.in));
    EXPECT_EQ(stateJson(other.save()), saved) << "the model comes back whole";

    ClapTestHost& host = inst.host;
    const clap::Plugin* p = inst.p;
    // Cleared first, or the helper's destructor would destroy the plug-in a second time. The host
    // stays alive and can be asked for its timers afterwards.
    inst.p = nullptr;
    p->destroy(p);
    EXPECT_TRUE(host.timers().empty()) << "destroy unregisters the timer";
}

// The instrument has answered, and the core logged its version, once its edit buffer is in the state.
bool synced(Instance& inst) {
    return inst.tickUntil([&] { return stateJson(inst.save()).find("\"image\"") != std::string::npos; });
}

TEST(ClapModuleHost, TheCoresLinesGoToTheLogOfTheHostWhoseInstanceLogsThem) {
    ::setenv("TARVEN_SIMULATE", "1", 1);
    Loaded m;
    ASSERT_TRUE(m.initialised) << m.file.error();
    Instance inst(m);
    ::unsetenv("TARVEN_SIMULATE");
    ASSERT_TRUE(inst.p && inst.initialised);
    ASSERT_TRUE(synced(inst));
    const auto lines = inst.host.logLines();
    // rfind with position 0 tests for a prefix; the version number after the "v" is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("TARVEN Configurator: DeviceSession: TARVEN v", 0) == 0;
    })) << "the core's version line, as the program writes it";
}

TEST(ClapModuleHost, NothingOnStandardErrorFromAHostWithoutALog) {
    // A process of its own lets the test read everything written to standard error. Variables set
    // in there stay in there, so none is restored. The return value becomes the child's status and
    // the report carries the reason for a failure.
    const ForkedHost child = inForkedHost([](FILE* report) {
        ::setenv("TARVEN_SIMULATE", "1", 1);
        ::setenv("JACK_DEFAULT_SERVER", ("tarven-absent-" + std::to_string(::getpid())).c_str(), 1);
        Loaded m;
        if (!m.initialised) {
            std::fprintf(report, "not loaded: %s\n", m.file.error().c_str());
            return 1;
        }
        ClapTestHost::Offer offer;
        offer.log = false;
        Instance inst(m, offer);
        if (!inst.p || !inst.initialised) {
            std::fprintf(report, "no instance\n");
            return 1;
        }
        // Waits past the point where the core logs its version line; otherwise an empty standard
        // error would prove little.
        if (!synced(inst)) {
            std::fprintf(report, "the simulated instrument never synced\n");
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.stderrText, "");
}

TEST(ClapModuleHost, AStateThatCannotBeReadIsRefusedAndChangesNothing) {
    // Without an instrument nothing else moves the model while the states are tried.
    ::unsetenv("TARVEN_SIMULATE");
    Loaded m;
    ASSERT_TRUE(m.initialised) << m.file.error();
    Instance inst(m);
    ASSERT_TRUE(inst.p && inst.initialised);
    const auto* params = inst.ext<clap::PluginParams>(clap::ext::params);
    const auto* state = inst.ext<clap::PluginState>(clap::ext::state);
    ASSERT_TRUE(params && state);
    const auto values = [&] {
        std::vector<double> out;
        for (std::uint32_t i = 0; i < params->count(inst.p); ++i) {
            clap::ParamInfo info;
            // The -1 stays when a parameter cannot be asked, so one that vanished shows up as a
            // difference between two lists.
            double v = -1;
            if (params->getInfo(inst.p, i, &info)) params->getValue(inst.p, info.id, &v);
            out.push_back(v);
        }
        return out;
    };
    const std::string saved = inst.save();
    const std::vector<double> before = values();
    // The damaged states are built from a good one whose header holds the host values at their
    // maximum. A load that applied the header before finding the damage would therefore move
    // values().
    const std::vector<std::uint8_t> maxed =
        tarven::test::withHostValuesAtMaximum(std::vector<std::uint8_t>(saved.begin(), saved.end()));
    for (const auto& bad : tarven::test::badStates(maxed)) {
        SCOPED_TRACE(bad.name);
        // A fresh stream for each case, because reading starts at position 0.
        ByteStream stream;
        stream.bytes.assign(bad.bytes.begin(), bad.bytes.end());
        EXPECT_FALSE(state->load(inst.p, &stream.in));
        // The whole save is compared, header included, and not just its JSON.
        EXPECT_EQ(inst.save(), saved);
        EXPECT_EQ(values(), before);
    }
    // The good state is taken, and the host values stored in its header are not applied.
    ByteStream good;
    good.bytes.assign(maxed.begin(), maxed.end());
    EXPECT_TRUE(state->load(inst.p, &good.in));
    EXPECT_EQ(values(), before);
}

TEST(ClapModuleHostThreads, TenInstancesFromFourThreads) {
    Loaded m;
    ASSERT_TRUE(m.initialised) << m.file.error();
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Steps of 4 share out ten
        // instances: threads 0 and 1 make three each (0, 4, 8 and 1, 5, 9), threads 2 and 3 make
        // two each.
        threads.emplace_back([&, t] {
            // Each thread is the main thread of a host of its own.
            for (int i = t; i < 10; i += 4) {
                ClapTestHost host;
                const clap::Plugin* p = m.factory->createPlugin(m.factory, host.host(), pluginId);
                // A failure in a thread is not reported on the spot; it leaves made below 10.
                if (!p) continue;
                host.attach(p);
                if (host.init()) {
                    host.runCallback();
                    host.fireTimers();
                    ++made;
                }
                p->destroy(p);
            }
        });
    }
    // Joined before made is read and before the module, which the threads use by reference, is
    // left.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(made, 10);
}
