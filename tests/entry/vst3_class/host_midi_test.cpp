// The plug-in class over the VST3 wrapper, in this process so that the core's queue can be read:
// host MIDI from the event list and the mapped controller parameters reaches it byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <vector>

#include "app/tarven_configurator.h"
#include "tests/entry/vst3/vst3_host.h"
#include "tests/support/recording_shell.h"

// Both functions return references into the plug-in's own instance, so the plug-in must outlive
// them and its instance must be set.
struct TarvenConfiguratorProbe {
    static tarven::Instance& instance(TarvenConfigurator& p) { return *p.instance; }
    static tarven::Model& model(TarvenConfigurator& p) {
        return tarven::test::InstanceProbe::model(*p.instance);
    }
};

namespace {

using namespace vst3test;
using tarven::test::InstanceProbe;

// Sends one block holding a note, four mapped controller values and a poly pressure, then compares
// the queued bytes with literal MIDI messages.
TEST(Vst3HostMidi, NotesAndControllersReachTheCoresQueueWithTheirBytes) {
    // Set before MakePlug, so that the plug-in's construction already sees it.
    setenv("TARVEN_SIMULATE", "1", 1);
    auto made = iplug::MakePlug(iplug::InstanceInfo{});
    auto* plug = dynamic_cast<TarvenConfigurator*>(made.get());
    ASSERT_NE(plug, nullptr);
    // The unique_ptr gives up the object: from here it is held through reference-counted
    // interfaces, and the releases at the end give them back.
    made.release();
    IComponent* component = query<IComponent>(plug->HostInterface());
    IAudioProcessor* processor = query<IAudioProcessor>(plug->HostInterface());
    IMidiMapping* mapping = query<IMidiMapping>(plug->HostInterface());
    ASSERT_TRUE(component && processor && mapping);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    {
        // The scope drops the lock before the processing calls below, and syncParams runs under
        // the same lock as the change to the model.
        std::lock_guard<std::recursive_mutex> lock(plug->UiLock());
        TarvenConfiguratorProbe::model(*plug).hostMidiIn = true;
        TarvenConfiguratorProbe::instance(*plug).syncParams();
    }
    ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);

    // The mapping gives each controller of bus 0, channel 1 a parameter ID. Channels count from
    // zero, hence the low digit 1 in every expected status byte.
    ParamID cc = 0, program = 0, bend = 0, pressure = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 1, 71, cc), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 1, kCtrlProgramChange, program), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 1, kCtrlPitchBend, bend), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 1, kCtrlAfterTouch, pressure), kResultOk);

    // Offsets 0, 2, 4, 6, 8 and 10 are spread over two separate lists, so the expected order only
    // comes out when both are merged by time.
    ParameterChanges changes;
    changes.add(cc, 2, 90.0 / 127.0);
    changes.add(program, 4, 12.0 / 127.0);
    // Pitch bend runs from 0 to 1 with its centre at 0.5; 0.0 is the lowest bend, so both data
    // bytes are 0.
    changes.add(bend, 6, 0.0);
    changes.add(pressure, 8, 33.0 / 127.0);
    EventList events;
    Event on{};
    on.type = Event::kNoteOnEvent;
    on.noteOn.channel = 1;
    on.noteOn.pitch = 48;
    on.noteOn.velocity = 100.0f / 127.0f;
    events.events.push_back(on);
    Event poly{};
    poly.type = Event::kPolyPressureEvent;
    poly.sampleOffset = 10;
    poly.polyPressure.channel = 1;
    poly.polyPressure.pitch = 48;
    poly.polyPressure.pressure = 20.0f / 127.0f;
    events.events.push_back(poly);
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;

    // Read before the block is processed, so that only messages this block adds are compared.
    const int first = InstanceProbe::hostMidi(TarvenConfiguratorProbe::instance(*plug)).writeIndex.load();
    ASSERT_EQ(processor->process(data), kResultOk);

    // length, status, data 1, data 2
    const std::vector<InstanceProbe::MidiBytes> expected = {
        {3, 0x91, 48, 100}, {3, 0xB1, 71, 90}, {2, 0xC1, 12, 0},
        {3, 0xE1, 0, 0},    {2, 0xD1, 33, 0},  {3, 0xA1, 48, 20},
    };
    EXPECT_EQ(InstanceProbe::hostMidiSince(TarvenConfiguratorProbe::instance(*plug), first), expected);

    mapping->release();
    processor->release();
    component->terminate();
    component->release();
    plug->HostInterface()->release();
}

} // namespace
