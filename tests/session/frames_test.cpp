// Every kind of frame and short message from the instrument: values into the model, notifications that
// re-read the edit buffer, answers that end ops, and control changes mirrored to other selected groups.
#include "tests/session/session_fixture.h"

#include <functional>

using namespace tarven;
using namespace tarven::test;

namespace {

// The handshake runs in the constructor, so each test begins connected and with an edit buffer
// loaded.
class FramesTest : public SessionTest {
protected:
    FramesTest() { handshake(); }
};

TEST_F(FramesTest, ValueAnswersFillTheModel) {
    struct Case {
        std::uint8_t command;
        sysex::Bytes payload;
        std::function<bool(const Model&)> holds;
        const char* what;
    };
    // The low byte of 0x10E1 = 4321 does not fit the seven bits of a SysEx data byte, hence the
    // packing. The raw form of eight bytes is read low byte first too: {7, 1, 0, 0} is 7 + 256 =
    // 263 minutes.
    const auto packedCounters = sysex::pack7({17, 0, 0, 0, 0xE1, 0x10, 0, 0});
    // The fields are little-endian and sit at fixed offsets in a block of 24 bytes. A block of 23
    // is refused as a whole, as one of the cases shows.
    sysex::Bytes stats(24, 0);
    stats[0] = 0x10;  // free memory 16
    stats[18] = 3;    // refusals
    stats[20] = 0xC0; // 0x0927C0 ms = 600,000 ms = 10 minutes
    stats[21] = 0x27;
    stats[22] = 0x09;
    // The order matters because all cases share one model: the short counters are checked against
    // the 17 left by the case before, and the 23-byte block must come before the full one. 14-bit
    // values arrive high byte first, so {0x40, 0x00} is 64 * 128 = 8192. Channels are sent from 0
    // and kept from 1: 0x13 keeps its low four bits, 3, and becomes 4.
    const std::vector<Case> cases = {
        {0x16, {}, [](const Model& m) { return m.serial == "\u2014"; }, "empty serial"},
        {0x16, {'A', 'B', '1'}, [](const Model& m) { return m.serial == "AB1"; }, "serial"},
        {0x15, {'u', '-', '1'}, [](const Model& m) { return m.uuid == "u-1"; }, "uuid"},
        {0x20,
         {5, 0, 0, 0, 7, 1, 0, 0},
         [](const Model& m) { return m.powerUps == 5 && m.totalMinutes == 263; },
         "8 raw counter bytes"},
        {0x20, packedCounters, [](const Model& m) { return m.powerUps == 17 && m.totalMinutes == 4321; },
         "packed counters"},
        {0x20, {1, 2, 3}, [](const Model& m) { return m.powerUps == 17; }, "short counters change nothing"},
        {0x27, sysex::pack7(sysex::Bytes(23, 1)), [](const Model& m) { return !m.stats; }, "23 stats bytes"},
        {0x27, sysex::pack7(stats),
         [](const Model& m) {
             // The first term guards the others, because the stats are absent until a complete
             // block has arrived.
             return m.stats && m.stats->freeMemory == 16 && m.stats->refusals == 3 &&
                    m.stats->upMinutes == 10;
         },
         "stats"},
        {0x67,
         {1},
         [](const Model& m) { return m.admin.advanced.catchupDelta == -1.0; },
         "short 14-bit value"},
        {0x67,
         {0x7F, 0x7F},
         [](const Model& m) { return m.admin.advanced.catchupDelta == 1.0; },
         "14-bit value"},
        {0x6E,
         {0x40, 0x00},
         [](const Model& m) { return m.admin.advanced.voiceLevelExponent == 8192 / 16383.0; },
         "voice level exponent"},
        {0x6C, {}, [](const Model& m) { return m.admin.advanced.thdLevel == -1; }, "empty THD level"},
        {0x6D,
         {0x81},
         [](const Model& m) { return m.admin.advanced.extInConsumerLevel == 1; },
         "consumer level"},
        {0x60, {0x13}, [](const Model& m) { return m.presetChannel == 4; }, "preset channel"},
        {0x61, {1, 2, 3}, [](const Model& m) { return m.groupChannels[0] == 2; }, "short group channels"},
        {0x61,
         {0, 0, 1, 1, 15, 9},
         [](const Model& m) { return m.groupChannels == std::array<std::int32_t, 6>{1, 1, 2, 2, 16, 10}; },
         "group channels"},
        {0x6F, {1}, [](const Model& m) { return m.mpe; }, "MPE"},
        {0x62, {0}, [](const Model& m) { return m.local == 0; }, "local control"},
        {0x63, {1}, [](const Model& m) { return m.pgmIn == 1; }, "program change in"},
        {0x64, {0}, [](const Model& m) { return m.pgmOut == 0; }, "program change out"},
        {0x65, {1}, [](const Model& m) { return m.catchup == 1; }, "catch-up"},
        {0x66, {0x83}, [](const Model& m) { return m.brightness == 3; }, "brightness"},
        {0x2A, {1}, [](const Model& m) { return m.subscribed; }, "editor mode"},
    };
    for (const auto& c : cases) {
        // The frame is handled inside this call, so the model can be checked without advancing the
        // clock.
        link.deliverNow(frame(c.command, c.payload));
        EXPECT_TRUE(c.holds(model)) << c.what;
    }
}

TEST_F(FramesTest, NotificationsReadTheEditBufferAgain) {
    struct Case {
        int type;
        int value;
        int delayMs; // 0: no read
        const char* busy;
    };
    // For type 14 the value holds a number above bit 0. Number 19 with the bit clear causes a
    // read, while the same number with the bit set, or number 18, does not. Each source of a read
    // has its own delay.
    const std::vector<Case> cases = {
        {10, 0, 300, "loading the preset"},
        {15, 0, 400, "reading the scratchpad"},
        {14, 19 << 1, 600, "reading the scratchpad"},
        {14, (19 << 1) | 1, 0, ""},
        {14, 18 << 1, 0, ""},
        {9, 0x3F, 0, ""},
    };
    for (const auto& c : cases) {
        // Lets the read of the previous case finish, so it is neither counted here nor able to
        // change the busy text.
        host.advance(10000);
        model.busy.clear();
        // An undo step is planted so that it is visible whether the notification drops it.
        probe->undoStack().push_back(sampleImage());
        model.undo = 1;
        const int reads = link.count(0x24);
        // The value is split into two 7-bit bytes, high part first: 19 << 1 = 38 becomes {0, 38}.
        link.deliverNow(
            frame(0x29, {static_cast<std::uint8_t>(c.value >> 7), static_cast<std::uint8_t>(c.value & 0x7F)},
                  static_cast<std::uint8_t>(c.type), 127));
        EXPECT_EQ(model.busy, c.busy) << c.type;
        if (c.delayMs > 0) {
            // One millisecond before the delay ends there must be no request, and the next one
            // brings exactly one.
            host.advance(c.delayMs - 1);
            EXPECT_EQ(link.count(0x24), reads) << c.type;
            host.advance(1);
            EXPECT_EQ(link.count(0x24), reads + 1) << c.type;
        } else {
            host.advance(1000);
            EXPECT_EQ(link.count(0x24), reads) << c.type;
        }
        // Only a new preset drops the undo steps.
        EXPECT_EQ(model.undo, c.type == 10 ? 0 : 1) << c.type;
        // Types other than 10 leave the planted step in place, so it is removed here before the
        // next case adds its own.
        probe->undoStack().clear();
    }
}

TEST_F(FramesTest, NotificationGroupBytesOfAnyValueStayInRange) {
    // A MIDI data byte can hold 0 to 127, but there are six voice groups. A group byte used as an
    // index without a range check would reach outside the model's arrays.
    for (int group = 0; group < 128; ++group) {
        link.deliverNow(frame(0x29, {0, 0x2A}, 9, static_cast<std::uint8_t>(group)));
        link.deliverNow(frame(0x29, {0, 0x01}, 18, static_cast<std::uint8_t>(group)));
        link.deliverNow(frame(0x29, {0, 0x01}, 16, static_cast<std::uint8_t>(group)));
        // The empty payload checks in addition that the handler does not read value bytes that
        // were not sent.
        link.deliverNow(frame(0x29, {}, 6, static_cast<std::uint8_t>(group)));
    }
    EXPECT_EQ(model.voiceBits[5], 0x2A);
    // The value 0x01 counts from 0, so it stands for channel 2 in the model, whatever the group
    // byte said.
    EXPECT_EQ(model.presetChannel, 2);
}

TEST_F(FramesTest, ProgramChangeOnAnyChannelReloadsTheEditBuffer) {
    for (int channel : {1, 9, 16}) {
        host.advance(10000);
        probe->undoStack().push_back(sampleImage());
        model.undo = 1;
        const int reads = link.count(0x24);
        // A program change means the instrument has loaded another preset. The undo steps belong
        // to the old sound and must go at once, before the new one is read.
        link.programChangeNow(channel, 5);
        EXPECT_EQ(model.busy, "loading the preset");
        EXPECT_EQ(model.undo, 0);
        EXPECT_TRUE(probe->undoStack().empty());
        host.advance(400);
        EXPECT_EQ(link.count(0x24), reads + 1);
        // The request went out within the first 400 ms. This extra time lets the answer arrive,
        // which clears the busy text.
        host.advance(100);
        EXPECT_TRUE(model.busy.empty());
    }
}

TEST_F(FramesTest, SlotTransfersGoToThePendingReadAlone) {
    const auto image = sampleImage("Slot image").encode();
    const std::string editing = model.current->name;
    std::vector<std::uint8_t> got;
    SlotAddress from{};
    // The pending read is set directly through the probe, so no request goes out and the test
    // alone decides which transfers arrive.
    probe->readTarget() = SlotAddress{1, 2, 3};
    probe->readDone() = [&](const SlotAddress& a, std::vector<std::uint8_t> bytes) {
        from = a;
        got = std::move(bytes);
    };
    // Another slot's transfer, with no edit-buffer read running (this firmware reads it as 0x24):
    // an answer nobody waits for, which must not replace the sound being edited.
    link.deliver(chunked(0x11, 0, 0, 5, sampleImage("Edit").encode()));
    host.advance(50);
    EXPECT_EQ(model.current->name, editing);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(loggedCount("DeviceSession: a slot answer for no pending read dropped"), 1);
    // This address matches the pending read. The complete image goes to the callback, the target
    // is cleared, and the sound being edited keeps its name.
    link.deliver(chunked(0x11, 1, 2, 3, image));
    host.advance(50);
    EXPECT_EQ(got, image);
    EXPECT_EQ(from, (SlotAddress{1, 2, 3}));
    EXPECT_FALSE(probe->readTarget().has_value());
    EXPECT_EQ(model.current->name, editing);
}

TEST_F(SessionTest, OlderFirmwareSendsTheEditBufferAsSlotFramesOnlyWhenAsked) {
    // Uses the plain fixture because this handshake must run with the older firmware. That
    // firmware answers an edit buffer read with 0x11, the same frames as a slot read, so the
    // session has to know which read is open.
    handshake(oldFirmware, sampleImage("First"));
    ASSERT_TRUE(model.current.has_value());
    EXPECT_EQ(model.current->name, "First");
    // Its read is over: a transfer that follows is no edit buffer.
    link.deliver(chunked(0x11, 0, 0, 0, sampleImage("Late").encode()));
    host.advance(50);
    EXPECT_EQ(model.current->name, "First");

    // A read of the edit buffer while a slot read waits: each answer goes where it belongs.
    std::vector<std::uint8_t> got;
    probe->readTarget() = SlotAddress{1, 2, 3};
    probe->readDone() = [&](const SlotAddress&, std::vector<std::uint8_t> bytes) { got = std::move(bytes); };
    PresetImage reloaded = sampleImage("Reloaded");
    // Agrees with the last part of the address 0, 0, 4 that the frames below carry.
    reloaded.header[2] = 4;
    link.on(0x17, always(chunked(0x11, 0, 0, 4, reloaded.encode())));
    session->handleGesture({{"type", "reload"}});
    host.advance(1000);
    EXPECT_EQ(model.current->name, "Reloaded");
    EXPECT_TRUE(got.empty());
    // The reload has taken its own answer and must not have used up the slot read, which gets its
    // transfer next.
    EXPECT_TRUE(probe->readTarget().has_value());
    const auto slotImage = sampleImage("Slot image").encode();
    link.deliver(chunked(0x11, 1, 2, 3, slotImage));
    host.advance(50);
    EXPECT_EQ(got, slotImage);
    EXPECT_EQ(model.current->name, "Reloaded");
}

TEST_F(FramesTest, StatusWithoutPayloadLeavesTheOpToItsTimeout) {
    // The answer has the right command but no status byte, so it says neither success nor failure.
    // The op stays active until its 3000 ms are over.
    link.on(0x1D, always({Reply{frame(0x1D), 4}}));
    probe->enqueue(statusOp("deleting 1.1.1", 0x1D, 3000));
    host.advance(2999);
    EXPECT_TRUE(probe->busy());
    host.advance(1);
    EXPECT_EQ(model.libraryStatus, "deleting 1.1.1 failed: no answer from TARVEN");
}

TEST_F(FramesTest, AnswersFinishTheOpsWaitingForThem) {
    // A version answer ends "waiting for TARVEN"; a serial answer ends the serial op.
    link.on(0x1F, always({Reply{textFrame(0x16, "SN42"), 4}}));
    Op wait = statusOp("waiting for TARVEN", 0x14, 1200);
    Op serial = statusOp("setting the serial", 0x16, 3000);
    // This op sends 0x1F but waits for 0x16, the serial answer. The requested number is stored
    // before sending, so it is known when the answer comes.
    serial.send = [this] {
        probe->requestedSerial() = "SN42";
        link.sendSysEx(0x1F, 0, 0, 0, {'S', 'N', '4', '2'});
    };
    probe->enqueue(std::move(wait));
    probe->enqueue(std::move(serial));
    // The ops run one after the other, each ending with its own answer, and 20 ms covers both.
    // Their timeouts are far longer, so an idle queue here means the answers ended them.
    host.advance(20);
    EXPECT_FALSE(probe->busy());
    EXPECT_EQ(model.serial, "SN42");
    EXPECT_EQ(model.admin.status, "serial number set: SN42");
    EXPECT_FALSE(model.admin.error);
    EXPECT_EQ(model.libraryStatus, "setting the serial done");

    // An op waiting for 0x25 takes the status before the edit-buffer answer handling sees it.
    link.on(0x25, always({Reply{statusFrame(0x25, 1), 4}}));
    Op upload = statusOp("sending the parameters", 0x25);
    upload.send = [this] { link.sendPaced(0x25, 0, 0, 0, sysex::split({1})); };
    probe->enqueue(std::move(upload));
    host.advance(10);
    EXPECT_EQ(model.libraryStatus, "sending the parameters done");
    // The missing log line shows that the waiting op consumed the status and it was not handled a
    // second time as an edit buffer answer.
    EXPECT_FALSE(logged("DeviceSession: SET_EDIT_BUFFER loaded"));
}

TEST_F(FramesTest, DoneFramesStartABreatherAndRefreshTheList) {
    link.deliverNow(frame(0x19));
    EXPECT_TRUE(probe->breathing());
    // The breather starts in any case. A refresh needs someone who wants the library and must not
    // be suppressed, which the next steps switch one at a time.
    EXPECT_FALSE(probe->listRefreshPending());

    probe->libraryWanted() = true;
    probe->listRefreshSuppressed() = true;
    link.deliverNow(frame(0x19));
    EXPECT_FALSE(probe->listRefreshPending());

    probe->listRefreshSuppressed() = false;
    link.deliverNow(frame(0x19));
    EXPECT_TRUE(probe->listRefreshPending());
    // The refresh is delayed and not sent with the done frame. After 300 ms there is one list
    // request, even though three done frames arrived.
    host.advance(300);
    EXPECT_EQ(link.count(0x18), 1);

    // While task steps are queued the refresh waits for the queue to empty.
    host.advance(5000);
    Op step = statusOp("deleting 1.1.1", 0x1D, 3000);
    probe->enqueueTask(std::move(step));
    // With a second step the queue is not empty while the first one runs. A list request between
    // them would interrupt the task, so the session just notes that a refresh is due.
    probe->enqueueTask(statusOp("deleting 1.1.2", 0x1D, 3000));
    link.deliverNow(frame(0x19));
    EXPECT_TRUE(probe->refreshAfterQueue());
}

TEST_F(FramesTest, PresetFlagsAnswerSetsTheImageFlags) {
    // Cleared first, so the 1 expected below must come from the answer.
    model.current->header[3] = 0;
    // The first address byte tells whether the change was accepted, here 1, and the payload holds
    // the flags now in force.
    link.deliverNow(frame(0x2E, {0x07}, 1));
    EXPECT_EQ(model.current->header[3], 1);
    EXPECT_EQ(model.current->header[4], 1);
    EXPECT_TRUE(model.current->link);
    EXPECT_TRUE(model.current->hasFlags);
    EXPECT_TRUE(model.link);
    EXPECT_FALSE(logged("DeviceSession: SET_PRESET_FLAGS refused, flags 7"));

    // A refused change still reports the flags in force, and the model takes them over. 0x0A loses
    // its bit 3 and leaves 2, which sets header[4] but clears header[3] and the link.
    link.deliverNow(frame(0x2E, {0x0A}, 0));
    EXPECT_TRUE(logged("DeviceSession: SET_PRESET_FLAGS refused, flags 2"));
    EXPECT_EQ(model.current->header[3], 0);
    EXPECT_EQ(model.current->header[4], 1);
    EXPECT_FALSE(model.link);
}

TEST_F(FramesTest, ControlChangesAreMirroredToTheOtherSelectedGroups) {
    const ParamDescriptor* level = paramByKey("resonatorLevel");
    ASSERT_NE(level, nullptr);
    model.uiSelected = {1, 2};
    link.clearSent();
    // Channel 3 is voice group 1's.
    link.controlChangeNow(3, static_cast<int>(level->cc), 127);
    EXPECT_FLOAT_EQ(model.paramFloat(1, *level), 1.0f);
    EXPECT_FLOAT_EQ(model.paramFloat(2, *level), 1.0f);
    // Group 1 needs no message because the change came from the instrument itself. Group 2 gets
    // one, with the 7-bit 127 widened to the full 14-bit value.
    auto sent = link.sysex(0x26);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->a, 2);
    EXPECT_EQ(sent[0]->b, level->cc);
    EXPECT_EQ(sent[0]->payload, (sysex::Bytes{0x7F, 0x7F}));

    // A modulation cell: source and destination picked first on that channel.
    link.controlChangeNow(3, 109, 3);
    link.controlChangeNow(3, 110, 5);
    // The depth takes effect with this third message, using the source 3 and destination 5 picked
    // before it.
    link.controlChangeNow(3, 111, 127);
    auto mods = link.sysex(0x28);
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0]->a, 2);
    EXPECT_EQ(mods[0]->b, 3);
    EXPECT_EQ(mods[0]->c, 5);
    EXPECT_EQ(mods[0]->payload, (sysex::Bytes{0x7F, 0x7F, 1, 0}));
    // modDepth takes the destination first and the source second, the reverse of the order in the
    // frame.
    EXPECT_FLOAT_EQ(model.current->groups[2].modDepth(5, 3), 1.0f);

    // Not mirrored with link on, with one selected group, or when the channel's group is not selected.
    link.clearSent();
    model.link = true;
    link.controlChangeNow(3, static_cast<int>(level->cc), 0);
    model.link = false;
    // Link is off again here, so a lone selected group is the one reason left for sending nothing.
    model.uiSelected = {1};
    link.controlChangeNow(3, static_cast<int>(level->cc), 0);
    model.uiSelected = {0, 2};
    link.controlChangeNow(3, static_cast<int>(level->cc), 0);
    EXPECT_TRUE(link.sysex(0x26).empty());

    // Groups the image does not have are never read.
    model.uiSelected = {4, 5};
    link.controlChangeNow(6, 109, 2);
    link.controlChangeNow(6, 110, 1);
    link.controlChangeNow(6, 111, 64);
    EXPECT_TRUE(link.sysex(0x28).empty());
}

TEST_F(FramesTest, SlotTriplesFromGestures) {
    using nlohmann::json;
    struct Case {
        json g;
        bool ok;
        SlotAddress slot;
    };
    // Numbers are cut towards zero and then limited to 0 to 5, so 2.7 gives 2 and -0.9 gives 0.
    // The limits must be applied before the conversion to int, since converting 1e300 directly is
    // undefined in C++. The largest unsigned value must end at 5 and not turn into -1 and then 0.
    // A missing key or a gesture that is not an object returns false.
    const std::vector<Case> cases = {
        {json{{"bank", 1}, {"sub", 2}, {"preset", 3}}, true, {1, 2, 3}},
        {json{{"bank", 9}, {"sub", -1}, {"preset", 2.7}}, true, {5, 0, 2}},
        {json{{"bank", 1e300}, {"sub", -1e300}, {"preset", 18446744073709551615u}}, true, {5, 0, 5}},
        {json{{"bank", true}, {"sub", false}, {"preset", -0.9}}, true, {1, 0, 0}},
        {json{{"bank", 1}, {"sub", 2}}, false, {}},
        {json::array({1, 2, 3}), false, {}},
    };
    for (const auto& c : cases) {
        SlotAddress out{};
        EXPECT_EQ(DeviceSession::slotFromJson(c.g, "bank", "sub", "preset", out), c.ok) << c.g.dump();
        if (c.ok) {
            EXPECT_EQ(out, c.slot) << c.g.dump();
        }
    }
    SlotAddress out{};
    // Text in place of a number throws instead of returning false, so callers have to be ready for
    // both.
    EXPECT_THROW(DeviceSession::slotFromJson(json{{"bank", "x"}, {"sub", 0}, {"preset", 0}}, "bank", "sub",
                                             "preset", out),
                 json::type_error);
    // The index counts in base 6: 5 * 36 + 5 * 6 + 5 = 215, the last of 216 slots.
    EXPECT_EQ(DeviceSession::slotIndex({5, 5, 5}), 215);
    EXPECT_EQ(DeviceSession::slotLabel(SlotAddress{0, 2, 5}), "1.3.6");
    // 37 = 1 * 36 + 0 * 6 + 1 is the address 1, 0, 1. Labels count from 1, which gives 2.1.2.
    EXPECT_EQ(DeviceSession::slotLabel(37), "2.1.2");
}

} // namespace
