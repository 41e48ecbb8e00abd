// Edit-buffer reads and writes, preset-list reads with their time-outs, and the comparison of a new
// list with what the library operations should have done.
#include "tests/session/session_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Connected with a known version; the edit buffer and the list are answered as each test scripts.
class SyncTest : public SessionTest {
protected:
    // Returns just as the version answer arrives, 4 ms after the request. Delays in the tests
    // below count from that moment, so the first edit-buffer request is due at 100 ms.
    void connect(const std::string& version = newFirmware) {
        link.on(0x14, always({Reply{textFrame(0x14, version), 4}}));
        link.connect();
        host.advance(4);
    }

    // A later call replaces the answer, which lets a test script a different list for its next
    // read.
    void answerList(const sysex::Bytes& deflated) { link.on(0x18, always(chunked(0x18, 0, 0, 0, deflated))); }
};

TEST_F(SyncTest, EditBufferImageMakesTheLinkConnected) {
    link.on(0x24, always(chunked(0x24, 0, 0, 0, sampleImage("Pad").encode())));
    connect();
    // Stopping 1 ms short of the 100 ms delay shows that the read waits its full time and is not
    // sent straight after the version.
    host.advance(99);
    EXPECT_EQ(link.count(0x24), 0);
    host.advance(1);
    EXPECT_EQ(model.busy, "reading the scratchpad");
    EXPECT_FALSE(model.busyWait);
    host.advance(30);
    ASSERT_TRUE(model.current.has_value());
    EXPECT_EQ(model.current->name, "Pad");
    ASSERT_TRUE(model.reference.has_value());
    EXPECT_EQ(model.reference->name, "Pad");
    EXPECT_EQ(model.connection, ConnectionState::Connected);
    EXPECT_FALSE(model.readingScratchpad);
    EXPECT_TRUE(model.busy.empty());
    EXPECT_TRUE(model.synced);
    EXPECT_EQ(probe->syncRetries(), 0);
}

TEST_F(SyncTest, SilentEditBufferIsAskedThreeTimesThenGivenUp) {
    connect();
    // No rule for 0x24 is set, so each request goes unanswered. Just before six seconds have
    // passed since the first one, both repeats are already out.
    host.advance(100 + 5999);
    EXPECT_EQ(link.count(0x24), 3);
    // Counts the repeats only: three requests make two retries.
    EXPECT_EQ(model.silentRetries, 2);
    EXPECT_EQ(loggedCount("DeviceSession: no answer to GET_EDIT_BUFFER, asking again"), 2);
    EXPECT_TRUE(model.readingScratchpad);
    // Eight seconds after the last request.
    host.advance(4000 + 4000);
    EXPECT_FALSE(model.readingScratchpad);
    EXPECT_TRUE(model.busy.empty());
    // The version answer alone does not finish the connection; it takes an edit-buffer image, and
    // none came.
    EXPECT_EQ(model.connection, ConnectionState::Connecting);
    EXPECT_EQ(link.count(0x24), 3);
}

TEST_F(SyncTest, NotReadyAnswersEndTheReadAfterThreeRequests) {
    link.on(0x24, always({Reply{frame(0x24, {0}), 4}}));
    connect();
    // Each answer takes 4 ms and the next request follows 500 ms later, so requests go out at 100,
    // 604 and 1108 ms and the last answer lands at 1112 ms.
    host.advance(100 + 4 + 500 + 4 + 500 + 4);
    EXPECT_EQ(link.count(0x24), 3);
    EXPECT_FALSE(model.readingScratchpad);
    EXPECT_TRUE(model.busy.empty());
    // The retry counter is back at zero after giving up, so the next read starts with its full
    // number of attempts.
    EXPECT_EQ(probe->syncRetries(), 0);
    EXPECT_EQ(model.connection, ConnectionState::Connecting);
    // Ten more seconds without a fourth request show that giving up is final and no timer is left
    // behind.
    host.advance(10000);
    EXPECT_EQ(link.count(0x24), 3);
}

TEST_F(SyncTest, CorruptImagesAreReadAgainOnlyForGetEditBuffer) {
    const sysex::Bytes corrupt = {0x01, 0x02, 0x03, 0x04};
    link.on(0x24, always(chunked(0x24, 0, 0, 0, corrupt)));
    connect();
    host.advance(100 + 10 + 500 + 10 + 500 + 10);
    EXPECT_EQ(link.count(0x24), 3);
    // The first two rejections announce another read. The third uses the plain wording checked
    // next, because no attempt is left.
    EXPECT_EQ(loggedCount("DeviceSession: image rejected, reading again: image does not inflate"), 2);
    EXPECT_TRUE(logged("DeviceSession: image rejected: image does not inflate"));
    EXPECT_FALSE(model.readingScratchpad);
    EXPECT_FALSE(model.current.has_value());
    host.advance(10000);
    EXPECT_EQ(link.count(0x24), 3);

    // Older firmware answers 0x17 with 0x11 frames: a bad one is logged, not read again.
    link.disconnect();
    // The first half logged the same rejection text, so without clearing, the last check of this
    // test would pass on an old line.
    host.logs.clear();
    // The rule is keyed by the request, 0x17, while the frames it returns carry 0x11. The count
    // below is therefore taken on 0x17.
    link.on(0x17, always(chunked(0x11, 0, 0, 0, corrupt)));
    connect(oldFirmware);
    host.advance(10000);
    EXPECT_EQ(link.count(0x17), 1);
    EXPECT_TRUE(logged("DeviceSession: image rejected: image does not inflate"));
}

TEST_F(SyncTest, ImageReadWhileKeepingSelectionsKeepsThePagesLfoAndSource) {
    PresetImage image = sampleImage("Keys", 2);
    // Byte 7 of a group header holds the selected source and byte 8 the selected LFO, as the
    // checks at the end of the test show.
    image.groups[0].header[7] = 4;
    image.groups[0].header[8] = 2;
    link.on(0x24, always(chunked(0x24, 0, 0, 0, image.encode())));
    connect();
    // The request is out but its answer is not in yet, so the selections set next are in place
    // when the image is taken over.
    host.advance(100);
    model.selectedLfo = {1, 3, 0, 0, 0, 0};
    model.selectedSource = {5, 6, 0, 0, 0, 0};
    // Good for one image only: the second read below follows the image's own selection although
    // the test never resets this flag.
    probe->keepSelections() = true;
    host.advance(30);
    ASSERT_TRUE(model.current.has_value());
    EXPECT_EQ(model.selectedLfo[0], 1);
    EXPECT_EQ(model.selectedSource[1], 6);
    // Keeping works in both directions: the model's selections stay and are also written into the
    // image's headers. Group 0 gets LFO 1 and source 5 in place of 2 and 4, and group 1 gets LFO
    // 3.
    EXPECT_EQ(model.current->groups[0].header[8], 1);
    EXPECT_EQ(model.current->groups[0].header[7], 5);
    EXPECT_EQ(model.current->groups[1].header[8], 3);

    // Without it the image's selection wins.
    probe->scheduleSync(0);
    host.advance(30);
    EXPECT_EQ(model.selectedLfo[0], 2);
    EXPECT_EQ(model.selectedSource[0], 4);
}

TEST_F(SyncTest, DirtyAndReferenceFollowTheFirmware) {
    PresetImage stored = sampleImage("Stored");
    PresetImage edited = sampleImage("Edited");
    // The first read answers with the stored preset and the second with the edited one, so the
    // names tell which read filled current and which filled reference.
    link.on(0x24, inTurn({chunked(0x24, 0, 0, 0, stored.encode()), chunked(0x24, 0, 0, 0, edited.encode())}));
    connect();
    host.advance(200);
    // Set between the two reads: with newer firmware a dirty model takes the new image as current
    // but keeps its earlier reference and stays dirty.
    model.dirty = true;
    probe->scheduleSync(0);
    host.advance(30);
    EXPECT_EQ(model.current->name, "Edited");
    EXPECT_EQ(model.reference->name, "Stored");
    EXPECT_TRUE(model.dirty);

    link.disconnect();
    link.on(0x17, always(chunked(0x11, 0, 0, 0, edited.encode())));
    connect(oldFirmware);
    // Set before the image arrives. With older firmware the read itself clears the mark, the
    // opposite of the first half.
    model.dirty = true;
    host.advance(200);
    EXPECT_FALSE(model.dirty);
}

TEST_F(SyncTest, RefusedEditBufferWriteIsSentAgainThenReadBack) {
    connect();
    // Lets the read that follows connecting go out first, so that clearing the sent list leaves
    // the write as the first thing counted.
    host.advance(200);
    link.clearSent();
    link.on(0x25, always({Reply{statusFrame(0x25, 0), 50}}));
    probe->sendEditBuffer(sampleImage("Sent"));
    ASSERT_EQ(link.count(0x25), 1);
    const Sent& first = *link.sysex(0x25).front();
    EXPECT_EQ(first.kind, Sent::Kind::Paced);
    // The image travels in several chunks; joined again they must decode to the preset that was
    // passed in.
    const auto bytes = first.joined();
    std::string error;
    const auto sent = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    ASSERT_TRUE(sent.has_value()) << error;
    EXPECT_EQ(sent->name, "Sent");
    // A round takes 350 ms, 50 for the refusal and 300 before the next send. Sends fall at 0, 350,
    // 700 and 1050 ms, so at 1050 ms the fourth is out but only three refusals are in.
    host.advance(3 * 350);
    EXPECT_EQ(link.count(0x25), 4);
    EXPECT_EQ(loggedCount("DeviceSession: SET_EDIT_BUFFER not loaded"), 3);
    // The fourth refusal arrives at 1100 ms and ends the attempts. The image waiting to be sent is
    // dropped and the device's own edit buffer is read instead.
    host.advance(50);
    EXPECT_EQ(loggedCount("DeviceSession: SET_EDIT_BUFFER not loaded"), 4);
    EXPECT_EQ(model.busy, "reading the scratchpad");
    EXPECT_TRUE(probe->editImage().empty());
    // Compared with a snapshot because earlier, unanswered reads may have been repeated in the
    // meantime.
    const int reads = link.count(0x24);
    host.advance(400);
    EXPECT_EQ(link.count(0x24), reads + 1);
    EXPECT_EQ(link.count(0x25), 4);

    link.on(0x25, always({Reply{statusFrame(0x25, 1), 50}}));
    probe->sendEditBuffer(sampleImage("Again"));
    host.advance(60);
    EXPECT_TRUE(logged("DeviceSession: SET_EDIT_BUFFER loaded"));
    // Four refused sends plus this one; an accepted write is not repeated.
    EXPECT_EQ(link.count(0x25), 5);
}

TEST_F(SyncTest, SendTimeEstimateCountsChunksAtThePace) {
    connect();
    EXPECT_EQ(link.pace.load(), 2);
    // An empty image still counts as one chunk, so the estimate never falls below one pace step
    // plus the fixed 800 ms.
    EXPECT_EQ(probe->sendTimeEstimate({}), 1 * 2 + 800);
    EXPECT_EQ(probe->sendTimeEstimate(sysex::Bytes(70)), 1 * 2 + 800);
    // Chunks hold 70 bytes and a started chunk counts in full: 141 bytes make 70 + 70 + 1, so
    // three chunks and 806 ms.
    EXPECT_EQ(probe->sendTimeEstimate(sysex::Bytes(141)), 3 * 2 + 800);
    link.setPace(10);
    EXPECT_EQ(probe->sendTimeEstimate(sysex::Bytes(700)), 10 * 10 + 800);
}

TEST_F(SyncTest, PresetListReadFillsTheLibrary) {
    answerList(manifestBytes({namedEntry(0, "First"), namedEntry(215, "Last")}));
    connect();
    probe->libraryWanted() = true;
    probe->requestManifest();
    EXPECT_TRUE(model.readingPresetList);
    host.advance(2000);
    EXPECT_FALSE(model.readingPresetList);
    // The library has one entry for each of the 6*6*6 slots, however few are named. Slots 0 and
    // 215 check both ends.
    ASSERT_EQ(model.library.size(), 216u);
    EXPECT_EQ(model.library[0].name, "First");
    EXPECT_EQ(model.library[215].name, "Last");
    EXPECT_TRUE(model.library[1].empty);
    EXPECT_TRUE(model.libraryLoaded);
    EXPECT_EQ(model.libraryVersion, 1);
    EXPECT_FALSE(model.libraryError);
}

TEST_F(SyncTest, PresetListTimeOuts) {
    struct Case {
        std::string name;
        Rule rule;
        std::string status;
    };
    const auto full = chunked(0x18, 0, 0, 0, manifestBytes({namedEntry(3, "X")}));
    // The second case cuts the list after its first chunk. If everything fitted into one chunk,
    // that case would be a complete list and test nothing.
    ASSERT_GT(full.size(), 1u);
    const Replies firstChunk(full.begin(), full.begin() + 1);
    const std::vector<Case> cases = {
        {"silent", nullptr, "TARVEN did not send its preset list"},
        {"chunks stop", always(firstChunk), "the preset list arrived incomplete"},
    };
    for (const auto& c : cases) {
        link.disconnect();
        link.on(0x18, c.rule);
        connect();
        host.advance(1000);
        // A stand-by backup whose fate differs by case: total silence discards it, while a list
        // that broke off half-way leaves it in place.
        probe->pendingBackup() = nlohmann::json::object();
        Op closing;
        closing.label = "import of 2 presets";
        closing.send = [this] { probe->requestManifest(); };
        // Longer than the three list attempts together, which end after about nine seconds, so the
        // list read decides the outcome and not the operation's own time-out.
        closing.answerTimeoutMs = 14000;
        closing.completesOnListRead = true;
        probe->enqueue(std::move(closing));
        // A request is repeated after three seconds without progress. The second is out here, and
        // the next 6100 ms cover the third request and its time-out.
        host.advance(3000 + 20);
        EXPECT_EQ(link.count(0x18), 2) << c.name;
        host.advance(6100);
        EXPECT_EQ(link.count(0x18), 3) << c.name;
        EXPECT_FALSE(model.readingPresetList) << c.name;
        EXPECT_EQ(model.libraryStatus,
                  "import of 2 presets done, but reading the preset list failed: " + c.status)
            << c.name;
        EXPECT_TRUE(model.libraryError);
        EXPECT_TRUE(logged("DeviceSession: library: " + c.status)) << c.name;
        EXPECT_EQ(probe->pendingBackup().has_value(), c.status != "TARVEN did not send its preset list")
            << c.name;
        EXPECT_FALSE(probe->busy());
        // Empties the record so that the request counts of the next case start at zero.
        link.clearSent();
    }
}

TEST_F(SyncTest, UnreadablePresetListsFailWithTheReadersText) {
    struct Case {
        sysex::Bytes deflated;
        std::string status;
    };
    sysex::Bytes badMagic = manifestTable({});
    badMagic[0] = 'X';
    // Two megabytes of zeros deflate to a few kilobytes; inflating stops at the cap.
    const sysex::Bytes bomb = rawDeflate(sysex::Bytes(2 * 1024 * 1024, 0));
    // Data that does not inflate and data that exceeds the cap both reach the reader as zero
    // bytes, hence the same text for the last two cases.
    const std::vector<Case> cases = {
        {rawDeflate(badMagic), "the preset list could not be read: bad manifest magic"},
        {rawDeflate(sysex::Bytes(100, 0)),
         "the preset list could not be read: manifest too short (100 bytes)"},
        {{0xFF, 0xFF, 0xFF}, "the preset list could not be read: manifest too short (0 bytes)"},
        {bomb, "the preset list could not be read: manifest too short (0 bytes)"},
    };
    connect();
    for (const auto& c : cases) {
        answerList(c.deflated);
        Op closing;
        closing.label = "reading the preset list";
        closing.send = [this] { probe->requestManifest(); };
        closing.answerTimeoutMs = 14000;
        closing.completesOnListRead = true;
        probe->enqueue(std::move(closing));
        host.advance(3000);
        EXPECT_FALSE(model.libraryLoaded);
        // The status stays short and equal for all cases; the reader's detail goes to the log
        // only.
        EXPECT_EQ(model.libraryStatus,
                  "reading the preset list done, but reading the preset list failed: the "
                  "preset list could not be read");
        EXPECT_TRUE(logged("DeviceSession: library: " + c.status)) << c.status;
    }
}

TEST_F(SyncTest, ExpectationsAreCheckedAgainstTheNextList) {
    answerList(manifestBytes({namedEntry(0, "Kept"), namedEntry(37, "Surprise")}));
    connect();
    // A reference to the probe's own list, so later checks see entries disappear as they are
    // settled.
    auto& ex = probe->expectations();
    probe->predictedList().emplace();
    probe->touchedSlots().insert(5);
    // Slot 0 as expected; slot 1 should hold a copy; slot 37 should be empty; slot 2 recorded later.
    ex.push_back({"copying 1.1.1 to 1.1.2", 1, namedEntry(1, "Kept"), 0});
    ex.push_back({"keeping", 0, namedEntry(0, "Kept"), 0});
    // An empty name stands for an empty slot. Index 37 is 1*36 + 0*6 + 1, shown one-based as
    // 2.1.2.
    ex.push_back({"moving 2.1.2 to 3.1.1", 37, namedEntry(37, ""), 0});
    // The last field holds this entry back: those with 0 are judged by the first list, this one by
    // the second.
    ex.push_back({"later", 2, namedEntry(2, "Later"), 1});
    probe->requestManifest();
    host.advance(2000);
    // The first mismatch supplies the label and further ones are appended, so the move appears
    // only through its slot.
    EXPECT_EQ(model.libraryStatus,
              "copying 1.1.1 to 1.1.2 failed: TARVEN reported it done, but the preset list "
              "shows 1.1.2 is empty (expected \"Kept\"), 2.1.2 holds \"Surprise\" (expected "
              "empty)");
    EXPECT_TRUE(model.libraryError);
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(ex[0].label, "later");
    // The prediction lives on while an expectation is still open.
    EXPECT_TRUE(probe->predictedList().has_value());

    // The next list settles the last one, and the prediction is dropped.
    answerList(manifestBytes({namedEntry(2, "Later")}));
    ++model.libraryStatusSeq;
    // Emptied so that the check below proves that a matching list writes no status of its own.
    model.libraryStatus.clear();
    probe->requestManifest();
    host.advance(2000);
    EXPECT_TRUE(ex.empty());
    EXPECT_TRUE(model.libraryStatus.empty());
    EXPECT_FALSE(probe->predictedList().has_value());
    EXPECT_TRUE(probe->touchedSlots().empty());
}

TEST_F(SyncTest, ScheduledListReadHoldsTaskStepsBack) {
    answerList(manifestBytes());
    connect();
    probe->scheduleManifest(300);
    std::vector<std::string> trace;
    Op step;
    step.label = "deleting 1.1.1";
    step.send = [&] { trace.push_back("sent"); };
    // Ends the step by time alone, since no device answer is scripted for it.
    step.fixedDurationMs = 1;
    probe->enqueueTask(std::move(step));
    // The step is queued behind the scheduled read, although that read has not been sent yet.
    EXPECT_TRUE(probe->waiting());
    host.advance(300);
    EXPECT_TRUE(model.readingPresetList);
    EXPECT_TRUE(trace.empty());
    // The list arrives within a few hundred ms; the breather after it then lets the step go.
    host.advance(1500);
    EXPECT_EQ(trace, (std::vector<std::string>{"sent"}));
}

} // namespace
