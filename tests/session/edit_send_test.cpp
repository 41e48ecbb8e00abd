// Where parameter and modulation edits go: the 14-bit messages of new firmware and the control changes
// of old firmware, with link, MPE, shared channels, named groups and the per-group rows, and how the
// gesture's value becomes the model's and the instrument's.
#include "tests/session/gesture_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Runs tables of gestures through one session and compares everything that was sent. Both message
// kinds are checked for each case, so an edit that goes out in the wrong form, or in both, fails.
class EditSend : public GestureTest {
protected:
    // A frame lists command, group, two address bytes and the data; a short message lists channel,
    // controller and value. An empty list demands that nothing of that kind was sent.
    struct Case {
        const char* name;
        bool link;
        bool mpe;
        bool shared; // group 0 listens on the preset channel
        const char* gesture;
        std::vector<Sx> frames;
        std::vector<Short> ccs;
    };

    // Each case runs on the same connection with the model's flags set as it says; groups 0..2 hold
    // voices, the page has group 0 selected.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Drops the previous case's messages, so the comparison sees only what this gesture
            // sends.
            link.clearSent();
            model.link = c.link;
            model.mpe = c.mpe;
            // Channel 2 differs from the preset channel, which is 1 in the expected messages.
            // Groups 1 and 2 keep their own channels, seen as 3 and 4 in the old-firmware cases.
            model.groupChannels[0] = c.shared ? model.presetChannel : 2;
            // Set again for each case, since gestures without a group go to the selected ones.
            model.uiSelected = {0};
            gesture(c.gesture);
            EXPECT_EQ(frames(), c.frames) << c.name;
            EXPECT_EQ(shorts(), c.ccs) << c.name;
            // Edits that are ignored must also be silent: an unknown id or an out-of-range
            // modulation cell leaves no log line.
            EXPECT_TRUE(host.logs.empty()) << c.name << ": " << lastLog();
        }
    }
};

// Values travel as two seven-bit halves, high first: f 0.25 gives {32, 0}, which is 32 * 128 =
// 4096, a quarter of the 14-bit range, and f 1.7 is held at {127, 127}. Group byte 127 addresses
// the whole preset. Rows that belong to a single group or channel can't use it, so when linked
// they go out once per group with the group's own number.
TEST_F(EditSend, NewFirmwareAddressing) {
    ready();
    // Modulation data is depth high, depth low, polarity and on. A gesture that leaves out "pos"
    // or "on" gets 1 for it. Source 8 and destination 31 are the last ones accepted; 9 and 32 send
    // nothing. List rows are clamped before scaling: lfoSelect 9 becomes entry 3, sent as 96, and
    // notePriority -3 becomes 0.
    const std::vector<Case> cases = {
        {"one selected group",
         false,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {{0x26, 0, 15, 0, {32, 0}}},
         {}},
        {"linked: the whole preset, once per target",
         true,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {{0x26, 127, 15, 0, {32, 0}}, {0x26, 127, 15, 0, {32, 0}}, {0x26, 127, 15, 0, {32, 0}}},
         {}},
        {"linked own-channel row goes to each group",
         true,
         false,
         false,
         R"({"type":"setParam","id":"extIn","v":1})",
         {{0x26, 0, 14, 0, {127, 0}}, {0x26, 1, 14, 0, {127, 0}}, {0x26, 2, 14, 0, {127, 0}}},
         {}},
        {"linked per-group row, list past its end",
         true,
         false,
         false,
         R"({"type":"setParam","id":"lfoSelect","v":9})",
         {{0x26, 0, 115, 0, {96, 0}}, {0x26, 1, 115, 0, {96, 0}}, {0x26, 2, 115, 0, {96, 0}}},
         {}},
        {"linked per-group row, list below its start",
         true,
         false,
         false,
         R"({"type":"setParam","id":"notePriority","v":-3})",
         {{0x26, 0, 116, 0, {0, 0}}, {0x26, 1, 116, 0, {0, 0}}, {0x26, 2, 116, 0, {0, 0}}},
         {}},
        {"a named group is addressed even when linked",
         true,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.25,"group":8})",
         {{0x26, 5, 15, 0, {32, 0}}},
         {}},
        {"f above 1",
         false,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":1.7})",
         {{0x26, 0, 15, 0, {127, 127}}},
         {}},
        {"f of one half",
         false,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.5})",
         {{0x26, 0, 15, 0, {64, 0}}},
         {}},
        {"f wins over v",
         false,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0,"v":100})",
         {{0x26, 0, 15, 0, {0, 0}}},
         {}},
        {"unknown id", false, false, false, R"({"type":"setParam","id":"warp","f":0.5})", {}, {}},
        {"modulation",
         false,
         false,
         false,
         R"({"type":"setMod","s":2,"d":5,"depth":0.5,"pos":false})",
         {{0x28, 0, 2, 5, {64, 0, 0, 1}}},
         {}},
        {"linked modulation addresses the preset even for a named group",
         true,
         false,
         false,
         R"({"type":"setMod","s":8,"d":31,"depth":2,"group":1})",
         {{0x28, 127, 8, 31, {127, 127, 1, 1}}},
         {}},
        {"modulation source out of range",
         false,
         false,
         false,
         R"({"type":"setMod","s":9,"d":5,"depth":0.5})",
         {},
         {}},
        {"modulation destination out of range",
         false,
         false,
         false,
         R"({"type":"setMod","s":0,"d":32,"depth":0.5})",
         {},
         {}},
    };
    run(cases);
}

// The channel does the addressing here: the group's own, or the preset channel when linked. If
// groups share a channel, or in MPE, controller 114 must come first to say which group is meant;
// sent later, it would leave the edit with the group selected before. Own-channel rows such as
// extIn skip it.
TEST_F(EditSend, OldFirmwareAddressing) {
    ready(oldFirmware);
    // A value is one seven-bit number, so f 0.25 is just 32. A modulation cell takes five messages
    // in fixed order: source on 109, destination on 110, depth on 111, polarity on 112 and on/off
    // on 113, the last two as 0 or 127. Linked modulation goes to the preset channel once, without
    // a group selection, even when the gesture names a group.
    const std::vector<Case> cases = {
        {"own channel",
         false,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {},
         {{2, 15, 32}}},
        {"linked: the preset channel",
         true,
         false,
         false,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {},
         {{1, 15, 32}, {1, 15, 32}, {1, 15, 32}}},
        {"linked own-channel row",
         true,
         false,
         false,
         R"({"type":"setParam","id":"extIn","v":1})",
         {},
         {{2, 14, 127}, {3, 14, 127}, {4, 14, 127}}},
        {"shared channel: group selection first",
         false,
         false,
         true,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {},
         {{1, 114, 0}, {1, 15, 32}}},
        {"shared channel, own-channel row: no selection",
         false,
         false,
         true,
         R"({"type":"setParam","id":"extIn","v":1})",
         {},
         {{1, 14, 127}}},
        {"MPE: group selection first",
         false,
         true,
         false,
         R"({"type":"setParam","id":"wave","f":0.25})",
         {},
         {{1, 114, 0}, {1, 15, 32}}},
        {"modulation",
         false,
         false,
         false,
         R"({"type":"setMod","s":2,"d":5,"depth":0.5,"pos":false})",
         {},
         {{2, 109, 2}, {2, 110, 5}, {2, 111, 64}, {2, 112, 0}, {2, 113, 127}}},
        {"modulation in MPE",
         false,
         true,
         false,
         R"({"type":"setMod","s":1,"d":3,"depth":1,"on":false})",
         {},
         {{1, 114, 0}, {1, 109, 1}, {1, 110, 3}, {1, 111, 127}, {1, 112, 127}, {1, 113, 0}}},
        {"linked modulation",
         true,
         false,
         false,
         R"({"type":"setMod","s":1,"d":3,"depth":0,"group":2})",
         {},
         {{1, 109, 1}, {1, 110, 3}, {1, 111, 0}, {1, 112, 127}, {1, 113, 127}}},
    };
    run(cases);
}

TEST_F(EditSend, ValuesReachTheModel) {
    ready();
    const ParamDescriptor& wave = *paramByKey("wave");
    const ParamDescriptor& lfoSelect = *paramByKey("lfoSelect");
    const ParamDescriptor& hold = *paramByKey("hold");
    // The row is held by reference, so the descriptors looked up above must outlive the table.
    const struct {
        const char* gesture;
        const ParamDescriptor& row;
        int value;
    } cases[] = {
        {R"({"type":"setParam","id":"wave","f":1.7})", wave, 127},
        {R"({"type":"setParam","id":"wave","f":0.5})", wave, 64},
        {R"({"type":"setParam","id":"wave","f":-1})", wave, 0},
        {R"({"type":"setParam","id":"wave","v":300})", wave, 127},
        {R"({"type":"setParam","id":"wave","v":40.8})", wave, 40},
        {R"({"type":"setParam","id":"lfoSelect","v":9})", lfoSelect, 3},
        {R"({"type":"setParam","id":"lfoSelect","v":-3})", lfoSelect, 0},
        {R"({"type":"setParam","id":"hold","v":2})", hold, 1},
        {R"({"type":"setParam","id":"hold","v":0})", hold, 0},
    };
    // The cases share one model and build on each other; no state is reset between them.
    for (const auto& c : cases) {
        gesture(c.gesture);
        EXPECT_EQ(model.paramValue(0, c.row), c.value) << c.gesture;
    }
    // The last wave edit was v 40.8, and the later cases touch other rows. The stored float must
    // be that of the truncated 40, with no trace of the fraction. A wave case added at the end
    // would change this value.
    EXPECT_FLOAT_EQ(model.paramFloat(0, wave), midiToNormalized(40));
}

TEST_F(EditSend, WithoutKnownFirmwareEditsOnlyTheModel) {
    ready();
    // Cleared only after the handshake, so the model still has a sound to edit while the session
    // can't tell which message form to use.
    model.firmware.reset();
    gesture(R"({"type":"setParam","id":"wave","f":1})");
    gesture(R"({"type":"setMod","s":0,"d":0,"depth":0.3})");
    gesture(R"({"type":"detach","button":2,"detached":true})");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(model.paramValue(0, *paramByKey("wave")), 127);
    EXPECT_NEAR(model.current->groups[0].modDepth(0, 0), 0.3f, 1e-6);
    // One change notification per gesture: edits must reach the page even when nothing can be
    // sent.
    EXPECT_EQ(changes, 3);
}

TEST_F(EditSend, DetachSendsTheModulesValueAndDetachesTheEditedLfo) {
    ready();
    model.uiSelected = {0, 1};
    // The selected LFO is kept per group, so one detach gesture can act on a different LFO in each
    // group.
    model.selectedLfo[1] = 2;
    model.selectedLfo[0] = 77; // an image byte out of range counts as the last LFO
    gesture(R"({"type":"detach","button":1,"detached":true})");
    const ModSourceDescriptor& lfo = modSourceTable[1];
    const auto v = static_cast<std::uint8_t>(lfo.detachOnValue);
    // Both frames carry the module's value from the table, whichever LFO each group has selected.
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x26, 0, 9, 0, {v, 0}}, {0x26, 1, 9, 0, {v, 0}}}));
    // LFO index 2 is modulation source 3. Source 1 must stay attached, which shows that the button
    // number isn't used as the source. In group 0, index 77 is held to 3 and gives source 4.
    EXPECT_TRUE(model.current->groups[1].detached(3));
    EXPECT_FALSE(model.current->groups[1].detached(1));
    EXPECT_TRUE(model.current->groups[0].detached(4));

    // Connects again as old firmware, where the same gesture becomes controller 9 on the group's
    // channel.
    ready(oldFirmware);
    model.uiSelected = {0};
    // Button 9 is past the table and counts as its last entry, index 5. Without "detached" the
    // gesture means off.
    gesture(R"({"type":"detach","button":9})");
    const ModSourceDescriptor& last = modSourceTable[5];
    EXPECT_EQ(shorts(), (std::vector<Short>{{2, 9, last.detachOffValue}}));
    EXPECT_FALSE(model.current->groups[0].detached(last.source));
}

} // namespace
