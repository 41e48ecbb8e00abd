// The simulated instrument's answers to the command set: slot operations, round trips, edit-buffer
// commands and the settings of the instrument.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/manifest.h"
#include "model/model.h"
#include "model/param_table.h"
#include "tests/device/simulated_fixture.h"

namespace tarven::test {
namespace {

using SimulatedCommands = SimulatedFixture;

// Starts from the fixture's sample image and replaces its texts and category, so a test can tell
// its own upload from the seeded slots by name while the rest of the image stays valid.
PresetImage namedImage(const std::string& name) {
    PresetImage image = sampleImage();
    image.name = name;
    image.description = "uploaded";
    image.author = "Test";
    image.category = 9;
    return image;
}

// Settings chunks as the session writes them: 81-byte pieces of the packed blob.
std::vector<Bytes> settingsChunks(const Bytes& blob) {
    const Bytes packed = sysex::pack7(blob);
    // Rounds up, with at least one chunk, so that an empty blob still goes out as a bare header
    // with index 0 and count 1. For 458 packed bytes, (458 + 80) / 81 gives 6 chunks: five of 81
    // bytes and one of 53.
    const std::size_t count = std::max<std::size_t>(1, (packed.size() + 80) / 81);
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) {
        // The four header bytes are index and count, low seven bits first, because data bytes on
        // the wire carry seven bits.
        Bytes chunk{static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7),
                    static_cast<std::uint8_t>(count & 0x7F), static_cast<std::uint8_t>(count >> 7)};
        const std::size_t begin = std::min(i * 81, packed.size()), end = std::min(begin + 81, packed.size());
        chunk.insert(chunk.end(), packed.begin() + static_cast<std::ptrdiff_t>(begin),
                     packed.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(chunk);
    }
    return out;
}

// Settings chunks joined after their headers and unpacked.
Bytes readSettings(const std::vector<Received>& frames) {
    // Expects the frames in index order and with at least four payload bytes each; the header is
    // skipped, not checked. The pieces are joined before unpacking because a chunk border may fall
    // inside a packed group.
    Bytes packed;
    for (const auto& r : frames)
        packed.insert(packed.end(), r.frame.payload.begin() + 4, r.frame.payload.end());
    return sysex::unpack7(packed);
}

TEST_F(SimulatedCommands, UploadedSlotReadsBackTheSameBytes) {
    start();
    const Bytes image = namedImage("Uploaded").encode();
    const auto chunks = sysex::split(image);
    const double t0 = host.now();
    // The address 1.2.3 is slot 1 * 36 + 2 * 6 + 3 = 51, which the checks below use.
    sim->sendPaced(0x10, 1, 2, 3, chunks);
    // Read before advance(1000), so the slot must already hold the upload when sendPaced returns;
    // the 0x19 notification is what arrives later.
    EXPECT_EQ(slot(51).name, "Uploaded");
    EXPECT_EQ(slot(51).author, "Test");
    EXPECT_EQ(slot(51).category, 9);
    EXPECT_FALSE(slot(51).empty);
    host.advance(1000);
    const auto done = framesOf(0x19, t0);
    ASSERT_EQ(done.size(), 1u);
    // 10 ms per chunk and 60 ms of handling bring the upload to its end, and the notification
    // follows 30 ms after that.
    EXPECT_DOUBLE_EQ(done[0].t, 10.0 * static_cast<double>(chunks.size()) + 60 + 30);

    clear();
    send(0x11, 1, 2, 3);
    host.advance(1000);
    // Compares whole encoded images, so a field that the simulator dropped or encoded differently
    // would show up even if the texts checked above survived.
    EXPECT_EQ(joined(0x11), image);
}

TEST_F(SimulatedCommands, UploadsThatCannotLandStillFinish) {
    start();
    const auto before = sim->slots;
    const auto chunks = sysex::split(namedImage("Nowhere").encode());
    // Plain arithmetic would turn 0.0.7 into index 7, which is 1 * 6 + 1 and so a real slot; the
    // component has to be checked before the index is computed.
    sim->sendPaced(0x10, 0, 0, 7, chunks);               // no such slot: must not alias onto 0.1.1
    sim->sendPaced(0x10, 0, 0, 1, sysex::split({1, 2})); // does not decode
    host.advance(2000);
    EXPECT_EQ(sim->slots, before);
    EXPECT_TRUE(sim->slotImages.empty());
    // Both failed uploads still report with 0x19, so a sender waiting for the end of the transfer
    // is not left hanging.
    EXPECT_EQ(framesOf(0x19).size(), 2u);

    // An incomplete transfer is nothing at all.
    clear();
    // Drops the last chunk, so the count in the headers is not reached. Neither the slot write
    // 0x10 nor the edit-buffer write 0x25 may then answer, and the clear() above makes the empty
    // recording prove it.
    auto partial = chunks;
    partial.pop_back();
    sim->sendPaced(0x10, 0, 0, 1, partial);
    sim->sendPaced(0x25, 0, 0, 0, partial);
    host.advance(2000);
    EXPECT_TRUE(rec.frames.empty());
}

TEST_F(SimulatedCommands, EditBufferUploadsAnswerAtTheirTimes) {
    start();
    // Three undecodable chunks: refused at 10 * 3 + 60 ms, preset notification 23 ms later.
    double t0 = host.now();
    sim->sendPaced(0x25, 0, 0, 0, sysex::split(Bytes(200, 1)));
    host.advance(500);
    auto answer = framesOf(0x25, t0);
    auto loaded = framesOf(0x29, t0);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_DOUBLE_EQ(answer[0].t, 90);
    EXPECT_EQ(answer[0].frame.payload, Bytes{0});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_DOUBLE_EQ(loaded[0].t, 113);
    EXPECT_EQ(loaded[0].frame.a, 10);
    // A refused upload leaves the edit buffer as it was, even though the preset notification is
    // still sent.
    EXPECT_EQ(sim->editBuffer->name, "The BBD Orchestra");

    clear();
    sim->sendPaced(0x25, 0, 0, 0, sysex::split(namedImage("Fresh").encode()));
    host.advance(500);
    EXPECT_EQ(status(0x25), Bytes{1});
    EXPECT_EQ(sim->editBuffer->name, "Fresh");

    // The older write also stores the image in the slot it is addressed to.
    clear();
    const auto chunks = sysex::split(namedImage("Legacy").encode());
    const double d = 10.0 * static_cast<double>(chunks.size()) + 60;
    t0 = host.now();
    // With 0x21 one transfer changes two places, the edit buffer and slot 0.0.2. The preset
    // notification comes 23 ms after the end of handling, as for 0x25, and the slot notification
    // 30 ms after it, as for 0x10.
    sim->sendPaced(0x21, 0, 0, 2, chunks);
    host.advance(1000);
    EXPECT_EQ(sim->editBuffer->name, "Legacy");
    EXPECT_EQ(slot(2).name, "Legacy");
    ASSERT_EQ(framesOf(0x29, t0).size(), 1u);
    EXPECT_DOUBLE_EQ(framesOf(0x29, t0)[0].t, d + 23);
    EXPECT_DOUBLE_EQ(framesOf(0x19, t0).at(0).t, d + 30);
}

TEST_F(SimulatedCommands, EditBufferReads) {
    start();
    // Picks a preset whose last two address components are neither zero nor equal, so the address
    // check on the 0x17 answer below would catch swapped or missing components.
    sim->sendProgramChange(1, 0, 1, 4);
    send(0x24);
    host.advance(1000);
    EXPECT_EQ(joined(0x24), sim->editBuffer->encode());

    // Older firmware: the same image as 0x11 frames addressed to the edit buffer's slot.
    clear();
    send(0x17);
    host.advance(1000);
    ASSERT_FALSE(framesOf(0x11).empty());
    EXPECT_EQ(framesOf(0x11)[0].frame.b, 1);
    EXPECT_EQ(framesOf(0x11)[0].frame.c, 4);
    EXPECT_EQ(joined(0x11), sim->editBuffer->encode());
}

TEST_F(SimulatedCommands, SettingsWrittenBackInTheSessionsPiecesReadTheSame) {
    start();
    send(0x13);
    host.advance(100);
    const auto first = framesOf(0x13);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frame.payload[2], 1); // one chunk of one
    EXPECT_EQ(readSettings(first), sim->settings);

    Bytes blob;
    // Since 37 is odd, i * 37 runs through all 256 byte values before it repeats. The blob thus
    // holds bytes with the top bit set, which must survive the packing to seven bits.
    for (int i = 0; i < 400; ++i) blob.push_back(static_cast<std::uint8_t>(i * 37));
    // The 400 bytes pack to 458: 57 full groups of seven become 456 bytes, and the one byte left
    // over becomes two. They are written in pieces of 81 but read back in pieces of 84, so the
    // store must not depend on the piece size.
    sim->sendPaced(0x12, 0, 0, 0, settingsChunks(blob));
    host.advance(1000);
    EXPECT_TRUE(rec.frames.size() == 1u); // a restore has no answer
    EXPECT_EQ(sim->settings, blob);

    clear();
    const double t0 = host.now();
    send(0x13);
    host.advance(100);
    const auto again = framesOf(0x13, t0);
    ASSERT_EQ(again.size(), 6u); // 458 packed bytes in 84-byte pieces
    for (std::size_t i = 0; i < again.size(); ++i) {
        // The first piece leaves 6 ms after the request and the others follow 3 ms apart, so the
        // sixth arrives at 21 ms.
        EXPECT_DOUBLE_EQ(again[i].t, 6 + 3.0 * static_cast<double>(i));
        // Five pieces are full and the last holds 458 - 420 = 38 bytes, each behind its four
        // header bytes.
        EXPECT_EQ(again[i].frame.payload.size(), 4u + (i < 5 ? 84u : 458u - 5 * 84u)) << i;
    }
    EXPECT_EQ(readSettings(again), blob);
}

TEST_F(SimulatedCommands, SlotTextsFromTheMetadataPayload) {
    start();
    // A nullopt field is left out of the payload and keeps its stored value, which is why the
    // seeded description is still there afterwards. An empty string, as used below, is present and
    // clears the field.
    send(0x1B, 0, 0, 1, slotMetaPayload(std::string("Night"), 12, std::nullopt, std::string("Me")));
    host.advance(100);
    EXPECT_EQ(status(0x1B), Bytes{1});
    EXPECT_EQ(slot(1).name, "Night");
    EXPECT_EQ(slot(1).category, 12);
    EXPECT_EQ(slot(1).description, "Short plucked resonator, velocity opens the filter");
    EXPECT_EQ(slot(1).author, "Me");

    // Clearing every field empties the slot; texts on an empty slot fill it.
    send(0x1B, 0, 0, 1, slotMetaPayload(std::string(), 0, std::string(), std::string()));
    // Address 1.0.1 is slot 37. A category without any text is enough to make the slot count as
    // filled.
    send(0x1B, 1, 0, 1, slotMetaPayload(std::nullopt, 3, std::nullopt, std::nullopt));
    host.advance(100);
    EXPECT_TRUE(slot(1).empty);
    EXPECT_FALSE(slot(37).empty);
    EXPECT_EQ(slot(37).category, 3);
}

TEST_F(SimulatedCommands, SlotTextsThatPointPastTheirDataAreRefused) {
    start();
    const auto before = sim->slots;
    // Going by these cases, the first byte flags the fields present (1 name, 2 category, 4
    // description, 8 author) and three text lengths follow. Every length has to be checked against
    // the data before it is used.
    const Bytes cases[] = {
        {1, 10, 0, 0, 'a', 'b'},   // name longer than the data
        {5, 1, 9, 0, 'a', 7, 'x'}, // description past the end
        {2, 0, 0, 0},              // category byte missing
        {8, 0, 0, 1},              // author byte missing
        {1, 0, 0},                 // not even the lengths
    };
    for (const auto& data : cases) send(0x1B, 0, 0, 0, sysex::pack7(data));
    send(0x1B, 0, 0, 6, sysex::pack7(Bytes{1, 1, 0, 0, 'z'})); // not a slot
    host.advance(100);
    EXPECT_EQ(sim->slots, before);
    const auto answers = framesOf(0x1B);
    // Five malformed payloads and one bad address give six refusals, one per request; the check
    // below confirms that a refused write announces no slot change.
    ASSERT_EQ(answers.size(), 6u);
    for (const auto& a : answers) EXPECT_EQ(a.frame.payload, Bytes{0});
    EXPECT_TRUE(framesOf(0x19).empty());
}

TEST_F(SimulatedCommands, CopyMoveSwapAndDelete) {
    start();
    const Bytes upload = namedImage("Kept").encode();
    sim->sendPaced(0x10, 0, 0, 2, sysex::split(upload));
    host.advance(1000);
    // Copies of the entries, not references, because the commands below overwrite both slots.
    const LibraryEntry zero = slot(0), two = slot(2);

    send(0x23, 0, 0, 2, {1, 0, 1}); // copy 2 -> 37 with its upload
    host.advance(10);
    EXPECT_EQ(slot(37).name, "Kept");
    // The copy takes the texts and the upload, but the entry keeps the bank of its own position;
    // bank and preset belong to the slot, not to its contents.
    EXPECT_EQ(slot(37).bank, 1);
    EXPECT_EQ(sim->slotImages.at(37), upload);
    EXPECT_EQ(slot(2), two);

    // Slot 0 has no uploaded image, so the one held for slot 2 must be erased. If it stayed, a
    // read of slot 2 would return the image of \"Kept\" under the name of the moved preset.
    send(0x1A, 0, 0, 0, {0, 0, 2}); // move 0 (no upload) onto 2: its upload goes
    host.advance(10);
    EXPECT_EQ(slot(2).name, zero.name);
    EXPECT_EQ(sim->slotImages.count(2), 0u);
    EXPECT_TRUE(slot(0).empty);
    EXPECT_EQ(slot(0).name, "");

    // Swapping with an empty slot must carry the emptiness and the missing upload across as well,
    // while both entries keep their own preset numbers.
    send(0x1C, 1, 0, 1, {0, 0, 0}); // swap 37 (uploaded) with the now empty 0
    host.advance(40);
    EXPECT_EQ(slot(0).name, "Kept");
    EXPECT_EQ(slot(0).preset, 0);
    EXPECT_TRUE(slot(37).empty);
    EXPECT_EQ(slot(37).preset, 1);
    EXPECT_EQ(sim->slotImages.at(0), upload);
    EXPECT_EQ(sim->slotImages.count(37), 0u);

    send(0x1D, 0, 0, 0); // delete drops texts and upload
    host.advance(40);
    EXPECT_TRUE(slot(0).empty);
    EXPECT_TRUE(sim->slotImages.empty());
    for (std::uint8_t command : {0x23, 0x1A, 0x1C, 0x1D})
        for (const auto& a : framesOf(command)) EXPECT_EQ(a.frame.payload, Bytes{1});
    // The recording is not cleared in this test, so the count covers all of it: the copy and the
    // move answer with their status but send no 0x19.
    EXPECT_EQ(framesOf(0x19).size(), 3u); // upload, swap, delete
}

TEST_F(SimulatedCommands, TransfersOntoTheirOwnSlotChangeNothing) {
    start();
    sim->sendPaced(0x10, 0, 0, 3, sysex::split(namedImage("Self").encode()));
    host.advance(1000);
    const auto slots = sim->slots;
    const auto images = sim->slotImages;
    clear();
    // Source and destination are the same slot here. A move that copied first and emptied its
    // source afterwards would wipe the preset, so this case has to be caught before anything is
    // written.
    for (std::uint8_t command : {0x23, 0x1A, 0x1C}) send(command, 0, 0, 3, {0, 0, 3});
    host.advance(100);
    EXPECT_EQ(sim->slots, slots);
    EXPECT_EQ(sim->slotImages, images);
    for (std::uint8_t command : {0x23, 0x1A, 0x1C}) EXPECT_EQ(status(command), Bytes{1});
}

TEST_F(SimulatedCommands, AddressesOutsideTheStoreAreRefusedNotAliased) {
    start();
    const auto before = sim->slots;
    struct Case {
        std::uint8_t command, a, b, c;
        Bytes payload;
    };
    // Components run from 0 to 5, so the last slot is 5 * 36 + 5 * 6 + 5 = 215. Computed blindly,
    // 0.6.0 would hit slot 36, which is 1.0.0, and 5.5.6 would be 216, one past the end.
    const Case cases[] = {
        {0x1A, 0, 0, 6, {0, 0, 1}},                          // source component above 5
        {0x23, 0, 0, 0, {0, 7, 0}},                          // destination component above 5
        {0x1C, 0, 0, 0, {6, 0, 0}}, {0x1C, 0, 0, 0, {0, 0}}, // destination missing
        {0x1D, 0, 6, 0, {}},        {0x1D, 5, 5, 6, {}},
    };
    for (const auto& c : cases) send(c.command, c.a, c.b, c.c, c.payload);
    send(0x11, 0, 0, 7); // would be slot 7: answered as no image
    host.advance(100);
    EXPECT_EQ(sim->slots, before);
    EXPECT_EQ(rec.frames.size(), std::size(cases) + 1);
    // The empty answer to 0x11 is a lone chunk header, index 0 and count 1 with no data; the other
    // commands answer with a single 0.
    for (const auto& r : rec.frames)
        EXPECT_EQ(r.frame.payload, r.frame.command == 0x11 ? (Bytes{0, 0, 1, 0}) : (Bytes{0}));
}

TEST_F(SimulatedCommands, SerialIsSetOnceAndArrivesAsSevenBitText) {
    start();
    send(0x16);
    send(0x1F, 0, 0, 0, {0xC1, 0x42, '7'}); // the wire keeps 7 bits: "AB7"
    // The serial is already set, so this write changes nothing, yet it is answered with the
    // current text. That makes three 0x16 frames: one for the read and one for each write.
    send(0x1F, 0, 0, 0, {'N', 'O'});
    host.advance(10);
    EXPECT_EQ(sim->serial, "AB7");
    const auto answers = framesOf(0x16);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].frame.payload.empty());
    EXPECT_EQ(answers[2].frame.payload, (Bytes{'A', 'B', '7'}));

    // The command that reseeds the slots in the next test also empties the serial.
    send(0x7A);
    EXPECT_EQ(sim->serial, "");
}

TEST_F(SimulatedCommands, FactoryResetReseedsTheSlotsOnly) {
    start();
    // Upload, settings and brightness are all changed first and given time to finish, so the reset
    // has something to undo and something to leave alone.
    sim->sendPaced(0x10, 0, 0, 1, sysex::split(namedImage("Gone").encode()));
    sim->sendPaced(0x12, 0, 0, 0, settingsChunks({'k', 'e', 'p', 't'}));
    send(0x36, 0, 0, 0, {0});
    host.advance(1000);
    send(0x7A);
    EXPECT_EQ(slot(1).name, "Plook");
    EXPECT_TRUE(sim->slotImages.empty());
    EXPECT_EQ(sim->settings, (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_EQ(sim->brightness, 0);
    EXPECT_TRUE(sim->editBuffer);
}

TEST_F(SimulatedCommands, IdentityAndCounters) {
    start();
    send(0x14);
    send(0x15);
    send(0x20);
    // Brings the clock to an absolute time, whatever start() used up, because the diagnostics
    // below depend on the time since power-up.
    host.advance(123456.7 - host.now());
    send(0x27);
    host.advance(10);
    const Bytes version = framesOf(0x14).at(0).frame.payload;
    EXPECT_EQ(std::string(version.begin(), version.end()), "v1.2.0 (build: 2610021200)");
    const Bytes id = framesOf(0x15).at(0).frame.payload;
    EXPECT_EQ(std::string(id.begin(), id.end()), "5a1e0000-5e1f-4c0d-9e11-000000000001");
    const Bytes counters = sysex::unpack7(framesOf(0x20).at(0).frame.payload);
    // Eight counter bytes pack to ten: seven become eight, and the last one becomes two.
    EXPECT_EQ(framesOf(0x20).at(0).frame.payload.size(), 10u);
    EXPECT_EQ(counters, (Bytes{17, 0, 0, 0, 0xE1, 0x10, 0, 0}));

    const auto diag = framesOf(0x27).at(0).frame;
    EXPECT_EQ(diag.a, 1);
    const Bytes d = sysex::unpack7(diag.payload);
    ASSERT_EQ(d.size(), 24u);
    const auto le32 = [&](int i) {
        return static_cast<std::uint32_t>(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | d[i + 3] << 24);
    };
    // The first word falls and the second rises by one for every full 100 ms, so 123456 ms give
    // 1234 steps. The uptime word drops the fraction of a millisecond.
    EXPECT_EQ(le32(0), 120000u - 1234u);
    EXPECT_EQ(le32(4), 60000u + 1234u);
    EXPECT_EQ(le32(20), 123456u);
    for (int i = 8; i < 20; ++i) EXPECT_EQ(d[static_cast<std::size_t>(i)], 0);
}

// The host's clock may have run for days before the instrument appears (a steady clock counts
// from boot); the counters count from the instrument's own power-up and stay in range.
TEST_F(SimulatedCommands, DiagnosticsCountFromPowerUpAndStayInRange) {
    const auto diagnostics = [&] {
        // Clearing first makes at(0) the answer to this request and not an earlier one.
        clear();
        send(0x27);
        host.advance(10);
        const Bytes d = sysex::unpack7(framesOf(0x27).at(0).frame.payload);
        EXPECT_EQ(d.size(), 24u);
        std::vector<std::uint32_t> le32;
        for (std::size_t i = 0; i + 4 <= d.size(); i += 4)
            le32.push_back(
                static_cast<std::uint32_t>(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | d[i + 3] << 24));
        return le32;
    };
    host.advance(5e9); // longer than 32 bits of milliseconds
    auto late = std::make_unique<SimulatedTransport>(host);
    // The new transport takes the old one's place before the old one is destroyed. It starts
    // without the recorder as a listener, so that has to be added again before start().
    std::swap(sim, late);
    late.reset();
    sim->listeners.push_back(&rec);
    start();
    const auto fresh = diagnostics();
    EXPECT_EQ(fresh[5], 300u); // the 300 ms since it was switched on, not the host's clock
    EXPECT_EQ(fresh[0], 120000u - 3u);

    host.advance(5e9);
    const auto old = diagnostics();
    // 300 ms from start(), 10 ms from the first reading and the 5e9 ms advance add up to
    // 5000000310, which wraps at 32 bits to 705033014.
    EXPECT_EQ(old[5], static_cast<std::uint32_t>(5000000310ull % 4294967296ull));
    EXPECT_LT(static_cast<std::int32_t>(old[0]), 120000);
    EXPECT_GT(static_cast<std::int32_t>(old[0]), 0);
    // Without a limit, 50 million steps of 100 ms would take the first word far below zero. The
    // change stops at 20000, giving 120000 - 20000 here and 60000 + 20000 in the next word.
    EXPECT_EQ(old[0], 100000u); // memory in use has levelled off
    EXPECT_EQ(old[1], 80000u);

    sim->sendSystemReset();
    host.advance(2000);
    ASSERT_TRUE(sim->isConnected());
    // 2000 ms have passed since the reset was sent, so the count must start when the instrument
    // comes back, not when the reset arrives.
    EXPECT_LT(diagnostics()[5], 1000u); // a reset is a new power-up
}

TEST_F(SimulatedCommands, GlobalValuesAreStoredAndReadBack) {
    struct Case {
        std::uint8_t set;
        Bytes value;
        std::uint8_t read;
        Bytes answer;
    };
    // Each read command is its set command plus 0x30. Values beyond the range are limited rather
    // than refused, as 20 becomes 15 and 9 becomes 4, and the single byte sent to 0x38 leaves both
    // of its bytes at 0.
    const Case cases[] = {
        {0x30, {20}, 0x60, {15}},
        {0x32, {0}, 0x62, {0}},
        {0x33, {0}, 0x63, {0}},
        {0x34, {5}, 0x64, {1}},
        {0x35, {0}, 0x65, {0}},
        {0x36, {9}, 0x66, {4}},
        {0x37, {0x7F, 0x7F}, 0x67, {0x7F, 0x7F}},
        {0x38, {1}, 0x68, {0, 0}},
        {0x39, {3, 4}, 0x69, {3, 4}},
        {0x3A, {0, 9}, 0x6A, {0, 9}},
        {0x3B, {0}, 0x6B, {0}},
        {0x3C, {7}, 0x6C, {4}},
        {0x3D, {0}, 0x6D, {0}},
        {0x3E, {1, 2}, 0x6E, {1, 2}},
        {0x3F, {1}, 0x6F, {1}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        send(c.set, 0, 0, 0, c.value);
        send(c.read);
        host.advance(10);
        EXPECT_EQ(status(c.read), c.answer);
    }
    send(0x31, 0, 0, 0, {0x13, 9, 3, 4, 5, 6, 7}); // low nibble only, six groups at most
    send(0x61);
    host.advance(10);
    EXPECT_EQ(status(0x61), (Bytes{3, 9, 3, 4, 5, 6}));
    // The pair {127, 15} comes from the limited 0x30 write in the table. Of the six group values
    // stored, those of groups 0 and 1 are announced.
    EXPECT_EQ(values(18), (std::vector<std::pair<int, int>>{{127, 15}, {0, 3}, {1, 9}}));
    EXPECT_EQ(values(8), (std::vector<std::pair<int, int>>{{127, 1}}));

    send(0x31, 0, 0, 0, {1, 2, 10}); // three bytes: groups 0..2 alone
    send(0x61);
    host.advance(10);
    EXPECT_EQ(status(0x61), (Bytes{1, 2, 10, 4, 5, 6}));
}

TEST_F(SimulatedCommands, VoiceKeysPanelKeysAndMode) {
    start();
    send(0x2B, 3, 1);
    send(0x2B, 127, 1); // far beyond any voice: saturates instead of shifting past the int
    send(0x2B, 3, 0);
    send(0x2D, 0, 1);
    send(0x2D, 3, 1); // mode 1
    send(0x2D, 3, 1); // already 1
    send(0x2D, 2, 0); // released: no mode change
    send(0x2D, 40, 1);
    send(0x2C, 0);
    host.advance(10);
    // Key 3 sets bit 3, hence 8; key 127 gives the 14-bit maximum 16383; a release gives 0.
    EXPECT_EQ(values(13), (std::vector<std::pair<int, int>>{{127, 8}, {127, 16383}, {127, 0}}));
    EXPECT_EQ(values(14),
              (std::vector<std::pair<int, int>>{{127, 41}, {127, 35}, {127, 35}, {127, 36}, {127, 1}}));
    // Mode is announced when it changes: once for the first press of key 3 and once for the 0x2C
    // that sets it back. The repeated press and the release add nothing.
    EXPECT_EQ(values(5), (std::vector<std::pair<int, int>>{{127, 1}, {127, 0}}));
    EXPECT_EQ(sim->mode, 0);
}

TEST_F(SimulatedCommands, ReleasingKeyOneDropsTheEdits) {
    start();
    sim->sendProgramChange(1, 0, 0, 1);
    sim->sendControlChange(1, 126, 0);
    host.advance(100);
    ASSERT_EQ(sim->editBuffer->header[5], 1);
    clear();
    const double t0 = host.now();
    send(0x2D, 1, 0);
    // The stored preset is back as soon as the message is handled; the notifications checked below
    // follow at 43 ms, with 11 ahead of 10 although both carry the same time.
    EXPECT_EQ(sim->editBuffer->header[5], 0);
    EXPECT_EQ(sim->editBuffer->name, "Plook");
    EXPECT_FALSE(sim->edited);
    host.advance(100);
    const auto frames = framesOf(0x29, t0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].frame.a, 11);
    EXPECT_EQ(frames[2].frame.a, 10);
    EXPECT_DOUBLE_EQ(frames[1].t, 43);
    EXPECT_DOUBLE_EQ(frames[2].t, 43);
}

TEST_F(SimulatedCommands, PresetFlagsAndUnison) {
    start();
    send(0x2E, 0, 0, 0, {7}); // mask 0: the current flags
    host.advance(10);
    EXPECT_EQ(status(0x2E), Bytes{3});
    EXPECT_TRUE(values(16).empty());

    clear();
    // The first argument masks the flags to write. Going from 3 to 4 under mask 7 flips all three
    // bits, and three notifications follow in a fixed order.
    send(0x2E, 7, 0, 0, {4});
    host.advance(10);
    EXPECT_EQ(status(0x2E), Bytes{4});
    EXPECT_EQ(framesOf(0x2E).at(0).frame.a, 1);
    EXPECT_TRUE(sim->editBuffer->hasFlags);
    EXPECT_TRUE(sim->editBuffer->link);
    std::vector<int> order;
    for (const auto& r : framesOf(0x29)) order.push_back(r.frame.a);
    EXPECT_EQ(order, (std::vector<int>{16, 17, 7}));

    clear();
    send(0x2F, 1, 0, 0, {3}); // group 1 on
    send(0x2F, 1, 0, 0, {0}); // and off again
    send(0x2F, 5, 0, 0, {1}); // no such group
    host.advance(10);
    const auto answers = framesOf(0x2F);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].frame.a, 1);
    EXPECT_EQ(answers[0].frame.b, 1);
    EXPECT_EQ(answers[0].frame.payload, Bytes{1});
    EXPECT_EQ(answers[1].frame.a, 1);
    EXPECT_EQ(answers[1].frame.payload, Bytes{0});
    // For a group that does not exist the answer has 0 in its first field and still names the
    // requested group in the second; no value is announced for it.
    EXPECT_EQ(answers[2].frame.a, 0);
    EXPECT_EQ(answers[2].frame.b, 5);
    EXPECT_EQ(answers[2].frame.payload, Bytes{0});
    EXPECT_EQ(values(6), (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
    EXPECT_EQ(sim->editBuffer->groups[1].header[3], 0);
}

// The session reads the answer as the editor-mode flag: on for connect {2} and keepalive {1}.
TEST_F(SimulatedCommands, EditorModeAnswersWhetherItIsOn) {
    start();
    // The first byte decides, after its top bit is dropped: 0x80 becomes 0 and means off, 0x81
    // becomes 1 and means on. An empty request counts as off.
    const std::pair<Bytes, Bytes> cases[] = {
        {{2}, {1}}, {{1}, {1}}, {{0}, {0}}, {{}, {0}}, {{0x80}, {0}}, {{0x81, 0}, {1}},
    };
    for (const auto& [request, answer] : cases) {
        clear();
        send(0x2A, 0, 0, 0, request);
        host.advance(10);
        EXPECT_EQ(status(0x2A), answer) << testing::PrintToString(request);
    }
}

TEST_F(SimulatedCommands, GroupControlsEditTheTargetGroups) {
    start();
    const ParamDescriptor& wave = *paramByKey("wave");
    const ParamDescriptor& extIn = *paramByKey("extIn");
    // Splits a 14-bit value into two 7-bit bytes, high part first: 16383 becomes {127, 127}, and n
    // << 7 becomes {n, 0}.
    const auto v14 = [](int v) {
        return Bytes{static_cast<std::uint8_t>(v >> 7), static_cast<std::uint8_t>(v & 0x7F)};
    };

    send(0x26, 127, static_cast<std::uint8_t>(wave.cc), 0, v14(16383)); // every group with voices
    send(0x26, 1, static_cast<std::uint8_t>(extIn.cc), 0, v14(127 << 7));
    send(0x26, 0, 109, 0, v14(100 << 7)); // source select, at most 8
    send(0x26, 4, 109, 0, v14(1 << 7));   // a group the buffer does not have
    send(0x26, 2, 9, 0, v14(15 << 7));    // detach the envelope of group 2
    // The message names the LFO module but not which LFO, so the selection in header[8] must be in
    // place before it is sent. Source 0 is the envelope and the LFOs follow, so selection 2 means
    // source 3.
    sim->editBuffer->groups[1].header[8] = 2;
    send(0x26, 1, 9, 0, v14(35 << 7)); // the LFO module: group 1's LFO 3 is source 3
    sim->editBuffer->groups[0].header[8] = 5;
    send(0x26, 0, 9, 0, v14(35 << 7)); // a selected LFO past the four is the fourth, source 4
    send(0x28, 0, 2, 5, {0x7F, 0x7F, 0, 1});
    host.advance(10);

    const auto& g = sim->editBuffer->groups;
    EXPECT_FLOAT_EQ(g[0].soundParam(0), 1.0f);
    EXPECT_FLOAT_EQ(g[1].soundParam(0), 1.0f);
    EXPECT_FLOAT_EQ(g[2].soundParam(0), 0.25f); // no voices
    EXPECT_EQ(g[1].header[5], 1);
    EXPECT_EQ(g[0].header[7], 8);
    EXPECT_TRUE(g[2].detached(0));
    EXPECT_TRUE(g[1].detached(3));
    for (int s = 0; s < 9; ++s) EXPECT_EQ(g[0].detached(s), s == 4) << s;
    // The address bytes 2 and 5 return in reverse order as modDepth(5, 2), and the full 14-bit
    // value reads as 1.0.
    EXPECT_FLOAT_EQ(g[0].modDepth(5, 2), 1.0f);
    EXPECT_FLOAT_EQ(g[0].modSign(5, 2), -1.0f);
    EXPECT_TRUE(g[0].modEnabled(5, 2));
    EXPECT_EQ(values(11).size(), 1u);

    send(0x26, 2, 9, 0, v14(5 << 7)); // the envelope's re-attach band
    send(0x26, 0, static_cast<std::uint8_t>(wave.cc), 0, v14(8192));
    send(0x26, 0, 0x7F, 0, v14(1));                            // no parameter on that controller
    send(0x26, 0, static_cast<std::uint8_t>(wave.cc), 0, {1}); // too short
    host.advance(10);
    EXPECT_FALSE(g[2].detached(0));
    // 8192 must read as 0.5 and 16383 as 1.0, which neither a plain division by 16383 nor one by
    // 16384 gives. The value also shows that the two malformed messages after it were ignored.
    EXPECT_FLOAT_EQ(g[0].soundParam(0), 0.5f);
}

TEST_F(SimulatedCommands, DetachingTheSelectedLfoAgreesWithTheModel) {
    start();
    // Covers selections past the fourth LFO too, so the simulator and the model have to limit them
    // in the same way.
    for (int lfo = 0; lfo < 8; ++lfo) {
        SCOPED_TRACE(lfo);
        VoiceGroup& group = sim->editBuffer->groups[0];
        group.header[8] = static_cast<std::uint8_t>(lfo);
        // The edit buffer is shared by all rounds, so the flags are cleared to keep a detachment
        // from the previous round out of this comparison.
        for (int s = 0; s < 9; ++s) group.setDetached(s, false);
        Model model;
        // The model must take its copy before the message reaches the simulator; otherwise it
        // would start from the result it is meant to be compared with.
        model.applyPresetImage(*sim->editBuffer);
        ASSERT_TRUE(model.applyControlChange(model.groupChannels[0], 9, 40));
        send(0x26, 0, 9, 0, {40, 0}); // the LFO module's detach band
        host.advance(10);
        for (int s = 0; s < 9; ++s)
            EXPECT_EQ(sim->editBuffer->groups[0].detached(s), model.current->groups[0].detached(s)) << s;
    }
}

} // namespace
} // namespace tarven::test
