// Preset library gestures against a scripted preset store: guards, imports one file or many, exports,
// copies that fall back to a transfer, predictions checked against the next list, renames and stops.
#include "tests/session/library_fixture.h"

#include "model/manifest.h"

using namespace tarven;
using namespace tarven::test;
using nlohmann::json;

namespace {

// Sends library gestures to the session, steps the fake clock so that the queued ops run, and
// checks three places: the labels in the queue, the bytes in the preset store and the status text
// in the model. Tests that start with connectWithList() have the store answering and a loaded
// list; those that merely connect look at what is queued, sent or refused and leave the clock
// alone. Slots are indexes from 0 to 215, bank * 36 + sub * 6 + preset, while labels and status
// texts count each part from one. Predictions tie a change to the list read after it, which
// confirms or contradicts them.
class LibraryTest : public StoreTest {
protected:
    // Builds one entry of the "files" array of a batch import. Without a slot the three address
    // fields are left out altogether, which is how a test makes a file that has nowhere to go.
    // Slot 37, for example, becomes bank 1, sub 0, preset 1.
    static json file(const std::string& fileName, const sysex::Bytes& bytes, std::optional<int> slot) {
        json f = {{"fileName", fileName}, {"data", base64Encode(bytes)}};
        if (slot) {
            f["bank"] = *slot / 36;
            f["sub"] = (*slot / 6) % 6;
            f["preset"] = *slot % 6;
        }
        return f;
    }
};

TEST_F(LibraryTest, GestureNeedsItsTypeAndTheWholeSlotTriple) {
    link.connect();
    EXPECT_FALSE(probe->gestureLibrary("slotExport", {{"bank", 1}, {"sub", 1}}));
    EXPECT_FALSE(probe->gestureLibrary("slotDance", slotJson(0, 0, 0)));
    // A backup gesture is not a library gesture: false tells the caller that it was not taken
    // here, and no op may have been queued on the way.
    EXPECT_FALSE(probe->gestureLibrary("backup", json::object()));
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(link.count(0x11), 0);

    // Out-of-range values are clamped, not refused.
    EXPECT_TRUE(probe->gestureLibrary("slotExport", slotJson(9, -1, 2)));
    ASSERT_EQ(link.sysex(0x11).size(), 1u);
    const Sent& read = *link.sysex(0x11)[0];
    // Bank 9 becomes 5, sub -1 becomes 0 and preset 2 stays, which the label shows as 6.1.3.
    EXPECT_EQ((std::array<int, 3>{read.a, read.b, read.c}), (std::array<int, 3>{5, 0, 2}));
    EXPECT_EQ(labels(), std::vector<std::string>{"reading 6.1.3"});

    EXPECT_TRUE(probe->gestureLibrary("manifest", json::object()));
    EXPECT_TRUE(probe->libraryWanted());
    // No time has passed since the slot read was queued, yet the list request is already out.
    EXPECT_EQ(link.count(0x18), 1);
}

TEST_F(LibraryTest, PageGesturesReachTheLibraryAndTheBackup) {
    link.connect();
    session->handleGesture({{"type", "slotExport"}, {"bank", 0}, {"sub", 1}});
    // gestureLibrary turns down a slot gesture without its preset number, so the session reports
    // it like a type it does not know.
    EXPECT_TRUE(logged("DeviceSession: unknown gesture 'slotExport'"));
    session->handleGesture({{"type", "slotExport"}, {"bank", 0}, {"sub", 1}, {"preset", 2}});
    EXPECT_EQ(labels(), std::vector<std::string>{"reading 1.2.3"});
    session->handleGesture({{"type", "restore"}, {"data", ""}});
    EXPECT_EQ(probe->queue().size(), 1u); // the queue is busy: dropped without a word
    // Set by hand, because libraryCancel acts on a long task and a slot read alone is not one.
    model.libraryTask = "backup";
    session->handleGesture({{"type", "libraryCancel"}});
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(model.libraryStatus, "backup stopped");
    // The same gesture as before, but with the queue empty it now gets as far as the check of the
    // file.
    session->handleGesture({{"type", "restore"}, {"data", ""}});
    EXPECT_EQ(model.libraryStatus, "not a backup file");
    // A field of the wrong type fails the gesture at its entry.
    session->handleGesture({{"type", "backup"}, {"fileName", 3}});
    // The parser's own message follows the prefix, so the prefix alone is compared.
    EXPECT_TRUE(std::any_of(host.logs.begin(), host.logs.end(), [](const std::string& line) {
        return line.rfind("DeviceSession: bad gesture: ", 0) == 0;
    }));
    EXPECT_FALSE(probe->pendingBackup().has_value());
}

TEST_F(LibraryTest, BatchImportSkipsWhatItCannotWriteAndSaysSoAtTheEnd) {
    connectWithList();
    PresetImage unnamed = sampleImage("", 2);
    // Five files, of which two cannot be written: one has no slot and one does not decode. The
    // file built from the unnamed image is still imported, under its file name.
    const json files = json::array({
        file("alpha.trvn", presetBytes("Alpha", 100), 1),
        file("noslot.trvn", presetBytes("Bravo"), std::nullopt),
        file("broken.trvn", {1, 2, 3, 4}, 2),
        file("dee.trvn", unnamed.encode(), 36),
        file("other.trvn", presetBytes("Echo"), 37),
    });
    EXPECT_TRUE(probe->gestureLibrary("slotImportBatch", {{"files", files}}));

    // The ops are numbered by what will be written, 1 to 3, not by the files handed in. One list
    // read closes the batch.
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"writing \"Alpha\" into 1.1.2 (1 of 3)",
                                        "writing \"dee.trvn\" into 2.1.1 (2 of 3)",
                                        "writing \"Echo\" into 2.1.2 (3 of 3)", "reading the preset list"}));
    EXPECT_TRUE(probe->importTask().active);
    // The import task counts files, five with two failures, while taskTotal counts queued ops:
    // three writes and the list read make four.
    EXPECT_EQ(probe->importTask().total, 5);
    EXPECT_EQ(probe->importTask().failures, 2);
    // While this is set the writes bring no list refresh of their own, unlike a single import,
    // which queues one behind its write.
    EXPECT_TRUE(probe->listRefreshSuppressed());
    EXPECT_EQ(model.libraryTask, "import");
    EXPECT_EQ(model.taskTotal, 4);
    EXPECT_TRUE(logged("DeviceSession: import skips noslot.trvn: "));
    const auto broken = std::find_if(host.logs.begin(), host.logs.end(), [](const std::string& line) {
        return line.rfind("DeviceSession: import skips broken.trvn: ", 0) == 0;
    });
    ASSERT_NE(broken, host.logs.end());
    // A longer line than the prefix means that a reason was given, whatever its wording.
    EXPECT_GT(broken->size(), std::string("DeviceSession: import skips broken.trvn: ").size());

    host.advance(5000);
    EXPECT_EQ(writes, (std::vector<int>{1, 36, 37}));
    // Each written image names the slot it went to, whatever its file said.
    const PresetImage first = decoded(images.at(1));
    EXPECT_EQ(first.name, "Alpha");
    // The file was made for slot 100, whose header is 2, 4, 4; slot 1 has to read 0, 0, 1.
    EXPECT_EQ((std::array<int, 3>{first.header[0], first.header[1], first.header[2]}),
              (std::array<int, 3>{0, 0, 1}));
    EXPECT_EQ(decoded(images.at(36)).header[0], 1);
    EXPECT_EQ(model.libraryStatus, "import of 3 of 5 presets done");
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.libraryTask.empty());
    // Has to be lifted when the batch ends, or later single changes would go without their
    // refresh.
    EXPECT_FALSE(probe->listRefreshSuppressed());
    EXPECT_FALSE(probe->importTask().active);
    EXPECT_EQ(model.library[37].name, "Echo");
}

TEST_F(LibraryTest, BatchImportClosingTextNamesWritesTheListDoesNotShow) {
    connectWithList();
    // Put into the store after the list was read, so the model learns of "Old" from the read that
    // closes the import.
    images[37] = presetBytes("Old", 37);
    // Both writes are answered as done but not stored: slot 36 stays empty and slot 37 keeps
    // "Old". The answers alone cannot tell this from success; the list can.
    dropped = {36, 37};
    const json files =
        json::array({file("alpha.trvn", presetBytes("Alpha", 1), 1), file("dee.trvn", presetBytes("Dee"), 36),
                     file("echo.trvn", presetBytes("Echo"), 37)});
    EXPECT_TRUE(probe->gestureLibrary("slotImportBatch", {{"files", files}}));
    host.advance(5000);
    EXPECT_EQ(writes, (std::vector<int>{1, 36, 37}));
    EXPECT_TRUE(model.libraryTask.empty());
    // Slot 1 agrees with the list and is left out. Slots 36 and 37 appear as 2.1.1 and 2.1.2, each
    // with what was found and what was expected.
    EXPECT_EQ(model.libraryStatus, "import of 3 presets done, but the preset list shows 2.1.1 is empty "
                                   "(expected \"Dee\"), 2.1.2 holds \"Old\" (expected \"Echo\")");
    EXPECT_TRUE(model.libraryError);
    // Nothing is left to check against the next list.
    probe->gestureLibrary("manifest", json::object());
    host.advance(1000);
    EXPECT_EQ(model.libraryStatus.rfind("import of 3 presets done, but", 0), 0u);
}

TEST_F(LibraryTest, BatchImportClosingTextCountsPresets) {
    connectWithList();
    const struct {
        std::vector<int> slots;
        const char* text;
    } cases[] = {{{3}, "import of 1 preset done"}, {{4, 5}, "import of 2 presets done"}};
    // Both imports run on one connection, so the second also shows that the counts start over: two
    // presets, not three.
    for (const auto& c : cases) {
        json files = json::array();
        for (int slot : c.slots)
            files.push_back(file("f.trvn", presetBytes("P" + std::to_string(slot)), slot));
        EXPECT_TRUE(probe->gestureLibrary("slotImportBatch", {{"files", files}}));
        host.advance(4000);
        EXPECT_EQ(model.libraryStatus, c.text);
    }
}

TEST_F(LibraryTest, BatchImportRefusals) {
    link.connect();
    const json noSlot = json::array({file("a.trvn", presetBytes("A"), std::nullopt)});
    const json badData = json::array({file("b.trvn", {9, 9}, 0)});
    const struct {
        json gesture;
        const char* task;
        const char* text;
    } cases[] = {
        {json::object(), "", "no files to import"},
        {{{"files", 3}}, "", "no files to import"},
        {{{"files", json::array()}}, "", "no files to import"},
        {{{"files", noSlot}}, "", "none of the files is an TARVEN preset"},
        {{{"files", badData}}, "", "none of the files is an TARVEN preset"},
        {{{"files", json::array({file("c.trvn", presetBytes("C"), 0)})}},
         "backup",
         "the backup is still running"},
        {{{"files", json::array({file("c.trvn", presetBytes("C"), 0)})}},
         "restore",
         "the restore is still running"},
    };
    for (const auto& c : cases) {
        // Naming a task in the model is enough to make it count as running; no backup or restore
        // has to be started.
        model.libraryTask = c.task;
        // A refused import still returns true, because the gesture was recognised. The refusal is
        // found in the status text and the error flag, and the queue stays empty.
        EXPECT_TRUE(probe->gestureLibrary("slotImportBatch", c.gesture));
        EXPECT_EQ(model.libraryStatus, c.text);
        EXPECT_TRUE(model.libraryError);
        EXPECT_TRUE(probe->queue().empty());
    }
    // The last case left "restore" here, which would be a second reason to refuse and could hide
    // the one about the connection.
    model.libraryTask.clear();
    link.disconnect();
    probe->gestureLibrary("slotImportBatch", {{"files", json::array({file("c.trvn", presetBytes("C"), 0)})}});
    EXPECT_EQ(model.libraryStatus, "no TARVEN connected");
    EXPECT_FALSE(probe->importTask().active);
}

TEST_F(LibraryTest, SingleImportWritesAndRefreshesTheList) {
    connectWithList();
    json g = slotJson(0, 1, 2);
    g["data"] = "AAAA";
    probe->gestureLibrary("slotImport", g);
    // The decoder's reason follows in brackets and is not compared. The refusal comes before
    // anything is queued.
    EXPECT_EQ(model.libraryStatus.rfind("not an TARVEN preset file (", 0), 0u);
    EXPECT_TRUE(model.libraryError);
    EXPECT_TRUE(probe->queue().empty());

    // Made for slot 200 but imported into 0, 1, 2, which is slot 8. The label takes the name from
    // the file name.
    g["data"] = base64Encode(presetBytes("", 200));
    g["fileName"] = "from disk.trvn";
    probe->gestureLibrary("slotImport", g);
    EXPECT_EQ(labels(), (std::vector<std::string>{"writing \"from disk.trvn\" into 1.2.3",
                                                  "refreshing the preset list"}));
    // Counted before the clock moves, so a higher count afterwards can come only from the refresh.
    const int lists = link.count(0x18);
    host.advance(2000);
    EXPECT_EQ(writes, std::vector<int>{8});
    EXPECT_EQ(decoded(images.at(8)).header[2], 2);
    EXPECT_EQ(model.libraryStatus, "refreshing the preset list done");
    EXPECT_GT(link.count(0x18), lists);
}

TEST_F(LibraryTest, ExportOffersTheSlotAsReceivedUnderACleanName) {
    connectWithList();
    // A file name is the slot counted from one, then the preset name with its outer blanks cut off
    // and each character that file systems refuse turned into an underscore. In the last case nine
    // such characters give nine underscores; a name of blanks leaves the slot alone.
    const struct {
        int slot;
        const char* name;
        const char* fileName;
    } cases[] = {
        {8, "Pad: warm ", "1-2-3 Pad_ warm.trvn"},
        {0, "  ", "1-1-1.trvn"},
        {215, "a\"*/:<>?\\|b", "6-6-6 a_________b.trvn"},
    };
    for (const auto& c : cases) {
        images[c.slot] = presetBytes(c.name, 100); // its header names another slot: sent as it is
        const int seq = model.exportSeq;
        probe->gestureLibrary("slotExport", slotJson(c.slot / 36, (c.slot / 6) % 6, c.slot % 6));
        host.advance(500);
        // The sequence number goes up by one with each export offered, so a repeat of the same
        // slot could still be told apart.
        EXPECT_EQ(model.exportSeq, seq + 1);
        EXPECT_EQ(model.exportFileName, c.fileName);
        // Compared with the stored bytes, not a fresh encoding: an export must not rewrite the
        // header to the slot it was read from.
        EXPECT_EQ(model.exportData, base64Encode(images[c.slot]));
    }

    const struct {
        int slot;
        sysex::Bytes bytes;
        const char* status;
    } failures[] = {{3, {}, "reading 1.1.4 failed: the slot is empty"},
                    {4, {1, 2, 3}, "reading 1.1.5 failed: not a readable preset ("}};
    for (const auto& f : failures) {
        // No bytes stands for an empty slot. The store then answers the read with an empty image,
        // which must end as a failure of its own and not as an unreadable preset.
        if (f.bytes.empty())
            images.erase(f.slot);
        else
            images[f.slot] = f.bytes;
        const int seq = model.exportSeq;
        probe->gestureLibrary("slotExport", slotJson(0, 0, f.slot));
        host.advance(500);
        EXPECT_EQ(model.libraryStatus.rfind(f.status, 0), 0u) << model.libraryStatus;
        EXPECT_TRUE(model.libraryError);
        // A failed read leaves the number alone, so the page is not offered the previous export
        // again.
        EXPECT_EQ(model.exportSeq, seq);
    }
}

TEST_F(LibraryTest, DeleteIsDecidedByItsStatus) {
    connectWithList();
    // Added after the list was read, so the model does not know the slot is filled; the delete
    // goes out all the same.
    images[5] = presetBytes("Gone", 5);
    probe->gestureLibrary("slotDelete", slotJson(0, 0, 5));
    EXPECT_EQ(labels(), std::vector<std::string>{"deleting 1.1.6"});
    host.advance(1000);
    EXPECT_FALSE(images.count(5));
    EXPECT_EQ(model.libraryStatus, "deleting 1.1.6 done");
}

TEST_F(LibraryTest, RefusedCopyTurnsIntoATransferThatRunsNext) {
    // Stored before connecting, so that the loaded list knows both presets and the copy can be
    // predicted from it.
    images[0] = presetBytes("Alpha", 0);
    images[72] = presetBytes("Spare", 72);
    connectWithList();
    // Status 0 is a refusal and 1 an acceptance. This script refuses every copy command, which
    // forces the fallback.
    link.on(0x23, always({Reply{statusFrame(0x23, 0), 4}}));
    json copy = slotJson(0, 0, 0);
    copy.update({{"toBank", 1}, {"toSub", 0}, {"toPreset", 0}});
    probe->gestureLibrary("slotCopy", copy);
    // Queued behind the copy to show that the ops of the fallback go in front of it and not to the
    // end of the queue.
    probe->gestureLibrary("slotDelete", slotJson(2, 0, 0));
    EXPECT_EQ(labels(), (std::vector<std::string>{"copying 1.1.1 to 2.1.1", "deleting 3.1.1"}));

    // Four refusals, 400 ms apart; the transfer read goes out in the fallback and runs next.
    host.advance(1218);
    // Three gaps of 400 ms and four answers of 4 ms make 1216 ms, so 1218 stops just after the
    // last refusal, with the transfer read sent but not yet answered.
    EXPECT_EQ(link.count(0x23), 4);
    EXPECT_EQ(link.count(0x11), 1);
    EXPECT_TRUE(
        logged("DeviceSession: copying 1.1.1 to 2.1.1 failed (TARVEN was busy and refused it 4 times; "
               "try it again in a moment), trying another way"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"copying 1.1.1 to 2.1.1 by transfer", "deleting 3.1.1"}));
    host.advance(200);
    // Once the read is answered, its op gives way to a write and a refresh, both still ahead of
    // the delete.
    EXPECT_EQ(labels(), (std::vector<std::string>{"writing the copy into 2.1.1", "refreshing the preset list",
                                                  "deleting 3.1.1"}));

    host.advance(5000);
    std::vector<std::uint8_t> order;
    // List requests and other traffic are filtered out, because only the order of copy, read,
    // write and delete matters here.
    for (std::uint8_t c : link.commands())
        if (c == 0x23 || c == 0x11 || c == 0x10 || c == 0x1D) order.push_back(c);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x23, 0x23, 0x23, 0x23, 0x11, 0x10, 0x1D}));
    const PresetImage copied = decoded(images.at(36));
    EXPECT_EQ(copied.name, "Alpha");
    // The source image said bank 0. The transfer has to put the destination into the header before
    // it writes, as an import does.
    EXPECT_EQ(copied.header[0], 1);
    EXPECT_FALSE(images.count(72));
    // The copy was predicted, and the list read after it agrees.
    EXPECT_FALSE(model.libraryError) << model.libraryStatus;
    EXPECT_EQ(model.library[36].name, "Alpha");
}

TEST_F(LibraryTest, TransferGuards) {
    link.connect();
    json same = slotJson(1, 2, 3);
    same.update({{"toBank", 1}, {"toSub", 2}, {"toPreset", 3}});
    const int seq = model.libraryStatusSeq;
    // Source and destination are the same slot, so there is nothing to do. The gesture counts as
    // handled, but it queues no op and leaves the status untouched.
    for (const char* type : {"slotCopy", "slotMove", "slotSwap"})
        EXPECT_TRUE(probe->gestureLibrary(type, same));
    EXPECT_TRUE(probe->gestureLibrary("slotMove", slotJson(0, 0, 0))); // no destination
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(model.libraryStatusSeq, seq);

    json copy = slotJson(0, 0, 0);
    copy.update({{"toBank", 0}, {"toSub", 0}, {"toPreset", 1}});
    const struct {
        const char* version;
        bool queued;
    } cases[] = {{"1.0.4", false}, {"0.9.0", false}, {"1.1.0", true}, {nullptr, true}};
    // Copying needs 1.1.0, so 1.0.4 and 0.9.0 are refused before a command is sent. An unknown
    // version is let through, leaving the instrument to answer for itself.
    for (const auto& c : cases) {
        make();
        link.clearSent();
        if (c.version) model.firmware = FirmwareVersion::parse(c.version);
        probe->gestureLibrary("slotCopy", copy);
        EXPECT_EQ(link.count(0x23), c.queued ? 1 : 0) << (c.version ? c.version : "unknown");
        if (!c.queued) {
            EXPECT_EQ(model.libraryStatus, "copying a slot needs firmware 1.1.0 or later");
        }
    }
}

TEST_F(LibraryTest, CopyMoveAndSwapSendTheirCommandsAndPredictTheList) {
    // The predicted map holds just the slots that change: a copy predicts its destination alone,
    // since the source stays as it was, while a move and a swap predict both ends.
    const struct {
        const char* type;
        std::uint8_t command;
        const char* label;
        std::map<int, std::string> predicted; // slot -> name, "" for empty
        std::map<int, std::string> listed;    // both slots in the list read afterwards
    } cases[] = {
        {"slotCopy", 0x23, "copying 1.1.1 to 1.2.2", {{7, "Alpha"}}, {{0, "Alpha"}, {7, "Alpha"}}},
        {"slotMove", 0x1A, "moving 1.1.1 to 1.2.2", {{0, ""}, {7, "Alpha"}}, {{0, ""}, {7, "Alpha"}}},
        {"slotSwap",
         0x1C,
         "swapping 1.1.1 with 1.2.2",
         {{0, "Beta"}, {7, "Alpha"}},
         {{0, "Beta"}, {7, "Alpha"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        link.disconnect();
        make();
        images = {{0, presetBytes("Alpha", 0)}, {7, presetBytes("Beta", 7)}};
        connectWithList();
        // The instrument does what it is asked.
        link.on(c.command, [this, command = c.command](const Sent& s) {
            const int from = slotOfSent(s), to = s.payload[0] * 36 + s.payload[1] * 6 + s.payload[2];
            // Both images are copied out before anything is stored. Writing the destination first
            // would otherwise lose the image that a swap still has to put into the source.
            const auto a = images.find(from) != images.end() ? std::optional(images[from]) : std::nullopt;
            const auto b = images.find(to) != images.end() ? std::optional(images[to]) : std::nullopt;
            const auto put = [this](int slot, const std::optional<sysex::Bytes>& bytes) {
                if (bytes)
                    images[slot] = *bytes;
                else
                    images.erase(slot);
            };
            put(to, a);
            if (command == 0x1A) put(from, std::nullopt);
            if (command == 0x1C) put(from, b);
            return Replies{Reply{statusFrame(command, 1), 4}};
        });
        link.clearSent();
        json g = slotJson(0, 0, 0);
        g.update({{"toBank", 0}, {"toSub", 1}, {"toPreset", 1}});
        ASSERT_TRUE(probe->gestureLibrary(c.type, g));
        EXPECT_EQ(labels(), std::vector<std::string>{c.label});
        ASSERT_EQ(link.sysex(c.command).size(), 1u);
        const Sent& sent = *link.sysex(c.command)[0];
        EXPECT_EQ((std::array<int, 3>{sent.a, sent.b, sent.c}), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(sent.payload, (sysex::Bytes{0, 1, 1}));

        // Long enough for the acceptance after 4 ms, short enough that the list has not been read:
        // the predictions exist now and are used up later.
        host.advance(10);
        std::map<int, std::string> predicted;
        for (const auto& e : probe->expectations()) {
            predicted[e.slot] = e.entry.empty ? "" : e.entry.name;
            EXPECT_EQ(e.label, c.label);
        }
        EXPECT_EQ(predicted, c.predicted);
        // The list read afterwards agrees.
        host.advance(1500);
        EXPECT_FALSE(model.libraryError) << model.libraryStatus;
        EXPECT_EQ(model.libraryStatus, std::string(c.label) + " done");
        for (const auto& [slot, name] : c.listed) EXPECT_EQ(model.library[slot].name, name) << slot;
        // The list read settles the predictions. Any left over would be held against a later list
        // that may rightly differ.
        EXPECT_TRUE(probe->expectations().empty());
    }
}

TEST_F(LibraryTest, PredictionsOfMoveAndSwap) {
    model.libraryLoaded = true;
    // The list is filled by hand and predictSlotChange called directly, so no connection or store
    // takes part. Slots 0 to 2 hold P0 to P2.
    model.library.clear();
    for (int i = 0; i < 216; ++i)
        model.library.push_back(namedEntry(i, i < 3 ? "P" + std::to_string(i) : ""));

    probe->predictSlotChange("moving", 0x1A, 0, 5);
    ASSERT_EQ(probe->expectations().size(), 2u);
    EXPECT_EQ(probe->expectations()[0].slot, 5);
    EXPECT_EQ(probe->expectations()[0].entry.name, "P0");
    // The entry is re-addressed as it moves: P0 came from preset 0 and must now say 5, or it would
    // not match the entry the list gives for that slot.
    EXPECT_EQ(probe->expectations()[0].entry.preset, 5);
    EXPECT_EQ(probe->expectations()[1].slot, 0);
    EXPECT_TRUE(probe->expectations()[1].entry.empty);
    EXPECT_TRUE(probe->touchedSlots().empty());

    // A touched slot swapped with a known one: the destination takes the unknown, the source is known.
    probe->touchedSlots().insert(1);
    probe->predictSlotChange("swapping", 0x1C, 1, 2);
    // The mark travels with the content: slot 1 loses it by receiving the known P2, and slot 2
    // gains it.
    EXPECT_EQ(probe->touchedSlots(), std::set<int>{2});
    const auto& last = probe->expectations().back();
    EXPECT_EQ(last.slot, 1);
    EXPECT_EQ(last.entry.name, "P2");
    EXPECT_EQ(last.entry.preset, 1);
    EXPECT_EQ(last.label, "swapping");

    // Out of range or before the list is loaded: nothing.
    const auto before = probe->expectations().size();
    // Slot 216 is one past the last, so the call must change nothing.
    probe->predictSlotChange("x", 0x23, 0, 216);
    model.libraryLoaded = false;
    probe->predictSlotChange("x", 0x23, 0, 4);
    EXPECT_EQ(probe->expectations().size(), before);
}

TEST_F(LibraryTest, MoveThatTheListContradictsIsReported) {
    images[0] = presetBytes("Alpha", 0);
    connectWithList();
    // Accepted, but nothing moves.
    link.on(0x1A, always({Reply{statusFrame(0x1A, 1), 4}}));
    json move = slotJson(0, 0, 0);
    move.update({{"toBank", 0}, {"toSub", 0}, {"toPreset", 5}});
    probe->gestureLibrary("slotMove", move);
    host.advance(1500);
    EXPECT_TRUE(model.libraryError);
    // The acceptance alone would have passed as success. The list contradicts both predictions,
    // and they are reported in the order they were made, destination before source.
    EXPECT_EQ(model.libraryStatus,
              "moving 1.1.1 to 1.1.6 failed: TARVEN reported it done, but the preset list "
              "shows 1.1.6 is empty (expected \"Alpha\"), 1.1.1 holds \"Alpha\" (expected "
              "empty)");
}

TEST_F(LibraryTest, MetaSendsNamesAndDescriptionsApart) {
    link.connect();
    // Name and category share one renaming op, while a description gets an op of its own. Fields
    // of the wrong type are passed over, and a gesture with no usable field queues nothing.
    const struct {
        json fields;
        std::vector<std::string> labels;
    } cases[] = {
        {{{"description", "warm"}}, {"describing 1.1.1"}},
        {{{"name", "A"}, {"description", ""}}, {"renaming 1.1.1", "describing 1.1.1"}},
        {{{"category", 300}}, {"renaming 1.1.1"}},
        {json::object(), {}},
        {{{"name", 5}, {"author", false}}, {}},
    };
    for (const auto& c : cases) {
        make();
        link.clearSent();
        json g = slotJson(0, 0, 0);
        g.update(c.fields);
        EXPECT_TRUE(probe->gestureLibrary("slotMeta", g));
        EXPECT_EQ(labels(), c.labels) << c.fields.dump();
    }
    // The last op sent was the clamped category alone.
    ASSERT_EQ(link.sysex(0x1B).size(), 0u);
    make();
    // Category 300.7 is cut to 127, the highest value a seven-bit data byte can hold. The fields
    // not given stay absent from the payload, so they are not sent as blanks.
    probe->gestureLibrary("slotMeta", {{"bank", 0}, {"sub", 0}, {"preset", 0}, {"category", 300.7}});
    ASSERT_EQ(link.sysex(0x1B).size(), 1u);
    EXPECT_EQ(link.sysex(0x1B)[0]->payload, slotMetaPayload(std::nullopt, 127, std::nullopt, std::nullopt));
}

TEST_F(LibraryTest, CancelStopsAnImportAndReadsTheListLater) {
    connectWithList();
    json files = json::array();
    for (int slot : {10, 11, 12}) files.push_back(file("f.trvn", presetBytes("P"), slot));
    probe->gestureLibrary("slotImportBatch", {{"files", files}});
    host.advance(200); // first write done, breather running
    ASSERT_EQ(writes.size(), 1u);
    // Taken before the stop, so the checks below can date the late list read exactly: none after
    // 499 ms, one at 500.
    const int lists = link.count(0x18);
    probe->cancelTask();
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_FALSE(probe->busy());
    EXPECT_EQ(model.libraryStatus, "import stopped; the presets already written are in place");
    // Stopping at the user's wish is an outcome and not a failure, hence no error flag.
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.libraryTask.empty());
    EXPECT_FALSE(model.libraryBusy);
    EXPECT_FALSE(probe->importTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
    host.advance(499);
    EXPECT_EQ(link.count(0x18), lists);
    host.advance(1);
    EXPECT_EQ(link.count(0x18), lists + 1);
    host.advance(3000);
    // The writes for slots 11 and 12 went with the queue and must not turn up later.
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(LibraryTest, SlotAnswerAfterAStopIsNeitherExportNorCopy) {
    images[0] = presetBytes("Alpha", 0);
    connectWithList();
    // Nor the sound being edited.
    ASSERT_TRUE(model.current.has_value());
    const std::string editing = model.current->name;
    ASSERT_NE(editing, "Alpha");
    link.on(0x23, always({Reply{statusFrame(0x23, 0), 4}}));
    // The read gets no answer from the script, so it stays pending until the test delivers one by
    // hand after the stop.
    link.silence(0x11);
    json copy = slotJson(0, 0, 0);
    copy.update({{"toBank", 1}, {"toSub", 0}, {"toPreset", 0}});
    probe->gestureLibrary("slotCopy", copy);
    // Gives cancelTask() a long task to stop; a copy on its own would not be one.
    probe->gestureLibrary("slotImportBatch",
                          {{"files", json::array({file("f.trvn", presetBytes("P"), 10)})}});
    // The refused copy has turned into its transfer read, which runs inside the import.
    host.advance(1300);
    ASSERT_EQ(labels().front(), "copying 1.1.1 to 2.1.1 by transfer");
    ASSERT_EQ(link.count(0x11), 1);
    ASSERT_EQ(model.libraryTask, "import");

    const int seq = model.exportSeq;
    probe->cancelTask();
    // Both targets have to go with the queue. A target left behind would turn the late answer into
    // an export or into a write to slot 36.
    EXPECT_FALSE(probe->readTarget().has_value());
    EXPECT_FALSE(probe->copyTarget().has_value());
    // The answer arrives in full but too late. It must be dropped, and not taken for the edit
    // buffer either, which the name check below guards.
    for (const auto& r : chunked(0x11, 0, 0, 0, images[0])) link.deliverNow(r.frame);
    host.advance(3000);
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_FALSE(images.count(36));
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(model.current->name, editing);
    EXPECT_TRUE(logged("DeviceSession: a slot answer for no pending read dropped"));

    // A stopped backup's read answered late offers no export.
    probe->gestureBackup("backup", json::object());
    host.advance(100);
    ASSERT_EQ(probe->readTarget(), (SlotAddress{0, 0, 0}));
    probe->cancelTask();
    for (const auto& r : chunked(0x11, 0, 0, 0, images[0])) link.deliverNow(r.frame);
    host.advance(3000);
    // The number was taken before the first stop, so this covers both late answers.
    EXPECT_EQ(model.exportSeq, seq);
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_EQ(model.current->name, editing);
}

TEST_F(LibraryTest, CancelWithoutALongTaskDoesNothing) {
    link.connect();
    probe->gestureLibrary("slotExport", slotJson(0, 0, 0));
    const int seq = model.libraryStatusSeq;
    // A plain slot export sets no library task, so the cancel leaves its op, its read target and
    // the status as they are.
    probe->cancelTask();
    EXPECT_EQ(probe->queue().size(), 1u);
    EXPECT_EQ(model.libraryStatusSeq, seq);
    EXPECT_TRUE(probe->readTarget().has_value());
}

TEST_F(LibraryTest, ReadThatOutlivedItsCopyDoesNotCopy) {
    images[0] = presetBytes("Alpha", 0);
    images[2] = presetBytes("Charlie", 2);
    connectWithList();
    link.on(0x23, always({Reply{statusFrame(0x23, 0), 4}}));
    link.silence(0x11);
    json copy = slotJson(0, 0, 0);
    copy.update({{"toBank", 1}, {"toSub", 0}, {"toPreset", 0}});
    probe->gestureLibrary("slotCopy", copy);
    // Covers the four refusals, a little over 1.2 seconds, and then the whole wait for the read
    // that never gets its answer.
    host.advance(12000);
    EXPECT_EQ(model.libraryStatus, "copying 1.1.1 to 2.1.1 by transfer failed: no answer from TARVEN");

    // The next read is an export, not the copy that timed out.
    scriptStore();
    const int seq = model.exportSeq;
    probe->gestureLibrary("slotExport", slotJson(0, 0, 2));
    host.advance(3000);
    EXPECT_EQ(model.exportSeq, seq + 1);
    // A copy target that outlived its time-out would make this read write "Charlie" into slot 36.
    // The export number going up and the absence of a write together show that the read was taken
    // for what it is.
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_FALSE(images.count(36));
}

} // namespace
