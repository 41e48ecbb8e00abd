// The simulated instrument's state, connection, timed answers and short messages.
#include <gtest/gtest.h>

#include <string>

#include "model/manifest.h"
#include "tests/device/simulated_fixture.h"

namespace tarven::test {
namespace {

using SimulatedInstrument = SimulatedFixture;

TEST(SimulatedPack14, ClampsAndReadsHighBitsFirst) {
    // 300 = 2 * 128 + 44. Values outside 0 to 16383 are moved to the nearer end, as the next two
    // lines show.
    EXPECT_EQ(pack14(300), (Bytes{2, 44}));
    EXPECT_EQ(pack14(-5), (Bytes{0, 0}));
    EXPECT_EQ(pack14(99999), (Bytes{0x7F, 0x7F}));
    EXPECT_EQ(unpack14({2, 44}), 300);
    // The top bit of both bytes is dropped before they are joined, so this reads as 127 * 128 +
    // 127. A payload shorter than two bytes, as in the next check, gives 0.
    EXPECT_EQ(unpack14({0xFF, 0xFF}), 16383);
    EXPECT_EQ(unpack14({5}), 0);
}

TEST_F(SimulatedInstrument, SeedsTheSampleSlots) {
    struct Case {
        int index;
        std::string name;
        std::string author;
        int category;
        bool empty;
    };
    // In these filled slots the category is seven times the index modulo 23: slot 40 gives 280 %
    // 23 = 4. Slot 37 stands for the empty ones, with blank texts and category 0.
    const Case cases[] = {
        {0, "The BBD Orchestra", "Oru", 0, false},  {1, "Plook", "Miresk", 7, false},
        {13, "Plook 13", "Miresk", 91 % 23, false}, {37, "", "", 0, true},
        {40, "Tape Choir 40", "Miresk", 4, false},  {215, "Rust Pluck 215", "Tolvar", (7 * 215) % 23, false},
    };
    // Stops before the lookups below if the table has another size. There are three address parts
    // of six values: 6 * 6 * 6 = 216.
    ASSERT_EQ(sim->slots.size(), 216u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(slot(c.index).name, c.name);
        EXPECT_EQ(slot(c.index).author, c.author);
        EXPECT_EQ(slot(c.index).category, c.category);
        EXPECT_EQ(slot(c.index).empty, c.empty);
    }
    EXPECT_EQ(slot(40).description, "Wobbly choir pad, LFO 2 on fine tune");
    // The highest index splits into 5 * 36 + 5 * 6 + 5, so the last slot has 5 in all three
    // address parts.
    EXPECT_EQ(slot(215).bank, 5);
    EXPECT_EQ(slot(215).sub, 5);
    EXPECT_EQ(slot(215).preset, 5);
    int occupied = 0;
    for (const auto& e : sim->slots) occupied += e.empty ? 0 : 1;
    // One slot in three is filled. The count would catch a wrong seeding of slots that the table
    // above does not name.
    EXPECT_EQ(occupied, 72);
    EXPECT_EQ(std::string(sim->settings.begin(), sim->settings.end()),
              "{\"preset_midi_channel\": 0, \"led_brightness_index\": 2, \"simulated\": true}");
}

TEST_F(SimulatedInstrument, ManifestReadsBackAsTheSlots) {
    const Bytes manifest = sim->buildManifest();
    // Eight bytes come before the records, then 216 records of 164 bytes: 8 + 35424 = 35432.
    ASSERT_EQ(manifest.size(), 35432u);
    std::string error;
    const auto entries = parseManifest(manifest, error);
    ASSERT_TRUE(entries) << error;
    EXPECT_EQ(*entries, sim->slots);
    // An empty slot is all zero after its address.
    const std::size_t at = 8 + 37 * 164;
    // Slot 37 has the address 1, 0, 1, stored in the first three bytes of its record.
    EXPECT_EQ(manifest[at], 1);
    EXPECT_EQ(manifest[at + 2], 1);
    for (std::size_t i = 3; i < 164; ++i) ASSERT_EQ(manifest[at + i], 0);
}

TEST_F(SimulatedInstrument, InitImageBecomesSlotOneAndTheInitPreset) {
    sim->setInitImage(sampleImage().encode());
    ASSERT_TRUE(sim->editBuffer);
    // The address is shown counting from one, so slot 0, 0, 0 reads 1.1.1.
    EXPECT_EQ(sim->editBuffer->slotText(), "1.1.1");
    // The image arrives named Init; the texts of the first slot replace its own.
    EXPECT_EQ(sim->editBuffer->name, "The BBD Orchestra");
    EXPECT_EQ(sim->initPreset, sim->editBuffer);

    // Bytes that do not decode clear both presets. Keeping the former ones would leave the
    // instrument on a sound that the latest call did not set.
    sim->setInitImage({1, 2, 3});
    EXPECT_FALSE(sim->editBuffer);
    EXPECT_FALSE(sim->initPreset);
}

// Follows the link from its first request. The fixture's start() is not used here, because it
// would clear the connection notice that is checked.
TEST_F(SimulatedInstrument, ConnectsThreeHundredMillisecondsAfterRescan) {
    EXPECT_FALSE(sim->isConnected());
    EXPECT_EQ(sim->portName(), "");
    sim->rescan();
    host.advance(100);
    sim->rescan(); // a second connect job, which finds the link up and does nothing
    // Stops at 299 ms, one short of the first job; the job of the second rescan is due at 400.
    host.advance(199);
    EXPECT_FALSE(sim->isConnected());
    host.advance(1);
    ASSERT_TRUE(sim->isConnected());
    host.advance(1000);
    // By now the clock is at 1300 and both jobs have run, yet the listener has heard of one
    // connection.
    ASSERT_EQ(rec.connections.size(), 1u);
    EXPECT_DOUBLE_EQ(rec.connections[0].t, 300);
    EXPECT_TRUE(rec.connections[0].on);
    EXPECT_EQ(rec.connections[0].name, "TARVEN (simulated)");
    EXPECT_EQ(sim->portName(), "TARVEN (simulated)");
    sim->rescan();
    // A rescan on a live link must not leave a timer behind.
    EXPECT_EQ(host.pendingTimers(), 0u);
}

TEST_F(SimulatedInstrument, SystemResetDropsAtOnceAndReturnsAfterFifteenHundred) {
    start();
    const double t0 = host.now();
    send(0x14); // falls due while the link is down
    sim->sendSystemReset();
    // The loss is reported inside sendSystemReset, before the clock moves.
    ASSERT_EQ(rec.connections.size(), 1u);
    EXPECT_FALSE(rec.connections[0].on);
    EXPECT_EQ(rec.connections[0].name, "");
    EXPECT_FALSE(sim->isConnected());

    // While down nothing is taken in.
    send(0x1F, 0, 0, 0, {'X'});
    sim->sendControlChange(1, 114, 3);
    // Ends 1 ms before the link is due, so that the next step shows the exact moment of return.
    host.advance(1499);
    EXPECT_FALSE(sim->isConnected());
    host.advance(1);
    ASSERT_EQ(rec.connections.size(), 2u);
    EXPECT_TRUE(rec.connections[1].on);
    EXPECT_DOUBLE_EQ(rec.connections[1].t - t0, 1500);
    host.advance(5000);
    // The version answer was due 4 ms after its request, while the link was down. It is dropped
    // for good and not sent late after the return.
    EXPECT_TRUE(rec.frames.empty());
    // The serial sent while the link was down has not been stored for later either, and the same
    // holds for the group selection.
    EXPECT_EQ(sim->serial, "");
    EXPECT_EQ(sim->selectedGroup, 0);
}

// The link is tested when an answer falls due, not when the request is made. At 1560 ms the
// instrument has been back for 60 ms, so this answer gets through although the link was lost in
// between.
TEST_F(SimulatedInstrument, AnswersDueAfterTheReturnAreDelivered) {
    start();
    const double t0 = host.now();
    // 150 chunks: the refusal of this undecodable upload is due at 10 * 150 + 60 = 1560 ms.
    sim->sendPaced(0x25, 0, 0, 0, sysex::split(Bytes(150 * 70, 0x55)));
    sim->sendSystemReset();
    host.advance(2000);
    const auto answers = framesOf(0x25, t0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_DOUBLE_EQ(answers[0].t, 1560);
    EXPECT_EQ(answers[0].frame.payload, Bytes{0});
    // The load notice follows the refusal by 23 ms, at 1583, and is delivered as well.
    EXPECT_EQ(values(10).size(), 1u);
}

TEST_F(SimulatedInstrument, PendingJobsDoNothingOnceDestroyed) {
    start();
    send(0x14);
    send(0x79);
    sim->sendProgramChange(1, 0, 0, 1);
    // The queued jobs stay on the host's clock after the simulator is gone, so they must notice
    // that and not touch the destroyed object.
    sim.reset();
    // Drops what was recorded up to this point, so that the checks below see just what the
    // leftover jobs do.
    rec.connections.clear();
    // Runs past the longest of these jobs, the return from update mode 12 seconds after its
    // command.
    host.advance(20000);
    EXPECT_TRUE(rec.frames.empty());
    EXPECT_TRUE(rec.connections.empty());
}

TEST_F(SimulatedInstrument, UpdateModeAndFactoryResetDropAndReturnOnTheirOwn) {
    struct Case {
        std::uint8_t command;
        double down;
        double up;
    };
    for (const Case c : {Case{0x79, 300, 12000}, Case{0x7A, 900, 3500}}) {
        SCOPED_TRACE(c.command);
        start();
        const double t0 = host.now();
        send(c.command);
        host.advance(20000);
        ASSERT_EQ(rec.connections.size(), 2u);
        EXPECT_FALSE(rec.connections[0].on);
        EXPECT_DOUBLE_EQ(rec.connections[0].t - t0, c.down);
        EXPECT_TRUE(rec.connections[1].on);
        EXPECT_DOUBLE_EQ(rec.connections[1].t - t0, c.up);
        // The next round needs an instrument that no command has touched. The listener list
        // belongs to the simulator, so the recorder has to be added again.
        sim = std::make_unique<SimulatedTransport>(host);
        sim->listeners.push_back(&rec);
    }
}

// Every single answer, with the time it arrives after the request.
TEST_F(SimulatedInstrument, SingleAnswersArriveAtTheirTimes) {
    struct Expect {
        std::uint8_t command;
        double t;
    };
    struct Case {
        const char* what;
        std::uint8_t command, a, b, c;
        Bytes payload;
        std::vector<Expect> answers;
    };
    // Times count from the request. An empty list of answers means that the request must stay
    // silent, which is checked as strictly as an answer.
    const Case cases[] = {
        {"version", 0x14, 0, 0, 0, {}, {{0x14, 4}}},
        {"identity", 0x15, 0, 0, 0, {}, {{0x15, 4}}},
        {"serial", 0x16, 0, 0, 0, {}, {{0x16, 4}}},
        {"set serial", 0x1F, 0, 0, 0, {'S'}, {{0x16, 4}}},
        {"counters", 0x20, 0, 0, 0, {}, {{0x20, 4}}},
        {"diagnostics", 0x27, 0, 0, 0, {}, {{0x27, 4}}},
        {"editor mode", 0x2A, 0, 0, 0, {1}, {{0x2A, 4}}},
        {"read empty slot", 0x11, 1, 0, 1, {}, {{0x11, 4}}},
        {"move", 0x1A, 0, 0, 0, {1, 0, 1}, {{0x1A, 4}}},
        {"copy", 0x23, 0, 0, 0, {1, 0, 1}, {{0x23, 4}}},
        {"swap", 0x1C, 0, 0, 0, {1, 0, 1}, {{0x1C, 4}, {0x19, 30}}},
        {"texts", 0x1B, 0, 0, 0, sysex::pack7(Bytes{2, 0, 0, 0, 5}), {{0x1B, 4}, {0x19, 30}}},
        {"delete", 0x1D, 0, 0, 0, {}, {{0x1D, 4}, {0x19, 30}}},
        {"delete refused", 0x1D, 6, 0, 0, {}, {{0x1D, 4}}},
        {"factory reset", 0x7A, 0, 0, 0, {}, {{0x19, 30}, {0x7A, 400}}},
        {"panel mode", 0x2C, 1, 0, 0, {}, {{0x29, 3}}},
        {"voice key", 0x2B, 2, 1, 0, {}, {{0x29, 3}}},
        {"preset channel", 0x30, 0, 0, 0, {4}, {{0x29, 3}}},
        {"mpe", 0x3F, 0, 0, 0, {1}, {{0x29, 3}}},
        {"preset flags", 0x2E, 1, 0, 0, {0}, {{0x29, 3}, {0x2E, 4}}},
        {"unison", 0x2F, 127, 0, 0, {1}, {{0x29, 3}, {0x2F, 4}}},
        {"read channel", 0x60, 0, 0, 0, {}, {{0x60, 4}}},
        {"read delta", 0x67, 0, 0, 0, {}, {{0x67, 4}}},
        {"read mpe", 0x6F, 0, 0, 0, {}, {{0x6F, 4}}},
        {"local control", 0x32, 0, 0, 0, {0}, {}},
        {"ignored", 0x19, 0, 0, 0, {}, {}},
        {"ignored upload", 0x10, 0, 0, 0, {0, 0, 1, 0}, {}},
        {"ignored high", 0x7B, 0, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new instrument for each case, because a delete, move or reset would change what the
        // following cases find.
        sim = std::make_unique<SimulatedTransport>(host);
        sim->listeners.push_back(&rec);
        start();
        const double t0 = host.now();
        send(c.command, c.a, c.b, c.c, c.payload);
        // Waits beyond the latest expected answer at 400 ms but stops before 900, when a factory
        // reset drops the link.
        host.advance(800);
        std::vector<std::pair<int, double>> got, want;
        for (const auto& r : rec.frames) got.push_back({r.frame.command, r.t - t0});
        for (const auto& e : c.answers) want.push_back({e.command, e.t});
        // Compares number, order and time together, so an extra frame fails just as a late one
        // does.
        EXPECT_EQ(got, want);
    }
}

TEST_F(SimulatedInstrument, ChunkedAnswersArriveThreeMillisecondsApart) {
    start();
    // Taken from the simulator before the read. Address 0, 2, 1 is slot 13, which has no upload of
    // its own.
    const Bytes image = sim->loadSlotImage(0, 2, 1)->encode();
    const std::size_t n = sysex::split(image).size();
    // With a single chunk the spacing between chunks would not be tested.
    ASSERT_GT(n, 1u);
    const double t0 = host.now();
    send(0x11, 0, 2, 1);
    host.advance(1000);
    const auto chunks = framesOf(0x11, t0);
    ASSERT_EQ(chunks.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].t, 6 + 3.0 * static_cast<double>(i));
        EXPECT_EQ(chunks[i].frame.b, 2);
        EXPECT_EQ(chunks[i].frame.c, 1);
    }
    EXPECT_EQ(joined(0x11), image);
}

// While the list goes out, and for 100 ms after its last chunk, a copy is refused. The test asks 1
// ms before that time ends and again exactly at its end.
TEST_F(SimulatedInstrument, CopyIsRefusedWhileThePresetListIsBeingSent) {
    start();
    const auto before = sim->slots;
    const double t0 = host.now();
    send(0x18);
    // The chunk count is worked out the way the list is sent: the manifest is deflated and then
    // split.
    const std::size_t n = sysex::split(rawDeflate(sim->buildManifest())).size();
    const double busy = 6 + 3.0 * static_cast<double>(n - 1) + 100;
    EXPECT_DOUBLE_EQ(sim->listBusyUntil, t0 + busy);

    host.advance(busy - 1);
    send(0x23, 0, 0, 0, {1, 0, 1});
    // Now the clock stands at listBusyUntil itself, which no longer counts as busy.
    host.advance(1);
    send(0x23, 0, 0, 0, {1, 0, 1});
    host.advance(10);
    const auto answers = framesOf(0x23);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].frame.payload, Bytes{0});
    EXPECT_EQ(answers[1].frame.payload, Bytes{1});

    // The list itself: one chunk every 3 ms from 6 ms, and it reads back as the slots.
    const auto chunks = framesOf(0x18, t0);
    ASSERT_EQ(chunks.size(), n);
    EXPECT_DOUBLE_EQ(chunks.back().t, 6 + 3.0 * static_cast<double>(n - 1));
    const Bytes list = joined(0x18);
    std::string error;
    const auto entries =
        parseManifest(rawInflate(list.data(), static_cast<int>(list.size()), manifestSize), error);
    ASSERT_TRUE(entries) << error;
    // The list matches the slots as they were at the request, with slot 37 still empty, although
    // the copy has filled it by now.
    EXPECT_EQ(*entries, before);
    EXPECT_EQ(slot(37).name, "The BBD Orchestra"); // the accepted copy
}

// --- Short messages ---

TEST_F(SimulatedInstrument, GroupSelectionClampsItsValue) {
    start();
    // The limit is group 5, not the last group of the loaded preset: 9 becomes 5 although the
    // sample has three groups.
    for (const auto& [value, group] : {std::pair{9, 5}, {-3, 0}, {2, 2}}) {
        clear();
        sim->sendControlChange(1, 114, value);
        host.advance(10);
        EXPECT_EQ(sim->selectedGroup, group);
        EXPECT_EQ(values(4), (std::vector<std::pair<int, int>>{{group, group}}));
    }
}

TEST_F(SimulatedInstrument, VoiceAssignmentKeepsOneSortedCopy) {
    start();
    // Group 0 listens on channel 2 and holds voices 0 and 1.
    sim->sendControlChange(2, 118, 1);
    // Controller 118 adds a voice to the group and 117 takes one out. The line before adds voice
    // 1, which is already there and must not be listed twice.
    sim->sendControlChange(2, 118, 4);
    sim->sendControlChange(2, 117, 5); // not in the group: still reported
    host.advance(10);
    EXPECT_EQ(sim->editBuffer->groups[0].voices, (Bytes{0, 1, 4}));
    // The value has one bit per voice: voices 0 and 1 give 1 + 2 = 3, and adding voice 4 gives 3 +
    // 16 = 19. Requests that change nothing report the current set again.
    EXPECT_EQ(values(9), (std::vector<std::pair<int, int>>{{0, 3}, {0, 19}, {0, 19}}));
    EXPECT_EQ(values(11), (std::vector<std::pair<int, int>>{{127, 1}})); // modified, once

    // On the preset channel the selected group is the target.
    clear();
    sim->sendControlChange(1, 114, 1);
    sim->sendControlChange(1, 117, 2);
    host.advance(10);
    EXPECT_EQ(sim->editBuffer->groups[1].voices, (Bytes{3}));
    // Voice 3 alone is left in the group, so the report is 1 << 3 = 8.
    EXPECT_EQ(values(9), (std::vector<std::pair<int, int>>{{1, 8}}));
}

TEST_F(SimulatedInstrument, VoiceValuesThatAreNoVoiceChangeNothing) {
    start();
    // Voices are 0 to 5. After the cut to seven bits -1 is 127, 200 is 72 and 1000 is 104, so all
    // four values are still out of range and not even a report is sent.
    for (int value : {-1, 6, 200, 1000}) {
        sim->sendControlChange(2, 118, value);
        sim->sendControlChange(2, 117, value);
    }
    host.advance(10);
    EXPECT_TRUE(values(9).empty());
    EXPECT_EQ(sim->editBuffer->groups[0].voices, (Bytes{0, 1}));
    // The wire keeps 7 bits: 133 arrives as voice 5.
    sim->sendControlChange(2, 118, 133);
    host.advance(10);
    EXPECT_EQ(sim->editBuffer->groups[0].voices, (Bytes{0, 1, 5}));
}

TEST_F(SimulatedInstrument, VoiceBitsBeyondFourteenBitsSaturate) {
    start();
    sim->editBuffer->groups[0].voices = {0, 200}; // a decoded image may list any voice byte
    sim->sendControlChange(2, 118, 1);
    host.advance(10);
    // Voice 200 has no bit that fits in an integer, so shifting by it must be avoided; the report
    // stops at the 14-bit maximum.
    EXPECT_EQ(values(9), (std::vector<std::pair<int, int>>{{0, 16383}}));
}

TEST_F(SimulatedInstrument, AnswersCarrySevenBitsOnly) {
    start();
    // The last two bytes lie above 127 and would not be legal inside a SysEx message.
    sim->firmware = "1.2.0-\xC3\xA9";
    sim->sendSysEx(0x94, 0x80, 0, 0, {}); // the wire makes this a version request
    host.advance(10);
    const auto answers = framesOf(0x14);
    ASSERT_EQ(answers.size(), 1u);
    for (std::uint8_t v : answers[0].frame.payload) EXPECT_LT(v, 0x80);
    // The bytes are reduced to seven bits, not left out: 1 for the v, 8 for the firmware text and
    // 20 for the build part make 29.
    EXPECT_EQ(answers[0].frame.payload.size(), 29u);
}

TEST_F(SimulatedInstrument, UnisonControlsTheHighestGroupOnTheChannelOrThePreset) {
    start();
    send(0x31, 0, 0, 0, {3, 3, 3}); // groups 0..2 all on channel 4
    sim->sendControlChange(4, 126, 0);
    sim->sendControlChange(1, 126, 0); // the preset channel has no group: the preset's unison
    sim->sendControlChange(9, 126, 0); // nothing on channel 9, yet the buffer counts as edited
    host.advance(10);
    // Three groups share the channel and just the highest is switched; group 0 stays off.
    EXPECT_EQ(sim->editBuffer->groups[2].header[3], 1);
    EXPECT_EQ(sim->editBuffer->groups[0].header[3], 0);
    EXPECT_EQ(sim->editBuffer->header[5], 1);
    // The preset's own unison is reported with 127 in place of a group number.
    EXPECT_EQ(values(6), (std::vector<std::pair<int, int>>{{2, 1}, {127, 1}}));
    EXPECT_EQ(values(18), (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}})); // group 2 was on it already
    EXPECT_EQ(values(11).size(), 1u);
}

TEST_F(SimulatedInstrument, ProgramChangeLoadsTheSlot) {
    start();
    sim->sendControlChange(1, 126, 0);
    host.advance(10);
    ASSERT_TRUE(sim->edited);

    // An occupied slot without upload: the init preset under the slot's texts.
    clear();
    double t0 = host.now();
    // Address 0, 2, 1 is slot 2 * 6 + 1 = 13, shown as 1.3.2.
    sim->sendProgramChange(1, 0, 2, 1);
    host.advance(100);
    EXPECT_EQ(sim->editBuffer->slotText(), "1.3.2");
    EXPECT_EQ(sim->editBuffer->name, "Plook 13");
    EXPECT_EQ(sim->editBuffer->author, "Miresk");
    EXPECT_EQ(sim->editBuffer->header[5], 0); // the edit is gone with the load
    EXPECT_FALSE(sim->edited);
    auto loaded = framesOf(0x29, t0);
    // A load clears the edited state without a modified notice of its own; the loaded notice is
    // the only one here.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].frame.a, 10);
    EXPECT_DOUBLE_EQ(loaded[0].t, 43);

    // An empty slot keeps the sound, takes the address and loses the name; values are clamped.
    sim->sendControlChange(1, 126, 0);
    sim->sendProgramChange(1, 1, 0, 1);
    EXPECT_EQ(sim->editBuffer->slotText(), "2.1.2");
    EXPECT_EQ(sim->editBuffer->name, "");
    // The unison set before the program change is still on, which shows that the sound was not
    // replaced.
    EXPECT_EQ(sim->editBuffer->header[5], 1);
    // The parts are limited one by one: 9 to 5, -1 to 0 and 70 to 5, giving 6.1.6 when counted
    // from one.
    sim->sendProgramChange(1, 9, -1, 70);
    EXPECT_EQ(sim->editBuffer->slotText(), "6.1.6");
}

TEST_F(SimulatedInstrument, NotesReportPlaying) {
    start();
    sim->sendNote(1, 60, 100, true);
    sim->sendNote(1, 60, 0, false);
    // Both reports are due at 3 ms and keep the order of the notes: 1 for the start, 0 for the
    // release.
    host.advance(3);
    EXPECT_EQ(values(13), (std::vector<std::pair<int, int>>{{127, 1}, {127, 0}}));
}

// A simulator without an init image has nothing to edit. Requests for the buffer must then be
// ignored or refused, and a program change must not create one.
TEST_F(SimulatedInstrument, WithoutAnEditBufferOnlyGroupSelectionAnswers) {
    start(false);
    sim->sendControlChange(2, 118, 3);
    sim->sendControlChange(1, 126, 0);
    sim->sendProgramChange(1, 0, 0, 1);
    sim->sendControlChange(1, 114, 4);
    send(0x17);
    send(0x24);
    send(0x26, 0, 109, 0, {2, 0});
    send(0x28, 0, 1, 1, {1, 1, 1, 1});
    send(0x2E, 7, 0, 0, {7});
    send(0x2F, 127, 0, 0, {1});
    host.advance(200);
    EXPECT_EQ(values(4).size(), 1u);
    // The three frames are the group selection and the refusals of 0x2E and 0x2F; both buffer
    // reads and the edits get no answer.
    EXPECT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(status(0x2E), Bytes{0});
    EXPECT_EQ(framesOf(0x2F).at(0).frame.a, 0);
    EXPECT_FALSE(sim->editBuffer);
}

} // namespace
} // namespace tarven::test
