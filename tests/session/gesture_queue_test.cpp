// Gestures with a life after they return: the preset flags and their answer timer, writing the edit
// buffer into a slot through three queued ops, and the factory reset with its give-up timer.
#include "tests/session/gesture_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Nothing answers 0x2E unless a test calls answerFlags, so the tests choose between an instrument
// that knows the command and one that stays silent. The answer comes after 4 ms and repeats the
// three flag bits of the payload.
class FlagsGesture : public GestureTest {
protected:
    void answerFlags() {
        link.on(0x2E, [](const Sent& s) {
            return Replies{{frame(0x2E, {static_cast<std::uint8_t>(s.payload.at(0) & 7)}, 1), 4}};
        });
    }
};

TEST_F(FlagsGesture, SetFlagsWithoutFlagsSendsNothing) {
    ready();
    gesture(R"({"type":"setFlags"})");
    gesture(R"({"type":"setFlags","group":1})");
    // This runs past the 2000 ms answer wait, so a late resend or fallback would be counted too.
    host.advance(3000);
    EXPECT_EQ(link.count(0x2E), 0);
    EXPECT_EQ(link.count(0x25), 1); // the per-group form always writes the edit buffer
    EXPECT_EQ(changes, 1);
}

// The first argument is a mask of the flags the gesture names, with ccIn as 1, ccOut as 2 and link
// as 4, and the payload holds their new values. Naming ccIn and link gives 5, and only link being
// on gives 4. ccOut is not named, so header byte 4 keeps its 1.
TEST_F(FlagsGesture, PresetFlagsChangeTheImageAndGoOutAsSetPresetFlags) {
    ready();
    answerFlags();
    gesture(R"({"type":"setFlags","ccIn":false,"link":true})");
    EXPECT_EQ(frames(0x2E), (std::vector<Sx>{{0x2E, 5, 0, 0, {4}}}));
    EXPECT_EQ(model.current->header[3], 0);
    EXPECT_EQ(model.current->header[4], 1);
    EXPECT_TRUE(model.current->link);
    EXPECT_TRUE(model.current->hasFlags);
    EXPECT_TRUE(model.link);
    // The answer after 4 ms ends the wait, so neither a resend nor an edit buffer follows.
    host.advance(5000);
    EXPECT_EQ(link.count(0x2E), 1);
    EXPECT_EQ(link.count(0x25), 0);
}

// While the connection has never answered 0x2E, silence is taken to mean that the command is not
// there, and the whole edit buffer is sent instead. From then on flag changes skip 0x2E until the
// next handshake.
TEST_F(FlagsGesture, AFirstUnansweredFlagsSwitchesTheConnectionToEditBufferWrites) {
    auto image = sampleImage();
    image.voiceKeyCount = 4; // the container carries the preset flags after all four records
    ready(newFirmware, image);
    gesture(R"({"type":"setFlags","ccOut":false})");
    host.advance(1000);
    // A newer send replaces the older one's timer.
    gesture(R"({"type":"setFlags","ccIn":false})");
    // The second gesture came at 1000 ms and restarted the 2000 ms wait, so the fallback is due at
    // 3000. The first gesture's timer would have fired within these 1999 ms.
    host.advance(1999);
    EXPECT_EQ(link.count(0x25), 0);
    host.advance(1);
    EXPECT_EQ(lastLog(), "DeviceSession: no answer to SET_PRESET_FLAGS, sending the edit buffer instead");
    EXPECT_EQ(link.count(0x25), 1);
    EXPECT_EQ(link.count(0x2E), 2);

    gesture(R"({"type":"setFlags","link":true})");
    host.advance(3000);
    EXPECT_EQ(link.count(0x2E), 2);
    EXPECT_EQ(link.count(0x25), 2);
    const auto joined = link.sysex(0x25).back()->joined();
    std::string error;
    const auto sent = PresetImage::decode(joined.data(), static_cast<int>(joined.size()), error);
    ASSERT_TRUE(sent.has_value());
    // The link flag and both earlier changes are in the one image, so what went unanswered before
    // is not lost.
    EXPECT_TRUE(sent->link);
    EXPECT_EQ(sent->header[3], 0);
    EXPECT_EQ(sent->header[4], 0);

    // A new connection tries the command again.
    link.clearSent();
    ready();
    gesture(R"({"type":"setFlags","link":false})");
    EXPECT_EQ(link.count(0x2E), 1);
    EXPECT_EQ(link.count(0x25), 0);
}

// One answer proves that the command works, so later silence is treated as a lost message: the
// same frame goes out once more after 2000 ms, with no third try and no fallback to the edit
// buffer.
TEST_F(FlagsGesture, OnceAnsweredAMissingAnswerOnlyResendsOnce) {
    ready();
    answerFlags();
    gesture(R"({"type":"setFlags","ccIn":true})");
    host.advance(10);
    link.silence(0x2E);
    gesture(R"({"type":"setFlags","ccOut":false})");
    host.advance(2000);
    EXPECT_EQ(lastLog(), "DeviceSession: no answer to SET_PRESET_FLAGS yet, sending it again");
    EXPECT_EQ(frames(0x2E),
              (std::vector<Sx>{{0x2E, 1, 0, 0, {1}}, {0x2E, 2, 0, 0, {0}}, {0x2E, 2, 0, 0, {0}}}));
    host.advance(10000);
    EXPECT_EQ(link.count(0x2E), 3);
    EXPECT_EQ(link.count(0x25), 0);
}

// A group keeps its ccIn and ccOut in header bytes 1 and 2, and a change to them is sent with the
// whole image. A group the image does not have changes, sends and reports nothing.
TEST_F(FlagsGesture, GroupFlagsGoAsAWholeEditBuffer) {
    ready();
    gesture(R"({"type":"setFlags","group":2,"ccIn":false,"ccOut":true})");
    ASSERT_EQ(link.count(0x25), 1);
    EXPECT_EQ(model.current->groups[2].header[1], 0);
    EXPECT_EQ(model.current->groups[2].header[2], 1);
    gesture(R"({"type":"setFlags","group":4,"ccIn":true})"); // the image has three groups
    EXPECT_EQ(link.count(0x25), 1);
    EXPECT_EQ(changes, 1);
}

// --- write ---

class WriteGesture : public GestureTest {
protected:
    // The instrument reports each slot write done after 20 ms.
    void answerWrites() { link.on(0x10, always({Reply{frame(0x19), 20}})); }
};

// The write, the load and the list refresh are queued together and run one after another. Slot
// bytes count from 0 and the texts from 1, so 1, 2, 3 reads as 2.3.4. dirty is cleared and
// reference set only once the write is reported done, and the program change follows later still,
// inside the next 500 ms.
TEST_F(WriteGesture, WritesLoadsAndRefreshesInThreeOps) {
    auto image = sampleImage("Lead");
    image.header[0] = 1;
    image.header[1] = 2;
    image.header[2] = 3;
    ready(newFirmware, image);
    answerWrites();
    probe->libraryWanted() = true;
    model.dirty = true;

    gesture(R"({"type":"write"})");
    EXPECT_EQ(model.busy, "writing the preset");
    ASSERT_EQ(link.count(0x10), 1);
    const Sent& w = *link.sysex(0x10)[0];
    EXPECT_EQ((std::vector<int>{w.a, w.b, w.c}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(w.joined(), model.current->encode());
    EXPECT_EQ(model.libraryStatus, "writing 2.3.4…");
    ASSERT_EQ(probe->queue().size(), 3u);
    EXPECT_EQ(probe->queue()[1].label, "loading 2.3.4");
    EXPECT_EQ(probe->queue()[2].label, "refreshing the preset list");
    // Not saved until the instrument has it.
    EXPECT_TRUE(model.dirty);

    host.advance(24);
    EXPECT_FALSE(model.dirty);
    ASSERT_TRUE(model.reference.has_value());
    EXPECT_TRUE(model.reference->sameSound(*model.current));
    EXPECT_EQ(model.libraryStatus, "loading 2.3.4…");
    EXPECT_TRUE(shorts(Sent::Kind::ProgramChange).empty());
    host.advance(500);
    ASSERT_EQ(shorts(Sent::Kind::ProgramChange).size(), 1u);
    EXPECT_EQ(link.sent.back().kind, Sent::Kind::ProgramChange);
    EXPECT_EQ((std::vector<int>{link.sent.back().bankMsb, link.sent.back().bankLsb, link.sent.back().number}),
              (std::vector<int>{1, 2, 3}));
    host.advance(60);
    EXPECT_EQ(model.libraryStatus, "refreshing the preset list done");
    EXPECT_FALSE(probe->busy());
    host.advance(700);
    EXPECT_GE(link.count(0x18), 1);
    EXPECT_GE(link.count(0x24), 1);
}

// Bank 7 is held to 5, sub -2 to 0, and the missing preset counts as 0. The slot number 180 is 5
// times 36, as a bank spans 36 slots. The header takes the new bank, so the image names the slot
// it was written to.
TEST_F(WriteGesture, BankNamesTheSlotClampedAndTheImageFollows) {
    ready();
    answerWrites();
    gesture(R"({"type":"write","bank":7,"sub":-2})");
    const Sent& w = *link.sysex(0x10).at(0);
    EXPECT_EQ((std::vector<int>{w.a, w.b, w.c}), (std::vector<int>{5, 0, 0}));
    EXPECT_EQ(model.current->header[0], 5);
    EXPECT_EQ(probe->queue().front().slots, (std::vector<int>{180}));
}

// A slot taken from the image is not clamped as the gesture's own fields are: clamping bank 9
// would overwrite a preset nobody chose, so the write is refused before it is queued.
TEST_F(WriteGesture, AnEditBufferNamingNoSlotIsNotWritten) {
    auto image = sampleImage();
    image.header[0] = 9;
    ready(newFirmware, image);
    gesture(R"({"type":"write"})");
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(model.libraryStatus, "writing 10.1.1 failed: there is no such slot");
    EXPECT_TRUE(model.libraryError);
}

// dirty and reference may change only when the write has succeeded. Here the refused delete takes
// the queued write down with it, and later the link drops before an answer comes; both times the
// sound has to stay marked as unsaved.
TEST_F(WriteGesture, AWriteThatNeverRanLeavesTheSoundUnsaved) {
    ready();
    const auto before = model.reference;
    model.dirty = true;
    // An earlier op is refused and drops the queue before the write starts.
    link.on(0x1D, always({Reply{statusFrame(0x1D, 0), 4}}));
    probe->enqueue(statusOp("deleting 1.1.1", 0x1D, 3000, 0));
    gesture(R"({"type":"write","bank":0})");
    host.advance(2000);
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_EQ(model.libraryStatus, "deleting 1.1.1 failed: TARVEN refused it");
    EXPECT_TRUE(model.dirty);
    EXPECT_EQ(model.reference, before);

    // The link goes away while the write is sent.
    ready();
    model.dirty = true;
    gesture(R"({"type":"write"})");
    link.disconnect();
    host.advance(5000);
    EXPECT_TRUE(model.dirty);
}

// On completion reference takes the sound that was written, not the one now in the model. Using
// the current one would mark the new wave value as saved although the instrument's slot does not
// have it.
TEST_F(WriteGesture, EditsMadeWhileTheWriteRunsStayUnsaved) {
    ready();
    answerWrites();
    gesture(R"({"type":"write"})");
    gesture(R"({"type":"setParam","id":"wave","f":0.9})");
    host.advance(24);
    EXPECT_TRUE(model.dirty);
    ASSERT_TRUE(model.reference.has_value());
    EXPECT_FALSE(model.reference->sameSound(*model.current));
}

// --- factoryReset ---

class FactoryResetGesture : public GestureTest {};

// The reset neither waits behind a running op nor stacks: it is dropped while the delete is
// unanswered, and a second gesture during a reset sends no second 0x7A.
TEST_F(FactoryResetGesture, NothingWhileAnOpRunsOrAResetIsUnderWay) {
    ready();
    probe->enqueue(statusOp("deleting 1.1.1", 0x1D));
    gesture(R"({"type":"factoryReset"})");
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(link.count(0x7A), 0);
    host.advance(3000);
    ASSERT_FALSE(probe->busy());

    gesture(R"({"type":"factoryReset"})");
    gesture(R"({"type":"factoryReset"})");
    EXPECT_TRUE(model.factoryResetting);
    EXPECT_EQ(link.count(0x7A), 1);
    EXPECT_EQ(model.libraryStatus, "factory reset: TARVEN restores its presets and settings…");
}

TEST_F(FactoryResetGesture, GivesUpWhenTheInstrumentDoesNotComeBack) {
    ready();
    link.on(0x7A, always({Reply{statusFrame(0x7A, 1), 400}}));
    gesture(R"({"type":"factoryReset"})");
    host.advance(400);
    EXPECT_EQ(model.libraryStatus, "factory reset done, TARVEN is restarting");
    link.disconnect();
    // The give-up time of 180000 ms runs from the gesture and not from the answer at 400 ms, so
    // this stops one millisecond short of it.
    host.advance(180000 - 401);
    EXPECT_TRUE(model.factoryResetting);
    host.advance(1);
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(model.libraryStatus, "TARVEN did not come back after the factory reset: switch it off and on");
    EXPECT_TRUE(model.libraryError);
}

// Two limits are at work when the ports never go away: list refreshes are held back at first but
// allowed again by 120 seconds, while the reset itself counts as under way until 180 seconds. Both
// hold whether the reset was accepted or never answered.
TEST_F(FactoryResetGesture, AnInstrumentThatKeepsItsPortsLeavesListRefreshesOn) {
    const struct {
        Replies answer;
        const char* what;
    } cases[] = {{{Reply{statusFrame(0x7A, 1), 400}}, "accepted"}, {{}, "never answered"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new session, so no timer or flag of the previous reset carries over.
        link.disconnect();
        make();
        ready();
        link.on(0x7A, always(c.answer));
        gesture(R"({"type":"factoryReset"})");
        EXPECT_TRUE(probe->listRefreshSuppressed());
        host.advance(120000);
        EXPECT_FALSE(probe->listRefreshSuppressed());
        EXPECT_TRUE(model.factoryResetting);
        host.advance(60000);
        EXPECT_FALSE(model.factoryResetting);
        EXPECT_FALSE(probe->listRefreshSuppressed());
        // It is still there: the text does not say it has gone.
        EXPECT_EQ(model.libraryStatus,
                  "TARVEN did not restart after the factory reset: switch it off and on");
        EXPECT_TRUE(model.libraryError);
    }
}

TEST_F(FactoryResetGesture, ARefusedResetEndsAtOnceAndTheGiveUpStaysQuiet) {
    ready();
    link.on(0x7A, always({Reply{statusFrame(0x7A, 0), 4}}));
    gesture(R"({"type":"factoryReset"})");
    host.advance(4);
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(link.count(0x7A), 1);
    EXPECT_EQ(model.libraryStatus,
              "factory reset: TARVEN restores its presets and settings failed: TARVEN refused it");
    // This passes the 180000 ms limit: the give-up must not replace the refusal text once the
    // reset has ended.
    host.advance(200000);
    EXPECT_EQ(model.libraryStatus,
              "factory reset: TARVEN restores its presets and settings failed: TARVEN refused it");
}

} // namespace
