// Undo: snapshots before edit steps, coalesced on the fake clock, at most fifty; undo sends back every
// difference and reads the edit buffer back after a large one.
#include <string>

#include "tests/session/gesture_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Continuous rows that each own their place in the sound block.
const char* const distinctRows[] = {"wave",           "noiseRate",     "waveNoiseMix",   "exciterLevel",
                                    "onsetDelay",     "attack",        "decay",          "inputFilter",
                                    "feedbackFilter", "feedback",      "glide",          "fineTune",
                                    "dryWet",         "panning",       "resonatorLevel", "lfoRate1",
                                    "lfoMix1",        "lfoAmplitude1", "lfoRandomRate1", "lfoRate2"};

// Edits go in as page gestures and values are read back from the model, so each test covers the
// whole way through the session.
class Undo : public GestureTest {
protected:
    void setParam(const std::string& id, double f, int group = -1) {
        nlohmann::json g = {{"type", "setParam"}, {"id", id}, {"f", f}};
        // A negative group leaves the field out, and the page's selection decides the target.
        if (group >= 0) g["group"] = group;
        gesture(g);
    }
    float value(const char* id, int group = 0) const { return model.paramFloat(group, *paramByKey(id)); }
};

TEST_F(Undo, EditsOfOneControlCloseTogetherAreOneStep) {
    ready();
    // Thirty edits 100 ms apart span far more than 800 ms, yet stay one step because only the gap
    // since the previous edit counts.
    for (int i = 0; i < 30; ++i) {
        setParam("wave", 0.01 * i);
        host.advance(100);
    }
    EXPECT_EQ(model.undo, 1);
    // The loop already advanced 100 ms after its last edit, so this makes exactly 800. The window
    // is open below that: 799 still joins, 800 doesn't.
    host.advance(700); // 800 ms after the last one: no longer the same step
    setParam("wave", 0.9);
    EXPECT_EQ(model.undo, 2);
    // Another control is another step, however soon.
    setParam("attack", 0.9);
    EXPECT_EQ(model.undo, 3);
    // Each coalesced edit restarts the 800 ms.
    host.advance(799);
    setParam("attack", 0.8);
    host.advance(799);
    setParam("attack", 0.7);
    EXPECT_EQ(model.undo, 3);

    gesture(R"({"type":"undo"})");
    EXPECT_FLOAT_EQ(value("attack"), 0.0f);
    EXPECT_NEAR(value("wave"), 0.9f, 1e-6);
    gesture(R"({"type":"undo"})");
    // 0.29 is the last value of the thirty, 0.01 * 29: the state just before the 0.9 edit.
    EXPECT_NEAR(value("wave"), 0.29f, 1e-6);
    gesture(R"({"type":"undo"})");
    EXPECT_FLOAT_EQ(value("wave"), 0.0f);
    EXPECT_EQ(model.undo, 0);
}

TEST_F(Undo, AnUndoGroupIsOneStepUntilItsDeadline) {
    ready();
    gesture(R"({"type":"undoGroup","ms":600})");
    for (int i = 0; i < 5; ++i) {
        // Different controls would each take a step; the open group holds them together.
        setParam(distinctRows[i], 0.5);
        host.advance(100);
    }
    EXPECT_EQ(model.undo, 1);
    // The loop ends at 500 ms, so the next edit falls on the 600 ms deadline itself and no longer
    // belongs to the group.
    host.advance(100);
    setParam(distinctRows[5], 0.5);
    EXPECT_EQ(model.undo, 2);
    gesture(R"({"type":"undo"})");
    gesture(R"({"type":"undo"})");
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(value(distinctRows[i]), 0.0f) << distinctRows[i];
}

// The undo takes the group's step back: an edit right after it is a step of its own, not a part of
// the group that is gone.
TEST_F(Undo, AnUndoEndsTheOpenUndoGroup) {
    ready();
    gesture(R"({"type":"undoGroup","ms":600})");
    setParam("feedback", 0.5);
    host.advance(100);
    gesture(R"({"type":"undo"})");
    EXPECT_EQ(model.undo, 0);
    host.advance(100);
    setParam("glide", 0.5);
    EXPECT_EQ(model.undo, 1);
    gesture(R"({"type":"undo"})");
    EXPECT_FLOAT_EQ(value("glide"), 0.0f);
}

TEST_F(Undo, TheFiftyFirstStepDropsTheOldest) {
    ready();
    // Alternating two controls keeps the edits from coalescing although the clock stands still.
    for (int i = 0; i < 51; ++i) setParam(i % 2 ? "wave" : "attack", 0.01 * (i + 1));
    EXPECT_EQ(model.undo, 50);
    EXPECT_EQ(probe->undoStack().size(), 50u);
    // One undo more than there are steps; the last finds the stack empty and must change nothing.
    for (int i = 0; i < 51; ++i) gesture(R"({"type":"undo"})");
    EXPECT_EQ(model.undo, 0);
    // The state before the first step is gone; the first step's result is the oldest left.
    EXPECT_NEAR(value("attack"), 0.01f, 1e-6);
    EXPECT_FLOAT_EQ(value("wave"), 0.0f);
}

TEST_F(Undo, ALargeUndoReadsTheEditBufferBack) {
    ready();
    const struct {
        int edits;
        // Up to 16 differences are only sent; from 17 on, the edit buffer is also requested with
        // 0x24.
        bool readBack;
    } cases[] = {{16, false}, {17, true}, {20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edits);
        // Runs out the previous case's undo group, so this case starts a step of its own.
        host.advance(10000);
        gesture(R"({"type":"undoGroup","ms":10000})");
        for (int i = 0; i < c.edits; ++i) setParam(distinctRows[i], 0.9);
        link.clearSent();
        gesture(R"({"type":"undo"})");
        EXPECT_EQ(link.count(0x26), c.edits);
        EXPECT_EQ(link.count(0x24), c.readBack ? 1 : 0);
        EXPECT_EQ(model.busy, c.readBack ? "undoing" : "");
        // Time for the scripted reply to arrive; busy must end with the read.
        host.advance(100);
        EXPECT_TRUE(model.busy.empty());
    }
}

TEST_F(Undo, UndoSendsToTheGroupItRestores) {
    ready();
    // While linked, an edit would normally address the whole preset. Undo must name the group
    // instead, or it would overwrite the wave of the others.
    model.link = true;
    setParam("wave", 0.9, 1);
    link.clearSent();
    gesture(R"({"type":"undo"})");
    // Group 1's wave was 0.25.
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x26, 1, 15, 0, {32, 0}}}));
    EXPECT_FLOAT_EQ(value("wave", 1), 0.25f);
}

TEST_F(Undo, ModulationCellsWithoutDepthAreNotResent) {
    ready();
    // Changes polarity and on/off at depth 0. The step is recorded, but with no depth before or
    // after, the cell has no effect worth sending.
    gesture(R"({"type":"setMod","s":1,"d":3,"depth":0,"pos":false,"on":false})");
    ASSERT_EQ(model.undo, 1);
    link.clearSent();
    gesture(R"({"type":"undo"})");
    EXPECT_TRUE(link.sent.empty());

    host.advance(1000);
    gesture(R"({"type":"setMod","s":1,"d":3,"depth":0.4})");
    link.clearSent();
    gesture(R"({"type":"undo"})");
    // Here the depth did change, so the cell is sent with its old state: depth 0, polarity 0 and
    // off.
    EXPECT_EQ(frames(), (std::vector<Sx>{{0x28, 0, 1, 3, {0, 0, 0, 0}}}));
    EXPECT_FLOAT_EQ(model.current->groups[0].modDepth(3, 1), 0.0f);
}

TEST_F(Undo, OnlyTheGroupsBothImagesHaveAreRestored) {
    ready();
    setParam("wave", 0.9);
    // The snapshot has three groups and the new image one, so only group 0 can be restored. The
    // undo must not bring back the other groups or the old name.
    model.current = sampleImage("Smaller", 1);
    model.current->groups[0].setSoundParam(0, 0.6f);
    gesture(R"({"type":"undo"})");
    EXPECT_FLOAT_EQ(value("wave"), 0.0f);
    EXPECT_EQ(model.current->groups.size(), 1u);
    EXPECT_EQ(model.current->name, "Smaller");
}

TEST_F(Undo, ReplacingTheSoundOrTheConnectionForgetsTheSteps) {
    ready();
    setParam("wave", 0.9);
    // Reading the edit buffer again keeps them; loading a preset does not.
    gesture(R"({"type":"sync"})");
    host.advance(100);
    EXPECT_EQ(model.undo, 1);
    // Checked without moving the clock: the steps go as soon as the load is asked for.
    gesture(R"({"type":"loadSlot","bank":1})");
    EXPECT_EQ(model.undo, 0);
    EXPECT_TRUE(probe->undoStack().empty());

    host.advance(1000);
    setParam("wave", 0.8);
    ASSERT_EQ(model.undo, 1);
    link.disconnect();
    EXPECT_EQ(model.undo, 0);
    // With the steps gone, undo leaves the last edit, 0.8, in place.
    gesture(R"({"type":"undo"})");
    EXPECT_NEAR(value("wave"), 0.8f, 1e-6);
}

TEST_F(Undo, IgnoredEditsStillTakeTheirStep) {
    ready();
    gesture(R"({"type":"setMod","s":9,"d":1,"depth":0.5})");
    gesture(R"({"type":"setParam","id":"nothing","f":0.5})");
    // The snapshot is taken before the gesture is checked. Undoing such a step finds no difference
    // and sends nothing, but still uses the step up.
    EXPECT_EQ(model.undo, 2);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(changes, 0);
    gesture(R"({"type":"undo"})");
    EXPECT_EQ(model.undo, 1);
    EXPECT_TRUE(link.sent.empty());

    // Without a sound there is nothing to snapshot or restore, so the edit adds no step and the
    // undo removes none.
    model.current.reset();
    gesture(R"({"type":"setParam","id":"wave","f":0.5})");
    gesture(R"({"type":"undo"})");
    EXPECT_EQ(model.undo, 1);
}

} // namespace
