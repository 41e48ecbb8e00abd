// The plug-in class over the CLAP wrapper in this process, so that the core can be looked into: a
// host's notes and MIDI reach the core's host MIDI queue byte for byte, and a host's parameter
// change marks the parameter.
#include <cstdlib>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/tarven_configurator.h"
#include "tests/support/clap_test_host.h"
#include "tests/support/recording_shell.h"

struct TarvenConfiguratorProbe {
    static tarven::Instance& instance(TarvenConfigurator& p) { return *p.instance; }
};

namespace {

using namespace tarven::test;
namespace clap = iplug::clap;

TEST(ClapClass, HostNotesAndMidiReachTheCoresQueueAndHostChangesMarkParameters) {
    ::setenv("TARVEN_SIMULATE", "1", 1);
    ClapTestHost host;
    iplug::ClapInstanceContext context;
    context.host = host.host();
    iplug::InstanceInfo info;
    info.hostContext = &context;
    auto made = iplug::MakePlug(info);
    ::unsetenv("TARVEN_SIMULATE");
    auto* plug = dynamic_cast<TarvenConfigurator*>(made.get());
    ASSERT_NE(plug, nullptr);
    made.release();
    const clap::Plugin* p = plug->GetClapPlugin();
    host.attach(p);
    ASSERT_TRUE(host.init());
    tarven::Instance& instance = TarvenConfiguratorProbe::instance(*plug);
    // Forwarding of host MIDI is the page's switch; the host's timer has not run, so this thread is
    // the only one in the core.
    InstanceProbe::model(instance).hostMidiIn = true;
    instance.syncParams();
    ASSERT_TRUE(p->activate(p, 48000, 16, 64));
    ASSERT_TRUE(p->startProcessing(p));

    EventList events;
    events.add(noteEvent(clap::event::noteOn, 1, 48, 100.0 / 127.0, 0));
    events.add(midiEvent(0xB1, 71, 90, 2));
    events.add(midiEvent(0xC1, 12, 0, 4));
    events.add(midiEvent(0xE1, 0, 64, 6));
    events.add(midiEvent(0xD1, 33, 0, 8));
    events.add(midiEvent(0xA1, 48, 20, 10));
    events.add(noteEvent(clap::event::noteOff, 1, 48, 0.0, 12));
    events.add(paramEvent(5, 1.0, 14));
    OutputList out;
    std::vector<double> left(64), right(64);
    double* channels[2] = {left.data(), right.data()};
    clap::AudioBuffer buffer{};
    buffer.data64 = channels;
    buffer.channelCount = 2;
    clap::Process process{};
    process.steadyTime = -1;
    process.framesCount = 64;
    process.audioOutputs = &buffer;
    process.audioOutputsCount = 1;
    process.inEvents = events.input();
    process.outEvents = out.output();

    const int first = InstanceProbe::hostMidi(instance).writeIndex.load();
    ASSERT_EQ(host.process(process), clap::status::continueProcessing);

    // length, status, data 1, data 2
    const std::vector<InstanceProbe::MidiBytes> expected = {
        {3, 0x91, 48, 100}, {3, 0xB1, 71, 90}, {2, 0xC1, 12, 0}, {3, 0xE1, 0, 64},
        {2, 0xD1, 33, 0},   {3, 0xA1, 48, 20}, {3, 0x81, 48, 0},
    };
    EXPECT_EQ(InstanceProbe::hostMidiSince(instance, first), expected);
    EXPECT_EQ(out.of<clap::EventMidi>(clap::event::midi).size(), expected.size()) << "and on to the host";
    EXPECT_TRUE(InstanceProbe::paramChanged(instance, 5)) << "the host's change marks the parameter";
    EXPECT_FALSE(InstanceProbe::paramChanged(instance, 6));

    p->stopProcessing(p);
    p->deactivate(p);
    p->destroy(p);
}

} // namespace
