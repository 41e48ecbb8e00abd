// The CLAP wrapper driven through its records by the test host, with a small plug-in of the
// framework behind it: parameters, process and events, the class's own changes, state streams,
// timers with and without the host's timer extension, and calls from the wrong thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "framework/clap/clap_wrapper.h"
#include "tests/support/clap_test_host.h"
#include "tests/support/recorded_log.h"

using namespace tarven::test;
namespace clap = iplug::clap;

namespace {

// The counts here are relied on elsewhere: nParams must cover indexes 0 to 2 that TestPlug sets
// up, and "0-2" means no input and one stereo output, which PortsAndLatency reads back as zero
// input ports and one output port of two channels.
iplug::Config testConfig() {
    iplug::Config c;
    c.nParams = 3;
    c.channelIOStr = "0-2";
    c.pluginName = "Test Plug";
    c.mfrName = "Tests";
    c.plugDoesMidiIn = c.plugDoesMidiOut = true;
    c.plugDoesChunks = true;
    c.plugType = iplug::kInstrument;
    return c;
}

// One recorded OnParamChange call. The source tells a change sent by the host from one the class
// made itself, and the offset is the frame in the block, so a parameter event at time 9 is
// recorded with offset 9.
struct Change {
    int index;
    iplug::EParamSource source;
    int offset;
};

class TestPlug : public iplug::IPlugCLAP {
public:
    // The parameters cover a switch, a list and a continuous range, so both stepped and smooth
    // kinds are tested. The timer's period of 5 is the figure the host timer test reads back from
    // timerPeriods.
    explicit TestPlug(const iplug::InstanceInfo& info) : IPlugCLAP(info, testConfig()) {
        GetParam(0)->InitBool("Switch", false);
        GetParam(1)->InitEnum("Mode", 0, {"Alpha", "Beta", "Gamma"});
        GetParam(2)->InitDouble("Level", 0.25, 0, 1, 0.0001, "dB");
        timer = CreateTimer([this] { onTick(); }, 5);
    }
    // Members are destroyed in reverse order of declaration and the timer is declared first, so
    // left alone it would outlive the mutex and condition variable that onTick uses. Resetting it
    // here ends it while they still exist.
    ~TestPlug() override { timer.reset(); }

    void OnParamChange(int index, iplug::EParamSource source, int offset) override {
        // takeChanges swaps the same vector out under this mutex, so both sides have to lock.
        std::lock_guard lock(mutex);
        changes.push_back({index, source, offset});
    }
    // Echoes each message to the host and then records it, so a test can compare what came in with
    // what went out. The host's event list should give one entry in midi and one MIDI event in the
    // output per accepted message.
    void ProcessHostMidi(const iplug::IMidiMsg& msg) override {
        // Status 0xF8 is the trigger for the fault test. The throw comes before the echo and the
        // record, so such a message leaves no trace in either.
        if (msg.status == 0xF8) throw std::runtime_error("a fault of the plug-in");
        SendMidiMsg(msg);
        midi.push_back(msg);
        // CC 11 moves Level, and the host is told, from inside the block.
        if (msg.status == 0xB0 && msg.data1 == 11) {
            BeginInformHostOfParamChange(2);
            // The controller's 0 to 127 becomes a normalised 0 to 1: a data byte of 64 gives 64 /
            // 127, about 0.5039. Level itself runs from 0 to 1, so its plain value is the same
            // number to within its step of 0.0001.
            SetParameterValue(2, msg.data2 / 127.0);
            EndInformHostOfParamChange(2);
        }
    }
    // Copies the transport as seen during the block, so a test can check it once process has
    // returned.
    void ProcessAudio(double** in, double** out, int n) override {
        IPlugProcessor::ProcessAudio(in, out, n);
        running = GetTimeInfo().transportIsRunning;
        tempo = GetTimeInfo().tempo;
    }
    bool SaveState(iplug::IByteChunk& chunk) override {
        chunk.PutStr(text);
        return true;
    }
    // Everything from pos to the end of the chunk becomes the text, so nothing may follow it
    // there. A position outside the chunk is returned as it came and leaves text alone; one equal
    // to the size gives an empty text. Returning the size says the whole rest was consumed.
    int RestoreState(const iplug::IByteChunk& chunk, int pos) override {
        if (pos < 0 || pos > chunk.Size()) return pos;
        text.assign(reinterpret_cast<const char*>(chunk.GetData()) + pos,
                    static_cast<std::size_t>(chunk.Size() - pos));
        return chunk.Size();
    }
    // Runs while init is still in progress, which makes it the place to start work that the
    // wrapper has to hold back until the host accepts it. By default it only notes the host's
    // name.
    void OnHostKnown() override {
        hostName = GetHostProductName();
        // A negative descriptor is the default, so ordinary fixtures leave init with no watch and
        // no change waiting.
        if (watchInInit < 0) return;
        WatchFd(watchInInit, [this](std::uint32_t) {
            char c;
            // One byte is taken per call, so the read does not go on to wait for a second byte
            // that may never be sent.
            if (read(watchInInit, &c, 1) == 1) watched += c;
        });
        // Begin, value and end are queued as three separate events, the three that the init test
        // finds in its first flush.
        BeginInformHostOfParamChange(0);
        SetParameterValue(0, 1.0);
        EndInformHostOfParamChange(0);
    }

    // The editor's pipe, watched as the editor link has it watched.
    bool watchEditor(int fd) { return WatchEditorFd(fd); }

    // The timer's callback. It runs on the main thread when the host offers timers and on another
    // thread when it does not, so the fields shared with the waiting test are written under the
    // mutex.
    void onTick() {
        // As an editor link that ends inside a tick tells its wrapper.
        if (endEditorInTick.exchange(false)) {
            UnwatchEditorFd();
            OnEditorEnded();
            // This lock belongs to the inner block and is released at its end. The mutex is not
            // recursive, so holding it on to the next lock below would deadlock; it is also taken
            // only after the two wrapper calls, which therefore run without it.
            std::lock_guard lock(mutex);
            editorEnded = true;
        }
        std::lock_guard lock(mutex);
        ++ticks;
        tickThread = std::this_thread::get_id();
        // One condition variable serves both waits: a waiter for the editor's end is woken here
        // too, by the same tick that set the flag.
        ticked.notify_all();
    }
    // The count runs from the first tick ever, not from this call, so a caller who wants two more
    // ticks passes the current count plus two. Returns false if the count is not reached within 30
    // seconds.
    bool waitTicks(int n) {
        std::unique_lock lock(mutex);
        return ticked.wait_for(lock, std::chrono::seconds(30), [&] { return ticks >= n; });
    }
    bool waitEditorEnded() {
        std::unique_lock lock(mutex);
        return ticked.wait_for(lock, std::chrono::seconds(30), [&] { return editorEnded; });
    }
    // Takes the changes and leaves the list empty, so each call returns just what came since the
    // last one. Tests that loop over several blocks depend on this for their counts.
    std::vector<Change> takeChanges() {
        std::lock_guard lock(mutex);
        std::vector<Change> out;
        out.swap(changes);
        return out;
    }

    std::unique_ptr<iplug::Timer> timer;
    std::mutex mutex;
    std::condition_variable ticked;
    int ticks = 0;
    std::thread::id tickThread;
    // Set by the test and consumed by the tick, which may be on another thread, without the mutex;
    // hence atomic.
    std::atomic<bool> endEditorInTick{false};
    bool editorEnded = false;
    std::vector<Change> changes;
    // This and the transport fields below have no lock: they are written inside process and read
    // by the test after that call has returned.
    std::vector<iplug::IMidiMsg> midi;
    bool running = false;
    double tempo = 0;
    std::string text = "plug state";
    std::string hostName;
    int watchInInit = -1; // an fd the plug-in watches, and a change it makes, from inside init
    std::string watched;
};

// One plug-in in one test host, created, initialised, and destroyed at the end.
struct Fixture {
    // The instance info holds a pointer to ctx, so ctx is a member and gets its host before the
    // plug-in is built. The plug-in is made with a bare new because the fixture ends it through
    // the record's destroy. With init false a test makes both calls itself and can look at the
    // host between them.
    explicit Fixture(ClapTestHost::Offer offer = {}, bool init = true) : host(offer) {
        ctx.host = host.host();
        iplug::InstanceInfo info;
        info.hostContext = &ctx;
        plug = new TestPlug(info);
        p = plug->GetClapPlugin();
        host.attach(p);
        if (init) {
            // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
            // constructor.
            EXPECT_TRUE(host.init());
            host.runCallback(); // the host's main loop turns once
        }
    }
    // A test that destroys the plug-in itself sets p to null first, which prevents a second
    // destroy. The call is made in the destructor's body, while the host and the context are still
    // alive.
    ~Fixture() {
        if (p) p->destroy(p);
    }
    // The id and T must belong together; the cast from an untyped pointer checks nothing. An id
    // the plug-in does not know gives null.
    template <typename T> const T* ext(const char* id) const {
        return static_cast<const T*>(p->getExtension(p, id));
    }
    const clap::PluginParams* params() const { return ext<clap::PluginParams>(clap::ext::params); }

    ClapTestHost host;
    iplug::ClapInstanceContext ctx;
    TestPlug* plug = nullptr;
    const clap::Plugin* p = nullptr;
};

// Runs one block of `frames` with 64-bit output buffers and the given events.
struct Block {
    // The buffers start at 1.0, so silence afterwards proves that process wrote to them. Only one
    // of the two widths is handed to the plug-in. The records point into this object's own
    // members, so a Block must stay where it was made and not be copied.
    explicit Block(std::uint32_t frames, bool wide = true)
        : left(frames, 1.0), right(frames, 1.0), fleft(frames, 1.0f), fright(frames, 1.0f) {
        d[0] = left.data();
        d[1] = right.data();
        f[0] = fleft.data();
        f[1] = fright.data();
        buffer.channelCount = 2;
        if (wide)
            buffer.data64 = d;
        else
            buffer.data32 = f;
        // In CLAP, -1 says that no steady time is available.
        process.steadyTime = -1;
        process.framesCount = frames;
        process.audioOutputs = &buffer;
        process.audioOutputsCount = 1;
        // The lists are handed over by pointer, so events added after construction are still seen
        // by process.
        process.inEvents = events.input();
        process.outEvents = out.output();
    }
    // Checks just the width that was handed over; the other pair of vectors still holds its ones.
    bool silent() const {
        auto zero = [](auto& v) { return std::all_of(v.begin(), v.end(), [](auto x) { return x == 0; }); };
        return buffer.data64 ? zero(left) && zero(right) : zero(fleft) && zero(fright);
    }
    std::vector<double> left, right;
    std::vector<float> fleft, fright;
    double* d[2];
    float* f[2];
    clap::AudioBuffer buffer{};
    EventList events;
    OutputList out;
    clap::Process process{};
};

} // namespace

TEST(ClapWrapper, ParameterInfoAndTextsBothWays) {
    Fixture fx;
    const clap::PluginParams* params = fx.params();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->count(fx.p), 3u);

    // The ranges are plain values: Mode has three entries, so it runs from 0 to 2, and Level keeps
    // its default of 0.25 unscaled.
    struct Row {
        std::uint32_t index;
        const char* name;
        double min, max, def;
        bool stepped;
    };
    for (const Row& r : {Row{0, "Switch", 0, 1, 0, true}, Row{1, "Mode", 0, 2, 0, true},
                         Row{2, "Level", 0, 1, 0.25, false}}) {
        clap::ParamInfo info;
        ASSERT_TRUE(params->getInfo(fx.p, r.index, &info)) << r.name;
        EXPECT_EQ(info.id, r.index);
        EXPECT_STREQ(info.name, r.name);
        EXPECT_EQ(info.minValue, r.min) << r.name;
        EXPECT_EQ(info.maxValue, r.max) << r.name;
        EXPECT_EQ(info.defaultValue, r.def) << r.name;
        EXPECT_EQ((info.flags & clap::paramflag::isStepped) != 0, r.stepped) << r.name;
        EXPECT_NE(info.flags & clap::paramflag::isAutomatable, 0u) << r.name;
    }
    clap::ParamInfo info;
    // Index 3 equals the count, so it is the first one out of range.
    EXPECT_FALSE(params->getInfo(fx.p, 3, &info));
    EXPECT_FALSE(params->getInfo(fx.p, 0, nullptr));

    struct Text {
        clap::Id id;
        double value;
        const char* text;
    };
    // Each value goes to text and that same text goes back, so the two directions have to agree
    // with each other as well as with the table.
    for (const Text& t : {Text{0, 0, "off"}, Text{0, 1, "on"}, Text{1, 2, "Gamma"}, Text{1, 1, "Beta"}}) {
        char out[64];
        ASSERT_TRUE(params->valueToText(fx.p, t.id, t.value, out, sizeof out)) << t.text;
        EXPECT_STREQ(out, t.text);
        // Starts at a value none of these parameters can take, so a call that returns true without
        // writing its result fails the check below.
        double back = -1;
        ASSERT_TRUE(params->textToValue(fx.p, t.id, out, &back)) << t.text;
        EXPECT_EQ(back, t.value) << t.text;
    }
    char level[64];
    ASSERT_TRUE(params->valueToText(fx.p, 2, 0.5, level, sizeof level));
    EXPECT_NE(std::string(level).find("dB"), std::string::npos) << level;
    double back = -1;
    ASSERT_TRUE(params->textToValue(fx.p, 2, level, &back)) << "the label value_to_text adds is read back";
    // The text is rounded, so the value comes back to within the parameter's step of 0.0001 and
    // not exactly.
    EXPECT_NEAR(back, 0.5, 1e-4);

    char tiny[3];
    ASSERT_TRUE(params->valueToText(fx.p, 1, 2, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "Ga") << "cut to the host's buffer, terminated";
    char none[8];
    // The refusals in turn: an unknown id, a buffer of no size, a text that names no entry of the
    // list, and a null text.
    EXPECT_FALSE(params->valueToText(fx.p, 9, 0, none, sizeof none));
    EXPECT_FALSE(params->valueToText(fx.p, 0, 0, none, 0));
    EXPECT_FALSE(params->textToValue(fx.p, 1, "Delta", &back));
    EXPECT_FALSE(params->textToValue(fx.p, 1, nullptr, &back));
    double value = -1;
    EXPECT_TRUE(params->getValue(fx.p, 2, &value));
    EXPECT_EQ(value, 0.25);
    EXPECT_FALSE(params->getValue(fx.p, 77, &value));
}

// Host events carry plain values, so 2.0 on Mode is its third entry. Of the four events two are
// applied and two dropped, and the dropped ones must not reach OnParamChange either.
TEST(ClapWrapper, FlushAppliesHostChangesAsHostSourced) {
    Fixture fx;
    EventList in;
    in.add(paramEvent(1, 2.0));
    in.add(paramEvent(2, 0.75));
    in.add(paramEvent(40, 0.5));                                     // no such parameter
    // Sent after the 0.75 to the same parameter, so if it were applied it would show in both the
    // value and the number of changes.
    in.add(paramEvent(2, std::numeric_limits<double>::quiet_NaN())); // not a value
    OutputList out;
    fx.host.flush(in, out);
    double v = 0;
    fx.params()->getValue(fx.p, 1, &v);
    EXPECT_EQ(v, 2.0);
    fx.params()->getValue(fx.p, 2, &v);
    EXPECT_EQ(v, 0.75);
    auto changes = fx.plug->takeChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].index, 1);
    EXPECT_EQ(changes[0].source, iplug::kHost);
    EXPECT_EQ(changes[1].index, 2);
    EXPECT_EQ(changes[1].source, iplug::kHost);
}

TEST(ClapWrapper, OwnChangesReachTheHostAsGestureAndValue) {
    Fixture fx;
    fx.plug->BeginInformHostOfParamChange(1);
    // SetParameterValue takes a normalised value, while the host gets a plain one: 1.0 on Mode's
    // range of 0 to 2 goes out as 2.0.
    fx.plug->SetParameterValue(1, 1.0);
    fx.plug->EndInformHostOfParamChange(1);
    EXPECT_GE(fx.host.flushRequests(), 1) << "the host is asked to flush";
    OutputList out;
    EventList none;
    fx.host.flush(none, out);
    // Counting all events first rules out any further kind that the three typed queries below
    // would not see.
    ASSERT_EQ(out.events.size(), 3u);
    auto begins = out.of<clap::EventParamGesture>(clap::event::paramGestureBegin);
    auto values = out.of<clap::EventParamValue>(clap::event::paramValue);
    auto ends = out.of<clap::EventParamGesture>(clap::event::paramGestureEnd);
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(begins[0].paramId, 1u);
    EXPECT_EQ(values[0].paramId, 1u);
    EXPECT_EQ(values[0].value, 2.0) << "plain value of the enumeration";
    EXPECT_EQ(values[0].header.size, sizeof(clap::EventParamValue));
    EXPECT_EQ(ends[0].paramId, 1u);
    auto changes = fx.plug->takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    // The change is also reported to the class, marked as its own, which is how it is told from
    // one the host sent.
    EXPECT_EQ(changes[0].source, iplug::kUI);

    OutputList again;
    fx.host.flush(none, again);
    EXPECT_TRUE(again.events.empty()) << "sent once";
}

namespace {

// Type and parameter of every gesture and value event in a list, in order.
std::vector<std::pair<std::uint16_t, clap::Id>> paramEventsOf(const OutputList& out) {
    // The list stores events as raw bytes, so the header is copied out first to learn the type and
    // then the full record of that type. Copying avoids reading a struct in place from a byte
    // buffer. Other kinds, such as MIDI, are skipped.
    std::vector<std::pair<std::uint16_t, clap::Id>> found;
    for (const auto& bytes : out.events) {
        clap::EventHeader h;
        std::memcpy(&h, bytes.data(), sizeof h);
        if (h.type == clap::event::paramValue) {
            clap::EventParamValue e;
            std::memcpy(&e, bytes.data(), sizeof e);
            found.emplace_back(h.type, e.paramId);
        } else if (h.type == clap::event::paramGestureBegin || h.type == clap::event::paramGestureEnd) {
            clap::EventParamGesture e;
            std::memcpy(&e, bytes.data(), sizeof e);
            found.emplace_back(h.type, e.paramId);
        }
    }
    return found;
}

} // namespace

// Refuses each of the six positions in turn. With refused at 2 the first flush delivers the begin
// and value of parameter 1, its end is turned away, and the next flush brings that end and the
// three events of parameter 2: 2 + 4 = 6.
TEST(ClapWrapper, RefusedOutputStaysQueuedUntilTheNextFlush) {
    Fixture fx;
    for (int index : {1, 2}) {
        fx.plug->BeginInformHostOfParamChange(index);
        fx.plug->SetParameterValue(index, 1.0);
        fx.plug->EndInformHostOfParamChange(index);
    }
    const std::vector<std::pair<std::uint16_t, clap::Id>> all = {
        {clap::event::paramGestureBegin, 1}, {clap::event::paramValue, 1}, {clap::event::paramGestureEnd, 1},
        {clap::event::paramGestureBegin, 2}, {clap::event::paramValue, 2}, {clap::event::paramGestureEnd, 2}};
    for (std::size_t refused = 0; refused < all.size(); ++refused) {
        SCOPED_TRACE(refused);
        // The first pass uses the gestures queued above. Later passes queue a new set, since the
        // two flushes of the pass before have emptied the queue.
        if (refused > 0)
            for (int index : {1, 2}) {
                fx.plug->BeginInformHostOfParamChange(index);
                fx.plug->SetParameterValue(index, 0.0);
                fx.plug->EndInformHostOfParamChange(index);
            }
        EventList none;
        OutputList full;
        full.refuseAt = refused; // one push refused, the rest would be taken
        fx.host.flush(none, full);
        OutputList next;
        fx.host.flush(none, next);
        auto got = paramEventsOf(full);
        const auto rest = paramEventsOf(next);
        // The host would accept the pushes after the refused one, so a wrapper that carried on
        // would show up here with five events and a later event ahead of an earlier one.
        EXPECT_EQ(got.size(), refused) << "nothing goes past a refused event";
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, all) << "every event arrives once, in order";
    }
}

// Eight calls come down to five events. The lone end on parameter 2, the second begin and the
// second end on parameter 1 are dropped, while the last pair goes out even though it holds no
// value.
TEST(ClapWrapper, GesturesReachTheHostBalanced) {
    Fixture fx;
    // A page may send a gesture's begin twice, or an end alone.
    fx.plug->EndInformHostOfParamChange(2);
    fx.plug->BeginInformHostOfParamChange(1);
    fx.plug->BeginInformHostOfParamChange(1);
    fx.plug->SetParameterValue(1, 1.0);
    fx.plug->EndInformHostOfParamChange(1);
    fx.plug->EndInformHostOfParamChange(1);
    fx.plug->BeginInformHostOfParamChange(1);
    fx.plug->EndInformHostOfParamChange(1);
    EventList none;
    OutputList out;
    fx.host.flush(none, out);
    const std::vector<std::pair<std::uint16_t, clap::Id>> expected = {{clap::event::paramGestureBegin, 1},
                                                                      {clap::event::paramValue, 1},
                                                                      {clap::event::paramGestureEnd, 1},
                                                                      {clap::event::paramGestureBegin, 1},
                                                                      {clap::event::paramGestureEnd, 1}};
    EXPECT_EQ(paramEventsOf(out), expected);
}

// A block's output has three sources: the change queued before it, the echoed MIDI and the change
// made while handling CC 11. They have to be merged by time, also when there is more MIDI than can
// be held for sorting.
TEST(ClapWrapper, OutputOfABlockIsInTimeOrder) {
    Fixture fx;
    ASSERT_TRUE(fx.p->activate(fx.p, 48000, 1, 8192));
    ASSERT_TRUE(fx.p->startProcessing(fx.p));
    // The expected six parameter events are two gestures of begin, value and end each. The crowded
    // case ends at frame 10 + 5999 = 6009, inside the block of 8192.
    struct Case {
        const char* name;
        std::uint32_t midiEvents; // MIDI thru, one a frame from frame 10
        std::size_t paramEvents;  // the page's change before the block and the CC 11 change in it
    };
    // More MIDI in one block than it holds back for the merge.
    for (const Case& c : {Case{"a few events", 3, 6}, Case{"a crowded block", 6000, 6}}) {
        SCOPED_TRACE(c.name);
        fx.plug->BeginInformHostOfParamChange(1);
        fx.plug->SetParameterValue(1, 1.0);
        fx.plug->EndInformHostOfParamChange(1);
        Block block(8192);
        for (std::uint32_t i = 0; i < c.midiEvents; ++i) {
            const bool last = i + 1 == c.midiEvents;
            // Only the last event is CC 11, at frame 12 in the small case, so the plug-in's own
            // change arises after all the notes have been echoed.
            block.events.add(last ? midiEvent(0xB0, 11, 64, 10 + i) : midiEvent(0x90, 60, 100, 10 + i));
        }
        // The host fails the test on any time that goes back.
        const int flushes = fx.host.flushRequests();
        ASSERT_EQ(fx.host.process(block.process), clap::status::continueProcessing);
        EXPECT_EQ(fx.host.flushRequests(), flushes) << "no flush asked for from inside the block";
        // The CC 11 message is echoed like the notes, so the count includes it.
        EXPECT_EQ(block.out.of<clap::EventMidi>(clap::event::midi).size(), c.midiEvents);
        EXPECT_EQ(paramEventsOf(block.out).size(), c.paramEvents);
        EXPECT_NEAR(fx.plug->GetParam(2)->Value(), 64 / 127.0, 1e-3);
    }
    fx.p->stopProcessing(fx.p);
    fx.p->deactivate(fx.p);
}

TEST(ClapWrapper, ProcessTurnsEventsIntoMidiAndKeepsSilence) {
    Fixture fx;
    ASSERT_TRUE(fx.p->activate(fx.p, 48000, 1, 256));
    ASSERT_TRUE(fx.p->startProcessing(fx.p));
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "64-bit buffers" : "32-bit buffers");
        // The same plug-in serves both widths and its record only grows, so the first pass's
        // messages have to go.
        fx.plug->midi.clear();
        Block block(128, wide);
        clap::EventTransport transport = transportEvent(true, 98.5);
        block.process.transport = &transport;
        // Becomes 0x92, 60, 127: the channel goes into the low half of the status byte and full
        // velocity into 127.
        block.events.add(noteEvent(clap::event::noteOn, 2, 60, 1.0, 3));
        // In MIDI a note-on with velocity 0 means note-off, so a zero velocity is raised to 1 to
        // stay a note-on.
        block.events.add(noteEvent(clap::event::noteOn, 0, 61, 0.0, 4)); // still a note-on
        // A velocity of 0.5 is 63.5 in MIDI's range and is expected as 64, so the conversion
        // rounds and does not cut.
        block.events.add(noteEvent(clap::event::noteOff, 2, 60, 0.5, 5));
        block.events.add(noteEvent(clap::event::noteOn, -1, 60, 1.0, 6)); // wildcard: no MIDI
        block.events.add(midiEvent(0xB0, 7, 100, 7));
        // The high bit marks a status byte and 0x40 lacks it, so the message is dropped before the
        // plug-in sees it.
        block.events.add(midiEvent(0x40, 7, 100, 8)); // no status byte
        block.events.add(paramEvent(0, 1.0, 9));
        clap::EventMidi shortEvent = midiEvent(0xC0, 5, 0);
        shortEvent.header.size = 12; // shorter than a header: skipped
        block.events.add(shortEvent);
        EXPECT_EQ(fx.host.process(block.process), clap::status::continueProcessing);
        EXPECT_TRUE(block.silent());
        EXPECT_TRUE(fx.plug->running);
        EXPECT_EQ(fx.plug->tempo, 98.5);

        struct Bytes {
            int offset;
            std::uint8_t s, d1, d2;
        };
        // Four of the MIDI and note events above survive, each with its own time as the offset.
        const Bytes expected[] = {{3, 0x92, 60, 127}, {4, 0x90, 61, 1}, {5, 0x82, 60, 64}, {7, 0xB0, 7, 100}};
        ASSERT_EQ(fx.plug->midi.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(fx.plug->midi[i].offset, expected[i].offset) << i;
            EXPECT_EQ(fx.plug->midi[i].status, expected[i].s) << i;
            EXPECT_EQ(fx.plug->midi[i].data1, expected[i].d1) << i;
            EXPECT_EQ(fx.plug->midi[i].data2, expected[i].d2) << i;
        }
        auto thru = block.out.of<clap::EventMidi>(clap::event::midi);
        ASSERT_EQ(thru.size(), std::size(expected)) << "MIDI thru reaches the host";
        EXPECT_EQ(thru[3].data[0], 0xB0);
        EXPECT_EQ(thru[3].header.time, 7u);
        auto changes = fx.plug->takeChanges();
        // In the second pass Switch is already at 1.0, and one change is still expected: a host
        // event is reported even when it brings no new value.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].source, iplug::kHost);
        EXPECT_EQ(changes[0].offset, 9);
    }

    Block stopped(64);
    EXPECT_EQ(fx.host.process(stopped.process), clap::status::continueProcessing);
    EXPECT_FALSE(fx.plug->running) << "no transport: not running";
    // A missing process record is an error result and must not be read through.
    EXPECT_EQ(fx.p->process(fx.p, nullptr), clap::status::error);

    Block faulty(64);
    faulty.events.add(midiEvent(0xF8, 0, 0));
    EXPECT_EQ(fx.host.process(faulty.process), clap::status::error) << "a throw stops at the boundary";
    // Follows straight after the block that threw, so it also shows that the block's output list
    // is let go when process ends by an exception. A kept pointer would refer to a list whose
    // block may be gone.
    EXPECT_FALSE(fx.plug->SendMidiMsg(iplug::IMidiMsg(0, 0x90, 60, 1))) << "no block, no output list";
    fx.p->stopProcessing(fx.p);
    fx.p->deactivate(fx.p);
    Block inactive(64);
    // The plug-in has been deactivated by now, so even a well-formed block is refused.
    EXPECT_EQ(fx.host.process(inactive.process), clap::status::error);
}

// The three refusals are a sample rate of zero, a minimum of 512 above a maximum of 256, and a
// maximum of zero.
TEST(ClapWrapper, ActivateRejectsNonsense) {
    Fixture fx;
    EXPECT_FALSE(fx.p->activate(fx.p, 0, 1, 256));
    EXPECT_FALSE(fx.p->activate(fx.p, 48000, 512, 256));
    EXPECT_FALSE(fx.p->activate(fx.p, 48000, 1, 0));
    EXPECT_TRUE(fx.p->activate(fx.p, 48000, 1, 1u << 31)) << "a huge maximum is sliced, not allocated";
    // ProcessAudio works on doubles, so float buffers cannot be passed straight through. All 20000
    // frames of both channels must come out zero, including those where one slice meets the next.
    Block big(20000, false);
    EXPECT_EQ(fx.host.process(big.process), clap::status::continueProcessing);
    EXPECT_TRUE(big.silent());
    fx.p->deactivate(fx.p);
}

namespace {

// A host stream over a byte string that moves at most `step` bytes per call and can fail.
struct Stream {
    std::string bytes;
    // Only reading moves this, so a stream that was just saved to can be loaded from the
    // beginning.
    std::size_t pos = 0;
    std::size_t step = 1;
    // Compared with the bytes written so far when saving and with the read position when loading.
    // The default is never reached, so such a stream does not fail.
    std::size_t failAfter = SIZE_MAX;
    // The lambdas capture nothing, as they have to convert to plain function pointers, and find
    // their Stream through ctx. That is set to the object being built; a copied Stream keeps the
    // pointer to its source, so its ctx must be set again before use.
    clap::OStream out{this, [](const clap::OStream* s, const void* b, std::uint64_t n) -> std::int64_t {
                          auto* self = static_cast<Stream*>(s->ctx);
                          // Checked before each write: with a step of 1 and a limit of 5, five
                          // calls succeed and the sixth returns -1.
                          if (self->bytes.size() >= self->failAfter) return -1;
                          const std::size_t k = std::min<std::size_t>(n, self->step);
                          self->bytes.append(static_cast<const char*>(b), k);
                          return static_cast<std::int64_t>(k);
                      }};
    clap::IStream in{
        this, [](const clap::IStream* s, void* b, std::uint64_t n) -> std::int64_t {
            auto* self = static_cast<Stream*>(s->ctx);
            if (self->pos >= self->failAfter) return -1;
            // The position never passes the size, so the subtraction cannot wrap. At the end k is
            // 0, which a reader takes as the end of the stream.
            const std::size_t k = std::min<std::size_t>({n, self->step, self->bytes.size() - self->pos});
            std::memcpy(b, self->bytes.data() + self->pos, k);
            self->pos += k;
            return static_cast<std::int64_t>(k);
        }};
};

} // namespace

TEST(ClapWrapper, StateRoundTripsThroughStreamsOfAnyStep) {
    // One byte a call, an odd size that splits fields at uneven places, and a step larger than the
    // whole state, which then moves in as few calls as the wrapper makes.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        SCOPED_TRACE(step);
        Fixture a;
        const auto* state = a.ext<clap::PluginState>(clap::ext::state);
        ASSERT_NE(state, nullptr);
        a.plug->GetParam(1)->Set(2);
        // The last character takes three bytes in UTF-8, so small steps cut through it and the
        // text must be put together bytewise.
        a.plug->text = "saved text \xE2\x9C\x93";
        Stream s;
        s.step = step;
        ASSERT_TRUE(state->save(a.p, &s.out));

        // A second plug-in still has its defaults, so the text and the mode found in it can only
        // have come from the stream.
        Fixture b;
        const auto* stateB = b.ext<clap::PluginState>(clap::ext::state);
        ASSERT_TRUE(stateB->load(b.p, &s.in));
        EXPECT_EQ(b.plug->text, "saved text \xE2\x9C\x93");
        EXPECT_EQ(b.plug->GetParam(1)->Value(), 2.0);
        EXPECT_EQ(b.host.rescans(), std::vector<std::uint32_t>{clap::rescan::values})
            << "the host reads the values again";
    }
}

TEST(ClapWrapper, BrokenStreamsAndForeignStatesFailWithoutChange) {
    Fixture fx;
    const auto* state = fx.ext<clap::PluginState>(clap::ext::state);
    Stream failing;
    failing.failAfter = 5;
    EXPECT_FALSE(state->save(fx.p, &failing.out));
    // Taking zero bytes is no error code, yet it is no progress either; a save that simply tried
    // again would never return.
    clap::OStream stuck{nullptr,
                        [](const clap::OStream*, const void*, std::uint64_t) -> std::int64_t { return 0; }};
    EXPECT_FALSE(state->save(fx.p, &stuck)) << "a stream that takes nothing";

    Stream good;
    good.step = 64;
    ASSERT_TRUE(state->save(fx.p, &good.out));
    Stream broken = good;
    // Reads succeed until the position reaches 10 and then give -1 in place of an end, so load
    // must tell an error from the end of the data.
    broken.failAfter = 10;
    // The copy's ctx still points at good, which never fails, so without this line the test would
    // read the wrong stream.
    broken.in.ctx = &broken;
    EXPECT_FALSE(state->load(fx.p, &broken.in));
    Stream foreign;
    foreign.bytes = "{\"not\":\"ours\"}";
    foreign.in.ctx = &foreign;
    // A new text after the good save, so a load that applied anything before it failed would show.
    fx.plug->text = "kept";
    EXPECT_FALSE(state->load(fx.p, &foreign.in));
    EXPECT_EQ(fx.plug->text, "kept");
    Stream empty;
    empty.in.ctx = &empty;
    EXPECT_FALSE(state->load(fx.p, &empty.in));
    EXPECT_FALSE(state->load(fx.p, nullptr));
    EXPECT_TRUE(fx.host.rescans().empty()) << "nothing changed";
}

// Walks the order a host sees: nothing before init, nothing during it, the registration in the
// first callback, and the removal in destroy.
TEST(ClapWrapper, TimerRunsOnTheHostTimerFromTheFirstCallbackAfterInitToDestroy) {
    auto fx = std::make_unique<Fixture>(ClapTestHost::Offer{}, false);
    EXPECT_TRUE(fx->host.timers().empty()) << "nothing registered before init";
    // The host refuses (and fails the test on) a registration inside init.
    ASSERT_TRUE(fx->host.init());
    EXPECT_TRUE(fx->host.timers().empty()) << "nothing registered inside init";
    ASSERT_GE(fx->host.callbackRequests(), 1) << "init asks for the main thread";
    ASSERT_TRUE(fx->host.runCallback());
    ASSERT_EQ(fx->host.timers().size(), 1u) << "registered in on_main_thread";
    EXPECT_EQ(fx->host.timerPeriods(), std::vector<std::uint32_t>{5});
    EXPECT_EQ(fx->plug->hostName, "tarven-test-host") << "the host is known from init";
    fx->host.fireTimers();
    fx->host.fireTimers();
    // An exact count, possible because no thread ticks beside the host's timer: two firings are
    // two ticks.
    EXPECT_EQ(fx->plug->ticks, 2);
    EXPECT_EQ(fx->plug->tickThread, std::this_thread::get_id());
    const auto* timer = fx->ext<clap::PluginTimerSupport>(clap::ext::timerSupport);
    // An id the host never gave out must not run the plug-in's timer.
    timer->onTimer(fx->p, 999); // not ours
    EXPECT_EQ(fx->plug->ticks, 2);
    ClapTestHost& host = fx->host;
    const clap::Plugin* p = fx->p;
    // Cleared before the destroy so that the fixture does not destroy the plug-in a second time.
    // The fixture lives on, and with it the host that is examined afterwards.
    fx->p = nullptr;
    p->destroy(p);
    EXPECT_TRUE(host.timers().empty()) << "unregistered in destroy";
}

TEST(ClapWrapperThreads, WithoutHostTimersATickThreadTakesTurnsWithHostCalls) {
    ClapTestHost::Offer offer;
    offer.timerSupport = false;
    Fixture fx(offer);
    ASSERT_TRUE(fx.plug->waitTicks(3)) << "the fallback timer ticks";
    EXPECT_NE(fx.plug->tickThread, std::this_thread::get_id());
    // Host calls into UI code meanwhile run under the same lock as the ticks.
    const auto* state = fx.ext<clap::PluginState>(clap::ext::state);
    // Ticks keep coming while these calls save and load. Each pass takes a new stream, because the
    // bytes and the read position of a used one would carry over.
    for (int i = 0; i < 20; ++i) {
        Stream s;
        s.step = 1 << 20;
        ASSERT_TRUE(state->save(fx.p, &s.out));
        ASSERT_TRUE(state->load(fx.p, &s.in));
    }
    const int seen = fx.plug->ticks;
    // Two further ticks show that the calls above have not left the timer blocked.
    ASSERT_TRUE(fx.plug->waitTicks(seen + 2));
}

TEST(ClapWrapperThreads, WithoutHostTimersNoTickRunsWhileAHostCallHoldsTheUiLock) {
    ClapTestHost::Offer offer;
    offer.timerSupport = false;
    Fixture fx(offer);
    // Without a tick already seen, a count of zero later could just mean that the timer had not
    // started.
    ASSERT_TRUE(fx.plug->waitTicks(1));
    // Counts real periods of the same length while the lock is held.
    std::mutex periodsMutex;
    std::condition_variable periodPassed;
    int periods = 0;
    // Stays at -1 if the posted function never runs or gives up early, so the check for zero fails
    // then as well.
    int ticksWhileHeld = -1;
    fx.plug->PostToMainThread([&] {
        // The plug-in's mutex is held only for the read. Kept during the wait, it would stop
        // onTick itself, and the count would be zero whatever the UI lock does.
        const int before = [&] {
            std::lock_guard lock(fx.plug->mutex);
            return fx.plug->ticks;
        }();
        {
            // A separate timer of the same period measures the wait, so 20 periods is time enough
            // for about 20 ticks, even on a slow machine. It is declared before the lock below, so
            // the lock is released first and a last callback can still get the mutex while the
            // timer is being ended.
            iplug::ThreadTimer clock(
                [&] {
                    std::lock_guard lock(periodsMutex);
                    ++periods;
                    periodPassed.notify_all();
                },
                5);
            std::unique_lock lock(periodsMutex);
            ASSERT_TRUE(periodPassed.wait_for(lock, std::chrono::seconds(60), [&] { return periods >= 20; }));
        }
        std::lock_guard lock(fx.plug->mutex);
        ticksWhileHeld = fx.plug->ticks - before;
    });
    ASSERT_TRUE(fx.host.runCallback()); // the posted function runs under the UI lock
    EXPECT_EQ(ticksWhileHeld, 0) << "ticks ran during 20 periods of a held lock";
    const int after = [&] {
        std::lock_guard lock(fx.plug->mutex);
        return fx.plug->ticks;
    }();
    EXPECT_TRUE(fx.plug->waitTicks(after + 2)) << "ticks go on once the lock is free";
}

// The thread that built the fixture counts as the main one. A refused call gives its neutral
// result, such as a count of 0 where the main thread gets 3.
TEST(ClapWrapperThreads, MainThreadCallsFromOtherThreadsAreRefused) {
    Fixture fx;
    const clap::PluginParams* params = fx.params();
    const auto* state = fx.ext<clap::PluginState>(clap::ext::state);
    std::thread other([&] {
        EXPECT_EQ(params->count(fx.p), 0u);
        clap::ParamInfo info;
        EXPECT_FALSE(params->getInfo(fx.p, 0, &info));
        Stream s;
        EXPECT_FALSE(state->save(fx.p, &s.out));
        EXPECT_FALSE(fx.p->activate(fx.p, 48000, 1, 64));
        fx.p->destroy(fx.p); // refused: the object lives on
    });
    other.join();
    // destroy returns nothing, so its refusal is shown by the plug-in still answering and by the
    // line in the host's log.
    EXPECT_EQ(params->count(fx.p), 3u);
    const auto logs = fx.host.logLines();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
        return l.find("destroy") != std::string::npos && l.find("main thread") != std::string::npos;
    }));
}

TEST(ClapWrapperThreads, WithoutAHostLogTheWrappersOwnLinesGoToTheProgramsLog) {
    tarven::test::RecordedLog log;
    ClapTestHost::Offer offer;
    offer.log = false;
    Fixture fx(offer);
    // Capturing starts after the fixture is up, so only what the refused destroy prints would
    // count.
    testing::internal::CaptureStderr();
    std::thread([&] { fx.p->destroy(fx.p); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto lines = log.take();
    // The line begins with the plug-in's name from testConfig, which tells several plug-ins in one
    // log apart.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Test Plug: destroy called outside the main thread; refused"),
        lines.end());
}

TEST(ClapWrapper, PortsAndLatency) {
    Fixture fx;
    const auto* audio = fx.ext<clap::PluginAudioPorts>(clap::ext::audioPorts);
    const auto* notes = fx.ext<clap::PluginNotePorts>(clap::ext::notePorts);
    const auto* latency = fx.ext<clap::PluginLatency>(clap::ext::latency);
    ASSERT_TRUE(audio && notes && latency);
    EXPECT_EQ(audio->count(fx.p, true), 0u);
    EXPECT_EQ(audio->count(fx.p, false), 1u);
    clap::AudioPortInfo port;
    ASSERT_TRUE(audio->get(fx.p, 0, false, &port));
    EXPECT_EQ(port.channelCount, 2u);
    EXPECT_STREQ(port.portType, "stereo");
    EXPECT_NE(port.flags & clap::audioportflag::isMain, 0u);
    // With one output port index 1 is past the end, and with no input port even index 0 is.
    EXPECT_FALSE(audio->get(fx.p, 1, false, &port));
    EXPECT_FALSE(audio->get(fx.p, 0, true, &port));
    for (bool input : {true, false}) {
        EXPECT_EQ(notes->count(fx.p, input), 1u);
        clap::NotePortInfo info;
        ASSERT_TRUE(notes->get(fx.p, 0, input, &info));
        EXPECT_NE(info.supportedDialects & clap::dialect::midi, 0u);
        EXPECT_EQ(info.preferredDialect, clap::dialect::midi);
    }
    EXPECT_EQ(latency->get(fx.p), 0u);
    EXPECT_EQ(fx.p->getExtension(fx.p, "clap.no-such-thing"), nullptr);
    EXPECT_EQ(fx.p->getExtension(fx.p, nullptr), nullptr);
}

TEST(ClapWrapper, CallbacksPostedToTheMainThreadRunThere) {
    Fixture fx;
    int ran = 0;
    // Init has already asked for callbacks, so the check is for one more than before.
    const int before = fx.host.callbackRequests();
    // The thread is joined before anything is checked, so the function has been posted by then but
    // runs only when the host makes its callback.
    std::thread([&] { fx.plug->PostToMainThread([&] { ++ran; }); }).join();
    EXPECT_EQ(fx.host.callbackRequests(), before + 1);
    EXPECT_TRUE(fx.host.runCallback());
    EXPECT_EQ(ran, 1);
}

namespace {

// Owns both ends. If pipe fails they become -1 and the destructor closes nothing.
struct Pipe {
    Pipe() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // ASSERT works here because the method returns void, but a failure leaves only this method and
    // the calling test goes on.
    void send(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
    int fds[2];
};

} // namespace

TEST(ClapWrapper, WatchedFdThroughTheHostsPosixFdExtension) {
    Fixture fx;
    Pipe pipe;
    std::string seen;
    std::thread::id where;
    ASSERT_TRUE(fx.plug->WatchFd(pipe.fds[0], [&](std::uint32_t flags) {
        where = std::this_thread::get_id();
        char c;
        if ((flags & clap::fdflag::read) && read(pipe.fds[0], &c, 1) == 1) seen += c;
    }));
    ASSERT_EQ(fx.host.fds().count(pipe.fds[0]), 1u) << "registered with the host";
    pipe.send('a');
    // The wait ends at 30000 milliseconds if no data comes; the result is the one descriptor that
    // was handled.
    ASSERT_EQ(fx.host.pollFds(30000), 1);
    EXPECT_EQ(seen, "a");
    EXPECT_EQ(where, std::this_thread::get_id());
    // Needed before the end of the test: the pipe was made after the fixture and so is closed
    // first, while the host would still be watching its descriptor.
    fx.plug->UnwatchFd(pipe.fds[0]);
    EXPECT_TRUE(fx.host.fds().empty());
}

TEST(ClapWrapper, WorkStartedInsideInitReachesTheHostOnTheMainThreadAfterIt) {
    Fixture fx({}, false);
    Pipe pipe;
    // Set between construction and init, since OnHostKnown reads it during init.
    fx.plug->watchInInit = pipe.fds[0];
    // The host refuses (and fails the test on) a registration inside init.
    ASSERT_TRUE(fx.host.init());
    EXPECT_TRUE(fx.host.fds().empty());
    EXPECT_EQ(fx.host.flushRequests(), 0) << "the host cannot flush before init returns";
    ASSERT_TRUE(fx.host.runCallback());
    ASSERT_EQ(fx.host.fds().count(pipe.fds[0]), 1u) << "registered in on_main_thread";
    EXPECT_EQ(fx.host.timers().size(), 1u);
    // The change made in init has three parts, but the request held back for it is made once.
    EXPECT_EQ(fx.host.flushRequests(), 1);
    EventList none;
    OutputList out;
    fx.host.flush(none, out);
    EXPECT_EQ(paramEventsOf(out).size(), 3u) << "the change made inside init";
    pipe.send('q');
    ASSERT_EQ(fx.host.pollFds(30000), 1);
    EXPECT_EQ(fx.plug->watched, "q");
    fx.plug->UnwatchFd(pipe.fds[0]);
}

TEST(ClapWrapperThreads, AnEditorThatEndsInAFallbackTickGivesItsFdBackOnTheMainThread) {
    // Without the extension the wrapper cannot ask the host which thread is the main one, and the
    // outcome has to be the same.
    for (bool threadCheck : {true, false}) {
        SCOPED_TRACE(threadCheck ? "with thread-check" : "without thread-check");
        ClapTestHost::Offer offer;
        offer.timerSupport = false;
        offer.threadCheck = threadCheck;
        Fixture fx(offer);
        Pipe pipe;
        ASSERT_TRUE(fx.plug->watchEditor(pipe.fds[0]));
        ASSERT_EQ(fx.host.fds().count(pipe.fds[0]), 1u);
        // The next fallback tick picks this up and ends the editor off the main thread, where the
        // host's unregister call is not allowed.
        fx.plug->endEditorInTick = true;
        // The host fails the test on an unregister_fd off its main thread.
        ASSERT_TRUE(fx.plug->waitEditorEnded());
        EXPECT_EQ(fx.host.fds().count(pipe.fds[0]), 1u) << "the host has not been told yet";
        // The unregistering left over from the tick is done in this callback.
        EXPECT_TRUE(fx.host.runCallback());
        EXPECT_TRUE(fx.host.fds().empty());
    }
}

TEST(ClapWrapperThreads, WatchedFdWithoutTheExtensionPostsToTheMainThread) {
    ClapTestHost::Offer offer;
    offer.posixFd = false;
    Fixture fx(offer);
    Pipe pipe;
    std::string seen;
    ASSERT_TRUE(fx.plug->WatchFd(pipe.fds[0], [&](std::uint32_t flags) {
        char c;
        if ((flags & clap::fdflag::read) && read(pipe.fds[0], &c, 1) == 1) seen += c;
    }));
    // Each byte is sent only after the wait for the one before it, so every one needs its own
    // round of watching, posting and running.
    for (char c : std::string("xyz")) {
        pipe.send(c);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // runCallback returns false as long as nothing has asked for a callback. The request comes
        // from outside this thread some time after the write, so the loop tries again each
        // millisecond for up to 30 seconds.
        while (!fx.host.runCallback() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, "xyz") << "each byte handled on the main thread, in order";
    // Ends the watch while the pipe and seen, which the callback refers to, still exist.
    fx.plug->UnwatchFd(pipe.fds[0]);
}
