// The gestures that act on the instrument at once: voices, global settings, group selection, unison,
// voice keys, group copy and paste, notes, and what needs which firmware.
#include "tests/session/gesture_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// The expected messages rest on the sample image: preset channel 1, groups 0, 1 and 2 on channels
// 2, 3 and 4, and voice n held by group n. Calling ready again within a test runs a new handshake
// and forgets what was sent, logged and counted before.
class DeviceGesture : public GestureTest {};

// voiceBits holds one mask per group with voice n as bit n, so voice 1 is the value 2. A move is
// controller 117 on the old group's channel, then 118 on the new one's, each carrying the voice
// number.
TEST_F(DeviceGesture, AssignVoiceMovesTheVoiceBetweenGroups) {
    ready();
    ASSERT_EQ(model.voiceBits[1], 2);
    gesture(R"({"type":"assignVoice","voice":1,"group":1})");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(changes, 0);

    gesture(R"({"type":"assignVoice","voice":1,"group":2})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{3, 117, 1}, {4, 118, 1}}));
    EXPECT_EQ(model.voiceBits[1], 0);
    EXPECT_EQ(model.voiceBits[2], 4 | 2);

    link.clearSent();
    // Group -1 stands for no group: the voice is taken out with 117 and no 118 follows.
    gesture(R"({"type":"assignVoice","voice":1,"group":-1})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{4, 117, 1}}));
    EXPECT_EQ(model.voiceBits[2], 4);
    EXPECT_EQ(changes, 2);
}

// In MPE mode the groups are not addressed by their own channels: everything goes on preset
// channel 1, so a 114 naming the group has to come before each 117 or 118. Without it the change
// would land on whichever group was selected last.
TEST_F(DeviceGesture, AssignVoiceInMpeSelectsTheGroupOnThePresetChannel) {
    ready();
    model.mpe = true;
    gesture(R"({"type":"assignVoice","voice":0,"group":4})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{1, 114, 0}, {1, 117, 0}, {1, 114, 4}, {1, 118, 0}}));
    EXPECT_EQ(model.sentGroupSelect, 4);
}

TEST_F(DeviceGesture, AssignVoiceChangesTheModelWithoutALink) {
    ready();
    link.disconnect();
    gesture(R"({"type":"assignVoice","voice":0,"group":3})");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(model.voiceBits[0], 0);
    EXPECT_EQ(model.voiceBits[3], 1);
}

// An accepted setting goes out as two frames, the write and then the query that makes the
// instrument report what it holds. The query's command is the write's plus 0x30, for example 0x36
// and 0x66.
TEST_F(DeviceGesture, SetGlobalSendsTheSettingAndReadsItBack) {
    ready();
    // Numbers are cut toward zero, then held to the setting's range: presetChannel 20 becomes 15,
    // ledBrightness 9 becomes 4. For localControl, pgmIn and pgmOut a whole number other than 0
    // means 1, so 3 and -1 give 1 while 0.4 gives 0. groupChannels counts from 1 but is sent from
    // 0: 3.9 is cut to 3 and sent as 2, and 17 ends at 15. A list without exactly six entries or
    // an unknown id is dropped without a log line.
    const struct {
        const char* gesture;
        std::vector<Sx> sent;
    } cases[] = {
        {R"({"type":"setGlobal","id":"presetChannel","value":0})",
         {{0x30, 0, 0, 0, {0}}, {0x60, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"presetChannel","value":20})",
         {{0x30, 0, 0, 0, {15}}, {0x60, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"presetChannel","value":-9.5e300})",
         {{0x30, 0, 0, 0, {0}}, {0x60, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"localControl","value":3})",
         {{0x32, 0, 0, 0, {1}}, {0x62, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"pgmIn","value":0.4})", {{0x33, 0, 0, 0, {0}}, {0x63, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"pgmOut","value":-1})", {{0x34, 0, 0, 0, {1}}, {0x64, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"potCatch"})", {{0x35, 0, 0, 0, {0}}, {0x65, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"ledBrightness","value":9})",
         {{0x36, 0, 0, 0, {4}}, {0x66, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"mpe","value":1})", {{0x3F, 0, 0, 0, {1}}, {0x6F, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"groupChannels","values":[1,2,3.9,16,17,-4]})",
         {{0x31, 0, 0, 0, {0, 1, 2, 15, 15, 0}}, {0x61, 0, 0, 0, {}}}},
        {R"({"type":"setGlobal","id":"groupChannels","values":[1,2,3,4,5]})", {}},
        {R"({"type":"setGlobal","id":"groupChannels","values":[1,2,3,4,5,6,7]})", {}},
        {R"({"type":"setGlobal","id":"groupChannels","values":"1,2,3,4,5,6"})", {}},
        {R"({"type":"setGlobal","id":"volume","value":3})", {}},
    };
    for (const auto& c : cases) {
        link.clearSent();
        gesture(c.gesture);
        EXPECT_EQ(frames(), c.sent) << c.gesture;
    }
    // A global setting changes the model only through the instrument's answer.
    EXPECT_EQ(model.presetChannel, 1);
    EXPECT_TRUE(host.logs.empty());

    // An element of the wrong type fails the gesture whatever the count.
    for (const char* g : {R"({"type":"setGlobal","id":"groupChannels","values":[1,2,"3",4,5,6]})",
                          R"({"type":"setGlobal","id":"groupChannels","values":[1,2,3,4,5,6,true]})"}) {
        host.logs.clear();
        gesture(g);
        EXPECT_EQ(lastLog(), "DeviceSession: bad gesture: field 'values' is not a number") << g;
    }
}

TEST_F(DeviceGesture, SelectGroupAddsAndRemovesButNeverEmptiesTheSelection) {
    ready();
    gesture(R"({"type":"selectGroup","index":2})");
    EXPECT_EQ(model.uiSelected, (std::set<int>{2}));
    gesture(R"({"type":"selectGroup","index":4,"add":true})");
    EXPECT_EQ(model.uiSelected, (std::set<int>{2, 4}));
    gesture(R"({"type":"selectGroup","index":2,"add":true})");
    EXPECT_EQ(model.uiSelected, (std::set<int>{4}));
    gesture(R"({"type":"selectGroup","index":4,"add":true})");
    EXPECT_EQ(model.uiSelected, (std::set<int>{4}));
    // A 114 goes out for the group the gesture names even when that group has just left the
    // selection or its removal was refused, as the last two entries show.
    EXPECT_EQ(shorts(), (std::vector<Short>{{1, 114, 2}, {1, 114, 4}, {1, 114, 2}, {1, 114, 4}}));

    link.clearSent();
    model.link = true;
    // Index 9 is held to 5, the last of the six groups. With model.link set the choice stays in
    // the model and no 114 is sent.
    gesture(R"({"type":"selectGroup","index":9})");
    EXPECT_EQ(model.uiSelected, (std::set<int>{5}));
    EXPECT_TRUE(link.sent.empty());
}

// Both forms share command 0x2F: 127 as the first argument addresses the whole preset, otherwise
// it is the group index.
TEST_F(DeviceGesture, UnisonUsesThePerGroupCommandWhenTheFirmwareHasIt) {
    ready(); // build 2610021200 has the per-group command
    gesture(R"({"type":"unison","on":true})");
    gesture(R"({"type":"groupUnison","group":2,"on":true})");
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x2F, 127, 0, 0, {1}}, {0x2F, 2, 0, 0, {1}}}));
    EXPECT_TRUE(model.unison);
    EXPECT_TRUE(model.groupUnison[2]);
}

// Old firmware takes unison as a control change on a channel, so a group on the preset's channel
// cannot be reached apart from the preset. The gesture then leaves the model alone and gives the
// reason in the status and the log, where index 1 reads as voice group 2.
TEST_F(DeviceGesture, GroupUnisonOnTheSharedChannelOfOldFirmwareIsOnlyExplained) {
    ready(oldFirmware);
    model.groupChannels[1] = model.presetChannel;
    const int seq = model.libraryStatusSeq;
    gesture(R"({"type":"groupUnison","group":1,"on":true})");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(model.groupUnison[1]);
    EXPECT_EQ(model.libraryStatus,
              "voice group 2 shares the preset's MIDI channel: set its unison on TARVEN");
    EXPECT_EQ(model.libraryStatusSeq, seq);
    EXPECT_EQ(lastLog(),
              "DeviceSession: voice group 2 shares the preset's MIDI channel: its unison can only be "
              "set on TARVEN");

    // On its own channel, and in MPE mode, control changes do it.
    gesture(R"({"type":"groupUnison","group":0,"on":true})");
    // Group 1 still shares the preset channel, but in MPE mode a 114 names it first, so it can be
    // set. Controller 126 turns unison on and 127 turns it off.
    model.mpe = true;
    gesture(R"({"type":"groupUnison","group":1,"on":false})");
    gesture(R"({"type":"unison","on":true})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{2, 126, 0}, {1, 114, 1}, {1, 127, 0}, {1, 126, 0}}));
    EXPECT_TRUE(model.groupUnison[0]);
}

TEST_F(DeviceGesture, WhatNeedsTheEditorInterfaceIsNotSentToOldFirmware) {
    ready(oldFirmware);
    for (const char* g :
         {R"({"type":"panelKey","key":3,"on":true})", R"({"type":"setMode","mode":1})",
          R"({"type":"setFlags","ccIn":true})", R"({"type":"pasteGroup"})", R"({"type":"init"})"})
        gesture(g);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(model.mode, 0);

    link.clearSent();
    // Selecting a source also has a control-change form, controller 109 on the channel of group 0,
    // so old firmware can still follow it.
    gesture(R"({"type":"selectSource","source":12})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{2, 109, 8}}));
}

// Key 40 is held to 11. The mode is cut to a whole number and then reduced to 0 or 1, so 0.5 gives
// 0 and -2 gives 1. A source goes out once for each selected group, here 0 and 2.
TEST_F(DeviceGesture, PanelKeysModeAndSourceOnNewFirmware) {
    ready();
    model.uiSelected = {0, 2};
    gesture(R"({"type":"panelKey","key":40,"on":true})");
    gesture(R"({"type":"setMode","mode":0.5})");
    gesture(R"({"type":"setMode","mode":-2})");
    gesture(R"({"type":"selectSource","source":3})");
    gesture(R"({"type":"diagnostics"})");
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x2D, 11, 1, 0, {}},
                                         {0x2C, 0, 0, 0, {}},
                                         {0x2C, 1, 0, 0, {}},
                                         {0x26, 0, 109, 0, {3, 0}},
                                         {0x26, 2, 109, 0, {3, 0}},
                                         {0x27, 0, 0, 0, {}}}));
    EXPECT_EQ(model.mode, 1);
    EXPECT_EQ(model.selectedSource[0], 3);
    EXPECT_EQ(model.selectedSource[2], 3);
}

// The choice is made while sync is still reading the edit buffer. What the read brings in must not
// overwrite it, or the selection would jump back once the read ends.
TEST_F(DeviceGesture, SelectSourceDuringAReadKeepsTheChoice) {
    ready();
    gesture(R"({"type":"sync"})");
    ASSERT_TRUE(model.readingScratchpad);
    gesture(R"({"type":"selectSource","source":5})");
    host.advance(50);
    ASSERT_FALSE(model.readingScratchpad);
    EXPECT_EQ(model.selectedSource[static_cast<std::size_t>(model.editTargets().front())], 5);

    // The LFO chosen for editing while a read runs is kept the same way.
    gesture(R"({"type":"sync"})");
    gesture(R"({"type":"setParam","id":"lfoSelect","v":2,"group":1})");
    host.advance(50);
    ASSERT_FALSE(model.readingScratchpad);
    EXPECT_EQ(model.selectedLfo[1], 2);
    EXPECT_EQ(model.current->groups[1].header[8], 2);
}

// A MIDI note-on with velocity 0 counts as a note-off, so a requested 0 is raised to 1, and only
// on set to false sends 0. In MPE mode notes go one channel above the preset channel: 2 for preset
// channel 1, 3 for preset channel 2.
TEST_F(DeviceGesture, NotesWheelAndBend) {
    ready();
    gesture(R"({"type":"note","note":64,"velocity":0})");
    gesture(R"({"type":"note","note":64,"on":false})");
    model.mpe = true;
    gesture(R"({"type":"note"})");
    model.presetChannel = 2;
    gesture(R"({"type":"note"})");
    EXPECT_EQ(shorts(Sent::Kind::Note),
              (std::vector<Short>{{1, 64, 1}, {1, 64, 0}, {2, 60, 100}, {3, 60, 100}}));

    // Wheel and bend stay on the preset channel itself, even in MPE mode. A bend without a value
    // is 8192, the centre of the 14-bit range, and 99999 is held to its top, 16383.
    gesture(R"({"type":"wheel","value":70})");
    gesture(R"({"type":"bend"})");
    gesture(R"({"type":"bend","value":99999})");
    EXPECT_EQ(shorts(), (std::vector<Short>{{2, 1, 70}}));
    EXPECT_EQ(shorts(Sent::Kind::PitchBend), (std::vector<Short>{{2, 0, 8192}, {2, 0, 16383}}));

    link.disconnect();
    link.clearSent();
    gesture(R"({"type":"note"})");
    gesture(R"({"type":"wheel"})");
    EXPECT_TRUE(link.sent.empty());
}

// Row 0 of voiceKeys holds the notes and row 1 the velocities. Voice 0 belongs to group 0, so its
// note 60 goes out on channel 2 with the stored velocity 0 raised to 1; releasing voice 2 sends
// note 64 with velocity 0 on channel 4.
TEST_F(DeviceGesture, VoiceKeyOnOldFirmwarePlaysTheKeysNoteOnTheOwnersChannel) {
    auto image = sampleImage();
    image.voiceKeyCount = 4;
    image.voiceKeys[0] = {60, 62, 64, 200, 67, 69};
    image.voiceKeys[1] = {0, 90, 100, 100, 100, 100};
    ready(oldFirmware, image);
    gesture(R"({"type":"voiceKey","voice":0,"on":true})");
    gesture(R"({"type":"voiceKey","voice":2,"on":false})");
    gesture(R"({"type":"voiceKey","voice":4,"on":true})"); // no group holds voice 4
    EXPECT_EQ(shorts(Sent::Kind::Note), (std::vector<Short>{{2, 60, 1}, {4, 64, 0}}));
    EXPECT_EQ(changes, 0);

    // New firmware is given the voice number itself with 0x2B, so a voice that no group holds is
    // sent too.
    ready(newFirmware, image);
    gesture(R"({"type":"voiceKey","voice":4,"on":true})");
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x2B, 4, 1, 0, {}}}));
}

// Notes are held to 12 to 108 and velocities to 127 before they are stored. A note or velocity
// edit needs a release 700 ms later, and each further edit restarts that wait, so a burst of edits
// ends in one release.
TEST_F(DeviceGesture, SetVoiceKeyStoresClampsAndReleasesOnceAfterTheLastEdit) {
    ready();
    gesture(R"({"type":"setVoiceKey","voice":2,"field":"note","value":5})");
    EXPECT_EQ(model.current->voiceKeys[0][2], 12);
    EXPECT_EQ(shorts(), (std::vector<Short>{{1, 11, 42}, {1, 12, 12}}));
    host.advance(300);
    gesture(R"({"type":"setVoiceKey","voice":2,"field":"note","value":120})");
    host.advance(300);
    gesture(R"({"type":"setVoiceKey","voice":2,"field":"velocity","value":300})");
    EXPECT_EQ(model.current->voiceKeys[0][2], 108);
    EXPECT_EQ(model.current->voiceKeys[1][2], 127);
    EXPECT_TRUE(model.dirty);

    // The edits came at 0, 300 and 600 ms, which puts the release at 1300: still nothing after 699
    // ms more, one frame a millisecond later, and no second one.
    host.advance(699);
    EXPECT_TRUE(frames(0x2B).empty());
    host.advance(1);
    EXPECT_EQ(frames(0x2B), (std::vector<Sx>{{0x2B, 2, 0, 0, {}}}));
    host.advance(2000);
    EXPECT_EQ(frames(0x2B).size(), 1u);

    // Aftertouch and the wheel play nothing that needs a release; unknown fields change nothing.
    link.clearSent();
    gesture(R"({"type":"setVoiceKey","voice":7,"field":"modwheel","value":-3})");
    gesture(R"({"type":"setVoiceKey","field":"pan","value":3})");
    host.advance(1000);
    EXPECT_EQ(model.current->voiceKeys[3][5], 0);
    EXPECT_EQ(shorts(), (std::vector<Short>{{1, 11, 105}, {1, 2, 0}}));
    EXPECT_TRUE(frames().empty());
}

// Here the release is a note-off, which needs the key's note and the channel of the voice's group:
// voice 1 is in group 1, giving note 50 with velocity 0 on channel 3.
TEST_F(DeviceGesture, VoiceKeyReleaseOnOldFirmwareUsesTheNoteThatWasPlaying) {
    auto image = sampleImage();
    image.voiceKeyCount = 4;
    image.voiceKeys[0][1] = 50;
    ready(oldFirmware, image);
    gesture(R"({"type":"setVoiceKey","voice":1,"field":"velocity","value":80})");
    host.advance(700);
    EXPECT_EQ(shorts(Sent::Kind::Note), (std::vector<Short>{{3, 50, 0}}));

    link.clearSent();
    gesture(R"({"type":"setVoiceKey","voice":1,"field":"note","value":70})");
    // The release is still pending when the link goes; its timer must then run out without
    // sending.
    link.disconnect();
    host.advance(700);
    EXPECT_TRUE(shorts(Sent::Kind::Note).empty());
}

// A paste brings in the copied sound but keeps the target's header byte 0, its place, and its
// voice list. Otherwise two groups would claim the same place and the same voice.
TEST_F(DeviceGesture, CopyAndPasteKeepTheTargetsPlaceAndVoices) {
    ready();
    gesture(R"({"type":"copyGroup","group":9})"); // group 5 does not exist
    EXPECT_FALSE(model.copiedGroup.has_value());
    model.current->groups[2].header[5] = 9;
    gesture(R"({"type":"copyGroup","group":2})");
    ASSERT_TRUE(model.copiedGroup.has_value());

    gesture(R"({"type":"pasteGroup","group":0})");
    const auto writes = link.sysex(0x25);
    ASSERT_EQ(writes.size(), 1u);
    std::string error;
    const auto joined = writes[0]->joined();
    const auto sent = PresetImage::decode(joined.data(), static_cast<int>(joined.size()), error);
    ASSERT_TRUE(sent.has_value()) << error;
    // The decoded frame and the model go through the same checks, because the paste has to change
    // both alike.
    for (const PresetImage* image : {&*sent, static_cast<const PresetImage*>(&*model.current)}) {
        const VoiceGroup& g0 = image->groups[0];
        EXPECT_EQ(g0.header[0], 0);
        EXPECT_EQ(g0.voices, (std::vector<std::uint8_t>{0}));
        EXPECT_EQ(g0.header[5], 9);
        EXPECT_EQ(g0.sound, model.copiedGroup->sound);
    }
    EXPECT_TRUE(model.copiedGroup.has_value());
}

TEST_F(DeviceGesture, SendToDeviceSendsThePendingProjectAndForgetsIt) {
    ready();
    model.project = sampleImage("Project");
    model.projectPending = true;
    gesture(R"({"type":"sendToDevice"})");
    ASSERT_EQ(link.count(0x25), 1);
    EXPECT_EQ(model.current->name, "Project");
    EXPECT_FALSE(model.project.has_value());
    EXPECT_FALSE(model.projectPending);
    EXPECT_EQ(model.busy, "sending the parameters");
    EXPECT_TRUE(model.busyWait);

    // With no project left, the current image is sent. Old firmware gets it with 0x21, whose three
    // arguments repeat the first three header bytes, here 2, 3 and 4.
    ready(oldFirmware);
    auto image = sampleImage("Old");
    image.header = {2, 3, 4, 1, 1, 0, 0, 0};
    model.current = image;
    gesture(R"({"type":"sendToDevice"})");
    const auto older = link.sysex(0x21);
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ((std::vector<int>{older[0]->a, older[0]->b, older[0]->c}), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(older[0]->joined(), image.encode());

    model.project = sampleImage("Later");
    model.projectPending = true;
    gesture(R"({"type":"discardSession"})");
    EXPECT_FALSE(model.project.has_value());
    EXPECT_FALSE(model.projectPending);
}

// loadSlot holds each part of the slot to its range, so sub 9 becomes 5 and preset -1 becomes 0,
// and sends the bank along with the program change. Within 700 ms one 0x17 follows to read the
// edit buffer.
TEST_F(DeviceGesture, LoadSlotReloadAndInitReadTheEditBufferBack) {
    ready(oldFirmware);
    gesture(R"({"type":"loadSlot","bank":2,"sub":9,"preset":-1})");
    const auto programs = shorts(Sent::Kind::ProgramChange);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(link.sent.back().bankMsb, 2);
    EXPECT_EQ(link.sent.back().bankLsb, 5);
    EXPECT_EQ(link.sent.back().number, 0);
    EXPECT_EQ(model.busy, "loading the preset");
    host.advance(700);
    EXPECT_EQ(link.count(0x17), 1);

    ready();
    // Reload presses and releases panel key 1 with the 0x2D that panelKey uses; the second frame
    // lets go of the key.
    gesture(R"({"type":"reload"})");
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x2D, 1, 1, 0, {}}, {0x2D, 1, 0, 0, {}}}));
    EXPECT_EQ(model.busy, "reloading the preset");

    ready();
    auto init = sampleImage("Init", 2);
    init.groups[0].voices.clear();
    // The 0.75 is a marker: in the sent image it shows which groups took the init sound.
    init.groups[1].setSoundParam(3, 0.75f);
    probe->initImage() = init;
    model.current->header = {1, 2, 3, 1, 1, 0, 0, 0};
    gesture(R"({"type":"init","all":false})");
    ASSERT_EQ(link.count(0x25), 1);
    EXPECT_EQ(link.sysex(0x25)[0]->a, 1);
    const auto joined = link.sysex(0x25)[0]->joined();
    std::string error;
    const auto sent = PresetImage::decode(joined.data(), static_cast<int>(joined.size()), error);
    ASSERT_TRUE(sent.has_value());
    const int target = model.editTargets().front();
    for (const auto& vg : sent->groups) {
        // Only the edited group takes the init sound, while each group, replaced or not, keeps its
        // own voice.
        const bool replaced = vg.header[0] == target;
        EXPECT_EQ(vg.soundParam(3) == 0.75f, replaced);
        EXPECT_EQ(vg.voices, (std::vector<std::uint8_t>{vg.header[0]}));
    }
    EXPECT_EQ(model.busy, "initialising the scratchpad");
    // Sending leaves the model as it was; the new sound is to arrive when the edit buffer is read
    // back.
    EXPECT_FLOAT_EQ(model.current->groups[static_cast<std::size_t>(target)].soundParam(3), 0.0f);

    link.clearSent();
    // Without the all field the whole image is replaced, name included, but the current slot bytes
    // 1, 2 and 3 are carried over, so a later write still names the same slot.
    gesture(R"({"type":"init"})");
    const auto all = link.sysex(0x25)[0]->joined();
    const auto whole = PresetImage::decode(all.data(), static_cast<int>(all.size()), error);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->name, "Init");
    EXPECT_EQ((std::vector<int>{whole->header[0], whole->header[1], whole->header[2]}),
              (std::vector<int>{1, 2, 3}));

    link.clearSent();
    model.mpe = true;
    gesture(R"({"type":"init"})");
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(DeviceGesture, HostMidiAndRescan) {
    ready();
    gesture(R"({"type":"hostMidi","on":true})");
    EXPECT_TRUE(model.hostMidiIn);
    gesture(R"({"type":"hostMidi"})");
    EXPECT_FALSE(model.hostMidiIn);
    gesture(R"({"type":"rescan"})");
    EXPECT_EQ(link.rescans, 1);
    EXPECT_EQ(changes, 2);
}

} // namespace
