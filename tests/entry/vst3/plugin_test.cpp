// The plug-in inside the built bundle, driven through the VST3 interfaces as a host drives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/entry/vst3/vst3_host.h"
#include "tests/support/bad_states.h"

using namespace vst3test;

namespace {

// Checks the plug-in through one module load shared by every test: the factory is fetched once,
// and instances are made from it. For fixture tests, setup creates and initializes an instance,
// and teardown terminates it, releases it and checks that its host object got its references back.
// The tests then read parameters, run audio blocks, save and restore state, and create instances
// from several threads. Saved state is handled as raw bytes, a binary header followed by JSON, so
// tests can keep the header and swap the model.
const char cid[16] = {'\xF2', '\xAE', '\xE7', '\x0D', '\x00', '\xDE', '\x4F', '\x4E',
                      '\x42', '\x6E', '\x77', '\x6B', '\x54', '\x72', '\x76', '\x63'};

// One loaded module for all the tests of this file, as a host keeps it.
class LoadedModule {
public:
    // The function-local static loads the module on the first call; C++ makes that initialization
    // happen once even if threads race to it.
    static LoadedModule& get() {
        static LoadedModule m;
        return m;
    }
    Module module;
    // Stays null when loading or the module's entry call fails, so callers check it before
    // creating anything.
    IPluginFactory* factory = nullptr;

private:
    LoadedModule() {
        // Set before the module is loaded, and left set for the process, so later instances are
        // created with it too unless a test removes it.
        setenv("TARVEN_SIMULATE", "1", 1);
        if (module.load(TARVEN_VST3_MODULE) && module.entry(module.handle)) factory = module.getFactory();
    }
};

// A created plug-in with its three interfaces, initialized by a host named "Ardour".
struct Instance {
    // The plug-in holds references to this member, so terminate and release have to be called by
    // hand before an Instance goes out of scope; there is no destructor doing it.
    HostApplication host;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;

    // Each of the three pointers owns its own reference. When a query fails, the pointers already
    // obtained stay set, so release() can still give them back after a false result.
    bool create(IPluginFactory* factory) {
        void* obj = nullptr;
        if (factory->createInstance(cid, IComponent::iid.bytes, &obj) != kResultOk || !obj) return false;
        component = static_cast<IComponent*>(obj);
        processor = query<IAudioProcessor>(component);
        controller = query<IEditController>(component);
        return processor && controller;
    }
    // Skips null pointers, so it works after a partial create(), and clears them, so a second call
    // does nothing.
    void release() {
        if (controller) controller->release();
        if (processor) processor->release();
        if (component) component->release();
        component = nullptr;
        processor = nullptr;
        controller = nullptr;
    }
};

class Vst3Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(LoadedModule::get().factory, nullptr) << LoadedModule::get().module.error;
        ASSERT_TRUE(plug.create(LoadedModule::get().factory));
        // The name has to be in place before initialize, the call that hands the host to the
        // plug-in.
        plug.host.name = u16("Ardour 7.3");
        ASSERT_EQ(plug.component->initialize(&plug.host), kResultOk);
    }
    void TearDown() override {
        // GoogleTest runs teardown even when setup failed, so the component may never have been
        // created.
        if (plug.component) {
            EXPECT_EQ(plug.component->terminate(), kResultOk);
        }
        plug.release();
        // Read only after release(), since the interfaces may hold the host until then; the one
        // remaining count is the host object's own.
        EXPECT_EQ(plug.host.refs, 1) << "the plug-in gave back every reference to the host context";
    }
    Instance plug;
};

// Returns the JSON after the header, or an empty string when the bytes are too short for the
// header they announce. With a count of 2 the JSON starts at 12 + 2 * 8 = 28.
std::string stateJson(const std::vector<uint8>& bytes) {
    // The framework's header: magic, version, parameter count, one double per parameter.
    if (bytes.size() < 12) return "";
    uint32 count = 0;
    // Copied rather than read through a cast pointer, because a byte buffer promises no alignment
    // for a 32-bit value.
    std::memcpy(&count, bytes.data() + 8, 4);
    // The count is widened before the multiplication: in 32 bits a damaged count of 0x20000000
    // times 8 would wrap to 0 and pass the bounds check below.
    const std::size_t start = 12 + std::size_t{count} * 8;
    if (start > bytes.size()) return "";
    return std::string(bytes.begin() + static_cast<long>(start), bytes.end());
}

TEST_F(Vst3Plugin, SeventySevenNamedParametersAndHiddenControllerParameters) {
    int visible = 0;
    std::vector<std::string> names;
    const int32 n = plug.controller->getParameterCount();
    for (int32 i = 0; i < n; ++i) {
        ParameterInfo info;
        ASSERT_EQ(plug.controller->getParameterInfo(i, info), kResultOk);
        // The total includes the hidden parameters, so only the visible ones are counted and
        // checked; for those the id must equal the index.
        if (info.flags & ParameterInfo::kIsHidden) continue;
        ++visible;
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(info.flags & ParameterInfo::kCanAutomate, ParameterInfo::kCanAutomate) << i;
        names.push_back(narrow(info.title));
        EXPECT_FALSE(names.back().empty()) << i;
    }
    EXPECT_EQ(visible, 77);
    ASSERT_EQ(names.size(), 77u);
    EXPECT_EQ(names[76], "Automation target");
    ParameterInfo target;
    ASSERT_EQ(plug.controller->getParameterInfo(76, target), kResultOk);
    // Six steps mean seven choices, numbered 0 to 6. The value 0.5 below falls on number 3, since
    // 0.5 * 7 = 3.5 is cut to 3, and number 0 is "Plugin selection".
    EXPECT_EQ(target.stepCount, 6);
    String128 text{};
    ASSERT_EQ(plug.controller->getParamStringByValue(76, 0.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "Plugin selection");
    ASSERT_EQ(plug.controller->getParamStringByValue(76, 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "Voice Group 3");

    auto* mapping = query<IMidiMapping>(plug.component);
    ASSERT_NE(mapping, nullptr);
    ParamID id = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 74, id), kResultOk);
    // The visible parameters use ids 0 to 76, so a controller's id must lie above them to avoid
    // moving one of them.
    EXPECT_GE(id, 77u);
    mapping->release();
}

TEST_F(Vst3Plugin, ProcessesBlocksWithChangesNotesAndControllers) {
    ProcessSetup setup{kRealtime, kSample32, 128, 48000.0};
    // Setup comes before activation and activation before processing; the end of the test undoes
    // the last two in reverse order.
    ASSERT_EQ(plug.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(plug.component->setActive(1), kResultOk);
    ASSERT_EQ(plug.processor->setProcessing(1), kResultOk);
    auto* mapping = query<IMidiMapping>(plug.component);
    ParamID cutoff = 0, program = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 74, cutoff), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlProgramChange, program), kResultOk);
    mapping->release();

    float left[128], right[128];
    float* channels[2] = {left, right};
    for (int round = 0; round < 3; ++round) {
        // Refilled with ones each round, so zeros found afterwards were written by that round's
        // process call.
        std::fill(left, left + 128, 1.f);
        std::fill(right, right + 128, 1.f);
        AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        ParameterChanges changes;
        changes.add(76, 0, 0.5);
        // Controller values travel normalized to 0..1: 64 / 127 must come back as 64 in the output
        // event, and 5 / 127 as program 5.
        changes.add(cutoff, 3, 64.0 / 127.0);
        changes.add(program, 9, 5.0 / 127.0);
        EventList in, outEvents;
        Event on{};
        on.type = Event::kNoteOnEvent;
        // Offsets 1, 3 and 9 for note, controller and program change fix the order in which the
        // output events are expected.
        on.sampleOffset = 1;
        on.noteOn.pitch = 60;
        on.noteOn.velocity = 0.5f;
        in.events.push_back(on);
        ProcessContext context{};
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
        context.tempo = 120;
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.numSamples = 128;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &changes;
        data.inputEvents = &in;
        data.outputEvents = &outEvents;
        data.processContext = &context;
        ASSERT_EQ(plug.processor->process(data), kResultOk);
        EXPECT_EQ(left[127], 0.f);
        EXPECT_EQ(right[0], 0.f);
        // Host MIDI passes through to the host's MIDI output: note, controller, program change.
        ASSERT_EQ(outEvents.events.size(), 3u);
        // The change to parameter 76 adds no event of its own, which is why three are expected
        // from four inputs.
        EXPECT_EQ(outEvents.events[0].type, Event::kNoteOnEvent);
        EXPECT_EQ(outEvents.events[1].type, Event::kLegacyMIDICCOutEvent);
        EXPECT_EQ(outEvents.events[1].midiCCOut.controlNumber, 74);
        EXPECT_EQ(outEvents.events[1].midiCCOut.value, 64);
        EXPECT_EQ(outEvents.events[2].midiCCOut.controlNumber, kCtrlProgramChange);
        EXPECT_EQ(outEvents.events[2].midiCCOut.value, 5);
    }
    // The value was sent only through process, so reading it here shows that the controller side
    // follows the audio side.
    EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(76), 0.5);
    EXPECT_EQ(plug.processor->setProcessing(0), kResultOk);
    EXPECT_EQ(plug.component->setActive(0), kResultOk);
}

TEST_F(Vst3Plugin, StateRoundTripBringsTheModelBack) {
    MemoryStream saved;
    ASSERT_EQ(plug.component->getState(&saved), kResultOk);
    const std::string json = stateJson(saved.bytes);
    ASSERT_NE(json.find("\"stateVersion\":2"), std::string::npos) << json;

    // The same header with another model: groups 2 and 4 selected, host MIDI forwarding on.
    uint32 count = 0;
    std::memcpy(&count, saved.bytes.data() + 8, 4);
    MemoryStream changed;
    // Keeps the whole header, 12 bytes plus 8 per parameter. The JSON check above has already
    // shown that the buffer is long enough.
    changed.bytes.assign(saved.bytes.begin(), saved.bytes.begin() + 12 + count * 8);
    const std::string model = R"({"stateVersion":2,"uiSelected":[2,4],"hostMidiIn":true})";
    changed.bytes.insert(changed.bytes.end(), model.begin(), model.end());

    // A second instance is used so that the values read back can only have come from the state it
    // was given.
    Instance other;
    ASSERT_TRUE(other.create(LoadedModule::get().factory));
    ASSERT_EQ(other.component->initialize(&other.host), kResultOk);
    ASSERT_EQ(other.component->setState(&changed), kResultOk);
    ASSERT_EQ(other.controller->setComponentState(&changed), kResultOk);
    MemoryStream again;
    ASSERT_EQ(other.component->getState(&again), kResultOk);
    const std::string back = stateJson(again.bytes);
    EXPECT_NE(back.find("\"uiSelected\":[2,4]"), std::string::npos) << back;
    EXPECT_NE(back.find("\"hostMidiIn\":true"), std::string::npos) << back;

    // A damaged state is refused and changes nothing.
    MemoryStream damaged;
    // Five bytes cannot even hold the 12-byte fixed part of the header.
    damaged.bytes.assign(again.bytes.begin(), again.bytes.begin() + 5);
    EXPECT_EQ(other.component->setState(&damaged), kResultFalse);
    MemoryStream after;
    ASSERT_EQ(other.component->getState(&after), kResultOk);
    EXPECT_EQ(stateJson(after.bytes), back);
    EXPECT_EQ(other.component->terminate(), kResultOk);
    other.release();
}

// Snapshot of the 77 visible parameters, whose ids run from 0 to 76, for comparison before and
// after a state is offered.
std::vector<double> hostValues(IEditController* controller) {
    std::vector<double> values;
    for (ParamID id = 0; id < 77; ++id) values.push_back(controller->getParamNormalized(id));
    return values;
}

TEST_F(Vst3Plugin, AStateThatCannotBeReadIsRefusedAndChangesNothing) {
    // Without an instrument nothing else moves the model while the states are tried.
    unsetenv("TARVEN_SIMULATE");
    Instance quiet;
    // The result is kept and asserted only after the variable is back, because a failing assertion
    // leaves the test at once and later tests would run without the simulation.
    const bool made = quiet.create(LoadedModule::get().factory);
    setenv("TARVEN_SIMULATE", "1", 1);
    ASSERT_TRUE(made);
    ASSERT_EQ(quiet.component->initialize(&quiet.host), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(quiet.component->getState(&saved), kResultOk);
    const std::vector<double> values = hostValues(quiet.controller);
    const std::vector<uint8> maxed = tarven::test::withHostValuesAtMaximum(saved.bytes);
    for (const auto& bad : tarven::test::badStates(maxed)) {
        SCOPED_TRACE(bad.name);
        MemoryStream stream;
        stream.bytes = bad.bytes;
        EXPECT_EQ(quiet.component->setState(&stream), kResultFalse);
        MemoryStream after;
        ASSERT_EQ(quiet.component->getState(&after), kResultOk);
        // Compares the complete bytes, header and JSON, so a partly applied state would show as
        // well.
        EXPECT_EQ(after.bytes, saved.bytes);
        EXPECT_EQ(hostValues(quiet.controller), values);
    }
    // The good state is taken, and the host values stored in its header are not applied.
    MemoryStream good;
    good.bytes = maxed;
    EXPECT_EQ(quiet.component->setState(&good), kResultOk);
    EXPECT_EQ(hostValues(quiet.controller), values);
    EXPECT_EQ(quiet.component->terminate(), kResultOk);
    quiet.release();
}

TEST_F(Vst3Plugin, AfterItsBusIsActivatedAgainADirtySixtyFourBitBlockComesOutSilent) {
    ProcessSetup setup{kRealtime, kSample64, 64, 48000.0};
    ASSERT_EQ(plug.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(plug.component->activateBus(kAudio, kOutput, 0, 0), kResultOk);
    ASSERT_EQ(plug.component->activateBus(kAudio, kOutput, 0, 1), kResultOk);
    ASSERT_EQ(plug.processor->setProcessing(1), kResultOk);
    // Both channels start non-zero, so silence has to be written by the plug-in rather than left
    // over.
    std::vector<double> left(64, 1.0), right(64, -1.0);
    double* channels[2] = {left.data(), right.data()};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers64 = channels;
    // Events, parameter changes and the process context stay null here, so the block also covers a
    // call without them.
    ProcessData data{};
    data.symbolicSampleSize = kSample64;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &out;
    ASSERT_EQ(plug.processor->process(data), kResultOk);
    EXPECT_EQ(left, std::vector<double>(64, 0.0));
    EXPECT_EQ(right, std::vector<double>(64, 0.0));
    EXPECT_EQ(plug.processor->setProcessing(0), kResultOk);
}

TEST_F(Vst3Plugin, HostsThatAskForTheControllerSeparatelyGetTheSameObject) {
    char controllerCid[16] = {};
    // The component must not name a separate controller class; a host then asks the component
    // itself for the controller interface.
    EXPECT_NE(plug.component->getControllerClassId(controllerCid), kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(LoadedModule::get().factory->createInstance(cid, IEditController::iid.bytes, &obj), kResultOk);
    auto* separate = static_cast<IEditController*>(obj);
    // The object comes from the same class id with another interface id, and is compared by its
    // parameter count.
    EXPECT_EQ(separate->getParameterCount(), plug.controller->getParameterCount());
    separate->release();
    // An interface the plug-in does not have is refused cleanly.
    EXPECT_EQ(LoadedModule::get().factory->createInstance(cid, IPlugFrame::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

// Hosts may create and destroy instances on several threads at once (run under ThreadSanitizer).
TEST(HostThreadsVst3, TenInstancesCreatedAndDestroyedFromFourThreads) {
    IPluginFactory* factory = LoadedModule::get().factory;
    ASSERT_NE(factory, nullptr);
    std::atomic<int> made{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread steps by four from its own index: 0, 4, 8 and 1, 5, 9, then 2, 6 and 3,
            // 7, which makes ten instances with none made twice.
            for (int i = t; i < 10; i += 4) {
                Instance one;
                // A failed create() may leave some pointers set, so the failure path still
                // releases before moving on.
                if (!one.create(factory) || one.component->initialize(&one.host) != kResultOk) {
                    ++failed;
                    one.release();
                    continue;
                }
                ++made;
                one.controller->getParameterCount();
                MemoryStream state;
                one.component->getState(&state);
                one.component->terminate();
                one.release();
            }
        });
    // Joining first makes the counts final and keeps the captured locals alive for as long as the
    // threads use them.
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 10);
    EXPECT_EQ(failed.load(), 0);
}

} // namespace
