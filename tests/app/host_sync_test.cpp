// Host parameters, transport and MIDI forwarding.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "tests/app/instance_fixture.h"
#include "tests/app/recording_transport.h"

namespace tarven::test {
namespace {

using nlohmann::json;

// Gives the first row in table order that pick accepts. When none matches, it records a test
// failure and falls back to row 0, so the index stays usable.
int rowWhere(bool (*pick)(const ParamDescriptor&)) {
    for (std::size_t i = 0; i < paramCount; ++i)
        if (pick(paramTable[i])) return static_cast<int>(i);
    ADD_FAILURE() << "no such row";
    return 0;
}

const int continuousRow = rowWhere([](const ParamDescriptor& r) {
    return r.type == ParamType::Continuous && resolveParam(r).kind == ParamKind::SoundParam;
});
const int toggleRow = rowWhere([](const ParamDescriptor& r) { return r.type == ParamType::Toggle; });
// Exactly three entries put the list's values at 0, 0.5 and 1.0 of the host range; the cut points
// 0.25 and 0.75 in the tests below depend on that.
const int threeListRow =
    rowWhere([](const ParamDescriptor& r) { return r.type == ParamType::List && r.listCount == 3; });

// Lets tests set the model and the host's values by hand and see which gestures a tick makes of
// them. Gestures are recorded instead of carried out, so a host change leaves the model's value as
// it was, and the tests rely on that when they read device() after a tick.
class HostSyncTest : public InstanceFixture {
protected:
    void SetUp() override {
        // A link that never comes up: no session traffic moves the model behind the test's back.
        make("", {}, [](Host&, Poster) { return std::make_unique<RecordingTransport>(); });
        model().current = sixGroupImage();
        InstanceProbe::routeGestures(*instance, [this](const json& g) { gestures.push_back(g); });
    }
    // Sets device value v of a row in voice group g of the model.
    void setDevice(int g, int row, int v) {
        const ParamDescriptor& d = paramTable[static_cast<std::size_t>(row)];
        const float x = d.type == ParamType::Continuous ? midiToNormalized(v) : 0.0f;
        // A device value means something different for each type: a list takes v as an index into
        // listValues, a toggle turns 1 into 127, and a continuous row uses v itself, with its
        // normalized form in x.
        const int raw = d.type == ParamType::List ? d.listValues[static_cast<std::size_t>(v)]
                                                  : (d.type == ParamType::Toggle ? (v ? 127 : 0) : v);
        ASSERT_TRUE(model().setParam(g, d, x, raw));
        // Reads the value back, so a row that does not return v fails here and not later in a
        // test. A failed ASSERT leaves this helper but does not stop the calling test.
        ASSERT_EQ(model().paramValue(g, d), v);
    }
    int device(int g, int row) { return model().paramValue(g, paramTable[static_cast<std::size_t>(row)]); }
    // The host parameters as device values.
    std::vector<int> hostValues() {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(paramCount); ++i) out.push_back(instance->hostParamValue(i));
        return out;
    }
    std::vector<int> modelValues(int g) {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(paramCount); ++i) out.push_back(device(g, i));
        return out;
    }

    std::vector<json> gestures;
};

// Checks both directions between the host's 0..1 values and device values, including the exact
// points where rounding tips over.
TEST_F(HostSyncTest, ValueConversions) {
    struct Case {
        int row;
        double normalized;
        int device;
    };
    // The continuous scale is not a plain multiplication by 127: 0.75 would give 95.25, yet 96 is
    // expected, and 0.5 has to be 64. The three-entry list rounds x * 2, so 0.24 gives 0.48 and
    // entry 0, while 0.25 gives 0.5 and entry 1. NaN ends at entry 0.
    const Case toDevice[] = {
        {continuousRow, 0.5, 64},  {continuousRow, 0.0, 0},   {continuousRow, 1.0, 127},
        {continuousRow, 0.25, 32}, {continuousRow, 0.75, 96}, {toggleRow, 0.49, 0},
        {toggleRow, 0.5, 1},       {toggleRow, 1.0, 1},       {threeListRow, 0.74, 1},
        {threeListRow, 0.75, 2},   {threeListRow, 0.0, 0},    {threeListRow, 1.0, 2},
        {threeListRow, 0.24, 0},   {threeListRow, 0.25, 1},   {threeListRow, NAN, 0},
    };
    for (const auto& c : toDevice) {
        shell.params[static_cast<std::size_t>(c.row)] = c.normalized;
        EXPECT_EQ(instance->hostParamValue(c.row), c.device) << c.row << " at " << c.normalized;
    }
    // 64 has to come out as exactly 0.5, and a toggle treats a nonzero device value such as 5 as
    // fully on.
    const Case toHost[] = {
        {continuousRow, 0.5, 64}, {continuousRow, 1.0, 127}, {continuousRow, 0.0, 0}, {toggleRow, 1.0, 5},
        {toggleRow, 0.0, 0},      {threeListRow, 0.5, 1},    {threeListRow, 1.0, 2},
    };
    for (const auto& c : toHost) {
        InstanceProbe::setHostParam(*instance, c.row, c.device);
        EXPECT_DOUBLE_EQ(shell.getParam(c.row), c.normalized) << c.row << " from " << c.device;
    }
}

TEST_F(HostSyncTest, SyncWritesOnlyWhatDiffersAndIgnoresTheHostsReport) {
    shell.echoTo = instance.get(); // a host that reports every write back at once
    InstanceProbe::setModelDirty(*instance, false);
    instance->syncParams();
    EXPECT_EQ(hostValues(), modelValues(0));
    EXPECT_FALSE(shell.writes().empty());
    EXPECT_TRUE(InstanceProbe::modelDirty(*instance));
    // The echoed reports arrived while syncParams was writing. Had they been marked as host
    // changes, the next tick would treat the plugin's own writes as user input.
    for (int i = 0; i < hostParamCount; ++i) EXPECT_FALSE(InstanceProbe::paramChanged(*instance, i)) << i;

    shell.clearWrites();
    instance->syncParams();
    EXPECT_TRUE(shell.writes().empty());

    // One differing value must cause one write, which shows that the sync compares row by row and
    // does not rewrite the whole set.
    setDevice(0, continuousRow, 100);
    instance->syncParams();
    ASSERT_EQ(shell.writes().size(), 1u);
    EXPECT_EQ(shell.writes()[0].first, continuousRow);
}

// With no image there are no values to write to the host, but syncParams still marks the model for
// a push and still copies the MIDI forwarding flag.
TEST_F(HostSyncTest, WithoutAnImageOnlyThePushIsAsked) {
    model().current.reset();
    model().hostMidiIn = true;
    InstanceProbe::setModelDirty(*instance, false);
    instance->syncParams();
    EXPECT_TRUE(shell.writes().empty());
    EXPECT_TRUE(InstanceProbe::modelDirty(*instance));
    EXPECT_TRUE(InstanceProbe::hostMidiIn(*instance));
}

// A continuous row travels as a fraction in "f", toggles and lists as a device value in "v". With
// no automation target chosen, the gestures carry no "group".
TEST_F(HostSyncTest, HostChangesBecomeSetParamGestures) {
    instance->syncParams();
    shell.hostSets(*instance, continuousRow, 0.75);
    shell.hostSets(*instance, toggleRow, device(0, toggleRow) ? 0.0 : 1.0);
    shell.hostSets(*instance, threeListRow, device(0, threeListRow) == 2 ? 0.0 : 1.0);
    tick();
    // Counted before they go into the map, which would hide a second gesture for the same id. The
    // map also keeps the test independent of the gestures' order.
    ASSERT_EQ(gestures.size(), 3u);
    std::map<std::string, json> byKey;
    for (const auto& g : gestures) byKey[g["id"].get<std::string>()] = g;
    EXPECT_EQ(byKey[paramTable[continuousRow].key],
              (json{{"type", "setParam"}, {"id", paramTable[continuousRow].key}, {"f", 0.75}}));
    EXPECT_EQ(
        byKey[paramTable[toggleRow].key],
        (json{{"type", "setParam"}, {"id", paramTable[toggleRow].key}, {"v", device(0, toggleRow) ? 0 : 1}}));
    EXPECT_EQ(byKey[paramTable[threeListRow].key], (json{{"type", "setParam"},
                                                         {"id", paramTable[threeListRow].key},
                                                         {"v", device(0, threeListRow) == 2 ? 0 : 2}}));
    EXPECT_TRUE(byKey[paramTable[continuousRow].key]["f"].is_number_float());

    // A change to the value the model already holds sends nothing.
    gestures.clear();
    // The host stands at 0.75 while the model kept its old value, because the gesture was only
    // recorded. Returning to the old value is therefore a change for the host but no difference
    // from the model.
    shell.hostSets(*instance, continuousRow, midiToNormalized(device(0, continuousRow)));
    tick();
    EXPECT_TRUE(gestures.empty());
}

// Covers two blocked states: a pending project and a missing image. The tick after each block is
// lifted shows that the change was discarded, not kept for later.
TEST_F(HostSyncTest, HostChangesAreDroppedWhileNotReadyOrBlocked) {
    instance->syncParams();
    model().projectPending = true;
    shell.hostSets(*instance, continuousRow, 0.9);
    tick();
    model().projectPending = false;
    tick();
    model().current.reset();
    shell.hostSets(*instance, continuousRow, 0.8);
    tick();
    model().current = sixGroupImage();
    tick();
    EXPECT_TRUE(gestures.empty());
}

// A late host report of a value the plugin wrote itself must not pull the model back. Up to and
// including 2000 ms after the write it counts as an echo and the model's 90 is written again; at
// 2100 ms the same report is a real change and becomes a gesture.
TEST_F(HostSyncTest, TheHostEchoingAnOldDeviceValueIsSetBack) {
    struct Case {
        double ageMs;
        bool echo;
    };
    for (const Case c : {Case{1900, true}, Case{2000, true}, Case{2100, false}}) {
        // The echo rounds end with the host on 90, so the sync has to write 20 again and the age
        // is counted from a new write.
        setDevice(0, continuousRow, 20);
        instance->syncParams(); // the device side writes 20 into the host
        const double written = shell.getParam(continuousRow);
        setDevice(0, continuousRow, 90); // the model moves on; the host has not heard yet
        clock.advance(c.ageMs);
        gestures.clear();
        shell.clearWrites();
        shell.hostSets(*instance, continuousRow, written); // the host reports 20 back
        instance->tick();
        if (c.echo) {
            EXPECT_TRUE(gestures.empty()) << c.ageMs;
            ASSERT_EQ(shell.writes().size(), 1u) << c.ageMs;
            EXPECT_EQ(instance->hostParamValue(continuousRow), 90) << c.ageMs;
        } else {
            ASSERT_EQ(gestures.size(), 1u) << c.ageMs;
            EXPECT_DOUBLE_EQ(gestures[0]["f"].get<double>(), written);
            EXPECT_TRUE(shell.writes().empty()) << c.ageMs;
        }
        for (int i = 0; i < hostParamCount; ++i) EXPECT_FALSE(InstanceProbe::paramChanged(*instance, i));
        clock.advance(5000); // let every entry age out
    }
}

// The target decides which voice group the host's parameters show and change. Without one (-1)
// they show the lowest selected group, here 3 of {3, 4}, and gestures leave out "group".
TEST_F(HostSyncTest, TheAutomationTarget) {
    for (int g = 0; g < 6; ++g) setDevice(g, continuousRow, 10 + g);
    model().uiSelected = {3, 4};
    instance->syncParams();
    EXPECT_EQ(instance->hostParamValue(continuousRow), 13); // follows the page's selection

    struct Case {
        double x;
        int target;
    };
    // The target is x * 6 rounded, minus 1: 0.5 gives 3 and group 2, 0.08 gives 0.48 and no
    // target, 0.09 gives 0.54 and group 0.
    for (const Case c :
         {Case{0.5, 2}, Case{1.0, 5}, Case{1.0 / 6, 0}, Case{0.0, -1}, Case{0.08, -1}, Case{0.09, 0}}) {
        shell.hostSets(*instance, automationTargetParam, c.x);
        tick();
        EXPECT_EQ(model().automationTarget, c.target) << c.x;
        EXPECT_EQ(instance->hostParamValue(continuousRow), 10 + (c.target < 0 ? 3 : c.target)) << c.x;
        gestures.clear();
        shell.hostSets(*instance, continuousRow, 1.0);
        tick();
        ASSERT_EQ(gestures.size(), 1u);
        if (c.target < 0)
            EXPECT_FALSE(gestures[0].contains("group"));
        else
            EXPECT_EQ(gestures[0]["group"], c.target);
        // The recorded gesture did not move the model, so this takes the host's 1.0 back to the
        // model's value before the next round.
        instance->syncParams();
    }
}

// Tempo is compared after rounding, so jitter below a tenth does not touch the model.
TEST_F(HostSyncTest, TempoRoundedToTenths) {
    instance->setHostTransport(true, 120.01);
    tick();
    EXPECT_TRUE(model().transportPlaying);
    EXPECT_DOUBLE_EQ(model().tempo, 120.0);

    struct Case {
        bool playing;
        double tempo;
        bool changes;
        double modelTempo;
    };
    // The order matters, as each case is judged against the one before: 120.14 rounds to the 120.1
    // already set and changes nothing, then the same tempo with playing off does count as a
    // change. NaN becomes 0. modelTempo is not read where changes is false.
    const Case cases[] = {
        {true, 120.04, false, 0},    {true, 120.06, true, 120.1}, {true, 120.14, false, 0},
        {false, 120.1, true, 120.1}, {false, 99.96, true, 100.0}, {false, NAN, true, 0.0},
    };
    for (const auto& c : cases) {
        model().tempo = -1; // stays unless the tick copies a change
        instance->setHostTransport(c.playing, c.tempo);
        tick();
        EXPECT_DOUBLE_EQ(model().tempo, c.changes ? c.modelTempo : -1) << c.tempo;
        if (c.changes) {
            EXPECT_EQ(model().transportPlaying, c.playing);
        }
    }
}

// The host name belongs to the running instance: it must survive both a successful restore and a
// rejected one.
TEST_F(HostSyncTest, HostNameAndRestoredState) {
    instance->setHostName("ableton");
    EXPECT_EQ(model().host, "ableton");
    const std::string state = model().saveState();
    model().uiSelected = {5};
    EXPECT_TRUE(instance->restoreState(state));
    EXPECT_EQ(model().uiSelected, (std::set<int>{0}));
    EXPECT_FALSE(instance->restoreState("{not json"));
    EXPECT_EQ(model().host, "ableton");

    TestClock otherClock;
    RecordingShell otherShell;
    Instance simulated(otherShell, {}, "1", otherClock.clock());
    simulated.setHostName("ableton");
    EXPECT_EQ(InstanceProbe::model(simulated).host, "ableton (simulated TARVEN)");
}

// ---------------------------------------------------------------------------------------------
// Host MIDI forwarding, through the worker thread into a recording link

class HostMidiTest : public InstanceFixture {
protected:
    void SetUp() override {
        make("", {}, [this](Host&, Poster) {
            auto t = std::make_unique<RecordingTransport>();
            link = t.get();
            return t;
        });
        model().hostMidiIn = true;
        // The queue does not see the model's flag until syncParams has copied it, so setting
        // hostMidiIn alone would forward nothing.
        instance->syncParams();
    }
    // A length of -1 means the real size; an explicit length lets a test pass one that is out of
    // range, such as 0 or 4.
    void queue(std::vector<std::uint8_t> bytes, int length = -1) {
        instance->queueHostMidi(bytes.data(), length < 0 ? static_cast<int>(bytes.size()) : length);
    }
    // Borrowed: the instance owns the transport, so this is valid only as long as the instance
    // lives.
    RecordingTransport* link = nullptr;
};

using Bytes = std::vector<unsigned char>;

// Host notes that match a page key still held, or released a short while ago, are dropped; 200 ms
// after release is still too soon, 300 ms is late enough. Other channel messages pass regardless,
// even poly pressure on the held note 60.
TEST_F(HostMidiTest, OnlyChannelMessagesTheHostPlaysItselfAreForwarded) {
    gesture({{"type", "note"}, {"note", 60}, {"on", true}}); // held on the page
    gesture({{"type", "note"}, {"note", 62}, {"on", true}});
    clock.advance(10);
    gesture({{"type", "note"}, {"note", 62}, {"on", false}}); // released now
    gesture({{"type", "note"}, {"note", 64}, {"on", true}});
    gesture({{"type", "note"}, {"note", 64}, {"on", false}});
    clock.advance(200);
    queue({0x80, 62, 0});      // 200 ms after its key event
    queue({0xF0, 0x7E, 0xF7}); // system exclusive
    queue({0xF8});             // clock
    queue({0xB0, 1, 2, 3}, 4); // too long
    queue({0xB0, 1, 2}, 0);    // empty
    queue({0x40, 1, 2});       // no status
    instance->queueHostMidi(nullptr, 3);
    queue({0xC3, 5});       // program change
    queue({0xD1, 70});      // channel pressure
    queue({0xB2, 7, 100});  // control change
    queue({0xE0, 0, 64});   // pitch bend
    queue({0xA0, 60, 10});  // poly pressure is not a note message
    clock.advance(100);     // 300 ms after the last key events
    queue({0x90, 60, 100}); // held, long after it was pressed
    queue({0x90, 62, 90});
    queue({0x90, 64, 90});
    queue({0x92, 61, 80}); // never touched on the page
    // Sending happens on the worker thread, hence the wait. Comparing contents and order also
    // proves the drops, since a message wrongly let through would take a place among these eight.
    const auto sent = link->waitFor(8);
    EXPECT_EQ(sent, (std::vector<Bytes>{{0xC3, 5},
                                        {0xD1, 70},
                                        {0xB2, 7, 100},
                                        {0xE0, 0, 64},
                                        {0xA0, 60, 10},
                                        {0x90, 62, 90},
                                        {0x90, 64, 90},
                                        {0x92, 61, 80}}));
}

// What arrives while forwarding is off is lost, not held back: the first message to reach the link
// is the one queued after switching on.
TEST_F(HostMidiTest, NothingIsForwardedWhileForwardingIsOff) {
    model().hostMidiIn = false;
    instance->syncParams();
    queue({0xB0, 1, 1});
    model().hostMidiIn = true;
    instance->syncParams();
    queue({0xB0, 2, 2});
    EXPECT_EQ(link->waitFor(1), (std::vector<Bytes>{{0xB0, 2, 2}}));
}

TEST_F(HostMidiTest, AFullRingDropsWhatDoesNotFit) {
    link->closeGate(); // the worker stops inside its first send
    queue({0xB0, 0, 0});
    // Waits until the worker has taken the first message out and is stuck sending it. Otherwise
    // that message might still occupy a slot and the count below would vary.
    link->waitFor(1);
    // Of these size + 10 messages the first size - 1 fit and the last 11 are dropped, so the
    // newest are lost and the last one sent has i = size - 2.
    for (int i = 0; i < HostMidiRing::size + 10; ++i) queue({0xB1, static_cast<std::uint8_t>(i & 0x7F), 1});
    link->openGate();
    const auto sent = link->waitFor(HostMidiRing::size);
    ASSERT_EQ(sent.size(), 1u + (HostMidiRing::size - 1)); // the one in flight and a full ring
    EXPECT_EQ(sent.back(), (Bytes{0xB1, static_cast<unsigned char>((HostMidiRing::size - 2) & 0x7F), 1}));
}

// A ring of size slots is full at size - 1 messages; a further push returns false and leaves the
// stored ones untouched.
TEST(HostMidiRingTest, HoldsOneLessThanItsSlots) {
    auto ring = std::make_unique<HostMidiRing>();
    HostMidiMessage m;
    m.length = 1;
    for (int i = 0; i < HostMidiRing::size - 1; ++i) {
        // The cast may repeat values in a large ring, which does no harm because only the oldest
        // message's byte is checked.
        m.bytes[0] = static_cast<std::uint8_t>(i);
        EXPECT_TRUE(ring->push(m)) << i;
    }
    EXPECT_FALSE(ring->push(m));
    HostMidiMessage out;
    ASSERT_TRUE(ring->pop(out));
    EXPECT_EQ(out.bytes[0], 0);
    EXPECT_TRUE(ring->push(m)); // wraps
    int n = 0;
    while (ring->pop(out)) ++n;
    // One message was popped and one pushed after the ring was full, so the count is back at size
    // - 1. A refused push that had still stored something would show here.
    EXPECT_EQ(n, HostMidiRing::size - 1);
}

} // namespace
} // namespace tarven::test
