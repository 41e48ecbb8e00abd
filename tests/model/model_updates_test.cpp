/*
 * Drives Model through its update methods and checks both the state it returns to callers and the
 * bytes left in the current image. Control changes are routed by channel to groups, then decoded
 * into parameter, modulation, voice or selection edits; setParam, setModDepth, setDetached and
 * applySetting reach the same state more directly. applyPresetImage comes first in most tests,
 * because edits to a group need an image to write into. The return value tells whether a call was
 * taken, and dirty whether it left an unsaved edit, so many tests reset dirty before a call that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "model/model.h"
#include "tests/model/model_images.h"

using namespace tarven;
using tarven::testing::imageWithGroups;

namespace {

// The key must exist, because the result is dereferenced after the check. EXPECT is used since
// ASSERT cannot appear in a function that returns a value.
const ParamDescriptor& row(const char* key) {
    const ParamDescriptor* r = paramByKey(key);
    EXPECT_NE(r, nullptr) << key;
    return *r;
}

// A synced model with six groups on the default channels (preset 1, groups 2..7).
class ModelUpdates : public ::testing::Test {
protected:
    // Group i starts with voice i, so voiceBits[i] is 1 << i, and group 0 is selected. Applying
    // the image leaves dirty false, which later tests rely on.
    void SetUp() override { m.applyPresetImage(imageWithGroups(6)); }
    VoiceGroup& group(int g) { return m.current->groups[static_cast<std::size_t>(g)]; }
    Model m;
};

// Gives a braced list a type, so that it can be written inside the EXPECT_EQ macro and in the case
// tables.
std::vector<int> groups(std::initializer_list<int> g) {
    return g;
}

} // namespace

TEST_F(ModelUpdates, ControlChangeReachesTheGroupOnItsChannel) {
    // Channel 3 belongs to group 1, and 127 is stored as exactly 1.0.
    EXPECT_TRUE(m.applyControlChange(3, 7, 127));
    EXPECT_EQ(group(1).soundParam(15), 1.0f);
    EXPECT_EQ(group(0).soundParam(15), 0.0f);
    EXPECT_TRUE(m.dirty);

    m.dirty = false;
    // No group listens on channel 9, so the message is refused and leaves dirty alone.
    EXPECT_FALSE(m.applyControlChange(9, 7, 127));
    EXPECT_FALSE(m.dirty);
}

TEST_F(ModelUpdates, ChannelRouting) {
    // Groups 0, 2 and 4 have voices while the selected group 3 has none, so the expected lists
    // tell the selected group from the linked ones.
    m.voiceBits = {1, 0, 4, 0, 16, 0};
    m.selectedGroup = 3;
    const struct {
        bool mpe;
        bool link;
        int channel;
        std::vector<int> expected;
    } cases[] = {
        {false, false, 1, groups({3})}, {false, true, 1, groups({0, 2, 4})}, {false, false, 4, groups({2})},
        {false, true, 4, groups({2})},  {false, false, 9, groups({})},       {false, true, 16, groups({})},
        {true, false, 4, groups({3})},  {true, true, 9, groups({0, 2, 4})},
    };
    // Without MPE, channel 1 is the preset channel and goes to the selected group, or with link to
    // the groups that have voices. Channel 4 goes to group 2 whatever link says, and 9 and 16
    // reach nobody. With MPE, channels 4 and 9 behave like the preset channel.
    for (const auto& c : cases) {
        m.mpe = c.mpe;
        m.link = c.link;
        EXPECT_EQ(m.groupsForChannel(c.channel), c.expected)
            << "mpe " << c.mpe << " link " << c.link << " channel " << c.channel;
    }

    // Link on but nothing has voices: back to the selected group.
    m.mpe = false;
    m.link = true;
    m.voiceBits = {};
    EXPECT_EQ(m.groupsForChannel(1), groups({3}));
    // Two groups sharing a channel both listen.
    m.groupChannels[4] = 3;
    EXPECT_EQ(m.groupsForChannel(3), groups({1, 4}));
}

TEST_F(ModelUpdates, PresetChannelControllers) {
    m.uiSelected = {1, 2};
    // Controller 114 selects a group by its index. A new selection also replaces the page's set
    // {1, 2} with the single group 3.
    EXPECT_TRUE(m.applyControlChange(1, 114, 3));
    EXPECT_EQ(m.selectedGroup, 3);
    EXPECT_EQ(m.uiSelected, (std::set<int>{3}));

    // A repeat of the last selection keeps the page's selection, as does our own echo.
    m.uiSelected = {1, 2};
    EXPECT_TRUE(m.applyControlChange(1, 114, 3));
    EXPECT_EQ(m.uiSelected, (std::set<int>{1, 2}));
    // Marks 4 as sent by this side, so its return moves selectedGroup but must not collapse a
    // multiple selection on the page.
    m.sentGroupSelect = 4;
    EXPECT_TRUE(m.applyControlChange(1, 114, 4));
    EXPECT_EQ(m.selectedGroup, 4);
    EXPECT_EQ(m.uiSelected, (std::set<int>{1, 2}));

    // 6 is one past the last group index; it is refused and not clamped to 5.
    EXPECT_FALSE(m.applyControlChange(1, 114, 6));
    EXPECT_EQ(m.selectedGroup, 4);

    // The controller number carries the state, 126 for on and 127 for off, so the value 0 has no
    // influence.
    EXPECT_TRUE(m.applyControlChange(1, 126, 0));
    EXPECT_TRUE(m.unison);
    EXPECT_TRUE(m.applyControlChange(1, 127, 0));
    EXPECT_FALSE(m.unison);
    // These controllers are refused on the preset channel even though a group is selected that
    // could receive them.
    for (int cc : {0, 1, 2, 3, 11, 12, 13, 32, 64, 74, 120, 121, 122, 123})
        EXPECT_FALSE(m.applyControlChange(1, cc, 100)) << cc;

    // On a group's channel 126/127 are that group's unison.
    EXPECT_TRUE(m.applyControlChange(4, 126, 0));
    EXPECT_EQ(m.groupUnison, (std::array<bool, 6>{false, false, true, false, false, false}));
    EXPECT_FALSE(m.unison);
    EXPECT_TRUE(m.applyControlChange(4, 127, 0));
    EXPECT_FALSE(m.groupUnison[2]);
}

TEST_F(ModelUpdates, VoiceAssignment) {
    // Group 1 starts as 0b00010. Controller 118 adds voice 4, giving 0b10010, and 117 then takes
    // voice 1 away, leaving 0b10000.
    EXPECT_TRUE(m.applyControlChange(3, 118, 4));
    EXPECT_EQ(m.voiceBits[1], 0b10010);
    EXPECT_TRUE(m.applyControlChange(3, 117, 1));
    EXPECT_EQ(m.voiceBits[1], 0b10000);
    // Voices run from 0 to 5, so 6 must leave the mask as it was.
    EXPECT_FALSE(m.applyControlChange(3, 118, 6));
    EXPECT_EQ(m.voiceBits[1], 0b10000);
}

TEST_F(ModelUpdates, ModulationSlotEdits) {
    // A slot edit takes several messages: 109 picks the source, 110 the destination, then 111, 112
    // and 113 set depth, sign and enable. The picks are kept per channel, at index channel - 1 = 2
    // here, while selectedSource is indexed by group, 1.
    EXPECT_TRUE(m.applyControlChange(3, 109, 4));
    EXPECT_EQ(m.channelModSource[2], 4);
    EXPECT_EQ(m.selectedSource[1], 4);
    // Sources run from 0 to 8, and a refused one keeps the earlier pick.
    EXPECT_FALSE(m.applyControlChange(3, 109, 9));
    EXPECT_EQ(m.channelModSource[2], 4);

    EXPECT_FALSE(m.applyControlChange(3, 110, 40));
    EXPECT_EQ(m.channelModDest[2], -1);
    // A source is chosen but the destination is still -1, so there is no slot to write to.
    EXPECT_FALSE(m.applyControlChange(3, 111, 100));

    // An accepted destination returns false just as a refused one does; channelModDest shows the
    // difference.
    EXPECT_FALSE(m.applyControlChange(3, 110, 12));
    EXPECT_EQ(m.channelModDest[2], 12);
    EXPECT_TRUE(m.applyControlChange(3, 111, 127));
    EXPECT_EQ(group(1).modDepth(12, 4), 1.0f);
    EXPECT_EQ(group(1).modSign(12, 4), 1.0f);
    // 30 selects the negative sign. Depth, sign and enable are separate, so setting one must keep
    // the other two.
    EXPECT_TRUE(m.applyControlChange(3, 112, 30));
    EXPECT_EQ(group(1).modSign(12, 4), -1.0f);
    EXPECT_EQ(group(1).modDepth(12, 4), 1.0f);
    EXPECT_TRUE(m.applyControlChange(3, 113, 64));
    EXPECT_TRUE(group(1).modEnabled(12, 4));
    EXPECT_EQ(group(1).modSign(12, 4), -1.0f);
    // A depth of 0 does not disable the slot.
    EXPECT_TRUE(m.applyControlChange(3, 111, 0));
    EXPECT_EQ(group(1).modDepth(12, 4), 0.0f);
    EXPECT_TRUE(group(1).modEnabled(12, 4));
    // Other groups are untouched.
    EXPECT_EQ(group(0).sound, VoiceGroup{}.sound);

    // The picks may be made with no image loaded, but the depth has nowhere to go and is refused.
    Model empty;
    empty.applyControlChange(3, 109, 1);
    empty.applyControlChange(3, 110, 1);
    EXPECT_FALSE(empty.applyControlChange(3, 111, 64));
}

TEST(ModelImageSource, OutOfRangeSourceFromAnImageNeverEditsASlot) {
    // Header byte [7] is the selected modulation source; a file can hold any byte there.
    PresetImage image = imageWithGroups(2);
    image.groups[0].header[7] = 200;
    // 9 is the first value past the last source, 8, so this catches a check that is off by one;
    // 200 is far outside.
    image.groups[1].header[7] = 9;
    Model m;
    m.applyPresetImage(image);
    // The raw byte is kept here unclamped, so the range check has to happen when a slot is edited.
    EXPECT_EQ(m.channelModSource[0], 200); // preset channel, selected group 0
    EXPECT_EQ(m.channelModSource[1], 200); // group 0's channel
    EXPECT_EQ(m.channelModSource[2], 9);

    const SoundBlock before0 = m.current->groups[0].sound;
    const SoundBlock before1 = m.current->groups[1].sound;
    for (int channel : {1, 2, 3}) {
        // A valid destination is set first, so that the source is the one reason left for refusing
        // the edits.
        m.applyControlChange(channel, 110, 31);
        for (int cc : {111, 112, 113}) EXPECT_FALSE(m.applyControlChange(channel, cc, 127)) << channel;
    }
    EXPECT_EQ(m.current->groups[0].sound, before0);
    EXPECT_EQ(m.current->groups[1].sound, before1);
    // The image keeps its own bytes, so it still writes back as it came.
    EXPECT_EQ(m.current->groups[0].header[7], 200);
    EXPECT_EQ(m.current->groups[1].header[7], 9);

    // A valid selection made afterwards works.
    EXPECT_TRUE(m.applyControlChange(2, 109, 8));
    // Channel 2 still holds destination 31 from the loop, so picking a source is enough to
    // complete the slot.
    EXPECT_TRUE(m.applyControlChange(2, 111, 127));
    EXPECT_EQ(m.current->groups[0].modDepth(31, 8), 1.0f);
}

TEST_F(ModelUpdates, DetachByControlChange9) {
    // LFO sources start at 1, so selected LFO 2 is source 3.
    m.selectedLfo[1] = 2;
    EXPECT_TRUE(m.applyControlChange(3, 9, 40)); // step 3: LFO module, detach
    EXPECT_TRUE(group(1).detached(3));
    EXPECT_TRUE(m.dirty);
    EXPECT_TRUE(m.applyControlChange(3, 9, 30)); // step 2: LFO module, re-attach
    EXPECT_FALSE(group(1).detached(3));

    // The values fit twelve steps of value * 12 / 128, where an even step attaches and an odd one
    // detaches. 53 gives 4 and attaches source 5, 54 gives 5 and detaches it, and 127 gives 11,
    // detaching source 8.
    const struct {
        int value;
        int source;
        bool detached;
    } bands[] = {{0, 0, false}, {11, 0, true},  {54, 5, true},  {53, 5, false}, {75, 6, true},
                 {96, 7, true}, {118, 8, true}, {127, 8, true}, {107, 8, false}};
    for (const auto& b : bands) {
        // Starts from the opposite state, so a call that writes nothing cannot pass.
        group(1).setDetached(b.source, !b.detached);
        EXPECT_TRUE(m.applyControlChange(3, 9, b.value));
        EXPECT_EQ(group(1).detached(b.source), b.detached) << b.value;
    }

    // Without an image nothing is written.
    Model empty;
    EXPECT_FALSE(empty.applyControlChange(3, 9, 40));
    EXPECT_FALSE(empty.dirty);
}

TEST(ModelImageSource, SelectedLfoFromAnImageIsClampedWhereItPicksTheSource) {
    PresetImage image = imageWithGroups(1);
    image.groups[0].header[8] = 200;
    Model m;
    m.applyPresetImage(image);
    // The model keeps the raw 200, and the clamp to 3 is applied when the source is worked out as
    // 1 + 3 = 4.
    EXPECT_EQ(m.selectedLfo[0], 200);
    EXPECT_TRUE(m.applyControlChange(2, 9, 40));
    // LFO 4 (source 4), not a source past the nine slots.
    EXPECT_TRUE(m.current->groups[0].detached(4));
    for (int s : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_FALSE(m.current->groups[0].detached(s)) << s;

    // Values outside the 7-bit range fall into the end bands.
    EXPECT_TRUE(m.applyControlChange(2, 9, -100));
    // The huge value lands in the last band, which detaches source 8.
    EXPECT_TRUE(m.applyControlChange(2, 9, 1 << 30));
    EXPECT_TRUE(m.current->groups[0].detached(8));
}

TEST_F(ModelUpdates, ParameterControlChangeDecodesByType) {
    // Both switches start on, so turning legato off has to clear loop as well.
    group(2).setSwitchByte(3, 1);
    group(2).setSwitchByte(2, 1);
    EXPECT_TRUE(m.applyControlChange(4, 29, 10)); // legato off
    EXPECT_EQ(group(2).switchByte(2), 0);
    EXPECT_EQ(group(2).switchByte(3), 0);
    EXPECT_TRUE(m.applyControlChange(4, 116, 26)); // notePriority band 1
    EXPECT_EQ(group(2).header[6], 1);
    EXPECT_TRUE(m.applyControlChange(4, 18, 65)); // freqFine, continuous
    // A continuous parameter is stored as the normalized float of the controller value, not as a
    // step.
    EXPECT_EQ(group(2).voiceField(1), midiToNormalized(65));
    EXPECT_FALSE(m.applyControlChange(4, 44, 65)); // no such parameter
}

TEST_F(ModelUpdates, SetParamInterlocks) {
    // Loop needs legato: turning loop on also turns legato on, and turning legato off also turns
    // loop off.
    EXPECT_TRUE(m.setParam(0, row("loop"), 1.0f, 127));
    EXPECT_EQ(group(0).switchByte(3), 1);
    EXPECT_EQ(group(0).switchByte(2), 1);
    EXPECT_TRUE(m.setParam(0, row("legato"), 0.0f, 0));
    EXPECT_EQ(group(0).switchByte(2), 0);
    EXPECT_EQ(group(0).switchByte(3), 0);
    // Legato on alone leaves loop off; loop off alone leaves legato on.
    EXPECT_TRUE(m.setParam(0, row("legato"), 1.0f, 127));
    EXPECT_EQ(group(0).switchByte(3), 0);
    EXPECT_TRUE(m.setParam(0, row("loop"), 1.0f, 127));
    EXPECT_TRUE(m.setParam(0, row("loop"), 0.0f, 0));
    EXPECT_EQ(group(0).switchByte(2), 1);

    // The 2 in the key is LFO index 1. Turning single on forces its keyboard reset on, while LFO
    // index 0 stays untouched.
    EXPECT_TRUE(m.setParam(0, row("lfoSingle2"), 1.0f, 127));
    EXPECT_EQ(group(0).lfoByte(1, 2), 1);
    EXPECT_EQ(group(0).lfoByte(1, 3), 1);
    EXPECT_EQ(group(0).lfoByte(0, 3), 0);
    // The link also works backwards: reset off clears single. Reset on does not bring single back.
    EXPECT_TRUE(m.setParam(0, row("lfoKbReset2"), 0.0f, 0));
    EXPECT_EQ(group(0).lfoByte(1, 3), 0);
    EXPECT_EQ(group(0).lfoByte(1, 2), 0);
    EXPECT_TRUE(m.setParam(0, row("lfoKbReset2"), 1.0f, 64));
    EXPECT_EQ(group(0).lfoByte(1, 2), 0);
}

TEST_F(ModelUpdates, SetParamValues) {
    // The float passed is 0 throughout, so the integer alone picks the semitones. They rise
    // unevenly, with 84 giving 5 and 85 giving 7, and a value above 127 stays at the top step, 12.
    const struct {
        int value;
        int semitones;
    } depths[] = {{0, 1}, {21, 1}, {22, 2}, {84, 5}, {85, 7}, {127, 12}, {300, 12}};
    for (const auto& d : depths) {
        EXPECT_TRUE(m.setParam(1, row("pitchbendDepth"), 0.0f, d.value));
        EXPECT_EQ(group(1).switchByte(5), d.semitones) << d.value;
    }
    EXPECT_TRUE(m.setParam(1, row("notePriority"), 0.0f, 30));
    EXPECT_EQ(group(1).header[6], 1);
    // Switches turn on at 64: 63 stores 0 here, and 64 stores 1 for extIn below.
    EXPECT_TRUE(m.setParam(1, row("hold"), 0.0f, 63));
    EXPECT_EQ(group(1).header[4], 0);
    EXPECT_TRUE(m.setParam(1, row("extIn"), 0.0f, 64));
    EXPECT_EQ(group(1).header[5], 1);
    EXPECT_TRUE(m.setParam(1, row("lfoType3"), 0.0f, 70));
    EXPECT_EQ(group(1).lfoByte(2, 0), 2);
    // Floats are stored as given, even outside 0..1.
    EXPECT_TRUE(m.setParam(1, row("attack"), 1.25f, 127));
    EXPECT_EQ(group(1).soundParam(6), 1.25f);
    EXPECT_TRUE(m.setParam(1, row("macroKf"), 0.3f, 0));
    EXPECT_EQ(group(1).voiceField(10), 0.3f);

    // 70 lands on LFO index 2. The choice is kept in three places, a switch byte, a header byte
    // and the model's selectedLfo, which must agree.
    EXPECT_TRUE(m.setParam(1, row("lfoSelect"), 0.0f, 70));
    EXPECT_EQ(group(1).switchByte(6), 2);
    EXPECT_EQ(group(1).header[8], 2);
    EXPECT_EQ(m.selectedLfo[1], 2);
    EXPECT_EQ(m.selectedLfo[0], 0);

    m.dirty = false;
    // The row is a copy of a valid one with an unknown key, which shows that the key decides where
    // a value is stored.
    ParamDescriptor nowhere = row("sustain");
    nowhere.key = "nowhere";
    EXPECT_FALSE(m.setParam(1, nowhere, 0.5f, 64));
    EXPECT_FALSE(m.setParam(6, row("attack"), 0.5f, 64));
    EXPECT_FALSE(m.setParam(-1, row("attack"), 0.5f, 64));
    EXPECT_FALSE(m.dirty);
    Model empty;
    EXPECT_FALSE(empty.setParam(0, row("attack"), 0.5f, 64));
}

TEST_F(ModelUpdates, ModDepthAndDetach) {
    // The arguments are group, source, destination, depth, positive sign and enable. The group's
    // own accessors take the destination before the source, so the two orders are easy to mix up.
    EXPECT_FALSE(m.setModDepth(0, 9, 0, 0.5f, true, true));
    EXPECT_FALSE(m.setModDepth(0, -1, 0, 0.5f, true, true));
    EXPECT_FALSE(m.setModDepth(0, 0, 32, 0.5f, true, true));
    EXPECT_FALSE(m.setModDepth(6, 0, 0, 0.5f, true, true));
    EXPECT_FALSE(m.dirty);

    // Depth is limited to 0..1. NaN compares false with both limits, so it would pass a plain
    // clamp; here it must become 0.
    const struct {
        float depth;
        float stored;
    } depths[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-0.5f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& d : depths) {
        EXPECT_TRUE(m.setModDepth(2, 8, 31, d.depth, false, true));
        EXPECT_EQ(group(2).modDepth(31, 8), d.stored);
        EXPECT_EQ(group(2).modSign(31, 8), -1.0f);
        EXPECT_TRUE(group(2).modEnabled(31, 8));
    }
    EXPECT_TRUE(m.dirty);

    m.dirty = false;
    // Source 9 and group 6 are each one past the end; neither may mark the model dirty.
    EXPECT_FALSE(m.setDetached(0, 9, true));
    EXPECT_FALSE(m.setDetached(6, 0, true));
    EXPECT_FALSE(m.dirty);
    EXPECT_TRUE(m.setDetached(0, 8, true));
    EXPECT_TRUE(group(0).detached(8));
    EXPECT_TRUE(m.dirty);
}

TEST(ModelApplyImage, DerivesPresetAndGroupFields) {
    PresetImage image = imageWithGroups(3);
    image.header[5] = 1;
    // The selected group byte is 9, which the model limits to 5 while the image keeps 9.
    image.header[7] = 9;
    image.link = true;
    image.groups[1].header[3] = 1;
    // Voice 33 uses its low five bits, 33 & 31 = 1, so the mask is bits 0, 1 and 5: 0b100011.
    image.groups[1].voices = {0, 33, 5};
    image.groups[1].header[7] = 6;
    image.groups[1].header[8] = 3;
    image.groups[2].header[7] = 2;

    Model m;
    // dirty and mpe do not come from the image, so applying one must leave them set.
    m.dirty = true;
    m.mpe = true;
    m.groupChannels[2] = 0; // not a channel: leaves the table alone
    // The entry for channel 16, at index 15, follows the selected group and not a fixed one.
    m.presetChannel = 16;
    m.applyPresetImage(image);
    EXPECT_TRUE(m.synced);
    EXPECT_TRUE(m.unison);
    EXPECT_TRUE(m.link);
    EXPECT_EQ(m.selectedGroup, 5);
    EXPECT_EQ(m.groupUnison, (std::array<bool, 6>{false, true, false, false, false, false}));
    EXPECT_EQ(m.voiceBits, (std::array<std::int32_t, 6>{1, 0b100011, 4, 0, 0, 0}));
    EXPECT_EQ(m.selectedLfo[1], 3);
    EXPECT_EQ(m.selectedSource[1], 6);
    EXPECT_EQ(m.channelModSource[2], 6); // group 1 on channel 3
    EXPECT_EQ(m.channelModSource[3], -1);
    EXPECT_EQ(m.channelModSource[15], -1); // selected group 5 is not in the image
    EXPECT_TRUE(m.dirty);
    EXPECT_TRUE(m.mpe);
    EXPECT_EQ(*m.current, image);

    // Group 2 is in the image, so the preset channel now takes its source, 2, even though that
    // group has no channel of its own.
    image.header[7] = 2;
    m.applyPresetImage(image);
    EXPECT_EQ(m.selectedGroup, 2);
    EXPECT_EQ(m.channelModSource[15], 2);
}

TEST(ModelApplyImage, GroupsPastSixAreCarriedButNotAddressed) {
    Model m;
    m.applyPresetImage(imageWithGroups(8));
    EXPECT_EQ(m.current->groups.size(), 8u);
    EXPECT_FALSE(m.setParam(7, row("attack"), 0.5f, 64));
    EXPECT_FALSE(m.setDetached(6, 0, true));
    // Group 7 exists in the image with a zero here, but the read gives the default 64 because its
    // index is past the six.
    EXPECT_EQ(m.paramValue(7, row("panning")), 64);
    EXPECT_TRUE(m.setParam(5, row("lfoSelect"), 0.0f, 127));
    EXPECT_EQ(m.selectedLfo[5], 3);
}

TEST(ModelSettings, Table) {
    using Check = std::function<bool(const Model&)>;
    const struct {
        int type;
        // 127 stands for the preset as a whole in types such as 6, 11, 16 and 18. Type 9 has no
        // such form, so there 127 ends up as group 5, as 40 does for type 6.
        int group;
        // Some values are packed. Type 14 takes 7 as key 7 >> 1 = 3 with the low bit as pressed.
        // Type 18 uses the low four bits plus one, so 0x13 gives channel 4. Type 9 keeps six bits,
        // so 0x45 becomes 0x05.
        int value;
        bool result;
        // Without an image, type 7 still sets the model's own link and type 10 is accepted, but
        // type 16 is refused because its byte exists in the image alone.
        bool withImage;
        Check check;
    } cases[] = {
        {4, 127, 9, true, true,
         [](const Model& m) { return m.selectedGroup == 5 && m.uiSelected == std::set<int>{5}; }},
        {5, 127, 3, true, true, [](const Model& m) { return m.mode == 1; }},
        {6, 127, 1, true, true, [](const Model& m) { return m.unison && !m.groupUnison[5]; }},
        {6, 2, 1, true, true, [](const Model& m) { return !m.unison && m.groupUnison[2]; }},
        {6, 40, 1, true, true, [](const Model& m) { return m.groupUnison[5]; }},
        {7, 127, 1, true, true,
         [](const Model& m) { return m.link && m.current->link && m.current->hasFlags; }},
        {7, 127, 1, true, false, [](const Model& m) { return m.link && !m.current; }},
        {8, 127, 1, true, true, [](const Model& m) { return m.mpe; }},
        {9, 127, 0x7F, true, true, [](const Model& m) { return m.voiceBits[5] == 0x3F; }},
        {9, 1, 0x45, true, true, [](const Model& m) { return m.voiceBits[1] == 0x05; }},
        {10, 127, (3 << 6) | (7 << 3) | 6, true, true,
         [](const Model& m) {
             // Three fields of three bits: 3 * 64 + 7 * 8 + 6 = 254 splits back into 3, 7 and 6.
             return m.current->header[0] == 3 && m.current->header[1] == 7 && m.current->header[2] == 6;
         }},
        {10, 127, 0x1FF, true, false, [](const Model& m) { return !m.current; }},
        {11, 127, 1, true, true, [](const Model& m) { return m.dirty && !m.groupDirtyKnown; }},
        {11, 3, 1, true, true,
         [](const Model& m) { return !m.dirty && m.groupDirty[3] && m.groupDirtyKnown; }},
        {12, 127, 1, true, true, [](const Model& m) { return m.extInJack; }},
        {13, 127, 0xFF, true, true, [](const Model& m) { return m.playing == 0x3F; }},
        {14, 127, 7, true, true,
         [](const Model& m) { return m.keySeq == 1 && m.keyIndex == 3 && m.keyPressed; }},
        {16, 127, 0, true, true, [](const Model& m) { return m.current->header[3] == 0; }},
        {16, 2, 1, true, true, [](const Model& m) { return m.current->groups[2].header[1] == 1; }},
        {16, 4, 1, false, true, [](const Model& m) { return m.current->groups.size() == 3; }},
        {16, 127, 1, false, false, [](const Model& m) { return !m.current; }},
        {17, 127, 0, true, true,
         [](const Model& m) { return m.current->header[4] == 0 && m.current->header[3] == 1; }},
        {17, 0, 1, true, true, [](const Model& m) { return m.current->groups[0].header[2] == 1; }},
        {18, 127, 0x0F, true, true, [](const Model& m) { return m.presetChannel == 16; }},
        {18, 2, 0x13, true, true,
         [](const Model& m) { return m.groupChannels[2] == 4 && m.presetChannel == 1; }},
        {3, 127, 1, false, true, nullptr},
        {15, 127, 1, false, true, nullptr},
        {19, 127, 1, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " group " + std::to_string(c.group));
        Model m;
        if (c.withImage) {
            m.current = imageWithGroups(3);
            // Bytes 3 and 4 start at 1, so the rows that write 0 show a change, and type 17 can be
            // seen to leave byte 3 alone.
            m.current->header = {0, 0, 0, 1, 1, 0, 0, 0};
        }
        const Model before = m;
        EXPECT_EQ(m.applySetting(c.type, c.group, c.value), c.result);
        if (c.check) {
            EXPECT_TRUE(c.check(m));
        } else {
            // Rows without a check are unknown types, which must leave the image and the page's
            // selection as they were.
            EXPECT_EQ(m.current, before.current);
            EXPECT_EQ(m.uiSelected, before.uiSelected);
        }
    }
}

TEST(ModelPending, ProjectStateMachine) {
    Model m;
    // With no project loaded there is nothing to wait for.
    m.checkPending();
    EXPECT_FALSE(m.projectPending);

    // No edit buffer to compare with: the project is dropped.
    m.project = imageWithGroups(2);
    m.checkPending();
    EXPECT_FALSE(m.project);
    EXPECT_FALSE(m.projectPending);

    m.applyPresetImage(imageWithGroups(2));
    PresetImage other = imageWithGroups(2);
    // One differing sound value is enough to keep the project and mark it pending.
    other.groups[1].setSoundParam(0, 0.5f);
    m.project = other;
    m.checkPending();
    EXPECT_TRUE(m.projectPending);
    EXPECT_TRUE(m.project);

    // The instrument now holds the project's sound (its name may differ).
    other.name = "renamed";
    // Once the sounds match, the project has done its work and is dropped along with the pending
    // flag.
    m.applyPresetImage(other);
    m.checkPending();
    EXPECT_FALSE(m.projectPending);
    EXPECT_FALSE(m.project);
}

TEST(ModelTargets, EditTargets) {
    Model m;
    m.uiSelected = {4, 1};
    // The set is ordered, so the targets come out ascending whatever order they were selected in.
    EXPECT_EQ(m.editTargets(), groups({1, 4}));
    m.link = true;
    EXPECT_EQ(m.editTargets(), groups({1, 4})); // no group has voices
    m.voiceBits = {0, 0, 8, 0, 0, 1};
    // With link on, the groups that have voices, 2 and 5, replace the page's selection entirely.
    EXPECT_EQ(m.editTargets(), groups({2, 5}));
    m.link = false;
    // An empty page selection falls back to the selected group, so there is still one target to
    // edit.
    m.uiSelected.clear();
    m.selectedGroup = 3;
    EXPECT_EQ(m.editTargets(), groups({3}));
}
