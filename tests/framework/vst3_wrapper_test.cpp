// The VST3 wrapper around a small plug-in of the tests' own, called as a host calls it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "framework/vst3/plug_vst3.h"
#include "tests/entry/vst3/vst3_host.h"
#include "tests/support/recorded_log.h"

using namespace vst3test;

namespace {

// The tests depend on these values. nParams must match the three parameters that TestPlug sets up,
// and "0-2" means no audio input and a stereo output, which the bus tests expect.
iplug::Config testConfig() {
    iplug::Config c;
    c.nParams = 3;
    c.channelIOStr = "0-2";
    c.pluginName = "Wrapped";
    c.plugDoesMidiIn = true;
    c.plugDoesMidiOut = true;
    c.plugDoesChunks = true;
    c.plugType = iplug::kInstrument;
    return c;
}

// One OnParamChange call. The defaulted comparison lets a test check all three values at once.
struct Seen {
    int index;
    iplug::EParamSource source;
    int offset;
    bool operator==(const Seen&) const = default;
};

// Records what the wrapper passes on, and the tests read the members directly. Only ticks has a
// mutex, because the timer may run on a thread of its own while the other callbacks arrive inside
// calls made by the test.
class TestPlug : public iplug::IPlugVST3 {
public:
    explicit TestPlug(int* destroyed = nullptr)
        : IPlugVST3(iplug::InstanceInfo{}, testConfig()), gone(destroyed) {
        // The index is also the parameter id the tests use. The three kinds differ in their step
        // count: 1 for the switch, 2 for three modes, and 0 for the continuous value.
        GetParam(0)->InitBool("Power", false);
        GetParam(1)->InitEnum("Mode", 1, {"slow", "medium", "fast"});
        GetParam(2)->InitDouble("Depth", 0.25, 0, 1, 0.0001, "%");
    }
    ~TestPlug() override {
        // Members are destroyed in reverse order, so tickMutex, tickWake and ticks would go before
        // timer. Resetting it here ends the callbacks while what they use still exists.
        timer.reset();
        if (gone) ++*gone;
    }
    void OnParamChange(int index, iplug::EParamSource source, int offset) override {
        changes.push_back({index, source, offset});
    }
    // The name is copied at the moment of the callback, so a test sees what was known then and not
    // what a later call would return.
    void OnHostKnown() override { hostKnown = GetHostName(); }
    void ProcessHostMidi(const iplug::IMidiMsg& msg) override {
        midi.push_back(msg);
        // Sending each message straight back lets a single process call test both directions,
        // input events to MIDI and MIDI to output events.
        SendMidiMsg(msg);
    }
    void ProcessAudio(double**, double** outputs, int frames) override {
        timeInfo = GetTimeInfo();
        for (int c = 0; c < NOutChannels(); ++c)
            if (outputs && outputs[c])
                for (int f = 0; f < frames; ++f) outputs[c][f] = 0.5;
    }
    bool SaveState(iplug::IByteChunk& chunk) override {
        // Lets a test check that an exception thrown by the plug-in becomes a result code before
        // it reaches the host.
        if (throwOnSave) throw std::runtime_error("no");
        return chunk.PutStr(text) >= 0;
    }
    int RestoreState(const iplug::IByteChunk& chunk, int startPos) override {
        // Takes everything from startPos to the end of the chunk as text, so nothing may be stored
        // behind the plug-in's own state. Returning the full size reports that all of it was
        // consumed.
        text.assign(reinterpret_cast<const char*>(chunk.GetData()) + startPos, chunk.Size() - startPos);
        return chunk.Size();
    }
    bool OnWebMessage(const char*) override { return false; }
    void startTimer() {
        // The callback captures this, so the timer must not outlive the object. The period of 5 is
        // what the run loop test expects to be registered.
        timer = CreateTimer(
            [this] {
                std::lock_guard<std::mutex> lock(tickMutex);
                ++ticks;
                tickWake.notify_all();
            },
            5);
    }
    bool waitTicks(int n) {
        std::unique_lock<std::mutex> lock(tickMutex);
        // The predicate is checked before waiting as well, so ticks that came earlier count and
        // spurious wake-ups do no harm. After 30 seconds it returns false, so a dead timer fails
        // the test and does not hang it.
        return tickWake.wait_for(lock, std::chrono::seconds(30), [&] { return ticks >= n; });
    }

    int* gone;
    std::vector<Seen> changes;
    std::vector<iplug::IMidiMsg> midi;
    iplug::ITimeInfo timeInfo;
    std::string hostKnown;
    std::string text = "plug-in state";
    bool throwOnSave = false;
    std::unique_ptr<iplug::Timer> timer;
    std::mutex tickMutex;
    std::condition_variable tickWake;
    int ticks = 0;
};

// Keeps the calls as text in the order they arrive, so comparing one vector checks order, ids and
// values together.
class RecordingHandler : public HostObject<IComponentHandler> {
public:
    std::vector<std::string> calls;
    tresult queryInterface(const TUID iid, void** obj) override {
        *obj = nullptr;
        if (!uidEqual(iid, FUnknown::iid) && !uidEqual(iid, IComponentHandler::iid)) return kNoInterface;
        // A pointer handed out through queryInterface carries a reference that the receiver must
        // release. A refused request takes none and leaves the result null.
        addRef();
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    tresult beginEdit(ParamID id) override {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue v) override {
        // std::to_string prints a double with six decimals, so setting parameter 1 to 1.0 reads
        // "perform 1 1.000000".
        calls.push_back("perform " + std::to_string(id) + " " + std::to_string(v));
        return kResultOk;
    }
    tresult endEdit(ParamID id) override {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }
};

// A run loop that the test turns by hand.
class ManualRunLoop : public HostObject<IRunLoop> {
public:
    // Not owned: no reference is taken, and null means that nothing is registered. The test fires
    // a tick by calling onTimer through it.
    ITimerHandler* timer = nullptr;
    TimerInterval interval = 0;
    tresult queryInterface(const TUID iid, void** obj) override {
        *obj = nullptr;
        if (!uidEqual(iid, FUnknown::iid) && !uidEqual(iid, IRunLoop::iid)) return kNoInterface;
        addRef();
        *obj = static_cast<IRunLoop*>(this);
        return kResultOk;
    }
    tresult registerEventHandler(IEventHandler*, FileDescriptor) override { return kResultOk; }
    tresult unregisterEventHandler(IEventHandler*) override { return kResultOk; }
    tresult registerTimer(ITimerHandler* h, TimerInterval ms) override {
        // There is one slot, so a second registration would replace the first.
        timer = h;
        interval = ms;
        return kResultOk;
    }
    tresult unregisterTimer(ITimerHandler* h) override {
        // Only the registered handler clears the slot, so removing an older one leaves a newer one
        // in place.
        if (timer == h) timer = nullptr;
        return kResultOk;
    }
};

// A host context that is both host application and run loop, as some hosts give.
class HostWithRunLoop : public HostApplication {
public:
    // The run loop counts its own references apart from the host's, so a test can check that the
    // wrapper gave back exactly this one.
    ManualRunLoop loop;
    tresult queryInterface(const TUID iid, void** obj) override {
        // Only the run loop request goes to the member. All others, FUnknown included, are
        // answered by the base class.
        if (uidEqual(iid, IRunLoop::iid)) return loop.queryInterface(iid, obj);
        return HostApplication::queryInterface(iid, obj);
    }
};

// Hands over at most three bytes per read, as some hosts' streams do.
class TrickleStream : public MemoryStream {
public:
    tresult read(void* buffer, int32 n, int32* done) override {
        return MemoryStream::read(buffer, std::min<int32>(n, 3), done);
    }
};

ProcessSetup setup32() {
    return ProcessSetup{kRealtime, kSample32, 64, 48000.0};
}

// Everything a host passes for one block of 64 frames. The struct holds pointers to its own
// members, so it must not be copied or moved: a copy would still point into the old object.
struct Block {
    float left[64] = {}, right[64] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers out{};
    ParameterChanges params;
    EventList in, outEvents;
    ProcessContext context{};
    ProcessData data{};
    // No input buffers are set, since the plug-in has no audio input. The context starts as zeros,
    // which means a stopped transport with no valid fields until a test sets the flags.
    Block() {
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 64;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &params;
        data.inputEvents = &in;
        data.outputEvents = &outEvents;
        data.processContext = &context;
    }
};

Event noteOn(int offset, int channel, int pitch, float velocity) {
    // Zeroing first gives the fields not set here, such as the note id, a defined value.
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    e.noteOn.channel = static_cast<int16>(channel);
    e.noteOn.pitch = static_cast<int16>(pitch);
    e.noteOn.velocity = velocity;
    return e;
}

// As a tuple of ints a message can be compared as a whole, and a failure prints its numbers.
std::tuple<int, int, int, int> bytes(const iplug::IMidiMsg& m) {
    return {m.offset, m.status, m.data1, m.data2};
}

// Each test gets a fresh plug-in with the reference from its creation plus one for each of the
// three queried interfaces. The pointers are raw because the object lives by its reference count,
// not by delete.
class Vst3Wrapper : public ::testing::Test {
protected:
    // destroyed is declared further down and not yet initialized here. That works because the
    // constructor only stores the address, and the zero is set before any destructor could count.
    TestPlug* plug = new TestPlug(&destroyed);
    IComponent* component = query<IComponent>(plug->HostInterface());
    IAudioProcessor* processor = query<IAudioProcessor>(plug->HostInterface());
    IEditController* controller = query<IEditController>(plug->HostInterface());
    int destroyed = 0;

    void TearDown() override {
        controller->release();
        processor->release();
        component->release();
        // Giving back the three queried references must not destroy the object; the last release,
        // of the creation's own reference, must. A test that forgets to release an interface it
        // queried therefore fails at the final check.
        EXPECT_EQ(destroyed, 0);
        plug->HostInterface()->release();
        EXPECT_EQ(destroyed, 1);
    }
};

// The interfaces are queried from one another on purpose: the mapping through the component, the
// connection through the controller. Both lead to the same object.
TEST_F(Vst3Wrapper, OneObjectGivesEveryInterfaceAndHostNameIsShortened) {
    ASSERT_NE(component, nullptr);
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(controller, nullptr);
    auto* mapping = query<IMidiMapping>(component);
    auto* connection = query<IConnectionPoint>(controller);
    ASSERT_NE(mapping, nullptr);
    ASSERT_NE(connection, nullptr);
    // The view is not part of this object, so asking the component for it must fail.
    EXPECT_EQ(query<IPlugView>(component), nullptr);
    mapping->release();
    connection->release();

    HostApplication host;
    host.name = u16("Ardour 7.3 (built using 7.3.0)");
    EXPECT_EQ(component->initialize(&host), kResultOk);
    EXPECT_EQ(controller->initialize(&host), kResultOk)
        << "a second initialize of the same object is harmless";
    // The version and the text in parentheses are gone and the name is in lower case.
    EXPECT_EQ(plug->hostKnown, "ardour");
    // After two initialize calls the host is back at its single reference, so none taken during
    // them was kept.
    EXPECT_EQ(host.refs, 1);
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

TEST_F(Vst3Wrapper, ItsOwnLinesGoToTheProgramsLog) {
    tarven::test::RecordedLog log;
    testing::internal::CaptureStderr();
    plug->Log("IPlugVST3: a line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.take(), std::vector<std::string>{"Wrapped: IPlugVST3: a line"});
}

TEST_F(Vst3Wrapper, HostWithoutApplicationNameIsUnknown) {
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(plug->hostKnown, "Unknown");
    component->terminate();
}

TEST_F(Vst3Wrapper, ParametersWithInfoConversionsAndTexts) {
    // VST3 delivers MIDI controllers as parameter changes, so the wrapper adds one hidden
    // parameter for each pair of channel and controller after the plug-in's own three.
    const int hidden = iplug::IPlugVST3::kMidiChannels * iplug::IPlugVST3::kMidiControllers;
    ASSERT_EQ(controller->getParameterCount(), 3 + hidden);
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(narrow(info.title), "Power");
    EXPECT_EQ(info.stepCount, 1);
    EXPECT_EQ(info.flags & ParameterInfo::kCanAutomate, ParameterInfo::kCanAutomate);
    ASSERT_EQ(controller->getParameterInfo(1, info), kResultOk);
    EXPECT_EQ(info.stepCount, 2);
    // The default is mode 1 on a scale from 0 to 2, hence 0.5.
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.5);
    ASSERT_EQ(controller->getParameterInfo(2, info), kResultOk);
    EXPECT_EQ(narrow(info.units), "%");
    EXPECT_EQ(info.stepCount, 0);
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.25);
    // Index 10 is past the three real parameters by 7, which is controller 7 on the first channel.
    // The title counts channels from 1, so it ends in "|1".
    ASSERT_EQ(controller->getParameterInfo(3 + 7, info), kResultOk);
    EXPECT_EQ(info.flags & ParameterInfo::kIsHidden, ParameterInfo::kIsHidden);
    EXPECT_EQ(info.flags & ParameterInfo::kCanAutomate, 0);
    EXPECT_EQ(narrow(info.title), "MIDI CC 7|1");
    // Valid indexes end at 2 + hidden, so this is the first one past the end.
    EXPECT_EQ(controller->getParameterInfo(3 + hidden, info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, info), kInvalidArgument);

    String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(1, 1.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "fast");
    ASSERT_EQ(controller->getParamStringByValue(0, 1.0, text), kResultOk);
    EXPECT_EQ(narrow(text), "on");
    EXPECT_EQ(controller->getParamStringByValue(999, 0, text), kInvalidArgument);
    ParamValue v = -1;
    std::u16string slow = u16("slow");
    ASSERT_EQ(controller->getParamValueByString(1, slow.data(), v), kResultOk);
    EXPECT_DOUBLE_EQ(v, 0.0);
    std::u16string nonsense = u16("no such mode");
    // Text that fits no mode gives kResultFalse, while an unknown id gives kInvalidArgument, so a
    // caller can tell the two apart.
    EXPECT_EQ(controller->getParamValueByString(1, nonsense.data(), v), kResultFalse);
    // With three modes the plain range is 0 to 2, so 0.5 becomes 1 and 2 becomes 1.0.
    EXPECT_DOUBLE_EQ(controller->normalizedParamToPlain(1, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(controller->plainParamToNormalized(1, 2.0), 1.0);

    EXPECT_EQ(controller->setParamNormalized(2, 0.75), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(2), 0.75);
    EXPECT_EQ(controller->setParamNormalized(2, 0.75), kResultOk); // an echo is no change
    // NaN compares false with everything and can slip through a range check, so it has to be
    // refused explicitly.
    EXPECT_EQ(controller->setParamNormalized(2, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(12345, 0.5), kInvalidArgument);
    // Four calls leave one record: the repeated value, the NaN and the unknown id do not reach the
    // plug-in. The offset is -1 because the change came outside a block.
    ASSERT_EQ(plug->changes.size(), 1u);
    EXPECT_EQ(plug->changes[0], (Seen{2, iplug::kHost, -1}));
}

TEST_F(Vst3Wrapper, ProcessBringsHostChangesNotesControllersAndTime) {
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    ProcessSetup s = setup32();
    // The setup announces the block size and sample format, so it comes before processing is
    // switched on.
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    ASSERT_EQ(processor->setProcessing(1), kResultOk);

    auto* mapping = query<IMidiMapping>(component);
    ParamID volume = 0, bend = 0, program = 0, pressure = 0;
    // The ids come from the mapping, as a host would get them, and are not computed here. A change
    // in how the wrapper numbers its hidden parameters leaves this test valid.
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 2, 7, volume), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlPitchBend, bend), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlProgramChange, program), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 15, kCtrlAfterTouch, pressure), kResultOk);
    ParamID none = 0;
    // Each refusal has one wrong argument: a second bus, channel 16 when the last is 15, and a
    // controller beyond the three extra codes.
    EXPECT_EQ(mapping->getMidiControllerAssignment(1, 0, 7, none), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 16, 7, none), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 200, none), kResultFalse);
    mapping->release();

    Block b;
    // Offsets are added out of order and spread over parameter queues and the event list, so the
    // expected result below only comes out if the wrapper merges both sources by time.
    b.params.add(2, 10, 0.1);
    b.params.add(2, 30, 0.9); // the last point of the block counts
    b.params.add(volume, 20, 100.0 / 127.0);
    // Full bend is the 14-bit value 16383, which splits into two data bytes of 0x7F.
    b.params.add(bend, 5, 1.0);
    b.params.add(program, 40, 3.0 / 127.0);
    b.params.add(pressure, 41, 1.0);
    b.params.add(999, 0, 0.5); // unknown ids are ignored
    b.in.events.push_back(noteOn(12, 1, 60, 1.0f));
    Event off{};
    off.sampleOffset = 50;
    off.type = Event::kNoteOffEvent;
    off.noteOff.channel = 1;
    off.noteOff.pitch = 60;
    b.in.events.push_back(off);
    Event poly{};
    poly.sampleOffset = 0;
    poly.type = Event::kPolyPressureEvent;
    poly.polyPressure.channel = 3;
    poly.polyPressure.pitch = 64;
    // 0.5 * 127 is 63.5, which is expected to round up to 64.
    poly.polyPressure.pressure = 0.5f;
    b.in.events.push_back(poly);
    // The tempo counts only together with its flag.
    b.context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
    b.context.tempo = 93.5;
    ASSERT_EQ(processor->process(b.data), kResultOk);

    ASSERT_EQ(plug->changes.size(), 1u);
    // The points at 10 and 30 become a single change with the last value, 0.9, and the last
    // offset, 30.
    EXPECT_EQ(plug->changes[0], (Seen{2, iplug::kHost, 30}));
    EXPECT_DOUBLE_EQ(plug->GetParam(2)->GetNormalized(), 0.9);

    using T = std::tuple<int, int, int, int>;
    // Sorted by offset. The low digit of the status byte is the channel counted from 0, so 0xB2 is
    // a controller on channel 2 and 0xDF pressure on channel 15. Program change and channel
    // pressure have one data byte, so their second is 0.
    const std::vector<T> expected = {
        {0, 0xA3, 64, 64}, {5, 0xE0, 0x7F, 0x7F}, {12, 0x91, 60, 127}, {20, 0xB2, 7, 100},
        {40, 0xC0, 3, 0},  {41, 0xDF, 127, 0},    {50, 0x81, 60, 0},
    };
    std::vector<T> got;
    for (const auto& m : plug->midi) got.push_back(bytes(m));
    EXPECT_EQ(got, expected);

    EXPECT_TRUE(plug->timeInfo.transportIsRunning);
    EXPECT_DOUBLE_EQ(plug->timeInfo.tempo, 93.5);
    EXPECT_EQ(b.left[63], 0.5f);

    // What the plug-in sent came out as events of the matching kinds.
    ASSERT_EQ(b.outEvents.events.size(), expected.size());
    // The echo keeps the order, so index 3 is the volume message at offset 20, and the indexes
    // below follow the expected list in the same way.
    const Event& cc = b.outEvents.events[3];
    EXPECT_EQ(cc.type, Event::kLegacyMIDICCOutEvent);
    EXPECT_EQ(cc.midiCCOut.controlNumber, 7);
    EXPECT_EQ(cc.midiCCOut.channel, 2);
    EXPECT_EQ(cc.midiCCOut.value, 100);
    EXPECT_EQ(b.outEvents.events[1].midiCCOut.controlNumber, kCtrlPitchBend);
    EXPECT_EQ(b.outEvents.events[1].midiCCOut.value2, 0x7F);
    EXPECT_EQ(b.outEvents.events[4].midiCCOut.controlNumber, kCtrlProgramChange);
    EXPECT_EQ(b.outEvents.events[4].midiCCOut.value, 3);
    EXPECT_EQ(b.outEvents.events[2].type, Event::kNoteOnEvent);
    EXPECT_EQ(b.outEvents.events[2].noteOn.pitch, 60);
    EXPECT_FLOAT_EQ(b.outEvents.events[2].noteOn.velocity, 1.0f);
    EXPECT_EQ(b.outEvents.events[6].type, Event::kNoteOffEvent);
    EXPECT_EQ(b.outEvents.events[0].type, Event::kPolyPressureEvent);

    // Outside a block there is nowhere to send MIDI.
    EXPECT_FALSE(plug->SendMidiMsg(iplug::IMidiMsg(0, 0x90, 1, 1)));

    // A stopped transport, and a block larger than announced, are handled without harm.
    Block stopped;
    // One frame more than the setup announced and than left and right can hold. The call still has
    // to succeed and to pass on the new time information.
    stopped.data.numSamples = 65;
    ASSERT_EQ(processor->process(stopped.data), kResultOk);
    EXPECT_FALSE(plug->timeInfo.transportIsRunning);
    component->terminate();
}

TEST_F(Vst3Wrapper, ProcessContextRequirementsNameExactlyTheFieldsProcessReads) {
    auto* needs = query<IProcessContextRequirements>(component);
    ASSERT_NE(needs, nullptr);
    auto* fromProcessor = query<IProcessContextRequirements>(processor);
    EXPECT_EQ(fromProcessor, needs);
    fromProcessor->release();

    ProcessSetup s = setup32();
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    // Each field process() reads, with the flag a host needs to fill it in.
    struct Field {
        const char* name;
        uint32 need;
        std::function<void(ProcessContext&)> fill;
        std::function<bool(const iplug::ITimeInfo&)> arrived;
    };
    using R = IProcessContextRequirements;
    const std::vector<Field> fields = {
        {"transport state", R::kNeedTransportState,
         [](ProcessContext& c) { c.state |= ProcessContext::kPlaying | ProcessContext::kCycleActive; },
         [](const iplug::ITimeInfo& t) { return t.transportIsRunning && t.transportLoopEnabled; }},
        {"tempo", R::kNeedTempo,
         [](ProcessContext& c) {
             c.state |= ProcessContext::kTempoValid;
             c.tempo = 87.5;
         },
         [](const iplug::ITimeInfo& t) { return t.tempo == 87.5; }},
        {"project time in quarter notes", R::kNeedProjectTimeMusic,
         [](ProcessContext& c) {
             c.state |= ProcessContext::kProjectTimeMusicValid;
             c.projectTimeMusic = 12.25;
         },
         [](const iplug::ITimeInfo& t) { return t.ppqPos == 12.25; }},
        {"time signature", R::kNeedTimeSignature,
         [](ProcessContext& c) {
             c.state |= ProcessContext::kTimeSigValid;
             c.timeSigNumerator = 7;
             c.timeSigDenominator = 8;
         },
         [](const iplug::ITimeInfo& t) { return t.numerator == 7 && t.denominator == 8; }},
    };
    uint32 all = 0;
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        Block b;
        f.fill(b.context);
        ASSERT_EQ(processor->process(b.data), kResultOk);
        EXPECT_TRUE(f.arrived(plug->timeInfo));
        all |= f.need;
    }
    EXPECT_EQ(needs->getProcessContextRequirements(), all) << "no more and no less than process() reads";
    needs->release();
}

TEST_F(Vst3Wrapper, TwoBlocksWithTheSameValueAreOneChange) {
    ProcessSetup s = setup32();
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    for (int block = 0; block < 2; ++block) {
        Block b;
        b.params.add(2, 8, 0.7);
        ASSERT_EQ(processor->process(b.data), kResultOk);
    }
    ASSERT_EQ(plug->changes.size(), 1u);
    EXPECT_EQ(plug->changes[0], (Seen{2, iplug::kHost, 8}));
}

TEST_F(Vst3Wrapper, ControllersAndNotesAtOneOffsetKeepTheOrderTheyCameIn) {
    ProcessSetup s = setup32();
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    auto* mapping = query<IMidiMapping>(component);
    ParamID modulation = 0, volume = 0;
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 1, modulation), kResultOk);
    ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, volume), kResultOk);
    mapping->release();
    Block b;
    b.in.events.push_back(noteOn(9, 0, 60, 1.0f));
    b.in.events.push_back(noteOn(9, 0, 64, 1.0f));
    b.in.events.push_back(noteOn(3, 0, 67, 1.0f));
    b.params.add(volume, 9, 100.0 / 127.0);
    b.params.add(modulation, 9, 20.0 / 127.0);
    ASSERT_EQ(processor->process(b.data), kResultOk);
    // The controllers a host sets at a note's offset reach the plug-in before that note.
    using T = std::tuple<int, int, int, int>;
    const std::vector<T> expected = {
        {3, 0x90, 67, 127}, {9, 0xB0, 7, 100}, {9, 0xB0, 1, 20}, {9, 0x90, 60, 127}, {9, 0x90, 64, 127},
    };
    std::vector<T> got;
    for (const auto& m : plug->midi) got.push_back(bytes(m));
    EXPECT_EQ(got, expected);
}

TEST_F(Vst3Wrapper, SixtyFourBitProcessingAndBadSetups) {
    // The third value is the largest block size, and zero is refused.
    ProcessSetup bad{kRealtime, kSample32, 0, 48000.0};
    EXPECT_EQ(processor->setupProcessing(bad), kInvalidArgument);
    ProcessSetup s{kRealtime, kSample64, 64, 44100.0};
    ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultOk);
    EXPECT_EQ(processor->canProcessSampleSize(7), kResultFalse);
    double l[64] = {}, r[64] = {};
    double* ch[2] = {l, r};
    Block b;
    b.out.channelBuffers64 = ch;
    // Format and pointer must change together, since the format decides whether the shared pointer
    // slot is read as float or double channels.
    b.data.symbolicSampleSize = kSample64;
    ASSERT_EQ(processor->process(b.data), kResultOk);
    EXPECT_EQ(r[10], 0.5);

    SpeakerArrangement stereo = kStereo, mono = 1;
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    // The configuration offers stereo output only, so mono is declined with kResultFalse. A null
    // array with a count of 1 is a broken call and gets kInvalidArgument, while null with a count
    // of 0 is accepted above.
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 1), kInvalidArgument);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    BusInfo bus;
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(component->getBusInfo(kAudio, kInput, 0, bus), kInvalidArgument);
}

TEST_F(Vst3Wrapper, StateRoundTripThroughTheComponentAndDamagedStatesChangeNothing) {
    plug->GetParam(2)->SetNormalized(0.6);
    plug->text = "saved";
    MemoryStream stream;
    ASSERT_EQ(component->getState(&stream), kResultOk);
    MemoryStream controllerStream;
    EXPECT_EQ(controller->getState(&controllerStream), kResultOk);
    EXPECT_TRUE(controllerStream.bytes.empty()) << "the controller keeps no state of its own";

    plug->text = "changed";
    plug->GetParam(2)->SetNormalized(0.1);
    stream.pos = 0;
    ASSERT_EQ(component->setState(&stream), kResultOk);
    EXPECT_EQ(plug->text, "saved");
    EXPECT_DOUBLE_EQ(plug->GetParam(2)->GetNormalized(), 0.6);
    EXPECT_EQ(controller->setComponentState(&stream), kResultOk);

    // A host stream that gives a few bytes per read still brings the whole state.
    TrickleStream trickle;
    trickle.bytes = stream.bytes;
    plug->text = "changed";
    plug->GetParam(2)->SetNormalized(0.1);
    ASSERT_EQ(component->setState(&trickle), kResultOk);
    EXPECT_EQ(plug->text, "saved");
    EXPECT_DOUBLE_EQ(plug->GetParam(2)->GetNormalized(), 0.6);

    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{11}}) {
        MemoryStream damaged;
        damaged.bytes.assign(stream.bytes.begin(), stream.bytes.begin() + cut);
        plug->text = "kept";
        EXPECT_EQ(component->setState(&damaged), kResultFalse) << cut;
        EXPECT_EQ(plug->text, "kept");
    }
    EXPECT_EQ(component->setState(nullptr), kInvalidArgument);

    plug->throwOnSave = true;
    MemoryStream failing;
    EXPECT_EQ(component->getState(&failing), kInternalError);
}

TEST_F(Vst3Wrapper, EditsOfThePlugInReachTheHostBetweenBeginAndEnd) {
    RecordingHandler handler;
    ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
    // One reference is the test's own and one is held by the wrapper for as long as the handler is
    // set.
    EXPECT_EQ(handler.refs, 2);
    plug->BeginInformHostOfParamChange(1);
    plug->SetParameterValue(1, 1.0);
    plug->EndInformHostOfParamChange(1);
    plug->BeginInformHostOfParamChange(99); // no such parameter: the host hears nothing
    const std::vector<std::string> expected = {"begin 1", "perform 1 1.000000", "end 1"};
    EXPECT_EQ(handler.calls, expected);
    // The handler lives on this test's stack, and the plug-in is released later, in TearDown.
    // Clearing it here makes the wrapper drop its reference while the handler still exists.
    ASSERT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(handler.refs, 1);
}

TEST_F(Vst3Wrapper, TimerRunsOnTheHostsRunLoopWhenOffered) {
    HostWithRunLoop host;
    // Started before initialize, when no run loop is known yet, so initialize has to bring the
    // existing timer to the host's loop.
    plug->startTimer();
    ASSERT_EQ(component->initialize(&host), kResultOk);
    ASSERT_NE(host.loop.timer, nullptr);
    EXPECT_EQ(host.loop.interval, 5u);
    for (int i = 0; i < 3; ++i) host.loop.timer->onTimer();
    // An exact count, because the ticks come only from the calls above. A timer thread still
    // running beside the run loop could add more.
    EXPECT_EQ(plug->ticks, 3);
    // Terminate comes before host leaves its scope, and the checks below show that neither the
    // registration nor a reference to the loop is left.
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(host.loop.timer, nullptr) << "the timer left the run loop at terminate";
    EXPECT_EQ(host.loop.refs, 1);
}

// Threads of the wrapper's own, also run under ThreadSanitizer.
using Vst3WrapperThreads = Vst3Wrapper;

TEST_F(Vst3WrapperThreads, TimerThreadWithoutRunLoopRunsNoTickWhileAHostCallHoldsTheUiLock) {
    plug->startTimer(); // every 5 ms
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    ASSERT_TRUE(plug->waitTicks(2));
    int held = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(plug->UiLock());
        const auto count = [&] {
            std::lock_guard<std::mutex> guard(plug->tickMutex);
            return plug->ticks;
        };
        held = count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * 5)); // twenty periods
        EXPECT_EQ(count(), held) << "a tick ran while the lock was held";
    }
    EXPECT_TRUE(plug->waitTicks(held + 2)) << "the ticks did not resume";
    EXPECT_EQ(component->terminate(), kResultOk);
}

} // namespace
